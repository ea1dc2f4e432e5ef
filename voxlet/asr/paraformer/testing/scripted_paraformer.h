// Stand-in Paraformer models built in code, for tests and benchmarks.
//
// They transcribe level-coded recordings (voxlet/asr/testing/
// level_coded_audio.h): the preprocessor gives one frame per 960 samples
// (60 ms) whose first feature is the frame's level, the encoder passes the
// level through as value 0 of each row, the alphas model gives the first and
// the last frame of each word the weight 0.5 (so every word fires once, at
// its last frame, with its level as embedding), and the decoder reads the token back from the level held in
// each acoustic embedding. Token t's piece is the character U+4E00 + t.
// Calls are recorded for the tests.
#pragma once

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "voxlet/asr/paraformer/paraformer_models.h"
#include "voxlet/asr/testing/level_coded_models.h"

namespace voxlet::testing {

struct ScriptedParaformerCalls {
  std::mutex mutex;
  std::vector<int64_t> waveformLengths;
  std::vector<int64_t> speechShapes;   // bucket of each encoder call
  std::vector<int64_t> speechLengths;
  std::vector<int64_t> elens;
  std::vector<int64_t> tokenCounts;    // "tn" of each decoder call
};

inline std::string cjkPiece(int token) {
  const int32_t c = 0x4E00 + token;
  std::string s;
  s.push_back(static_cast<char>(0xE0 | (c >> 12)));
  s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
  s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  return s;
}

inline std::string cjkText(const std::vector<LevelWord>& words) {
  std::string text;
  for (const auto& w : words) text += cjkPiece(w.token);
  return text;
}

struct ScriptedParaformer {
  ParaformerModels models;
  std::shared_ptr<ScriptedParaformerCalls> calls = std::make_shared<ScriptedParaformerCalls>();
};

inline ScriptedParaformer makeScriptedParaformer() {
  using ml::MLFeatureValue;
  using ml::MLMultiArray;
  using ml::MLMultiArrayDataType;
  using Outputs = std::map<std::string, MLFeatureValue>;
  ScriptedParaformer made;
  auto calls = made.calls;
  made.models.preprocessor = levelFramePreprocessor([calls](int64_t samples) {
    std::lock_guard lock(calls->mutex);
    calls->waveformLengths.push_back(samples);
  });
  made.models.encoder = scriptedModel([calls](const ml::MLFeatureProvider& in, ml::MLState*) {
    const auto speech = in.featureValue("speech")->multiArrayValue();
    const int64_t length = static_cast<int64_t>(in.featureValue("speech_lengths")->multiArrayValue()->number(0));
    const int64_t bucket = speech->shape()[1];
    {
      std::lock_guard lock(calls->mutex);
      calls->speechShapes.push_back(bucket);
      calls->speechLengths.push_back(length);
    }
    auto encOut = MLMultiArray::make({1, bucket, 512}, MLMultiArrayDataType::float32);
    for (int64_t t = 0; t < length; ++t) encOut->data<float>()[t * 512] = speech->data<float>()[t * 560];
    return Outputs{{"enc_out", MLFeatureValue::multiArray(encOut)}};
  });
  made.models.cifAlphas = scriptedModel([](const ml::MLFeatureProvider& in, ml::MLState*) {
    const auto encOut = in.featureValue("enc_out")->multiArrayValue();
    const int64_t frames = encOut->shape()[1];
    auto alphas = MLMultiArray::make({1, frames}, MLMultiArrayDataType::float32);
    int64_t t = 0;
    while (t < frames) {
      if (encOut->data<float>()[t * 512] <= kLoudLevel) {
        ++t;
        continue;
      }
      int64_t end = t;
      while (end < frames && encOut->data<float>()[end * 512] > kLoudLevel) ++end;
      // Weights that sum to exactly one, so nothing is carried from word to word.
      if (end - t == 1) {
        alphas->data<float>()[t] = 1.0f;
      } else {
        alphas->data<float>()[t] = 0.5f;
        alphas->data<float>()[end - 1] = 0.5f;
      }
      t = end;
    }
    return Outputs{{"alphas", MLFeatureValue::multiArray(alphas)}};
  });
  made.models.decoder = scriptedModel([calls](const ml::MLFeatureProvider& in, ml::MLState*) {
    const auto ac = in.featureValue("ac")->multiArrayValue();
    const int64_t tokens = static_cast<int64_t>(in.featureValue("tn")->multiArrayValue()->number(0));
    {
      std::lock_guard lock(calls->mutex);
      calls->elens.push_back(static_cast<int64_t>(in.featureValue("elen")->multiArrayValue()->number(0)));
      calls->tokenCounts.push_back(tokens);
    }
    auto logits = MLMultiArray::make({1, 128, 1000}, MLMultiArrayDataType::float32);
    for (int64_t k = 0; k < tokens; ++k) {
      const long token = std::lround(ac->data<float>()[k * 512] * 1000);
      logits->data<float>()[k * 1000 + std::clamp<long>(token, 0, 999)] = 1.0f;
    }
    return Outputs{{"logits", MLFeatureValue::multiArray(logits)}};
  });
  made.models.vocabulary[0] = "<blank>";
  made.models.vocabulary[1] = "<s>";
  made.models.vocabulary[2] = "</s>";
  for (int t = 100; t < 1000; ++t) made.models.vocabulary[t] = cjkPiece(t);
  return made;
}

}  // namespace voxlet::testing
