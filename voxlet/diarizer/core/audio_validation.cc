/*
 * Judges audio by duration and level, and embeddings by finiteness and length. Audio problems are
 * collected as a list, so one call can report several, while an embedding gets a plain yes or no.
 */
#include "voxlet/diarizer/core/audio_validation.h"

#include <algorithm>
#include <cmath>

#include "voxlet/diarizer/offline/vdsp_operations.h"

namespace voxlet {

namespace {

// Returning 0 for no samples avoids dividing by zero and also makes empty audio count as too
// quiet.
float calculateRMSEnergy(std::span<const float> samples) {
  if (samples.empty()) return 0;
  // Accumulated in double: an hour of audio would drift in single precision.
  double sum = 0;
  for (float v : samples) sum += static_cast<double>(v) * v;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

}  // namespace

AudioValidationResult AudioValidation::validateAudio(std::span<const float> samples) const {
  AudioValidationResult result;
  result.durationSeconds = static_cast<float>(samples.size()) / kSampleRate;
  if (result.durationSeconds < kMinDurationSeconds) result.issues.push_back("Audio too short (minimum 1 second)");
  if (samples.empty()) result.issues.push_back("No audio data");
  if (calculateRMSEnergy(samples) < kMinRMS) {
    result.issues.push_back("Audio too quiet or silent");
    result.isValid = false;
    return result;
  }
  result.isValid = result.issues.empty();
  return result;
}

bool AudioValidation::validateEmbedding(const std::vector<float>& embedding) const {
  if (embedding.empty()) return false;
  // Must come before the length test, because an infinite length would exceed the minimum and be
  // accepted.
  if (std::any_of(embedding.begin(), embedding.end(), [](float v) { return !std::isfinite(v); })) return false;
  return std::sqrt(VDSPOperations::sumOfSquares(embedding)) > kMinEmbeddingNorm;
}

}  // namespace voxlet
