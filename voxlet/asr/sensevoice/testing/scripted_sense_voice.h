// Stand-in SenseVoice models built in code, for tests and benchmarks.
//
// They transcribe level-coded recordings (voxlet/asr/testing/
// level_coded_audio.h): the preprocessor gives one frame per 960 samples
// whose first feature is the frame's level; the encoder answers the four
// query frames (language, emotion, event, normalisation tags) and then, for
// each frame, the token of its level or the blank. The language query 0
// detects Chinese, 4 asks for English; text normalisation 15 is "woitn", 14
// "withitn". Calls are recorded for the tests.
#pragma once

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "voxlet/asr/sensevoice/sense_voice_models.h"
#include "voxlet/asr/testing/level_coded_models.h"

namespace voxlet::testing {

struct ScriptedSenseVoiceCalls {
  std::mutex mutex;
  std::vector<int64_t> buckets;
  std::vector<int64_t> speechLengths;
  std::vector<int64_t> languages;
  std::vector<int64_t> textNorms;
};

inline constexpr int kSenseVoiceVocabulary = 1000;

struct ScriptedSenseVoice {
  SenseVoiceModels models;
  std::shared_ptr<ScriptedSenseVoiceCalls> calls = std::make_shared<ScriptedSenseVoiceCalls>();
};

inline ScriptedSenseVoice makeScriptedSenseVoice() {
  using ml::MLFeatureValue;
  using ml::MLMultiArray;
  using ml::MLMultiArrayDataType;
  using Outputs = std::map<std::string, MLFeatureValue>;
  ScriptedSenseVoice made;
  auto calls = made.calls;
  made.models.preprocessor = levelFramePreprocessor();
  made.models.encoder = scriptedModel([calls](const ml::MLFeatureProvider& in, ml::MLState*) {
    const auto speech = in.featureValue("speech")->multiArrayValue();
    const int64_t bucket = speech->shape()[1];
    const int64_t length = static_cast<int64_t>(in.featureValue("speech_lengths")->multiArrayValue()->number(0));
    const int64_t language = static_cast<int64_t>(in.featureValue("language")->multiArrayValue()->number(0));
    const int64_t textNorm = static_cast<int64_t>(in.featureValue("textnorm")->multiArrayValue()->number(0));
    {
      std::lock_guard lock(calls->mutex);
      calls->buckets.push_back(bucket);
      calls->speechLengths.push_back(length);
      calls->languages.push_back(language);
      calls->textNorms.push_back(textNorm);
    }
    auto logits = MLMultiArray::make({1, bucket + 4, kSenseVoiceVocabulary}, MLMultiArrayDataType::float16);
    auto vote = [&](int64_t frame, int64_t id) { logits->setNumber(frame * kSenseVoiceVocabulary + id, 1.0); };
    vote(0, language == 4 ? 11 : 10);
    vote(1, 12);
    vote(2, 13);
    vote(3, textNorm == 14 ? 15 : 14);
    for (int64_t t = 0; t < bucket; ++t) {
      const float level = speech->data<float>()[t * 560];
      vote(t + 4, level > kLoudLevel ? std::clamp<long>(std::lround(level * 1000), 1, 999) : 0);
    }
    return Outputs{{"ctc_logits", MLFeatureValue::multiArray(logits)}};
  });
  auto& v = made.models.vocabulary;
  v[0] = "<blank>";
  v[10] = "<|zh|>";
  v[11] = "<|en|>";
  v[12] = "<|NEUTRAL|>";
  v[13] = "<|Speech|>";
  v[14] = "<|woitn|>";
  v[15] = "<|withitn|>";
  for (int t = 100; t < 1000; ++t) v[t] = "\u2581w" + std::to_string(t);
  return made;
}

}  // namespace voxlet::testing
