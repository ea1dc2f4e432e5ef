// The decisions of the Silero detector, as pure functions: window speech
// probabilities to speech segments, and one streaming window to at most one
// speech boundary. Each probability stands for one window of 4096 samples at
// 16,000 Hz, window i starting at sample i × 4096. Nothing here keeps state
// between calls, touches a model or fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "voxlet/vad/vad_types.h"

namespace voxlet {

struct VadSampleRange {
  int64_t start = 0;
  int64_t end = 0;
  bool operator==(const VadSampleRange&) const = default;
};

// A silence inside speech that may serve as a split point.
struct CandidateSilence {
  int64_t start = 0;
  int64_t duration = 0;
  float minProbability = 0;
};

// The sample limits of a segmentation configuration (durations × 16,000,
// truncated, saturating at the int64_t range).
struct VadSampleLimits {
  int64_t minSpeech = 0;
  int64_t minSilence = 0;
  int64_t padding = 0;
  int64_t minCandidateSilence = 0;
  std::optional<int64_t> maxSpeech;  // none: unlimited

  static VadSampleLimits of(const VadSegmentationConfig& config);
};

// Padded speech ranges, clamped to [0, totalSamples], in time order.
// `baseThreshold` is the detector's VadConfig::defaultThreshold.
std::vector<VadSampleRange> speechSampleRanges(std::span<const float> probabilities, int64_t totalSamples,
                                               const VadSegmentationConfig& config, float baseThreshold);

// The same ranges as segments in seconds.
std::vector<VadSegment> speechSegments(std::span<const float> probabilities, int64_t totalSamples,
                                       const VadSegmentationConfig& config, float baseThreshold);

// One scored streaming window of `length` samples that ends `windowEnd`
// samples into the stream: updates `triggered` and `tempEndSample` of the
// state and returns the boundary it finds, if any. Never changes
// `processedSamples` or the model state.
std::optional<VadStreamEvent> advanceStream(VadStreamState& state, float probability, int64_t windowEnd,
                                            int64_t length, const VadSegmentationConfig& config, float baseThreshold,
                                            bool returnSeconds, int timeResolution);

// Seconds of a sample index rounded to `decimals` (halves away from zero).
double roundedSeconds(int64_t sampleIndex, int decimals);

}  // namespace voxlet
