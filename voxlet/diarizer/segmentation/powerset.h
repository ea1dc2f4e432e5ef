// The powerset output of the pyannote-style segmentation models: one score per
// frame for each combination of up to two (or three) of a window's three
// local speaker slots. Shared by the segment and offline diarizers; pure.
#pragma once

#include <cstdint>
#include <vector>

namespace voxlet::Powerset {

inline constexpr int kSlots = 3;
// Classes of the three-slot, two-speaker powerset (the segment diarizer's
// models); a model with an eighth class adds all three slots together.
inline constexpr int64_t kClasses = 7;

// Active slots by class: none, 0, 1, 2, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}.
const std::vector<std::vector<int>>& slotsByClass();

// The class of the first largest score (a later equal score does not win); 0
// when no score is larger than the lowest finite float.
int64_t bestClass(const float* scores, int64_t count);

}  // namespace voxlet::Powerset
