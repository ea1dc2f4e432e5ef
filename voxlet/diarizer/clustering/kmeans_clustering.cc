/*
 * Groups vectors by direction: inputs are scaled to unit length, k distinct rows are picked as
 * starting centroids, and assignment and averaging alternate until the labels stop changing or the
 * iteration limit is hit. One generator per run supplies the initial shuffle and then any
 * replacement for an empty cluster, so the order of draws is part of the result and changing it
 * changes the labels for a given seed. The restart wrapper repeats this with consecutive seeds and
 * scores each run on the same normalised vectors.
 */
#include "voxlet/diarizer/clustering/kmeans_clustering.h"

#include <cmath>
#include <limits>
#include <string>

#include "voxlet/shared/app_logger.h"

namespace voxlet::KMeansClustering {

namespace {

using Matrix = std::vector<std::vector<double>>;

Matrix normalizeEmbeddings(const Matrix& embeddings) {
  Matrix out = embeddings;
  for (auto& v : out) {
    double sum = 0.0;
    for (double x : v) sum += x * x;
    const double length = std::sqrt(sum);
    // Vectors of almost no length are left as they are, since dividing by it would blow up noise
    // or give NaN.
    if (length > 1e-10) {
      const double scale = 1.0 / length;
      for (double& x : v) x *= scale;
    }
  }
  return out;
}

double squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
  // Vectors of unequal length count as infinitely far apart in effect: the strict comparison in
  // assignToCentroids never picks this value.
  if (a.size() != b.size()) return std::numeric_limits<double>::max();
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

Matrix initializeCentroids(const Matrix& x, int64_t k, SeededRNG& rng) {
  const size_t n = x.size();
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  // Fisher-Yates shuffle: with n = 4 and i = 1, r is 0 to 2 and picks among positions 1 to 3. The
  // first k entries are then distinct rows, which requires k <= n.
  for (size_t i = 0; i + 1 < n; ++i) {
    const size_t r = static_cast<size_t>(rng.next(n - i));
    std::swap(order[i], order[i + r]);
  }
  Matrix centroids;
  for (int64_t c = 0; c < k; ++c) centroids.push_back(x[order[static_cast<size_t>(c)]]);
  return centroids;
}

std::vector<int64_t> assignToCentroids(const Matrix& x, const Matrix& centroids) {
  std::vector<int64_t> out(x.size(), 0);
  for (size_t i = 0; i < x.size(); ++i) {
    double best = std::numeric_limits<double>::max();
    for (size_t c = 0; c < centroids.size(); ++c) {
      const double d = squaredDistance(x[i], centroids[c]);
      // Strictly less, so a tie goes to the lowest centroid index; a point with no usable
      // distance, such as NaN, stays at 0.
      if (d < best) {
        best = d;
        out[i] = static_cast<int64_t>(c);
      }
    }
  }
  return out;
}

Matrix updateCentroids(const Matrix& x, const std::vector<int64_t>& assignments, int64_t k, size_t dimension,
                       SeededRNG& rng) {
  Matrix sums(static_cast<size_t>(k), std::vector<double>(dimension, 0.0));
  std::vector<int64_t> counts(static_cast<size_t>(k), 0);
  for (size_t i = 0; i < x.size(); ++i) {
    const auto c = static_cast<size_t>(assignments[i]);
    counts[c] += 1;
    // Every row must have at least `dimension` values, the length the caller takes from row 0.
    for (size_t d = 0; d < dimension; ++d) sums[c][d] += x[i][d];
  }
  for (size_t c = 0; c < sums.size(); ++c) {
    if (counts[c] > 0) {
      const double scale = 1.0 / static_cast<double>(counts[c]);
      for (double& v : sums[c]) v *= scale;
    } else if (!x.empty()) {
      // An empty cluster has no mean, so it restarts from a random row and keeps the number of
      // centroids at k.
      sums[c] = x[static_cast<size_t>(rng.next(x.size()))];
    }
  }
  return sums;
}

}  // namespace

uint64_t SeededRNG::next() {
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  return state;
}

// Maps a 64-bit draw to the range by taking the high half of x * upperBound. Draws whose low half
// falls under 2^64 mod upperBound are repeated, because they would make some results more likely:
// for 3 the threshold is 1, for powers of two it is 0. The outer test avoids the costly modulo for
// most draws. A bound of 0 returns 0.
uint64_t SeededRNG::next(uint64_t upperBound) {
  uint64_t x = next();
  unsigned __int128 product = static_cast<unsigned __int128>(x) * upperBound;
  auto low = static_cast<uint64_t>(product);
  if (low < upperBound) {
    const uint64_t threshold = (0 - upperBound) % upperBound;
    while (low < threshold) {
      x = next();
      product = static_cast<unsigned __int128>(x) * upperBound;
      low = static_cast<uint64_t>(product);
    }
  }
  return static_cast<uint64_t>(product >> 64);
}

Result clusterWithCentroids(const Matrix& embeddings, int64_t numClusters, int64_t maxIterations,
                            std::optional<uint64_t> seed) {
  const size_t n = embeddings.size();
  if (n == 0) return {};
  if (embeddings[0].empty()) return {std::vector<int64_t>(n, 0), {}};
  const int64_t k = std::min<int64_t>(static_cast<int64_t>(n), numClusters);
  if (k <= 0) return {std::vector<int64_t>(n, 0), {}};
  // Past this branch 1 <= k < n holds, as the shuffle needs.
  if (numClusters >= static_cast<int64_t>(n)) {
    Result identity;
    for (size_t i = 0; i < n; ++i) identity.clusters.push_back(static_cast<int64_t>(i));
    identity.centroids = embeddings;
    return identity;
  }
  SeededRNG rng(seed.value_or(0));
  const Matrix x = normalizeEmbeddings(embeddings);
  Matrix centroids = initializeCentroids(x, k, rng);
  std::vector<int64_t> previous(n, 0);
  if (maxIterations <= 0) return {previous, centroids};
  for (int64_t it = 0;; ++it) {
    auto clusters = assignToCentroids(x, centroids);
    // `previous` starts as all zeros, so a first assignment of all zeros ends the run with the
    // initial centroids.
    if (clusters == previous) return {clusters, centroids};
    centroids = updateCentroids(x, clusters, k, x[0].size(), rng);
    if (it >= 81)
      componentLogger<"KMeansClustering">().warning("K-Means slow convergence at iteration " + std::to_string(it + 1));
    // At the limit the labels come from the centroids before the last update, while the centroids
    // returned are the updated ones.
    if (it + 1 == maxIterations) return {clusters, centroids};
    previous = std::move(clusters);
  }
}

Result clusterWithCentroidsNInit(const Matrix& embeddings, int64_t numClusters, int64_t maxIterations,
                                 int64_t nInit, uint64_t baseSeed) {
  if (numClusters >= static_cast<int64_t>(embeddings.size()) || nInit < 2) {
    return clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed);
  }
  const Matrix x = normalizeEmbeddings(embeddings);
  std::optional<Result> best;
  double bestInertia = std::numeric_limits<double>::max();
  for (int64_t r = 0; r < nInit; ++r) {
    Result run = clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed + static_cast<uint64_t>(r));
    double inertia = 0.0;
    for (size_t j = 0; j < x.size() && j < run.clusters.size(); ++j) {
      const int64_t c = run.clusters[j];
      // Runs with numClusters <= 0 return labels but no centroids; this check keeps the index in
      // range and their inertia at 0.
      if (c < 0 || static_cast<size_t>(c) >= run.centroids.size()) continue;
      inertia += squaredDistance(x[j], run.centroids[static_cast<size_t>(c)]);
    }
    // Strictly less keeps the earliest of equal runs, so the result stays reproducible.
    if (inertia < bestInertia) {
      bestInertia = inertia;
      best = std::move(run);
    }
  }
  // No run wins if every inertia is NaN, for example; the plain run with the base seed then stands
  // in.
  return best ? *best : clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed);
}

}  // namespace voxlet::KMeansClustering
