/*
 * Converts an output capacity to and from its text name and derives its size limits.
 * flowTokenBucket is the base from which the mel bucket and the generation budget follow.
 */
#include "voxlet/tts/chatterbox/nano/chatterbox_nano_constants.h"

#include <algorithm>

namespace voxlet::tts {

std::optional<ChatterboxNanoOutputCapacity> chatterboxNanoOutputCapacityFromRawValue(std::string_view text) {
  if (text == "standard") return ChatterboxNanoOutputCapacity::standard;
  if (text == "extended") return ChatterboxNanoOutputCapacity::extended;
  return std::nullopt;
}

std::string_view rawValue(ChatterboxNanoOutputCapacity capacity) {
  return capacity == ChatterboxNanoOutputCapacity::standard ? "standard" : "extended";
}

int flowTokenBucket(ChatterboxNanoOutputCapacity capacity) {
  return capacity == ChatterboxNanoOutputCapacity::standard ? 500 : 1000;
}

int melFrameBucket(ChatterboxNanoOutputCapacity capacity) { return 2 * flowTokenBucket(capacity); }

int generationBudget(ChatterboxNanoOutputCapacity capacity, int promptTokens) {
  // A standard capacity with 250 prompt tokens leaves 500 - 250 - 3 = 247; with 498 the result
  // would be -1 and becomes 0.
  return std::max(0, flowTokenBucket(capacity) - promptTokens - ChatterboxNanoConstants::silenceTokenCount);
}

}  // namespace voxlet::tts
