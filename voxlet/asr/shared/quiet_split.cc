/*
 * Slides a window over the middle third of a range and returns the centre of the one with the
 * smallest sum of squares.
 */
#include "voxlet/asr/shared/quiet_split.h"

#include <limits>

namespace voxlet {

size_t quietestSplitPoint(std::span<const float> audio, size_t begin, size_t end) {
  constexpr size_t kStretch = 320, kHop = 160;
  const size_t length = end - begin;
  const size_t from = begin + length / 3, to = begin + 2 * length / 3;
  // For 960 samples from 0 the third runs from 320 to 640, room for exactly one stretch, and the
  // answer is 480.
  if (to < from + kStretch) return begin + length / 2;
  double quietest = std::numeric_limits<double>::infinity();
  size_t best = begin + length / 2;
  for (size_t at = from; at + kStretch <= to; at += kHop) {
    double energy = 0;
    for (size_t i = at; i < at + kStretch; ++i) energy += static_cast<double>(audio[i]) * audio[i];
    if (energy < quietest) {
      quietest = energy;
      best = at + kStretch / 2;
    }
  }
  return best;
}

}  // namespace voxlet
