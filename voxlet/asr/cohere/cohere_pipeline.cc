/*
 * Turns audio into text with the Cohere encoder and decoder models, which loadModels reads from
 * disk together with the vocabulary. Audio that fits one window goes through transcribe; longer
 * audio is cut into overlapping windows whose token streams are merged before the text is made.
 * Each window runs mel features, encoder and greedy decoder in onePass. If the decoder runs out of
 * positions, transcribeWindow has the stretch decoded again in smaller pieces. Time spent and
 * truncation are gathered from the passes into the result.
 */
#include "voxlet/asr/cohere/cohere_pipeline.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "voxlet/asr/shared/bundle_model.h"
#include "voxlet/asr/shared/token_stream_merge.h"
#include "voxlet/asr/shared/vocabulary_json.h"
#include "voxlet/asr/streaming/text_file.h"
#include "voxlet/model_names.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/log_numbers.h"

namespace voxlet {

namespace fs = std::filesystem;

namespace {

constexpr size_t kWindowSamples = CohereAsrConfig::maxSamples;
constexpr size_t kHopSamples = static_cast<size_t>(CohereAsrConfig::chunkHopSeconds) * CohereAsrConfig::sampleRate;
// Audio shared by neighbouring windows, and also the overlap used when a window is split. The hop
// must not exceed the window, or this unsigned subtraction wraps around.
constexpr size_t kOverlapSamples = kWindowSamples - kHopSamples;
// Has to equal kMelFrames in cohere_decoder.cc, which sizes the encoder input and scales the valid
// length. At hop 160 and 16 kHz it corresponds to 35 s.
constexpr int kFixedMelFrames = 3500;

Vocabulary loadVocabulary(const fs::path& vocabDir) {
  // Malformed JSON throws the parser's own exception here; modelNotFound below is for a document
  // that parses but does not have the accepted form.
  auto document = nlohmann::json::parse(readTextFile(vocabDir / ModelNames::CohereTranscribe::vocab));
  auto vocabulary = vocabularyFromJson(document, VocabularyJsonForms::objectOnly);
  if (!vocabulary) throw CohereAsrError::modelNotFound("Invalid vocab.json format");
  componentLogger<"CoherePipeline">().info("Loaded vocabulary with " + std::to_string(vocabulary->size()) + " tokens");
  return std::move(*vocabulary);
}

}  // namespace

std::string_view CoherePipeline::compiledFileName(DecoderVariant variant) {
  return variant == DecoderVariant::v2 ? ModelNames::CohereTranscribe::decoderCacheExternalV2CompiledFile
                                       : ModelNames::CohereTranscribe::decoderCacheExternalCompiledFile;
}

// Must agree with how the decoder file was built: v2 gets a mask of constant width, v1 one that
// grows with each step.
bool CoherePipeline::usesStaticSelfMask(DecoderVariant variant) { return variant == DecoderVariant::v2; }

std::string_view CoherePipeline::caseName(DecoderVariant variant) { return variant == DecoderVariant::v2 ? "v2" : "v1"; }

CoherePipeline::LoadedModels CoherePipeline::loadModels(const fs::path& encoderDir, const fs::path& decoderDir,
                                                        const fs::path& vocabDir, DecoderVariant decoderVariant,
                                                        ml::MLComputeUnits computeUnits) {
  const auto configuration = computeUnitsConfiguration(computeUnits);
  const fs::path encoderPath = encoderDir / ModelNames::CohereTranscribe::encoderCompiledFile;
  const fs::path decoderPath = decoderDir / compiledFileName(decoderVariant);
  std::error_code ec;
  // Checked before any model is loaded, so a wrong decoder path does not cost an encoder load.
  // With the error code, a failed lookup also ends in this message and not in a filesystem
  // exception.
  if (!fs::exists(decoderPath, ec))
    throw CohereAsrError::modelNotFound("Decoder not found at " + decoderPath.string() +
                                        " (variant: " + std::string(caseName(decoderVariant)) + ").");
  LoadedModels models;
  componentLogger<"CoherePipeline">().info("Loading encoder from " + encoderPath.string());
  models.encoder = ml::MLModel::load(encoderPath, configuration);
  componentLogger<"CoherePipeline">().info("Loading decoder from " + decoderPath.string());
  models.decoder = ml::MLModel::load(decoderPath, configuration);
  // The decoding loop passes the caches in and out of each prediction, so a decoder without these
  // inputs cannot be driven by it.
  if (!models.decoder->modelDescription().inputDescriptionsByName.count("k_cache_0"))
    throw CohereAsrError::decodingFailed("Decoder at " + decoderPath.string() +
                                         " is not cache-external (missing k_cache_0).");
  models.vocabulary = loadVocabulary(vocabDir);
  // Kept with the models because onePass derives the mask form from it; a different variant would
  // not match the loaded decoder.
  models.decoderVariant = decoderVariant;
  return models;
}

CoherePipeline::CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel) : mel_(std::move(mel)) {}

std::vector<int64_t> CoherePipeline::mergeTokenStreams(const std::vector<int64_t>& prefix,
                                                       const std::vector<int64_t>& suffix, int windowTokens,
                                                       int minMatch) {
  // The qualification is needed: an unqualified call would find this member first and recurse
  // without end.
  return voxlet::mergeTokenStreams(prefix, suffix, windowTokens, minMatch);
}

// Runs one stretch of audio through all three stages. The two step limits are reported apart: the
// caller's limit sets truncated, while the model's goes out through modelLimit, so that
// transcribeWindow can try shorter audio.
CoherePipeline::WindowResult CoherePipeline::onePass(std::span<const float> audio, const LoadedModels& models,
                                                     CohereLanguage language, int maxNewTokens,
                                                     float repetitionPenalty, int noRepeatNgram,
                                                     bool& modelLimit) const {
  auto features = mel_->compute(audio);
  auto [padded, featureLength] =
      CohereMelSpectrogram::padOrTruncate(std::move(features.mel), features.validFrames, kFixedMelFrames);
  // Reached when the audio is shorter than one hop, such as 159 samples at hop 160. No frame is
  // valid then, yet encoderValidFrames would still report one.
  if (featureLength < 1) throw CohereAsrError::invalidInput("Audio too short to extract mel features");
  WindowResult result;
  const auto encoderStart = std::chrono::steady_clock::now();
  auto encoded = runEncoder(padded, featureLength, *models.encoder);
  result.encoderSeconds = secondsSince(encoderStart);
  const auto decoderStart = std::chrono::steady_clock::now();
  auto decoded = decodeCacheExternal(encoded.hiddenStates, encoded.validFrames, language, maxNewTokens,
                                     repetitionPenalty, noRepeatNgram, *models.decoder,
                                     usesStaticSelfMask(models.decoderVariant));
  result.decoderSeconds = secondsSince(decoderStart);
  result.ids = std::move(decoded.ids);
  // Assigned on each pass that gets this far, so the caller's variable holds no value left over
  // from an earlier one.
  modelLimit = decoded.reachedStepLimit && decoded.limitWasTheModels;
  if (decoded.reachedStepLimit && !decoded.limitWasTheModels) {
    result.truncated = true;
    componentLogger<"CoherePipeline">().warning(
        "Cohere decoding stopped after " + std::to_string(std::max(maxNewTokens, 0) + 1) +
        " new tokens (maxNewTokens) before the end token; the transcript is cut short");
  }
  return result;
}

// Decodes one window and leaves the splitting to decodeSplittingSaturated, which calls back with
// sample ranges relative to this window. Splitting depends on modelLimit, which stays false if the
// prompt plus maxNewTokens fits into the model's positions; such a stop is reported as truncated
// instead.
CoherePipeline::WindowResult CoherePipeline::transcribeWindow(std::span<const float> audio, const LoadedModels& models,
                                                              CohereLanguage language, int maxNewTokens,
                                                              float repetitionPenalty, int noRepeatNgram) const {
  WindowResult total;
  SaturationSplit split;
  split.overlapSamples = kOverlapSamples;
  // 99 tokens in 12.5 s is far beyond speech: a stretch that still fills the
  // decoder at that size is not split further.
  split.minSamples = 200000;
  bool stillSaturated = false;
  total.ids = decodeSplittingSaturated(
      0, audio.size(),
      [&](size_t begin, size_t end) {
        bool modelLimit = false;
        auto pass = onePass(audio.subspan(begin, end - begin), models, language, maxNewTokens, repetitionPenalty,
                            noRepeatNgram, modelLimit);
        // Times add up over every pass, including those repeated on shorter pieces, so they show
        // the work done and not only the final decoding.
        total.encoderSeconds += pass.encoderSeconds;
        total.decoderSeconds += pass.decoderSeconds;
        // Once set, the flag stays set, whichever pass raised it.
        total.truncated = total.truncated || pass.truncated;
        return WindowTokens{std::move(pass.ids), modelLimit};
      },
      split, stillSaturated);
  // Smaller pieces did not help or were no longer allowed, so the tokens are kept and the result
  // is marked as incomplete.
  if (stillSaturated) {
    total.truncated = true;
    componentLogger<"CoherePipeline">().warning(
        "Cohere decoder used all " + std::to_string(CohereAsrConfig::maxSeqLen) +
        " positions even on the shortest windows; the transcript may miss words");
  }
  return total;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribe(std::span<const float> audio,
                                                               const LoadedModels& models, CohereLanguage language,
                                                               int maxNewTokens, float repetitionPenalty,
                                                               int noRepeatNgram) const {
  // One encoder pass holds 35 s; the rest of a longer recording is windowed,
  // never dropped.
  if (audio.size() > kWindowSamples)
    return transcribeLong(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
  const auto start = std::chrono::steady_clock::now();
  auto window = transcribeWindow(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
  TranscriptionResult result;
  // The text is made first, because the next statement moves the ids out of window.
  result.text = convertTokensToText(window.ids, models.vocabulary);
  result.tokenIds = std::move(window.ids);
  result.encoderSeconds = window.encoderSeconds;
  result.decoderSeconds = window.decoderSeconds;
  result.truncated = window.truncated;
  // Wall time of the whole call. It also covers mel features and text conversion, so it exceeds
  // the sum of the two model times.
  result.totalSeconds = secondsSince(start);
  return result;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribeLong(std::span<const float> audio,
                                                                   const LoadedModels& models,
                                                                   CohereLanguage language, int maxNewTokens,
                                                                   float repetitionPenalty, int noRepeatNgram) const {
  // The exact opposite of the test in transcribe, so the two functions can hand over to each other
  // without looping.
  if (audio.size() <= kWindowSamples)
    return transcribe(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
  const auto start = std::chrono::steady_clock::now();
  TranscriptionResult result;
  for (size_t begin = 0;; begin += kHopSamples) {
    const size_t end = std::min(audio.size(), begin + kWindowSamples);
    // Each window is decoded independently, with its own prompt and empty history; continuity
    // comes only from merging the overlap.
    auto window = transcribeWindow(audio.subspan(begin, end - begin), models, language, maxNewTokens,
                                   repetitionPenalty, noRepeatNgram);
    // The last two arguments are windowTokens and minMatch. Merging works on token ids, so the
    // repeated stretch is dealt with before any text exists.
    result.tokenIds = voxlet::mergeTokenStreams(result.tokenIds, window.ids, 32, 4);
    result.encoderSeconds += window.encoderSeconds;
    result.decoderSeconds += window.decoderSeconds;
    result.truncated = result.truncated || window.truncated;
    // Stops at the first window that reaches the end. Audio one sample longer than a window gives
    // two windows, the second with kOverlapSamples + 1 samples; no window consists only of audio
    // the previous one already covered.
    if (begin + kWindowSamples >= audio.size()) break;
  }
  // Converted once from the merged ids, so a word whose tokens come from two windows is still
  // joined as one sequence.
  result.text = convertTokensToText(result.tokenIds, models.vocabulary);
  result.totalSeconds = secondsSince(start);
  return result;
}

}  // namespace voxlet
