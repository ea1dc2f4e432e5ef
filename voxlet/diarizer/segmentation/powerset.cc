/*
 * Holds the fixed table from class to speaker slots and picks the winning class of a row of
 * scores, whose index is then looked up in that table.
 */
#include "voxlet/diarizer/segmentation/powerset.h"

#include <limits>

namespace voxlet::Powerset {

const std::vector<std::vector<int>>& slotsByClass() {
  static const std::vector<std::vector<int>> table = {{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
  return table;
}

int64_t bestClass(const float* scores, int64_t count) {
  int64_t best = 0;
  float running = std::numeric_limits<float>::lowest();
  for (int64_t k = 0; k < count; ++k) {
    // A NaN score compares false and so cannot win.
    if (scores[k] > running) {
      running = scores[k];
      best = k;
    }
  }
  return best;
}

}  // namespace voxlet::Powerset
