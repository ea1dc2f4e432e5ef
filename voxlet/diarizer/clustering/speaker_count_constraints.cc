/*
 * Turns optional speaker counts into a minimum and maximum that agree with each other and with the
 * number of embeddings.
 */
#include "voxlet/diarizer/clustering/speaker_count_constraints.h"

#include <string>

#include "voxlet/shared/app_logger.h"

namespace voxlet {

SpeakerCountConstraints SpeakerCountConstraints::resolve(int64_t numEmbeddings, std::optional<int64_t> numSpeakers,
                                                         std::optional<int64_t> minSpeakers,
                                                         std::optional<int64_t> maxSpeakers) {
  // The lower limit is applied last, so the result is at least 1: with 0 embeddings a request for
  // 3 becomes 0, then 1.
  auto clamp = [&](int64_t value) {
    if (value > numEmbeddings) value = numEmbeddings;
    return value < 2 ? int64_t{1} : value;
  };
  // An exact count overrides both bounds.
  int64_t max = clamp(numSpeakers ? *numSpeakers : maxSpeakers ? *maxSpeakers : numEmbeddings);
  int64_t min = clamp(numSpeakers ? *numSpeakers : minSpeakers ? *minSpeakers : 1);
  if (min > max) {
    componentLogger<"SpeakerCountConstraints">().warning("minSpeakers (" + std::to_string(min) + ") > maxSpeakers (" +
                                                         std::to_string(max) + "); clamping minSpeakers to " +
                                                         std::to_string(max));
    min = max;
  }
  // Equal bounds become an exact count: 10 embeddings with minimum 6 and maximum 4 give 4 for all
  // three fields. Bounds can differ only when numSpeakers was empty, so it stays empty.
  SpeakerCountConstraints result{min == max ? std::optional<int64_t>(min) : numSpeakers, min, max};
  componentLogger<"SpeakerCountConstraints">().debug(
      "Resolved constraints: numSpeakers=" +
      (result.numSpeakers ? std::to_string(*result.numSpeakers) : std::string("nil")) + ", min=" + std::to_string(min) +
      ", max=" + std::to_string(max));
  return result;
}

}  // namespace voxlet
