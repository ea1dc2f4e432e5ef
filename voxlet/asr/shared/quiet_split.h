// Where to cut a recording that is too long for one pass of a model that has
// no way to join overlapping passes: at the quietest moment near the middle,
// so the cut falls between words rather than through one.
//
// Pure function, safe on any thread.
#pragma once

#include <cstddef>
#include <span>

namespace voxlet {

// A sample inside (begin, end): the middle of the 20 ms stretch (hop 10 ms)
// with the least energy in the middle third of [begin, end), the earliest
// among equals; the middle of the range when it is too short to search.
size_t quietestSplitPoint(std::span<const float> audio, size_t begin, size_t end);

}  // namespace voxlet
