// CoherePipeline: the Cohere engine's recognizer. Up to 35 s of 16 kHz mono
// audio go through the log-mel front end, one encoder pass over a fixed 35 s
// input, and a greedy decoder loop that feeds one token per step and carries
// the decoder's key/value cache from step to step outside the model. Longer
// recordings run the same passes over 35 s windows every 30 s whose token
// streams are spliced where they agree.
//
// The pipeline holds only its front end and no models: every call receives
// the LoadedModels it runs on, so one pipeline serves several model sets.
// Calls own all their state and may run on several threads at once; they
// block while the models run.
//
// Where the decoder's 108 positions run out before its end token, the
// window is decoded again as two overlapping halves instead of returning a
// shortened transcript; a result that still stopped short says so
// (`truncated`) and the log names it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "voxlet/asr/cohere/cohere_asr_config.h"
#include "voxlet/asr/cohere/cohere_mel_spectrogram.h"
#include "voxlet/asr/parakeet/vocabulary.h"
#include "voxlet/ml/ml_model.h"

namespace voxlet {

class CoherePipeline final {
 public:
  // The two generations of the cache-external decoder.
  enum class DecoderVariant { v2, v1 };
  static std::string_view compiledFileName(DecoderVariant variant);
  // v2 takes a fixed 108-entry self-attention mask; v1 one that grows per step.
  static bool usesStaticSelfMask(DecoderVariant variant);
  static std::string_view caseName(DecoderVariant variant);

  struct LoadedModels {
    ml::MLModelPtr encoder;
    ml::MLModelPtr decoder;
    Vocabulary vocabulary;
    DecoderVariant decoderVariant = DecoderVariant::v2;
  };

  struct TranscriptionResult {
    std::string text;
    std::vector<int64_t> tokenIds;  // generated ids, without prompt and end token
    double encoderSeconds = 0;
    double decoderSeconds = 0;
    double totalSeconds = 0;
    // Some window's decoding stopped at a step limit (the caller's
    // maxNewTokens, or the decoder's own even on the shortest split), not at
    // the end token.
    bool truncated = false;
  };

  // Loads "cohere_encoder.mlmodelc" from encoderDir, the variant's decoder
  // from decoderDir and "vocab.json" from vocabDir. A missing decoder is
  // CohereAsrError::modelNotFound before anything loads; a decoder without
  // the input "k_cache_0" is decodingFailed; model-loading and file errors
  // pass through; a vocabulary that is not one object of strings is
  // modelNotFound("Invalid vocab.json format").
  static LoadedModels loadModels(const std::filesystem::path& encoderDir, const std::filesystem::path& decoderDir,
                                 const std::filesystem::path& vocabDir, DecoderVariant decoderVariant,
                                 ml::MLComputeUnits computeUnits);

  explicit CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel);

  // One encoder pass and decoder loop; audio longer than 35 s is windowed as
  // transcribeLong does rather than cut. Fewer than one hop of samples is
  // CohereAsrError::invalidInput. `maxNewTokens` below 0 counts as 0.
  TranscriptionResult transcribe(std::span<const float> audio, const LoadedModels& models, CohereLanguage language,
                                 int maxNewTokens, float repetitionPenalty, int noRepeatNgram) const;
  // 35 s windows every 30 s, spliced by mergeTokenStreams(…, 32, 4).
  TranscriptionResult transcribeLong(std::span<const float> audio, const LoadedModels& models,
                                     CohereLanguage language, int maxNewTokens, float repetitionPenalty,
                                     int noRepeatNgram) const;

  static std::vector<int64_t> mergeTokenStreams(const std::vector<int64_t>& prefix,
                                                const std::vector<int64_t>& suffix, int windowTokens, int minMatch);

  // --- steps of one pass, exposed for the tests ---

  struct EncoderPass {
    ml::MLMultiArrayPtr hiddenStates;
    int64_t validFrames = 0;
  };
  // "input_features" [1, rows, 3500] from the padded matrix, "feature_length" [1].
  static EncoderPass runEncoder(const std::vector<std::vector<float>>& paddedMel, int featureLength,
                                const ml::MLModel& encoder);
  // max(1, min(encoderSeqLen, ⌈featureLength × encoderFrames / melFrames⌉)).
  static int64_t encoderValidFrames(int64_t featureLength, int64_t encoderSeqLen, int64_t melFrames,
                                    int64_t encoderFrames);

  struct DecodedTokens {
    std::vector<int64_t> ids;
    bool reachedStepLimit = false;  // the loop ended at its last step, not at the end token
    bool limitWasTheModels = false;  // that last step was the decoder's 108th position
  };
  static DecodedTokens decodeCacheExternal(const ml::MLMultiArrayPtr& encoderHidden, int64_t encoderValidFrames,
                                           CohereLanguage language, int maxNewTokens, float repetitionPenalty,
                                           int noRepeatNgram, const ml::MLModel& decoder, bool useStaticSelfMask);
  static ml::MLMultiArrayPtr buildCrossAttentionMask(int64_t encoderSeqLen, int64_t encoderValid,
                                                     ml::MLMultiArrayDataType dtype);
  static ml::MLMultiArrayPtr buildSelfAttentionMask(int64_t step, bool useStatic, ml::MLMultiArrayDataType dtype);
  // Sets every element to zero.
  static void zeroFill(ml::MLMultiArray& array);

  // --- token rules and text ---

  static constexpr float bannedScore = -1e9f;
  // One float per element in row-major order.
  static std::vector<float> copyLogitsFloat32(const ml::MLMultiArray& logits);
  static void applyRepetitionPenalty(std::vector<float>& logits, const std::vector<int64_t>& history, float penalty);
  static void applyNoRepeatNgram(std::vector<float>& logits, const std::vector<int64_t>& history, int n);
  // The byte of a "<0xHH>" piece, or nothing.
  static std::optional<uint8_t> parseByteFallback(std::string_view piece);
  static std::string convertTokensToText(const std::vector<int64_t>& ids, const Vocabulary& vocabulary);

 private:
  struct WindowResult {
    std::vector<int64_t> ids;
    double encoderSeconds = 0;
    double decoderSeconds = 0;
    bool truncated = false;
  };
  // One stretch of audio, split while the decoder runs out of positions.
  WindowResult transcribeWindow(std::span<const float> audio, const LoadedModels& models, CohereLanguage language,
                                int maxNewTokens, float repetitionPenalty, int noRepeatNgram) const;
  // Exactly one pass over the samples.
  WindowResult onePass(std::span<const float> audio, const LoadedModels& models, CohereLanguage language,
                       int maxNewTokens, float repetitionPenalty, int noRepeatNgram, bool& modelLimit) const;

  std::shared_ptr<const CohereMelSpectrogram> mel_;
};

}  // namespace voxlet
