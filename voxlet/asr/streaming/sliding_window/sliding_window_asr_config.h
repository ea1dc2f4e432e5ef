// The sliding-window recognizer's configuration, its per-window update
// record and its error type. Plain values; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "voxlet/asr/asr_result.h"
#include "voxlet/asr/parakeet/asr_config.h"
#include "voxlet/asr/parakeet/tdt/decoder/tdt_config.h"
#include "voxlet/shared/audio_sample_source.h"
#include "voxlet/shared/language.h"

namespace voxlet {

struct SlidingWindowAsrConfig {
  double chunkSeconds = 11.0;             // new audio per window, and the distance between windows
  double hypothesisChunkSeconds = 2.0;    // for callers; the schedule does not read it
  double leftContextSeconds = 2.0;        // audio before the chunk a window includes
  double rightContextSeconds = 2.0;       // audio after the chunk a window waits for
  double minContextForConfirmation = 10.0;  // seconds received before a window can be confirmed
  double confirmationThreshold = 0.85;    // least window confidence for confirmation
  std::optional<TdtConfig> tdtConfig;     // none: the default decoder settings
  std::optional<Language> language;       // hint passed to every window

  static SlidingWindowAsrConfig defaultConfig() { return {}; }
  static SlidingWindowAsrConfig streaming();
  // Chunk of the given length, hypothesis chunk min(chunk / 2, 1 s), 2 s contexts.
  static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);

  SlidingWindowAsrConfig applying(const TdtConfig& config) const;
  SlidingWindowAsrConfig applying(std::optional<Language> language) const;

  static constexpr int64_t maxWindowSamples = 240000;
  // Left, chunk and right, each truncated to samples by itself, added up.
  int64_t windowSamples() const;
  int64_t chunkSamples() const;
  int64_t leftContextSamples() const;
  int64_t rightContextSamples() const;
  // Throws SlidingWindowAsrError::invalidConfiguration for a window longer
  // than the model takes, or for durations that are negative or not finite.
  void validate() const;
  // The recognizer's configuration for these windows.
  ASRConfig asrConfig() const;

  bool operator==(const SlidingWindowAsrConfig&) const = default;
};

struct SlidingWindowTranscriptionUpdate {
  std::string text;  // as rendered (after vocabulary replacement when boosting is on)
  bool isConfirmed = false;
  float confidence = 0;
  std::chrono::system_clock::time_point timestamp;
  std::vector<int64_t> tokenIds;          // the tokens the window added
  std::vector<TokenTiming> tokenTimings;  // seconds from the start of the stream
  std::optional<std::vector<std::string>> ctcDetectedTerms;
  std::optional<std::vector<std::string>> ctcAppliedTerms;

  std::vector<std::string> tokens() const;
  bool operator==(const SlidingWindowTranscriptionUpdate&) const = default;
};

class SlidingWindowAsrError : public std::runtime_error {
 public:
  enum class Kind {
    streamAlreadyExists,
    audioBufferProcessingFailed,
    audioConversionFailed,
    modelProcessingFailed,
    invalidConfiguration,
    modelsNotLoaded,
    bufferOverflow,
  };

  static SlidingWindowAsrError streamAlreadyExists(AudioSource source);
  static SlidingWindowAsrError audioBufferProcessingFailed(const std::exception& underlying);
  static SlidingWindowAsrError audioConversionFailed(const std::exception& underlying);
  static SlidingWindowAsrError modelProcessingFailed(const std::exception& underlying);
  static SlidingWindowAsrError invalidConfiguration(const std::string& message);
  static SlidingWindowAsrError modelsNotLoaded();
  static SlidingWindowAsrError bufferOverflow();

  Kind kind() const { return kind_; }
  // The source, the underlying error's description or the configuration message.
  const std::string& payload() const { return payload_; }

 private:
  SlidingWindowAsrError(Kind kind, const std::string& description, std::string payload)
      : std::runtime_error(description), kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  std::string payload_;
};

}  // namespace voxlet
