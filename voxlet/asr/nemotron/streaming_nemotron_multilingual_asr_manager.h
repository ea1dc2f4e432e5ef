// StreamingNemotronMultilingualAsrManager: the multilingual Nemotron streaming
// recognizer.
//
// It runs a cache-aware streaming encoder steered by a prompt id chosen from a
// language, and decodes its frames greedily with whichever step models its
// model folder provides: the prediction network, joint and arg-max fused (B2),
// the fused prediction and joint network fed with the encoder's projected frame
// (B3+B1) or with the plain frame (B1), the bare prediction network and joint,
// and runs of blank frames skipped K at a time with a batched joint
// (speculative). Around the decode it can skip quiet chunks (a loudness gate),
// decode again loud spans that yielded no words (blank-span rescue), favour a
// custom vocabulary, and prepare the next chunk's encoder output on a worker
// thread while the current chunk is decoded. Several recognizers can share one
// loaded model set, each with its own stream state.
//
// Ownership and threads: one owner per recognizer. Its operations run one at a
// time under its own lock and block while models load or predict; keep them
// off the main thread. The only work that leaves the caller's thread is the
// next-chunk preparation, which reads values captured for it and is always
// waited for before a call returns. Recognizers that share a model set predict
// on the same model objects at once; each has its own caches, states, input
// arrays and output arrays. The partial callback runs on the calling thread
// after the lock is released.
//
// Failures: a chunk that fails leaves its tokens, decoder state and encoder
// context as they were before it, so calling again retries it; a failed
// preparation of the next chunk never fails the chunk already decoded.
// finish() transcribes every sample fed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "voxlet/asr/asr_result.h"
#include "voxlet/asr/nemotron/nemotron_mel_extractor.h"
#include "voxlet/asr/nemotron/nemotron_multilingual_settings.h"
#include "voxlet/asr/nemotron/nemotron_multilingual_streaming_config.h"
#include "voxlet/asr/nemotron/nemotron_multilingual_tokenizer.h"
#include "voxlet/asr/nemotron/nemotron_next_chunk.h"
#include "voxlet/asr/nemotron/nemotron_vocabulary_bias.h"
#include "voxlet/asr/streaming/partial_transcript_queue.h"
#include "voxlet/asr/streaming/reusable_feature_provider.h"
#include "voxlet/download/download_types.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/audio_converter.h"

namespace voxlet {

class StreamingNemotronMultilingualAsrManager;

// One loaded multilingual model set, shared by any number of recognizers. Only
// preloadShared makes one; it never changes afterwards, and copying it copies
// references to the same models and tokenizer.
class SharedNemotronMultilingualModels {
 public:
  const ml::MLModelPtr& encoder() const { return encoder_; }
  const ml::MLModelPtr& decoder() const { return decoder_; }
  const ml::MLModelPtr& joint() const { return joint_; }
  const ml::MLModelPtr& decoderJoint() const { return decoderJoint_; }
  const ml::MLModelPtr& decoderJointArgmax() const { return decoderJointArgmax_; }
  const ml::MLModelPtr& decoderJointNoEncProj() const { return decoderJointNoEncProj_; }
  const ml::MLModelPtr& jointNoEncProjBatched() const { return jointNoEncProjBatched_; }
  bool encoderIsStateful() const { return encoderIsStateful_; }
  const NemotronMultilingualStreamingConfig& config() const { return config_; }
  const std::shared_ptr<const NemotronMultilingualTokenizer>& tokenizer() const { return tokenizer_; }
  const ml::MLModelConfiguration& mlConfiguration() const { return mlConfiguration_; }

 private:
  friend class StreamingNemotronMultilingualAsrManager;
  SharedNemotronMultilingualModels() = default;

  ml::MLModelPtr encoder_, decoder_, joint_, decoderJoint_, decoderJointArgmax_, decoderJointNoEncProj_,
      jointNoEncProjBatched_;
  bool encoderIsStateful_ = false;
  NemotronMultilingualStreamingConfig config_;
  std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;
  ml::MLModelConfiguration mlConfiguration_;
};

class StreamingNemotronMultilingualAsrManager final {
 public:
  using PartialCallback = std::function<void(const std::string&)>;

  struct Statistics {
    uint64_t prepNanos = 0, encNanos = 0, decNanos = 0;
    int64_t chunkCount = 0, vadSkipCount = 0;
    int64_t specWindowsTotal = 0, specWindowsAllBlank = 0, specWindowsHitNonBlank = 0;
    int64_t detectedBlankSpanCount = 0, blankRescueCount = 0;
    bool operator==(const Statistics&) const = default;
  };

  struct DecodeStats {
    int64_t tokenCount = 0;
    std::optional<std::string> detectedLanguage;
    int64_t processedChunks = 0;
    bool operator==(const DecodeStats&) const = default;
  };

  // Without a configuration: CPU and Neural Engine with low-precision GPU
  // accumulation allowed. Loads and reads nothing.
  explicit StreamingNemotronMultilingualAsrManager(std::optional<ml::MLModelConfiguration> configuration = std::nullopt);
  ~StreamingNemotronMultilingualAsrManager();
  StreamingNemotronMultilingualAsrManager(const StreamingNemotronMultilingualAsrManager&) = delete;
  StreamingNemotronMultilingualAsrManager& operator=(const StreamingNemotronMultilingualAsrManager&) = delete;

  // --- Settings ------------------------------------------------------------
  NemotronMultilingualStreamingConfig config() const;
  ml::MLModelConfiguration mlConfiguration() const;
  bool appendTerminalPunctuation() const;
  // Takes effect at the next finish.
  void setAppendTerminalPunctuation(bool on);
  void setPartialCallback(PartialCallback callback);
  // The prompt for a language (the default prompt for none); with the forced
  // prefix on, seeds the prediction network with the language's tag token.
  void setLanguage(const std::optional<std::string>& code);
  void setForcedPrefix(bool enabled);
  bool forcedPrefixEnabled() const;
  // Sets the prompt directly. Refuses an id outside the 32-bit range
  // (std::out_of_range) rather than narrowing it.
  void setPromptId(int64_t id);
  int64_t promptId() const;
  std::optional<std::string> detectedLanguage() const;
  Statistics statistics() const;

  // --- Loading -------------------------------------------------------------
  // Loads a model folder: "metadata.json", "tokenizer.json", the encoder and
  // the step models present, then warms them up. Throws the first error; what
  // was loaded before it stays, but the recognizer is not ready until a load
  // completes.
  void loadModels(const std::filesystem::path& directory);
  // Attaches to a shared model set with a fresh stream state of its own.
  void loadFromShared(const SharedNemotronMultilingualModels& models);
  // Loads a model folder once for any number of recognizers.
  static SharedNemotronMultilingualModels preloadShared(
      const std::filesystem::path& directory, std::optional<ml::MLModelConfiguration> configuration = std::nullopt);
  // Whether the mel extractor, the encoder and a decode path are loaded by a
  // load that completed.
  bool isReady() const;

  // --- Variant download ----------------------------------------------------
  // The local folder of a variant (language group and chunk length): the
  // cached copy when a complete download is on disk, else fetched (compiled
  // bundles only). A vocabulary with a stray "<blank>" piece is repaired.
  static std::filesystem::path downloadVariant(const std::string& languageCode, int64_t chunkMs,
                                               const std::optional<std::filesystem::path>& to,
                                               const download::ProgressHandler& progressHandler);
  static SharedNemotronMultilingualModels downloadAndPreloadShared(
      const std::string& languageCode, int64_t chunkMs, const std::optional<std::filesystem::path>& to,
      std::optional<ml::MLModelConfiguration> configuration, const download::ProgressHandler& progressHandler);
  // "latin" for en, es, fr, it, pt and de in any case; "multilingual" otherwise.
  static std::string languageDirectory(const std::string& code);
  static bool tokenizerHasCorruptBlankEntry(const std::filesystem::path& tokenizerPath,
                                            const std::filesystem::path& metadataPath);
  // The file a finished download leaves in the variant folder.
  static constexpr const char* kCompleteMarker = ".voxlet-variant-complete";

  // --- Compute units and prediction options -------------------------------
  // `base` unless the variable names CPU, CPU_ONLY, CPU_AND_NE, CPU_AND_GPU or
  // ALL (any case); then a default configuration with those units.
  static ml::MLModelConfiguration computeUnitOverride(const std::string& name, const ml::MLModelConfiguration& base,
                                                      const AppLogger& logger);
  // Preallocated outputs for every fixed-shape array output that is not fed
  // back as a later input; nothing when none qualifies.
  static std::optional<ml::MLPredictionOptions> makePredictionOptions(const ml::MLModelPtr& model);

  // --- Streaming run -------------------------------------------------------
  void appendAudio(const AudioPCMBuffer& buffer);
  std::string process(const AudioPCMBuffer& buffer);
  // 16 kHz mono samples: appended, every complete chunk run; returns "".
  std::string process(std::span<const float> samples);
  std::string finish();
  std::pair<std::string, std::vector<TokenTiming>> finishWithTokenTimings();
  std::string getPartialTranscript();
  std::vector<TokenTiming> getTokenTimings() const;
  DecodeStats lastDecodeStats() const;
  // A new stream on the same models; never throws (failures are logged).
  void reset();
  // Resets and releases the models; never throws.
  void cleanup();
  // First letter capitalised and a final mark added ("。" for zh and ja).
  static std::string tidyTerminalPunctuation(const std::string& text, const std::optional<std::string>& language);

  // --- Custom vocabulary ---------------------------------------------------
  // The terms are kept as given; the bias reads their spellings and weights.
  // An empty list removes the bias. Never throws (problems are logged).
  void setCustomVocabulary(std::vector<CustomVocabularyTerm> terms);
  bool vocabularyBiasPrefersLogits() const;

  // --- Mel carry-over, pure forms ------------------------------------------
  static ml::MLMultiArrayPtr prependMelCachePure(const ml::MLMultiArrayPtr& melCache, const ml::MLMultiArray& chunkMel,
                                                 int64_t totalMelFrames, int64_t melFeatures, int64_t preEncodeCache);
  static ml::MLMultiArrayPtr extractMelCachePure(const ml::MLMultiArray& chunkMel, int64_t melFeatures,
                                                 int64_t preEncodeCache);

 private:
  friend class StreamingNemotronMultilingualAsrManagerTestPeer;

  // Decode loop state of one chunk.
  struct DecodeCursor {
    int32_t token = 0;
    ml::MLMultiArrayPtr h, c;
    std::vector<int64_t> newTokens;
  };
  struct StepResult {
    int64_t token = 0;
    ml::MLMultiArrayPtr h, c;
  };
  enum class StepPath { b3b1, b2, b1, bare };

  // Loading (caller holds the lock).
  void loadModelsLocked(const std::filesystem::path& directory);
  std::filesystem::path locateModelBundle(const std::filesystem::path& directory, const std::string& compiled,
                                          const std::string& uncompiled);
  std::optional<std::filesystem::path> locateOptionalModelBundle(const std::filesystem::path& directory,
                                                                 const std::string& compiled,
                                                                 const std::string& uncompiled);
  void readBatchedK(bool log);
  void makePredictionOptionsForAll();
  void makeReusableArrays();
  void warmupModels();
  bool decodePathLoaded() const;
  bool readyLocked() const;

  // State (caller holds the lock).
  void resetStates();
  void resetRescueState();
  void applyForcedPrefixIfNeeded();
  void recordDetectedLanguage(const std::string& code);
  void resetLocked();

  // The chunk pipeline.
  void processChunk(std::span<const float> samples, std::optional<std::span<const float>> nextChunkSamples);
  bool gateSkips(std::span<const float> samples);
  void decodeFrameByFrame(const ml::MLMultiArrayPtr& encoded, const ml::MLMultiArrayPtr& encoderProj,
                          DecodeCursor& cursor);
  StepPath chooseStepPath(bool haveProjectionRow) const;
  StepResult runStep(StepPath path, const DecodeCursor& cursor, const ml::MLMultiArrayPtr& encoderStep,
                     const ml::MLMultiArrayPtr& projectionStep, bool tokenArraysOff, const char* context);
  void setTokenInputs(ReusableFeatureProvider& provider, int32_t token, bool tokenArraysOff);
  // One prediction of a step model that takes the token, the state and the encoder frame.
  std::shared_ptr<ml::MLFeatureProvider> predictFused(const ml::MLModel& model,
                                                      const std::optional<ml::MLPredictionOptions>& options,
                                                      const DecodeCursor& cursor, const ml::MLMultiArrayPtr& encoderStep,
                                                      bool tokenArraysOff);
  void emit(int64_t token, int64_t frameInChunk, const ml::MLMultiArrayPtr& h, const ml::MLMultiArrayPtr& c,
            DecodeCursor& cursor);
  void appendTokenTiming(int64_t tokenId, int64_t frameInChunk);
  std::optional<std::string> tokenizerPiece(int64_t id) const;
  void runSpeculativeBlankDecodeV2(const ml::MLMultiArrayPtr& encoded, const ml::MLMultiArrayPtr& encoderProj,
                                   int64_t numEncoderFrames, DecodeCursor& cursor);
  int64_t selectToken(const ml::MLMultiArray& logits);
  // One step's logits: logical elements of a whole array, or one strided row
  // of the batched joint's output.
  struct LogitRow {
    const ml::MLMultiArray* array = nullptr;
    int64_t base = 0;
    int64_t stride = 1;
    bool logical = true;
    float at(int64_t v) const;
  };
  int64_t chooseWithBias(int64_t argmaxIndex, int64_t vocabulary, const LogitRow& logits);
  void writeBiasFlip(int64_t from, float fromLogit, int64_t to, float toLogit) const;

  // Blank-span rescue.
  bool rescueActive(const NemotronMultilingualSettings& settings) const;
  void updateRescueSpans(std::span<const float> chunk, int64_t chunkStartFrame);
  void closeSpanAndMaybeRescue();
  void rescueDecode(std::vector<float> span, int64_t spanStartFrame, int64_t spanEndFrame);
  void resetStatesForRescue();

  // Streaming run.
  void requireReady() const;
  void runBufferedChunks();
  void runOneChunk(size_t offset, bool withNext);

  // Vocabulary.
  void rebuildVocabularyBias();
  void loadLogitsStepDecoderForVocabulary();

  mutable std::mutex mutex_;
  PartialTranscriptQueue partials_;
  AppLogger logger_{"NemotronMultilingualStreaming"};

  std::optional<NemotronMelExtractor> melExtractor_, prefetchMelExtractor_;
  ml::MLModelPtr encoder_, decoder_, joint_, decoderJoint_, decoderJointArgmax_, decoderJointNoEncProj_,
      jointNoEncProjBatched_;
  int64_t jointNoEncProjBatchedK_ = 8;
  AudioConverter audioConverter_;
  std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;
  NemotronMultilingualStreamingConfig config_;
  bool appendTerminalPunctuation_ = false;
  std::vector<float> audioBuffer_;
  size_t audioBufferOffset_ = 0;
  std::vector<int64_t> accumulatedTokenIds_;
  std::vector<CustomVocabularyTerm> vocabularyTerms_;
  std::unique_ptr<NemotronVocabularyBias> vocabularyBias_;
  std::optional<std::filesystem::path> modelDirectory_;
  std::vector<TokenTiming> accumulatedTokenTimings_;
  int64_t absoluteFrameBase_ = 0;
  std::vector<TokenTiming> lastFinishTokenTimings_;
  std::optional<std::string> firstDetectedLanguage_;
  ml::MLMultiArrayPtr cacheChannel_, cacheTime_, cacheLen_;
  std::shared_ptr<ml::MLState> encoderState_;
  ml::MLMultiArrayPtr melCache_;
  std::optional<ml::MLPredictionOptions> encoderPredictionOptions_, decoderPredictionOptions_,
      jointPredictionOptions_, decoderJointPredictionOptions_, decoderJointArgmaxPredictionOptions_,
      decoderJointNoEncProjPredictionOptions_, jointNoEncProjBatchedPredictionOptions_;
  ml::MLMultiArrayPtr encoderStepBuf_, encoderProjStepBuf_, encProjBatchReusable_, tokenInputBuf_, tokenLenBuf_;
  ml::MLMultiArrayPtr prefetchedEncoded_, prefetchedEncoderProj_;
  Statistics stats_;
  int64_t vadConsecutiveLowChunks_ = 0;
  int64_t rescueFrameCursor_ = 0;
  bool rescueSpanOpen_ = false;
  int64_t rescueSpanStartFrame_ = 0;
  int64_t rescueSpanLastSpeechFrame_ = 0;
  int64_t rescueSpanSpeechWindows_ = 0;
  int64_t rescueSpanPreRollFrames_ = 0;
  int64_t rescueSilentWindowRun_ = 0;
  std::vector<float> rescueSpanAudio_;
  bool rescueSpanOverflowed_ = false;
  std::vector<float> rescuePreRollTail_;
  bool inBlankRescue_ = false;
  ml::MLMultiArrayPtr hState_, cState_;
  int32_t lastToken_ = 13087;
  int32_t currentPromptId_ = 101;
  std::optional<std::string> currentLanguageCode_;
  bool useForcedPrefix_ = false;
  PartialCallback partialCallback_;
  int64_t processedChunks_ = 0;
  int64_t lastFinishTokenCount_ = 0;
  std::optional<std::string> lastFinishDetectedLanguage_;
  int64_t lastFinishProcessedChunks_ = 0;
  ml::MLModelConfiguration mlConfiguration_;
  bool loaded_ = false;

  // Per-step inputs and scratch arrays reused across steps and chunks.
  ReusableFeatureProvider fusedInputs_{"token", "token_length", "h_in", "c_in", "encoder"};
  ReusableFeatureProvider projectedInputs_{"token", "token_length", "h_in", "c_in", "encoder_proj"};
  ReusableFeatureProvider decoderInputs_{"token", "token_length", "h_in", "c_in"};
  ReusableFeatureProvider jointInputs_{"encoder", "decoder"};
  ReusableFeatureProvider batchedInputs_{"encoder_proj", "decoder"};
  ml::MLMultiArrayPtr decoderSliceBuf_;
  NemotronNextChunkWorker nextChunk_;
};

}  // namespace voxlet
