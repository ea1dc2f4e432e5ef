/*
 * Scans per-frame speaker counts and activation sums for stretches to embed again, and separately
 * scores an embedding against each centroid. The two functions share no state; the caller carries
 * a run from one to the other.
 */
#include "voxlet/diarizer/offline/zero_vote_reembedder.h"

#include <cmath>

namespace voxlet::ZeroVoteReembedder {

std::vector<Run> detectRuns(const std::vector<int64_t>& counts, const std::vector<std::vector<double>>& sums,
                            double frameDuration, double minDurationSeconds) {
  // Written as a negation so that a NaN duration is refused too.
  if (!(frameDuration > 0)) return {};
  const size_t n = std::min(counts.size(), sums.size());
  std::vector<Run> runs;
  int64_t open = -1;
  // Ends the open run at upper, exclusive, and keeps it only if long enough: open 3 and upper 7
  // are 4 frames. Without an open run it does nothing.
  auto close = [&](int64_t upper) {
    if (open >= 0 && static_cast<double>(upper - open) * frameDuration >= minDurationSeconds) {
      runs.emplace_back(open, upper);
    }
    open = -1;
  };
  for (size_t t = 0; t < n; ++t) {
    // Exactly one speaker is required, and one non-zero sum ends the run; an empty row of sums
    // counts as no vote.
    bool zeroVote = counts[t] == 1;
    for (double v : sums[t]) zeroVote = zeroVote && v == 0.0;
    if (zeroVote) {
      if (open < 0) open = static_cast<int64_t>(t);
    } else {
      close(static_cast<int64_t>(t));
    }
  }
  // A run that reaches the last frame has no later frame to close it.
  close(static_cast<int64_t>(n));
  return runs;
}

std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                     const std::vector<std::vector<double>>& centroids) {
  if (embedding.empty() || centroids.empty()) return std::nullopt;
  double ee = 0.0;
  for (double v : embedding) {
    if (!std::isfinite(v)) return std::nullopt;
    ee += v * v;
  }
  Assignment out;
  for (size_t j = 0; j < centroids.size(); ++j) {
    const auto& c = centroids[j];
    if (c.size() != embedding.size()) return std::nullopt;
    double dot = 0.0, cc = 0.0;
    for (size_t k = 0; k < c.size(); ++k) {
      dot += embedding[k] * c[k];
      cc += c[k] * c[k];
    }
    const double similarity = dot / std::sqrt(ee * cc);
    if (!std::isfinite(similarity)) return std::nullopt;
    out.similarities.push_back(similarity);
    // The strict comparison keeps the lower index on a tie.
    if (similarity > out.similarities[static_cast<size_t>(out.clusterIndex)]) out.clusterIndex = static_cast<int64_t>(j);
  }
  return out;
}

}  // namespace voxlet::ZeroVoteReembedder
