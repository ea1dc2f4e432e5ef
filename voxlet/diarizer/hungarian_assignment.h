// HungarianAssignment: exact minimum-cost square assignment (the potentials
// form of the Hungarian algorithm) and a maximum-score assignment of rows to
// columns built on it. ConstrainedClusterAssignment gives the local speakers
// of each chunk distinct global speakers by maximum total score. Stateless,
// synchronous, never throw.
#pragma once

#include <cstdint>
#include <vector>

namespace voxlet {

namespace HungarianAssignment {

// For each of the n rows of the row-major n x n integer cost matrix, the
// column it is assigned to; the total cost is minimal. Costs must stay far
// below 2^61 so potentials never overflow.
std::vector<int64_t> solve(const std::vector<int64_t>& costSquare, int64_t n);

// One column per score row (or -1 for a row left without a real column),
// maximising the total score to six decimal places. A non-finite score counts
// as one below the smallest finite score.
std::vector<int64_t> maxScoreAssignment(const std::vector<std::vector<double>>& scores);

}  // namespace HungarianAssignment

namespace ConstrainedClusterAssignment {

// Rows sharing a chunk index get distinct clusters; leftovers get -2.
std::vector<int64_t> assign(const std::vector<std::vector<double>>& scores,
                            const std::vector<int64_t>& chunkIndices);

}  // namespace ConstrainedClusterAssignment

}  // namespace voxlet
