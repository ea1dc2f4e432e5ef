// ZeroVoteReembedder: finds runs of frames where one speaker talks but no
// cluster voted, and picks for a fresh embedding of such a run the centroid
// of highest cosine similarity. Stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace voxlet::ZeroVoteReembedder {

struct Assignment {
  int64_t clusterIndex = 0;
  std::vector<double> similarities;
  bool operator==(const Assignment&) const = default;
};

using Run = std::pair<int64_t, int64_t>;  // [lower, upper) global frames

std::vector<Run> detectRuns(const std::vector<int64_t>& speakerCountPerFrame,
                            const std::vector<std::vector<double>>& activationSums, double frameDuration,
                            double minDurationSeconds);

// Nothing when the embedding is empty or not finite, or a centroid has
// another length, or a similarity is not finite (a zero vector).
std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                     const std::vector<std::vector<double>>& centroids);

}  // namespace voxlet::ZeroVoteReembedder
