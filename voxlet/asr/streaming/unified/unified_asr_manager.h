// UnifiedAsrManager: batch transcription of a whole recording with the
// Parakeet Unified models. The audio is cut into windows of 15 s (whole
// encoder frames) overlapping by 2 s; each runs through the offline encoder
// and a fresh greedy decoding, and the windows' tokens are merged with the
// long-audio merge of the Parakeet recognizer. An optional custom vocabulary
// rescoring corrects the text.
//
// It also serves the streaming interface by buffering everything appended
// and transcribing it in finish().
//
// Operations run one at a time under the recognizer's own lock and block
// while models load or predict; keep them off the main thread. The partial
// transcript callback runs on the calling thread after the lock is released.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/asr/asr_result.h"
#include "voxlet/asr/parakeet/tdt/chunk_processor.h"
#include "voxlet/asr/streaming/unified/unified_recognizer.h"

namespace voxlet {

// Window length W (15 s in whole frames), overlap (2 s in whole frames, at
// most W / 2) and stride W − overlap of the batch recognizer.
struct UnifiedBatchLayout {
  UnifiedConfig config;

  int64_t windowSamples() const { return config.frameSamples * (config.sampleRate * 15 / config.frameSamples); }
  int64_t overlapSamples() const {
    return config.frameSamples * (std::min(windowSamples() / 2, 2 * config.sampleRate) / config.frameSamples);
  }
  int64_t strideSamples() const { return windowSamples() - overlapSamples(); }
  // Window starts over a recording; a window that would hold only audio the
  // previous window's overlap covers is not made.
  std::vector<int64_t> chunkStarts(int64_t totalSamples) const;
};

class UnifiedAsrManager final : public UnifiedRecognizer {
 public:
  struct TranscriptionWithTimings {
    std::string text;
    std::vector<TokenTiming> tokenTimings;
    bool operator==(const TranscriptionWithTimings&) const = default;
  };

  explicit UnifiedAsrManager(std::optional<ml::MLModelConfiguration> configuration = std::nullopt,
                             UnifiedConfig config = UnifiedConfig::preset(13, 13),
                             UnifiedEncoderPrecision encoderPrecision = UnifiedEncoderPrecision::int8);
  ~UnifiedAsrManager() override;

  const UnifiedBatchLayout& layout() const { return layout_; }

  std::string displayName() const override { return "Parakeet Unified 0.6B (offline 15s batch)"; }

  void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                   const std::optional<VocabularyRescorer::Config>& config = std::nullopt);

  // 16 kHz mono samples to text. Throws ASRError::notInitialized without
  // models; a failing window fails the whole call.
  std::string transcribe(const std::vector<float>& samples);
  std::string transcribe(const AudioPCMBuffer& buffer);
  // The timings describe the decoded tokens, also when the text was rescored.
  TranscriptionWithTimings transcribeWithTimings(const std::vector<float>& samples);

  void appendAudio(const AudioPCMBuffer& buffer) override;
  // Does nothing: the recording is transcribed whole in finish().
  void processBufferedAudio() override {}
  // Transcribes everything buffered; on success the buffer is emptied and the
  // text kept, on failure both stay, so calling again retries.
  std::string finish() override;
  void reset() override;
  std::string getPartialTranscript() override;

  // Timings of merged tokens at `secondsPerFrame`; the last end is held to
  // the clip's length (or its own start, when it starts after the end).
  static std::vector<TokenTiming> tokenTimings(const std::vector<DecodedToken>& merged, double secondsPerFrame,
                                               const std::unordered_map<int64_t, std::string>& vocabulary,
                                               std::optional<double> clipDuration);

 private:
  std::vector<DecodedToken> decodedTokens(const std::vector<float>& samples);
  std::vector<DecodedToken> transcribeWindow(const std::vector<float>& samples, int64_t chunkStart, int64_t chunkEnd);
  std::string textOf(const std::vector<DecodedToken>& merged) const;
  std::string rescoreIfConfigured(const std::string& text, const std::vector<DecodedToken>& merged,
                                  const std::vector<float>& samples) const;
  std::string transcribeLocked(const std::vector<float>& samples);

  const UnifiedBatchLayout layout_;
  std::vector<float> bufferedSamples_;
  std::string lastTranscript_;
};

}  // namespace voxlet
