// Scripted LuxTts models for tests, with the engine's exact feature names,
// shapes and element types. The text encoder gives token id k the row
// 0.01·k + 0.001·b (b the bin) and the pad slot the row −0.5; the flow
// decoder is the linear field v = (A − x) / (1 − t) with A the text
// condition, whose exact flow ends at A, so the synthesis must end with every
// frame holding its token's row; the vocoders turn bin 0 of each frame into
// 512 equal samples and record what they were given.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/model_names.h"
#include "voxlet/testing/ml_fixtures.h"
#include "voxlet/tts/luxtts/luxtts_constants.h"
#include "voxlet/tts/testing/tts_test_support.h"

namespace voxlet::tts::testing {

struct LuxTtsPlan {
  ml::MLMultiArrayDataType outputType = ml::MLMultiArrayDataType::float32;
  std::optional<int64_t> audioSamples;  // default: the bucket's full length
  bool omitVelocity = false;
  // Seen by the models.
  int encoderCalls = 0, decoderCalls = 0;
  std::vector<float> times;
  std::vector<float> vocoderMel;
  int64_t vocoderBucket = 0;
  int64_t realTokens = 0;
};
inline LuxTtsPlan& luxTtsPlan() {
  static LuxTtsPlan plan;
  return plan;
}

inline float embeddingValue(int64_t tokenId, int64_t bin) {
  return 0.01f * static_cast<float>(tokenId) + 0.001f * static_cast<float>(bin);
}

inline void writeLuxTtsModels(const std::filesystem::path& repo, const std::string& variant = "gpu") {
  using C = LuxTtsConstants;
  writeScriptedModel(repo / ModelNames::LuxTts::textEncoderFile(variant), "luxtts-test-encoder",
                     [](const ml::MLFeatureProvider& in, ml::MLState*) {
                       auto& plan = luxTtsPlan();
                       ++plan.encoderCalls;
                       auto tokens = in.featureValue("tokens")->multiArrayValue();
                       auto mask = in.featureValue("padding_mask")->multiArrayValue();
                       EXPECT_EQ(tokens->shape(), (std::vector<int64_t>{1, C::maxTokens}));
                       EXPECT_EQ(tokens->dataType(), ml::MLMultiArrayDataType::int32);
                       EXPECT_EQ(mask->dataType(), ml::MLMultiArrayDataType::float32);
                       std::vector<float> rows(C::maxTokens * C::featDim);
                       plan.realTokens = 0;
                       for (int64_t i = 0; i < C::maxTokens; ++i) {
                         const bool pad = mask->number(i) != 0;
                         if (!pad) ++plan.realTokens;
                         for (int64_t b = 0; b < C::featDim; ++b)
                           rows[static_cast<size_t>(i * C::featDim + b)] =
                               pad ? -0.5f : embeddingValue(static_cast<int64_t>(tokens->number(i)), b);
                       }
                       return std::map<std::string, ml::MLFeatureValue>{
                           {"token_embeds",
                            voxlet::testing::floatArray({1, C::maxTokens, C::featDim}, rows, plan.outputType)}};
                     });
  writeScriptedModel(repo / ModelNames::LuxTts::fmDecoderFile(variant), "luxtts-test-decoder",
                     [](const ml::MLFeatureProvider& in, ml::MLState*) {
                       auto& plan = luxTtsPlan();
                       ++plan.decoderCalls;
                       const float t = static_cast<float>(in.featureValue("t")->multiArrayValue()->number(0));
                       plan.times.push_back(t);
                       EXPECT_FLOAT_EQ(static_cast<float>(in.featureValue("guidance_scale")->multiArrayValue()->number(0)),
                                       3.0f);
                       const auto x = in.featureValue("x")->multiArrayValue()->toFloats();
                       const auto a = in.featureValue("text_condition")->multiArrayValue()->toFloats();
                       EXPECT_EQ(in.featureValue("speech_condition")->multiArrayValue()->shape(),
                                 (std::vector<int64_t>{1, C::maxFrames, C::featDim}));
                       std::vector<float> v(x.size());
                       for (size_t i = 0; i < x.size(); ++i) v[i] = (a[i] - x[i]) / (1.0f - t);
                       if (plan.omitVelocity) return std::map<std::string, ml::MLFeatureValue>{};
                       return std::map<std::string, ml::MLFeatureValue>{
                           {"v", voxlet::testing::floatArray({1, C::maxFrames, C::featDim}, v, plan.outputType)}};
                     });
  for (int bucket : C::vocoderBuckets) {
    const std::string file(bucket == 282 ? ModelNames::LuxTts::vocoder282File : ModelNames::LuxTts::vocoder555File);
    writeScriptedModel(repo / file, "luxtts-test-vocoder-" + std::to_string(bucket),
                       [bucket](const ml::MLFeatureProvider& in, ml::MLState*) {
                         auto& plan = luxTtsPlan();
                         auto mel = in.featureValue("mel")->multiArrayValue();
                         EXPECT_EQ(mel->shape(), (std::vector<int64_t>{1, C::featDim, bucket}));
                         plan.vocoderMel = mel->toFloats();
                         plan.vocoderBucket = bucket;
                         const int64_t n = plan.audioSamples.value_or(int64_t(bucket) * C::hop48k);
                         std::vector<float> audio(static_cast<size_t>(n));
                         for (int64_t i = 0; i < n; ++i)
                           audio[static_cast<size_t>(i)] = plan.vocoderMel[static_cast<size_t>(std::min<int64_t>(i / C::hop48k, bucket - 1))] / 10.0f;
                         return std::map<std::string, ml::MLFeatureValue>{
                             {"audio", voxlet::testing::floatArray({1, n}, audio, plan.outputType)}};
                       });
  }
}

// The token table of the tests: "_" and every scalar of the given phonemes.
inline void writeLuxTtsRepo(const std::filesystem::path& repo, const std::string& tokens,
                            const std::string& variant = "gpu") {
  writeLuxTtsModels(repo, variant);
  std::ofstream(repo / "tokens.txt") << tokens;
  std::ofstream(repo / "config.json") << "{}";
}

}  // namespace voxlet::tts::testing
