// Stand-in Canary models built in code, for tests and benchmarks.
//
// They transcribe level-coded recordings (voxlet/asr/testing/
// level_coded_audio.h): the preprocessor gives one level per 1,280 samples,
// the encoder marks each frame with its level and the ordinal of its word,
// and the decoder, asked for the token after `prompt + k` filled positions,
// answers the token of word k + 1 of the window, or the end token when the
// window has no more words. The projection reads that token back from the
// hidden state as a one-hot score. Calls are recorded for the tests.
#pragma once

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "voxlet/asr/canary/canary_models.h"
#include "voxlet/asr/testing/level_coded_audio.h"
#include "voxlet/ml/scripted_backend.h"
#include "voxlet/testing/ml_fixtures.h"

namespace voxlet::testing {

struct ScriptedCanaryOptions {
  int64_t sequenceLength = 128;         // declared length of "input_ids"
  bool declareSequenceLength = true;    // without it the decoder declares no inputs
  bool halfPrecisionPaddedEncoder = false;  // "encoder" as float16 with padded frame rows
  bool omitEncoderLength = false;
  size_t promptLength = CanaryConfig::promptEnTranscribePnc.size();
};

struct ScriptedCanaryCalls {
  std::mutex mutex;
  std::vector<int64_t> audioLengths;         // "audio_length" of each preprocessor call
  std::vector<float> firstSamples;           // "audio_signal"[0] of each call
  std::vector<std::vector<int64_t>> inputIdShapes;
  int decoderRuns = 0;
};

// "<|endoftext|>", "<|startoftranscript|>" and "▁w<t>" for t from 100 to 999.
inline std::string scriptedCanaryVocabularyJson() {
  std::string json = R"({"3": "<|endoftext|>", "4": "<|startoftranscript|>")";
  for (int t = 100; t < 1000; ++t) json += ", \"" + std::to_string(t) + "\": \"\u2581w" + std::to_string(t) + "\"";
  return json + "}";
}

struct ScriptedCanary {
  CanaryModels models;
  std::shared_ptr<ScriptedCanaryCalls> calls = std::make_shared<ScriptedCanaryCalls>();
};

inline constexpr int64_t kCanaryFrames = CanaryConfig::encoderFrames;
inline constexpr int64_t kCanaryHidden = CanaryConfig::encoderHidden;

inline ScriptedCanary makeScriptedCanary(const ScriptedCanaryOptions& options = {}) {
  using ml::MLFeatureValue;
  using ml::MLMultiArray;
  using ml::MLMultiArrayDataType;
  using Outputs = std::map<std::string, MLFeatureValue>;
  ScriptedCanary made;
  auto calls = made.calls;

  made.models.preprocessor = scriptedModel([calls](const ml::MLFeatureProvider& in, ml::MLState*) {
    const auto signal = in.featureValue("audio_signal")->multiArrayValue();
    const int64_t length = static_cast<int64_t>(in.featureValue("audio_length")->multiArrayValue()->number(0));
    {
      std::lock_guard lock(calls->mutex);
      calls->audioLengths.push_back(length);
      calls->firstSamples.push_back(signal->data<float>()[0]);
    }
    auto mel = MLMultiArray::make({1, 1, kCanaryFrames}, MLMultiArrayDataType::float32);
    for (int64_t f = 0; f * 1280 < length && f < kCanaryFrames; ++f)
      mel->data<float>()[f] =
          frameLevel(signal->data<float>() + f * 1280, static_cast<size_t>(std::min<int64_t>(1280, length - f * 1280)));
    auto melLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    melLength->data<int32_t>()[0] = static_cast<int32_t>((length + 1279) / 1280);
    return Outputs{{"processed", MLFeatureValue::multiArray(mel)},
                   {"processed_length", MLFeatureValue::multiArray(melLength)}};
  });

  made.models.encoder = scriptedModel([options](const ml::MLFeatureProvider& in, ml::MLState*) {
    const auto mel = in.featureValue("features")->multiArrayValue();
    const int64_t length = static_cast<int64_t>(in.featureValue("features_length")->multiArrayValue()->number(0));
    ml::MLMultiArrayPtr encoder;
    if (options.halfPrecisionPaddedEncoder) {
      const int64_t row = kCanaryFrames + 4;
      encoder = MLMultiArray::makeAligned({1, kCanaryHidden, kCanaryFrames}, MLMultiArrayDataType::float16,
                                          {kCanaryHidden * row, row, 1}, static_cast<size_t>(kCanaryHidden * row) * 2, true);
    } else {
      encoder = MLMultiArray::make({1, kCanaryHidden, kCanaryFrames}, MLMultiArrayDataType::float32);
    }
    int ordinal = 0;
    bool previousLoud = false;
    for (int64_t f = 0; f < std::min(length, kCanaryFrames); ++f) {
      const float level = mel->data<float>()[f];
      const bool loud = level > kLoudLevel;
      if (loud && !previousLoud) ++ordinal;
      previousLoud = loud;
      const int64_t channel0[3] = {0, 0, f}, channel1[3] = {0, 1, f};
      encoder->setNumber(std::span<const int64_t>(channel0), loud ? level : 0.0);
      encoder->setNumber(std::span<const int64_t>(channel1), loud ? ordinal : 0);
    }
    Outputs out{{"encoder", MLFeatureValue::multiArray(encoder)}};
    if (!options.omitEncoderLength) {
      auto encoderLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
      encoderLength->data<int32_t>()[0] = static_cast<int32_t>(length);
      out.emplace("encoder_length", MLFeatureValue::multiArray(encoderLength));
    }
    return out;
  });

  ml::MLModelDescription decoderDescription;
  if (options.declareSequenceLength)
    decoderDescription.inputDescriptionsByName["input_ids"] =
        arrayFeature("input_ids", {1, options.sequenceLength}, MLMultiArrayDataType::int32);
  made.models.decoder = scriptedModel([calls, options](const ml::MLFeatureProvider& in, ml::MLState*) {
    const auto ids = in.featureValue("input_ids")->multiArrayValue();
    const auto mask = in.featureValue("decoder_mask")->multiArrayValue();
    const auto embeddings = in.featureValue("encoder_embeddings")->multiArrayValue();
    const auto encoderMask = in.featureValue("encoder_mask")->multiArrayValue();
    {
      std::lock_guard lock(calls->mutex);
      calls->inputIdShapes.push_back(ids->shape());
      ++calls->decoderRuns;
    }
    const int64_t positions = ids->shape()[1];
    int64_t filled = 0;
    for (int64_t p = 0; p < positions; ++p) filled += mask->data<float>()[p] == 1.0f ? 1 : 0;
    const int64_t word = filled - static_cast<int64_t>(options.promptLength) + 1;
    float loudest = 0;
    for (int64_t f = 0; f < kCanaryFrames; ++f) {
      if (encoderMask->data<float>()[f] != 1.0f) continue;
      const float* frame = embeddings->data<float>() + f * kCanaryHidden;
      if (std::lround(frame[1]) == word) loudest = std::max(loudest, frame[0]);
    }
    auto states = MLMultiArray::make({1, positions, kCanaryHidden}, MLMultiArrayDataType::float32);
    // Louder than any word (a test's ramp of sample indices) reads as the end.
    const bool isWord = loudest > 0 && loudest < 0.9995f;
    states->data<float>()[(filled - 1) * kCanaryHidden] =
        isWord ? static_cast<float>(std::lround(loudest * 1000)) : static_cast<float>(CanaryConfig::eosId);
    return Outputs{{"decoder", MLFeatureValue::multiArray(states)}};
  }, decoderDescription);

  made.models.projection = scriptedModel([](const ml::MLFeatureProvider& in, ml::MLState*) {
    const auto hidden = in.featureValue("hidden")->multiArrayValue();
    auto logits = MLMultiArray::make({1, CanaryConfig::vocabSize}, MLMultiArrayDataType::float32);
    logits->data<float>()[std::lround(hidden->data<float>()[0])] = 1.0f;
    return Outputs{{"logits", MLFeatureValue::multiArray(logits)}};
  });

  made.models.tokenizer = std::make_shared<const Tokenizer>(Tokenizer::fromJsonText(scriptedCanaryVocabularyJson()));
  return made;
}

}  // namespace voxlet::testing
