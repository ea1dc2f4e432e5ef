// The Parakeet batch recognizer: holds one installed model set and turns
// 16 kHz mono audio into an ASRResult, one padded window at a time, or through
// the long-audio chunk processor for anything longer than a window.
//
// Public entry points run one at a time (a recognizer is used by one
// transcription at a time); parallel chunk decoding uses worker clones that
// share the loaded models.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "voxlet/asr/asr_result.h"
#include "voxlet/asr/parakeet/asr_config.h"
#include "voxlet/asr/parakeet/tdt/asr_models.h"
#include "voxlet/asr/parakeet/tdt/decoder/tdt_decoder_state.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/audio_buffer.h"
#include "voxlet/shared/audio_converter.h"
#include "voxlet/shared/language.h"
#include "voxlet/shared/progress_emitter.h"

namespace voxlet {

// Owns the configuration, the installed models and the progress emitter behind the transcription
// calls. The model members and vocabulary are public and get replaced as a group by loadModels(),
// so changing one by hand can leave it out of step with the others. Subclasses may override the
// virtual methods, including the settings that steer long-audio work.
class AsrManager {
 public:
  // Which lengths the preprocessor and encoder are told; recovery tries others.
  struct InferenceLengthPolicy {
    // Holds the flags below as bits, so they combine: 3 means encoderFull and preprocessorFull
    // together, and 0 means none of them.
    int64_t rawValue = 0;
    static constexpr int64_t encoderFull = 1;
    static constexpr int64_t preprocessorFull = 2;
    static constexpr int64_t trimmedTail = 4;
    bool contains(int64_t flag) const { return (rawValue & flag) != 0; }
    std::string description() const;
  };
  static const std::vector<InferenceLengthPolicy>& emptyDecodeRecoveryPolicies();

  struct InferenceResult {
    // Kept together with the encoder length, because a hypothesis alone does not say how many
    // frames it was decoded from.
    TdtHypothesis hypothesis;
    int64_t encoderSequenceLength = 0;
  };

  struct InferenceRequest {
    // The defaults describe a window that stands alone: no context adjustment, a global offset of
    // 0 and the last-chunk flag set. Optional fields left empty place no value on the request.
    std::optional<int64_t> originalLength;
    std::optional<int64_t> actualAudioFrames;
    int64_t contextFrameAdjustment = 0;
    bool isLastChunk = true;
    int64_t globalFrameOffset = 0;
    std::optional<Language> language;
    std::optional<int64_t> emitTokensAfterGlobalFrame;
    std::optional<int64_t> initialTimeIndexOverride;
  };

  // Models may be left out, but isAvailable() then stays false until loadModels() has supplied
  // them.
  explicit AsrManager(ASRConfig config = ASRConfig::defaultConfig(), std::optional<AsrModels> models = std::nullopt);
  // Virtual because makeWorkerClone() hands out ownership through a pointer to this base class.
  virtual ~AsrManager() = default;
  // The mutex cannot be copied, and two managers should not share one by accident;
  // makeWorkerClone() is the way to a second instance.
  AsrManager(const AsrManager&) = delete;
  AsrManager& operator=(const AsrManager&) = delete;

  // Both accessors return references into the manager, which must outlive their use.
  const AppLogger& logger() const { return logger_; }
  const ASRConfig& config() const { return config_; }

  // The same models as in asrModels, held separately for direct access; install() sets them and
  // cleanup() makes them null.
  ml::MLModelPtr preprocessorModel, encoderModel, decoderModel, jointModel;
  // The version stored here decides the decoder layer count, the default for mel context and
  // whether an encoder is required. While it is empty, those methods fall back to fixed answers.
  std::optional<AsrModels> asrModels;

  virtual int64_t decoderLayerCount() const;
  virtual std::optional<AsrModelVersion> modelVersion() const;
  // Never below 1, so a configured value of 0 or less still leaves one worker.
  virtual int64_t parallelChunkConcurrency() const { return std::max<int64_t>(1, config_.parallelChunkConcurrency); }
  // The configuration's override comes first; without one the model version decides, unlike the
  // next three settings, which come straight from the configuration.
  virtual bool melChunkContext() const;
  virtual bool dualDecodeArbitration() const { return config_.dualDecodeArbitration; }
  virtual bool seamGapRepair() const { return config_.seamGapRepair; }
  virtual double seamGapRepairMinGapSeconds() const { return config_.seamGapRepairMinGapSeconds; }

  // Maps token ids to pieces. Its contents survive cleanup() and are replaced by the next
  // loadModels().
  Vocabulary vocabulary;
  // Starts as the built-in default set and is recomputed from the vocabulary at each install.
  std::set<int> punctuationTokenIds;

  // Returns null when no models are installed, so check the result before using it.
  virtual std::unique_ptr<AsrManager> makeWorkerClone() const;
  // The current progress stream of long transcriptions, starting a session when none exists.
  virtual std::shared_ptr<ProgressStream> transcriptionProgressStream();
  virtual bool isAvailable() const;
  virtual void loadModels(const AsrModels& models);
  virtual void reset();
  // Releases the models, whereas reset() only empties the array cache; after this call
  // loadModels() is needed before transcribing again.
  virtual void cleanup();

  // Transcription entry points. The decoder state belongs to the caller: the
  // single-window path continues from it and leaves it advanced; the
  // long-audio paths neither read nor change it.
  virtual ASRResult transcribe(const std::vector<float>& samples, TdtDecoderState& decoderState,
                               std::optional<Language> language = std::nullopt);
  // Overriding just one transcribe() overload in a subclass hides the others there unless a
  // using-declaration brings them back. Default arguments follow the static type of the object, so
  // overrides should repeat the same default.
  virtual ASRResult transcribe(const AudioPCMBuffer& buffer, TdtDecoderState& decoderState,
                               std::optional<Language> language = std::nullopt);
  virtual ASRResult transcribe(const std::filesystem::path& file, TdtDecoderState& decoderState,
                               std::optional<Language> language = std::nullopt);
  virtual ASRResult transcribeDiskBacked(const std::filesystem::path& file, TdtDecoderState& decoderState,
                                         std::optional<Language> language = std::nullopt);
  ASRResult transcribeWithState(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                std::optional<Language> language);

  // One window of a continuing stream: only what is new after the tokens
  // already emitted (timestamps local to the window).
  struct ChunkResult {
    // Keep tokens, timestamps and confidences equal in length: createTokenTimings() returns
    // nothing when they differ.
    std::vector<int64_t> tokens;
    std::vector<int64_t> timestamps;
    std::vector<float> confidences;
    int64_t encoderSequenceLength = 0;
    int64_t droppedPreviousTokens = 0;
  };
  ChunkResult transcribeChunk(const std::vector<float>& samples, TdtDecoderState& decoderState,
                              const std::vector<int64_t>& previousTokens,
                              const std::optional<std::vector<int64_t>>& previousTokenTimestamps,
                              int64_t globalFrameOffset, bool isLastChunk, std::optional<Language> language);

  struct SeamResult {
    // Both counts start at 0, which stands for a seam where neither side gives anything up; the
    // defaulted comparison covers both.
    int64_t droppedPrevious = 0;
    int64_t droppedCurrent = 0;
    bool operator==(const SeamResult&) const = default;
  };
  // Being static, it cannot reach a manager's vocabulary, which is why the text pieces are passed
  // in beside the ids. Timestamps, jitter and tolerance are all counted in frames.
  static SeamResult reconcileFinalWindowSeam(
      const std::vector<int64_t>& previousTokens, const std::vector<int64_t>& previousTimestamps,
      int64_t trailingWordStart, const std::vector<int64_t>& currentTokens,
      const std::vector<int64_t>& currentTimestamps, const std::vector<std::string>& currentPieces,
      const std::vector<std::string>& previousPieces, const std::vector<std::string>& suppressedPieces,
      const std::vector<int64_t>& suppressedTimestamps, int64_t jitterFrames, int64_t frameTolerance);

  // Word-piece helpers; a word starts at a piece beginning with U+2581 or a space.
  static std::optional<size_t> trailingWordStartIndex(const std::vector<std::string>& pieces);
  static bool isPunctuationPiece(const std::string& piece);
  static bool startsWordPiece(const std::vector<std::string>& pieces, size_t index);
  static size_t wordExtent(const std::vector<std::string>& pieces, size_t from);
  static std::vector<std::pair<std::string, int64_t>> words(const std::vector<std::string>& pieces,
                                                            const std::vector<int64_t>& timestamps, size_t upTo);
  static std::vector<std::string> firstWordPieces(const std::vector<std::string>& pieces);
  static std::string wordCore(const std::vector<std::string>& pieces);

  // Turns boundary marks into spaces but does not trim, so a word's first piece keeps its leading
  // space; convertTokensToText() trims the ends.
  virtual std::string normalizedTimingToken(const std::string& piece) const;
  virtual std::string convertTokensToText(const std::vector<int64_t>& ids) const;
  // An empty actualLength declares every sample as real audio; pass the length before padding when
  // the window was filled up.
  std::shared_ptr<ml::MLFeatureProvider> preparePreprocessorInput(const std::vector<float>& samples,
                                                                  std::optional<int64_t> actualLength) const;
  static ml::MLMultiArrayPtr createScalarArray(int64_t value, const std::vector<int64_t>& shape,
                                               ml::MLMultiArrayDataType dataType);
  static ml::MLMultiArrayPtr extractFeatureValue(const ml::MLFeatureProvider& from, const std::string& key,
                                                 const std::string& errorMessage);
  static std::map<std::string, ml::MLMultiArrayPtr> extractFeatureValues(
      const ml::MLFeatureProvider& from, const std::vector<std::pair<std::string, std::string>>& keys);

  // One window through preprocessor, encoder and decoder, with the recovery of
  // empty decodes for version-3 models.
  InferenceResult executeMLInferenceWithTimings(const std::vector<float>& samples, const InferenceRequest& request,
                                                TdtDecoderState& decoderState);
  // Virtual, so a subclass can replace the decoding step alone. The decoder state is passed by
  // reference and can be changed by the call.
  virtual TdtHypothesis tdtDecodeWithTimings(const ml::MLMultiArrayPtr& encoderOutput, int64_t encoderSequenceLength,
                                             int64_t actualAudioFrames, TdtDecoderState& decoderState,
                                             const InferenceRequest& request);
  static bool shouldRecoverEmptyDecode(const std::vector<float>& samples, int64_t actualLength);
  static bool recoveryIsCredible(const TdtHypothesis& hypothesis);
  static std::shared_ptr<ml::MLFeatureProvider> declaringFullMelLength(
      const std::shared_ptr<ml::MLFeatureProvider>& provider);
  static std::pair<std::vector<float>, int64_t> frameAlignedAudio(std::vector<float> samples, bool allowAlignment);

  // Token post-processing.
  float calculateConfidence(int64_t tokenCount, bool isEmpty, const std::vector<float>& tokenConfidences) const;
  // Output is ordered by timestamp and may differ from the order of the input. tokenDurations may
  // be empty, in which case ends are derived from the following token.
  std::vector<TokenTiming> createTokenTimings(const std::vector<int64_t>& ids, const std::vector<int64_t>& timestamps,
                                              const std::vector<float>& confidences,
                                              const std::vector<int64_t>& tokenDurations) const;
  // Returns the tokens left and how many were cut from the front: six tokens with a count of 2
  // leave four. The caller's timestamps are not modified, so it must cut the same number from its
  // own lists.
  std::pair<std::vector<int64_t>, int64_t> removeDuplicateTokenSequence(
      const std::vector<int64_t>& previous, const std::vector<int64_t>& current, int64_t maxOverlap,
      const std::optional<std::vector<int64_t>>& previousTimestamps,
      const std::optional<std::vector<int64_t>>& currentTimestamps, int64_t frameTolerance,
      const std::optional<std::set<int>>& punctuationTokens) const;
  // Frames subtracted from timestamps; TDT_EMISSION_DELAY_FRAMES, default 1.
  static int64_t emissionDelayFrames();

  // The suspending progress callback handed to the chunk processor.
  std::function<void(double)> progressHandler();

 private:
  // The length policy is separate from the request, so the same request can be run again under
  // another policy.
  InferenceResult runInference(const std::vector<float>& samples, const InferenceRequest& request,
                               InferenceLengthPolicy policy, TdtDecoderState& decoderState);
  std::shared_ptr<ml::MLFeatureProvider> prepareEncoderInput(
      const ml::MLModel& encoder, const std::shared_ptr<ml::MLFeatureProvider>& preprocessorOutput,
      const ml::MLFeatureProvider& originalInput) const;
  // Expects the caller to hold the mutex or to be the constructor, as it replaces several members
  // one after another.
  void install(const AsrModels& models);
  ASRResult assembleResult(const TdtHypothesis& hypothesis, int64_t sampleCount,
                           std::chrono::steady_clock::time_point start) const;

  AppLogger logger_;
  // Copied into each worker clone, so clones answer the configuration-based settings alike.
  ASRConfig config_;
  AudioConverter audioConverter_;
  // Shared ownership lets progressHandler() give out callbacks that hold only a weak reference.
  std::shared_ptr<ProgressEmitter> progressEmitter_;
  // Recursive, so a method that already holds it may call another that locks it on the same
  // thread. Each clone has its own, so it does not serialize work between clones.
  std::recursive_mutex mutex_;
};

}  // namespace voxlet
