/*
 * Holds the range checks, threshold arithmetic and time conversion behind the voice detection
 * value types. Configuration values pass through validate, which stops at the first bad field by
 * throwing, and thresholds then derives the speech and silence pair from a base threshold or from
 * an explicit negative one. Segment times in seconds become sample indices through one shared
 * conversion that refuses results an int64_t can't hold. Nothing here keeps state between calls.
 */
#include "voxlet/vad/vad_types.h"

#include <cmath>
#include <limits>

namespace voxlet {

namespace {

void require(bool ok, const char* field, const char* range) {
  if (!ok) throw std::invalid_argument(std::string("VadSegmentationConfig: ") + field + " must be " + range);
}

bool inUnit(double v) { return v >= 0.0 && v <= 1.0; }
// False for NaN, since comparisons with NaN are false, but true for infinity, so callers needing a
// finite value also test std::isfinite.
bool nonNegative(double v) { return v >= 0.0; }

int64_t toSample(double seconds, double sampleRate) {
  const double product = seconds * sampleRate;
  // 2^63 is exactly representable; anything at or past it does not fit.
  if (!std::isfinite(product) || product >= 9223372036854775808.0 || product < -9223372036854775808.0)
    throw std::invalid_argument("VadSegment: time " + std::to_string(seconds) + " s at " +
                                std::to_string(sampleRate) + " Hz is not a sample index");
  // The cast drops the fraction: 0.00012 s at 16000 Hz gives 1.92 and becomes 1. The range check
  // must come first, because casting an unrepresentable double is undefined behaviour.
  return static_cast<int64_t>(product);
}

}  // namespace

VadSegmentationConfig VadSegmentationConfig::make(double minSpeechDuration, double minSilenceDuration,
                                                  double maxSpeechDuration, double speechPadding,
                                                  float silenceThresholdForSplit, std::optional<float> negativeThreshold,
                                                  float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                                                  bool useMaxPossibleSilenceAtMaxSpeech) {
  VadSegmentationConfig c;
  c.minSpeechDuration = minSpeechDuration;
  c.minSilenceDuration = minSilenceDuration;
  c.maxSpeechDuration = maxSpeechDuration;
  c.speechPadding = speechPadding;
  c.silenceThresholdForSplit = silenceThresholdForSplit;
  c.negativeThreshold = negativeThreshold;
  c.negativeThresholdOffset = negativeThresholdOffset;
  c.minSilenceAtMaxSpeech = minSilenceAtMaxSpeech;
  c.useMaxPossibleSilenceAtMaxSpeech = useMaxPossibleSilenceAtMaxSpeech;
  // Runs after every field is assigned, so a bad argument throws before any configuration reaches
  // the caller.
  c.validate();
  return c;
}

void VadSegmentationConfig::validate() const {
  require(inUnit(silenceThresholdForSplit), "silenceThresholdForSplit", "in [0, 1]");
  require(nonNegative(minSpeechDuration) && std::isfinite(minSpeechDuration), "minSpeechDuration",
          "finite and at least 0");
  require(nonNegative(minSilenceDuration) && std::isfinite(minSilenceDuration), "minSilenceDuration",
          "finite and at least 0");
  require(nonNegative(speechPadding) && std::isfinite(speechPadding), "speechPadding", "finite and at least 0");
  require(nonNegative(negativeThresholdOffset) && std::isfinite(negativeThresholdOffset), "negativeThresholdOffset",
          "finite and at least 0");
  require(nonNegative(minSilenceAtMaxSpeech) && std::isfinite(minSilenceAtMaxSpeech), "minSilenceAtMaxSpeech",
          "finite and at least 0");
  // No finiteness test here, as infinity is a legal value; NaN still fails the comparison.
  require(maxSpeechDuration > 0.0, "maxSpeechDuration", "greater than 0");
  require(!negativeThreshold || inUnit(*negativeThreshold), "negativeThreshold", "absent or in [0, 1]");
}

float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
  const float difference = baseThreshold - negativeThresholdOffset;
  // The floor keeps the silence threshold positive when the offset reaches or exceeds the base:
  // 0.1 with offset 0.15 gives 0.01, not -0.05.
  return difference <= 0.01f ? 0.01f : difference;
}

std::pair<float, float> VadSegmentationConfig::thresholds(float baseThreshold) const {
  if (!negativeThreshold) return {baseThreshold, effectiveNegativeThreshold(baseThreshold)};
  // An explicit negative threshold makes baseThreshold irrelevant. The speech side is rebuilt from
  // it and capped to stay a probability: 0.9 + 0.15 gives 1.0, while 0.2 + 0.15 gives 0.35.
  return {std::min(1.0f, *negativeThreshold + negativeThresholdOffset), *negativeThreshold};
}

VadState VadState::initial() {
  // Positional initialisation: the order must match the field order hiddenState, cellState,
  // context.
  return VadState{std::vector<float>(stateLength, 0.0f), std::vector<float>(stateLength, 0.0f),
                  std::vector<float>(contextLength, 0.0f)};
}

int64_t VadSegment::startSample(double sampleRate) const { return toSample(startTime, sampleRate); }
int64_t VadSegment::endSample(double sampleRate) const { return toSample(endTime, sampleRate); }

}  // namespace voxlet
