// StreamingUnifiedAsrManager: live transcription with the Parakeet Unified
// 0.6B models at a fixed latency. Audio is buffered; whenever one more chunk
// and its look-ahead have arrived, the streaming encoder runs over a window
// of left context, chunk and look-ahead, only the chunk's encoder frames are
// decoded, and the new tokens extend the transcript with their timings
// (seconds from the stream's start). The decoder state runs on across
// windows, so text once emitted is never revised, except by the optional
// vocabulary rescoring, which holds text back in segments of about 15 s and
// commits each segment once the vocabulary terms in its audio were spotted.
//
// A window's frames count as decoded only once its decoding succeeded: a
// failed window loses no words, the next window decodes them from its left
// context, and a failed last window is planned again by the next finish().
//
// Model contract: see UnifiedMelExtractor and UnifiedRnntDecoder; the
// encoder takes "mel" float32 [1, mels, frames] and "mel_length" int32 [1]
// and gives "encoder" [1, D, T] and "encoder_length" (valid frames).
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
#include "voxlet/asr/streaming/unified/unified_recognizer.h"
#include "voxlet/asr/streaming/unified/unified_streaming_windower.h"

namespace voxlet {

class StreamingUnifiedAsrManager final : public UnifiedRecognizer {
 public:
  static constexpr double vocabSegmentSeconds = 15.0;
  static constexpr double vocabPreRollSeconds = 1.0;

  // Loads nothing. Without a configuration: CPU and Neural Engine with
  // low-precision accumulation allowed.
  explicit StreamingUnifiedAsrManager(std::optional<ml::MLModelConfiguration> configuration = std::nullopt,
                                      UnifiedConfig config = UnifiedConfig::preset(13, 13),
                                      UnifiedEncoderPrecision encoderPrecision = UnifiedEncoderPrecision::int8);
  ~StreamingUnifiedAsrManager() override;

  // "Parakeet Unified 0.6B (" + latency in ms + "ms)".
  std::string displayName() const override;

  // Rescoring against a custom vocabulary from now on; throws what the
  // session's creation throws, leaving everything as it was.
  void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                   const std::optional<VocabularyRescorer::Config>& config = std::nullopt);
  bool vocabularyBoostingEnabled();

  void appendAudio(const AudioPCMBuffer& buffer) override;
  // The same for samples already at 16 kHz mono.
  void appendSamples(const std::vector<float>& samples);
  void processBufferedAudio() override;
  // Runs the last windows and returns the transcript; no further window runs
  // until reset(), and later calls return the same text.
  std::string finish() override;
  void reset() override;
  std::string getPartialTranscript() override;

  // The timings decoded since the last call (shared by both).
  std::vector<TokenTiming> consumeTokenTimings();
  std::vector<WordTiming> consumeWordTimings();

  // The segment length to commit: all timings when forced, otherwise up to
  // the last word start found scanning from the end (none at index 0).
  static std::optional<size_t> vocabSegmentCut(const std::vector<TokenTiming>& timings, bool force);
  // Timings starting at or after the segment start, moved to its origin.
  static std::vector<TokenTiming> segmentLocalTimings(const std::vector<TokenTiming>& timings,
                                                      double segmentStartSeconds);

 private:
  void runWindows(bool isFinal);
  void processWindow(const UnifiedStreamingWindower::WindowPlan& plan);
  void trimBuffer();
  void appendTiming(std::vector<TokenTiming>& into, TokenTiming timing) const;
  std::string currentTranscriptLocked() const;
  void maybeRescoreSegment(bool force);
  void dropVocabAudio(int64_t count);

  std::vector<float> samples_;
  int64_t samplesGlobalStart_ = 0;
  UnifiedStreamingWindower windower_;
  std::string transcriptCache_;
  std::vector<TokenTiming> pendingTokenTimings_;
  std::string rescoredTranscript_;
  std::vector<TokenTiming> vocabTimings_;
  std::vector<float> vocabAudio_;
  int64_t vocabAudioGlobalStart_ = 0;
};

}  // namespace voxlet
