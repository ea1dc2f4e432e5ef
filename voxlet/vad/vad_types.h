// The value types of the Silero voice activity detector (VadManager) and of
// its segmentation and streaming operations: configuration, the recurrent
// model state carried from one 4096-sample chunk to the next, per-chunk
// results, speech segments, the caller-held state and events of a stream, and
// the detector's error.
//
// All are plain values, copied on assignment, holding no reference to a
// detector. Audio positions are sample indices at 16,000 Hz (int64_t), times
// are seconds (double), probabilities and thresholds are floats.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "voxlet/ml/ml_model_configuration.h"

namespace voxlet {

struct VadConfig {
  // Probability at or above which a chunk counts as voice; also the speech
  // threshold of segmentation and streaming without a negative threshold.
  float defaultThreshold = 0.85f;
  // Carried with the configuration; no operation reads it.
  bool debugMode = false;
  ml::MLComputeUnits computeUnits = ml::MLComputeUnits::cpuAndNeuralEngine;

  static VadConfig defaultConfig() { return {}; }
  bool operator==(const VadConfig&) const = default;
};

// How speech probabilities become segments and stream events. Durations are
// seconds. Construct through `make` (or take `defaultConfig()`): it refuses
// values outside the documented ranges with std::invalid_argument. Fields
// stay public and mutable; a caller who edits them takes on those limits.
struct VadSegmentationConfig {
  double minSpeechDuration = 0.15;
  double minSilenceDuration = 0.75;
  // Positive infinity turns splitting off.
  double maxSpeechDuration = 14.0;
  double speechPadding = 0.1;
  float silenceThresholdForSplit = 0.3f;
  std::optional<float> negativeThreshold;
  float negativeThresholdOffset = 0.15f;
  double minSilenceAtMaxSpeech = 0.098;
  bool useMaxPossibleSilenceAtMaxSpeech = true;

  static VadSegmentationConfig defaultConfig() { return {}; }
  // Requires silenceThresholdForSplit in [0, 1]; the durations, padding and
  // offset at least 0; maxSpeechDuration above 0 (infinity allowed);
  // negativeThreshold absent or in [0, 1]. NaN is refused everywhere.
  static VadSegmentationConfig make(double minSpeechDuration, double minSilenceDuration, double maxSpeechDuration,
                                    double speechPadding, float silenceThresholdForSplit,
                                    std::optional<float> negativeThreshold, float negativeThresholdOffset,
                                    double minSilenceAtMaxSpeech, bool useMaxPossibleSilenceAtMaxSpeech);
  // Throws std::invalid_argument naming the first field out of range.
  void validate() const;

  // The silence threshold for a speech threshold: base − offset, and 0.01
  // when that is 0.01 or less.
  float effectiveNegativeThreshold(float baseThreshold) const;
  // (speech threshold, silence threshold) for the detector's threshold: with
  // no negative threshold, (base, effectiveNegativeThreshold(base)); with
  // one, (min(1, negative + offset), negative).
  std::pair<float, float> thresholds(float baseThreshold) const;

  bool operator==(const VadSegmentationConfig&) const = default;
};

struct VadState {
  static constexpr int contextLength = 64;
  static constexpr int stateLength = 128;

  std::vector<float> hiddenState;  // 128 values
  std::vector<float> cellState;    // 128 values
  std::vector<float> context;      // the last 64 samples of the previous chunk

  // Zeros: the state of a stream before its first chunk.
  static VadState initial();
  bool operator==(const VadState&) const = default;
};

struct VadResult {
  float probability = 0;
  bool isVoiceActive = false;
  double processingTime = 0;  // wall-clock seconds
  VadState outputState;
  bool operator==(const VadResult&) const = default;
};

struct VadSegment {
  double startTime = 0;
  double endTime = 0;

  double duration() const { return endTime - startTime; }
  // Times the rate, truncated toward zero. Throws std::invalid_argument for a
  // time that is not finite or whose sample index does not fit an int64_t.
  int64_t startSample(double sampleRate) const;
  int64_t endSample(double sampleRate) const;
  int64_t sampleCount(double sampleRate) const { return endSample(sampleRate) - startSample(sampleRate); }
  bool operator==(const VadSegment&) const = default;
};

struct VadStreamEvent {
  enum class Kind { speechStart, speechEnd };
  Kind kind = Kind::speechStart;
  int64_t sampleIndex = 0;
  // Seconds rounded to the requested decimals; absent unless asked for.
  std::optional<double> time;

  bool isStart() const { return kind == Kind::speechStart; }
  bool isEnd() const { return kind == Kind::speechEnd; }
  bool operator==(const VadStreamEvent&) const = default;
};

// The caller-held state of one stream. Audio is scored in whole 4096-sample
// windows counted from the start of the stream, whatever sizes the calls
// bring: samples of an unfinished window wait in `pendingAudio`.
struct VadStreamState {
  VadState modelState = VadState::initial();
  bool triggered = false;
  // Samples scored up to and including the first window of the pending silence.
  std::optional<int64_t> tempEndSample;
  // Samples fed so far (scored or waiting).
  int64_t processedSamples = 0;
  std::vector<float> pendingAudio;
  // The probability of the last window scored; 0 before the first.
  float lastProbability = 0;

  static VadStreamState initial() { return {}; }
  // Samples scored so far: the fed ones less those waiting.
  int64_t scoredSamples() const { return processedSamples - static_cast<int64_t>(pendingAudio.size()); }
  bool operator==(const VadStreamState&) const = default;
};

struct VadStreamResult {
  VadStreamState state;
  // The last boundary found in this call; `events` holds every one in order
  // (a call that completes several windows can find more than one).
  std::optional<VadStreamEvent> event;
  std::vector<VadStreamEvent> events;
  // The probability of the last window scored so far in the stream.
  float probability = 0;
  // One per window completed by this call, in order.
  std::vector<float> probabilities;
};

class VadError : public std::runtime_error {
 public:
  enum class Kind { modelProcessingFailed, notInitialized, modelLoadingFailed };

  static VadError modelProcessingFailed(const std::string& message) {
    return VadError(Kind::modelProcessingFailed, "Model processing failed: " + message, message);
  }
  static VadError notInitialized() { return VadError(Kind::notInitialized, "VAD system not initialized", ""); }
  static VadError modelLoadingFailed() { return VadError(Kind::modelLoadingFailed, "Failed to load VAD model", ""); }

  Kind kind() const { return kind_; }
  // The message carried by modelProcessingFailed; empty otherwise.
  const std::string& message() const { return message_; }

 private:
  VadError(Kind kind, const std::string& description, std::string message)
      : std::runtime_error(description), kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

}  // namespace voxlet
