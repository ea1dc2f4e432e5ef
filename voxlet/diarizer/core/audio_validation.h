// AudioValidation: two plausibility checks of the segment diarizer — whether a
// stretch of 16 kHz audio is worth diarizing (at least 1 s, not empty, not
// silent) and whether an embedding can be used for speaker matching (not
// empty, finite, length above 0.1). A stateless value; never logs or throws.
#pragma once

#include <span>
#include <vector>

#include "voxlet/diarizer/core/diarization_result.h"

namespace voxlet {

struct AudioValidation {
  static constexpr float kSampleRate = 16000.0f;
  static constexpr float kMinDurationSeconds = 1.0f;
  static constexpr float kMinRMS = 0.01f;
  static constexpr float kMinEmbeddingNorm = 0.1f;

  // Issues in order: "Audio too short (minimum 1 second)", "No audio data",
  // "Audio too quiet or silent"; durationSeconds is always samples / 16,000.
  AudioValidationResult validateAudio(std::span<const float> samples) const;
  bool validateEmbedding(const std::vector<float>& embedding) const;
};

}  // namespace voxlet
