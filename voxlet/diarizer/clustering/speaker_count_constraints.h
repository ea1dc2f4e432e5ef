// SpeakerCountConstraints: the configured speaker counts of one run turned
// into consistent bounds for a given number of embeddings. A value.
#pragma once

#include <cstdint>
#include <optional>

namespace voxlet {

struct SpeakerCountConstraints {
  std::optional<int64_t> numSpeakers;
  int64_t minSpeakers = 1;
  int64_t maxSpeakers = 1;

  // Clamps both bounds into [1, numEmbeddings]; an inverted pair is repaired
  // (minimum lowered to the maximum) with a warning.
  static SpeakerCountConstraints resolve(int64_t numEmbeddings, std::optional<int64_t> numSpeakers,
                                         std::optional<int64_t> minSpeakers,
                                         std::optional<int64_t> maxSpeakers);
  bool operator==(const SpeakerCountConstraints&) const = default;
};

}  // namespace voxlet
