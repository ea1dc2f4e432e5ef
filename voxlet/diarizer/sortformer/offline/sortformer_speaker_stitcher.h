// SortformerSpeakerStitcher: relabels the speakers of one offline window so
// that they match the speakers already found, by choosing the permutation of
// window slots with the largest probability overlap on the frames both cover.
// Pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace voxlet {

struct SortformerSpeakerStitcher {
  // Entry s is the global slot that window slot s becomes. `global` and
  // `window` hold `frames` frame-major rows of numSpeakers values; the
  // identity when there is nothing to compare. Ties keep the permutation met
  // first (the identity first of all).
  static std::vector<int64_t> alignment(std::span<const float> global, std::span<const float> window, int64_t frames,
                                        int64_t numSpeakers);
};

}  // namespace voxlet
