/*
 * Refines a first guess of which speaker each feature row belongs to, then optionally forces the
 * speaker count into bounds. refine turns the warm-start ids into a row-major responsibility
 * matrix, runVBx alternates between speaker statistics and responsibilities until the objective
 * settles, and refine then picks the strongest speaker of each row. applyConstraints is a separate
 * step on that output, which replaces the hard labels with k-means labels when the count is out of
 * range.
 */
#include "voxlet/diarizer/clustering/vbx_clustering.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/diarizer/clustering/kmeans_clustering.h"
#include "voxlet/shared/audio_converter.h"

namespace voxlet {

namespace {

// Natural logarithm of 2π, which enters the unit Gaussian log density once per dimension.
constexpr double kLog2Pi = 1.8378770664093453;

// Scales the row to sum to 1: {2, 6} becomes {0.25, 0.75}. A sum that is zero, negative or not
// finite gives the uniform row instead, so {0, 0} becomes {0.5, 0.5} and no division by zero
// occurs.
void normalizeRow(double* row, size_t s) {
  double sum = 0.0;
  for (size_t k = 0; k < s; ++k) sum += row[k];
  if (sum > 0 && std::isfinite(sum)) {
    const double scale = 1.0 / sum;
    for (size_t k = 0; k < s; ++k) row[k] *= scale;
  } else {
    for (size_t k = 0; k < s; ++k) row[k] = 1.0 / static_cast<double>(s);
  }
}

// Formats a map for the debug log in its own iteration order, for instance [0: 3, 2: 5].
template <typename Map>
std::string mapText(const Map& map) {
  std::ostringstream out;
  out << "[";
  bool first = true;
  for (const auto& [key, value] : map) {
    out << (first ? "" : ", ") << key << ": " << value;
    first = false;
  }
  out << "]";
  return out.str();
}

}  // namespace

// Expects x as frameCount × dimension and gamma as frameCount × speakerCount, both row-major.
// gamma is taken by value because each iteration overwrites it in place.
VBxClustering::Run VBxClustering::runVBx(const std::vector<double>& x, int64_t frameCount, int64_t dimension,
                                         const std::vector<double>& phi, std::vector<double> gamma,
                                         int64_t speakerCount, int64_t maxIterations, double epsilon, double fa,
                                         double fb, double initSmoothing) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (frameCount > kMax) throw ASRError::processingFailed("VBx frame count exceeds supported range");
  if (speakerCount > kMax) {
    throw ASRError::processingFailed("VBx speaker count exceeds supported range");
  }
  // The earlier checks and the left operand bound both factors to 32 bits, so their product cannot
  // overflow int64_t.
  if (dimension > kMax || speakerCount * dimension > kMax) {
    throw ASRError::processingFailed("VBx feature dimension exceeds supported range");
  }
  const auto t = static_cast<size_t>(frameCount);
  const auto s = static_cast<size_t>(speakerCount);
  const auto d = static_cast<size_t>(dimension);

  // A softmax softens the starting responsibilities; a negative factor skips it. With factor 7,
  // the row {1, 0} becomes about {0.9991, 0.0009}, and an all-zero row becomes uniform.
  // Subtracting the row's maximum keeps the largest exponent at 0, so exp cannot overflow.
  if (initSmoothing >= 0) {
    for (size_t r = 0; r < t; ++r) {
      double* row = gamma.data() + r * s;
      double m = -std::numeric_limits<double>::infinity();
      for (size_t k = 0; k < s; ++k) m = std::max(m, row[k] * initSmoothing);
      for (size_t k = 0; k < s; ++k) row[k] = std::exp(row[k] * initSmoothing - m);
      normalizeRow(row, s);
    }
  }
  for (size_t r = 0; r < t; ++r) normalizeRow(gamma.data() + r * s, s);

  std::vector<double> pi(s, 1.0 / static_cast<double>(s));
  std::vector<double> phiFloor(d), root(d);
  for (size_t k = 0; k < d; ++k) {
    // The floor keeps phi positive, so its square root is real even for a zero or slightly
    // negative entry.
    phiFloor[k] = phi[k] <= 1e-12 ? 1e-12 : phi[k];
    root[k] = std::sqrt(phiFloor[k]);
  }
  // These depend only on the input, so they are computed once. rho is x scaled by the root of phi,
  // and g is each row's log density under a unit Gaussian, the part shared by all speakers.
  std::vector<double> rho(t * d), g(t);
  for (size_t r = 0; r < t; ++r) {
    double sq = 0.0;
    for (size_t k = 0; k < d; ++k) {
      rho[r * d + k] = x[r * d + k] * root[k];
      sq += x[r * d + k] * x[r * d + k];
    }
    g[r] = -0.5 * (static_cast<double>(d) * kLog2Pi + sq);
  }

  std::vector<double> elbos;
  // Without iterations the caller gets the smoothed gamma, uniform weights and an empty objective
  // list.
  if (maxIterations <= 0) return {gamma, pi, elbos};
  std::vector<double> n(s), invL(s * d), alpha(s * d), q(s), logp(t * s), ones(t, 1.0), v(s);
  const double ratio = fa / fb;
  double previous = std::numeric_limits<double>::lowest();
  const int ti = static_cast<int>(t), si = static_cast<int>(s), di = static_cast<int>(d);
  for (int64_t i = 0;; ++i) {
    // Multiplying the transposed gamma by ones sums its columns, so n[k] is the soft number of
    // rows held by speaker k.
    cblas_dgemv(CblasRowMajor, CblasTrans, ti, si, 1.0, gamma.data(), si, ones.data(), 1, 0.0, n.data(), 1);
    for (size_t k = 0; k < s; ++k) {
      for (size_t c = 0; c < d; ++c) {
        // The posterior variance of each speaker coordinate shrinks as evidence grows. With ratio
        // 0.0875, n = 10 and phi = 2, denom is 2.75 and the variance about 0.364. A speaker with n
        // = 0 keeps variance 1.
        const double denom = ratio * n[k] * phiFloor[c] + 1.0;
        invL[k * d + c] = denom <= 1e-12 ? 1e12 : 1.0 / denom;
      }
    }
    // First gathers the responsibility-weighted sum of rho per speaker, then the loop below scales
    // it into the posterior mean. invL must therefore already belong to this iteration.
    cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, si, di, ti, 1.0, gamma.data(), si, rho.data(), di, 0.0,
                alpha.data(), di);
    for (size_t k = 0; k < s * d; ++k) alpha[k] = alpha[k] * invL[k] * ratio;
    for (size_t k = 0; k < s; ++k) {
      double sum = 0.0;
      for (size_t c = 0; c < d; ++c) {
        const double a = alpha[k * d + c];
        // Mean squared plus variance is the expected square of the coordinate; weighted by phi, it
        // becomes the penalty subtracted from the row's score below.
        sum += (a * a + invL[k * d + c]) * phiFloor[c];
      }
      q[k] = sum;
    }
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, ti, si, di, 1.0, rho.data(), di, alpha.data(), di, 0.0,
                logp.data(), si);
    std::vector<double> logPi(s);
    // The floor keeps the logarithm finite: a weight of 0 counts as 1e-8, about -18.4, so a
    // collapsed speaker is strongly disfavoured rather than producing minus infinity.
    for (size_t k = 0; k < s; ++k) logPi[k] = std::log(std::max(pi[k], 1e-8));
    double evidence = 0.0;
    for (size_t r = 0; r < t; ++r) {
      double m = -std::numeric_limits<double>::infinity();
      for (size_t k = 0; k < s; ++k) {
        v[k] = fa * (logp[r * s + k] - 0.5 * q[k] + g[r]) + logPi[k];
        m = std::max(m, v[k]);
      }
      double z = 0.0;
      for (size_t k = 0; k < s; ++k) {
        // Scores are taken relative to the row's maximum before exp, so the best speaker
        // contributes 1 and very negative scores cannot all underflow to zero. Adding m back to
        // log(z) gives the row's true log evidence.
        v[k] = std::exp(v[k] - m);
        z += v[k];
      }
      double* row = gamma.data() + r * s;
      if (z > 0 && std::isfinite(z)) {
        const double inv = 1.0 / z;
        for (size_t k = 0; k < s; ++k) row[k] = v[k] * inv;
        evidence += m + std::log(z);
      } else {
        for (size_t k = 0; k < s; ++k) row[k] = 1.0 / static_cast<double>(s);
        evidence += m;
      }
    }
    // The weights come from the responsibilities just computed and take effect in the next
    // iteration; this iteration's evidence used the previous ones.
    cblas_dgemv(CblasRowMajor, CblasTrans, ti, si, 1.0, gamma.data(), si, ones.data(), 1, 0.0, pi.data(), 1);
    normalizeRow(pi.data(), s);
    double sumLog = 0.0, sumInv = 0.0, sumAlpha = 0.0;
    for (size_t k = 0; k < s * d; ++k) {
      sumLog += std::log(invL[k]);
      sumInv += invL[k];
      sumAlpha += alpha[k] * alpha[k];
    }
    // The second term is the cost of moving speakers away from their prior. Each coordinate adds
    // log(invL) - invL - alpha² + 1, which is 0 at variance 1 and mean 0 and negative otherwise.
    const double elbo = evidence + (fb * 0.5) * (sumLog - sumInv - sumAlpha + static_cast<double>(s * d));
    elbos.push_back(elbo);
    // The tolerance is an absolute difference between two consecutive objectives, so convergence
    // needs at least two iterations. The value is stored before the break, which makes the length
    // of elbos the number of iterations run.
    if ((i > 0 && std::fabs(elbo - previous) < epsilon) || i + 1 == maxIterations) break;
    previous = elbo;
  }
  return {gamma, pi, elbos};
}

// Each row must have at least as many values as the first one, whose length sets the dimension.
VBxOutput VBxClustering::refine(const std::vector<std::vector<double>>& rhoFeatures,
                                const std::vector<int64_t>& initialClusters) const {
  const size_t t = rhoFeatures.size();
  if (t == 0) return {};
  const size_t d = rhoFeatures[0].size();
  if (d == 0) {
    logger_.error("VBx received empty feature vectors");
    return {};
  }
  std::vector<double> phi = psi_;
  if (phi.size() != d) {
    logger_.warning("PLDA psi dimension (" + std::to_string(psi_.size()) + ") mismatches rho dimension (" +
                    std::to_string(d) + "); falling back to identity");
    phi.assign(d, 1.0);
  }
  std::map<int64_t, int64_t> histogram;
  for (int64_t id : initialClusters) histogram[id] += 1;
  // Counts distinct ids, not the highest id; without any ids there is a single speaker.
  const size_t s = std::max<size_t>(1, histogram.size());
  logger_.debug("VBx warm start clusters: " + std::to_string(s) + " histogram: " + mapText(histogram));

  std::vector<double> x(t * d);
  for (size_t r = 0; r < t; ++r) std::copy_n(rhoFeatures[r].begin(), d, x.begin() + static_cast<long>(r * d));
  std::vector<double> gamma0(t * s, 0.0);
  if (!initialClusters.empty()) {
    // Surplus ids are ignored. Rows without an id stay zero here and become uniform through the
    // smoothing in runVBx.
    for (size_t j = 0; j < initialClusters.size() && j < t; ++j) {
      // Ids are column indices, so gaps are clamped: ids {0, 2} give two speakers and 2 lands in
      // column 1.
      const int64_t c = std::clamp<int64_t>(initialClusters[j], 0, static_cast<int64_t>(s) - 1);
      gamma0[j * s + static_cast<size_t>(c)] = 1.0;
    }
  } else {
    std::fill(gamma0.begin(), gamma0.end(), 1.0 / static_cast<double>(s));
  }

  Run run;
  try {
    run = runVBx(x, static_cast<int64_t>(t), static_cast<int64_t>(d), phi, gamma0, static_cast<int64_t>(s),
                 config_.vbx.maxIterations, config_.vbx.convergenceTolerance, config_.clustering.warmStartFa,
                 config_.clustering.warmStartFb, 7.0);
  } catch (const std::exception& error) {
    logger_.error(std::string("VBx failed to prepare BLAS arguments: ") + error.what());
    // On failure the warm start itself becomes the result, with equal weights and no objective
    // values.
    run = {gamma0, std::vector<double>(s, 1.0 / static_cast<double>(s)), {}};
  }

  VBxOutput out;
  out.gamma.resize(t);
  std::vector<int64_t> hard(t, 0);
  for (size_t r = 0; r < t; ++r) {
    out.gamma[r].assign(run.gamma.begin() + static_cast<long>(r * s), run.gamma.begin() + static_cast<long>(r * s + s));
    if (s >= 2) {
      size_t best = 0;
      for (size_t k = 1; k < s; ++k) {
        // The strict comparison gives ties to the lowest speaker index. With one speaker, every
        // label stays 0.
        if (out.gamma[r][k] > out.gamma[r][best]) best = k;
      }
      hard[r] = static_cast<int64_t>(best);
    }
  }
  const auto [minIt, maxIt] = std::minmax_element(run.pi.begin(), run.pi.end());
  logger_.debug("VBx mixture weights – min: " + shortestDecimal(*minIt) + ", max: " + shortestDecimal(*maxIt) +
                ", count: " + std::to_string(s));
  out.pi = run.pi;
  out.hardClusters = {hard};
  // The number of columns, including speakers whose weight has collapsed.
  out.numClusters = static_cast<int64_t>(s);
  out.elbos = run.elbos;
  return out;
}

VBxOutput VBxClustering::applyConstraints(const VBxOutput& output,
                                          const std::vector<std::vector<double>>& trainingEmbeddings,
                                          const std::optional<SpeakerCountConstraints>& constraints) {
  if (!constraints) return output;
  const int64_t min = constraints->minSpeakers;
  const int64_t max = constraints->maxSpeakers;
  const int64_t assigned = output.assignedClusterCount();
  // An assigned count outside the bounds decides at once; otherwise the active count does. With
  // bounds 1 to 2, one assigned and three active speakers, current is 3 and the target becomes 2.
  const int64_t current = (assigned > max || assigned < min) ? assigned : output.activeClusterCount();
  int64_t target = 0;
  if (current < min) {
    target = min;
  } else if (current > max) {
    target = max;
  } else {
    return output;
  }
  componentLogger<"OfflineVBx">().info("Speaker count " + std::to_string(current) + " outside bounds [" +
                                       std::to_string(min) + ", " + std::to_string(max) + "]; re-clustering to " +
                                       std::to_string(target));
  auto kmeans = KMeansClustering::clusterWithCentroidsNInit(trainingEmbeddings, target, 100, 10, 0);
  // Only the labels, centroids and count fields are replaced. gamma, pi and elbos still describe
  // the VBx result, not the k-means labels.
  VBxOutput adjusted = output;
  adjusted.hardClusters = {kmeans.clusters};
  adjusted.centroids = kmeans.centroids;
  adjusted.numClusters = target;
  adjusted.wasAdjusted = true;
  adjusted.originalClusterCount = current;
  return adjusted;
}

}  // namespace voxlet
