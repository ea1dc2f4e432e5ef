// Scripted Supertonic3 models for tests, with the published names, inputs and
// outputs: a duration predictor answering supertonic3Plan().duration, a text
// encoder, a vector estimator that adds the latent mask to the latent (so
// each step raises the spoken frames by one) and a vocoder that writes each
// latent frame's channel mean as that frame's samples. They record what they
// were given. writeSupertonic3Repository lays out a whole hub repository:
// models of every vector-estimator variant, "tts.json",
// "unicode_indexer.json" and the ten voice styles.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/model_names.h"
#include "voxlet/testing/ml_fixtures.h"
#include "voxlet/tts/supertonic3/supertonic3_config.h"
#include "voxlet/tts/testing/tts_test_support.h"

namespace voxlet::tts::testing {

// The first five fields steer the models and the rest record their inputs. textIds, styleShapes
// and steps grow with each call, whereas the others hold the latest one, so a test that counts
// calls needs a fresh plan.
struct Supertonic3Plan {
  float duration = 1.0f;
  int64_t hop = 3072;                   // vocoder samples per latent frame
  std::optional<int64_t> wavSamples;    // default: frames × hop
  // The estimator then answers with no outputs at all, though the step is still recorded.
  bool omitDenoised = false;
  // The estimator then returns one value fewer than it received.
  bool shortDenoised = false;
  // Seen by the models.
  std::vector<std::vector<int64_t>> textIds;  // per duration-predictor call
  // Holds both kinds of style in call order: style_dp from the duration predictor and style_ttl
  // from the text encoder.
  std::vector<std::vector<int64_t>> styleShapes;
  std::vector<std::pair<float, float>> steps;  // current_step, total_step
  std::vector<int64_t> estimatorShape;
  // The number of spoken latent frames in the latest step, given a mask of zeros and ones.
  float latentMaskSum = 0;
  std::vector<int64_t> vocoderShape;
  std::string estimatorName;
};
inline Supertonic3Plan& supertonic3Plan() {
  static Supertonic3Plan plan;
  return plan;
}
// Each model callback holds this for its whole run; supertonic3Plan() itself does not lock.
inline std::mutex& supertonic3PlanMutex() {
  static std::mutex m;
  return m;
}

// All estimator variants behave alike and differ only in the name they leave in estimatorName,
// which is how a test learns which variant was loaded.
inline void writeSupertonic3Estimator(const std::filesystem::path& folder, const std::string& name) {
  writeScriptedModel(folder, "supertonic3-test-estimator-" + name, [name](const ml::MLFeatureProvider& in, ml::MLState*) {
    std::lock_guard lock(supertonic3PlanMutex());
    auto& plan = supertonic3Plan();
    auto latent = in.featureValue("noisy_latent")->multiArrayValue();
    auto mask = in.featureValue("latent_mask")->multiArrayValue()->toFloats();
    for (const char* needed : {"text_emb", "style_ttl", "text_mask"}) EXPECT_TRUE(in.featureValue(needed)) << needed;
    plan.steps.emplace_back(float(in.featureValue("current_step")->multiArrayValue()->number(0)),
                            float(in.featureValue("total_step")->multiArrayValue()->number(0)));
    plan.estimatorShape = latent->shape();
    plan.estimatorName = name;
    plan.latentMaskSum = 0;
    for (float m : mask) plan.latentMaskSum += m;
    auto values = latent->toFloats();
    const int64_t P = latent->shape()[2];
    // Channels lie one after another, P frames each, so i % P is the frame: with P = 4, index 6 is
    // channel 1, frame 2. After five steps a spoken frame has risen by 5 and a masked one is
    // unchanged, so the result reveals how many steps ran.
    for (size_t i = 0; i < values.size(); ++i) values[i] += mask[i % size_t(P)];
    if (plan.omitDenoised) return std::map<std::string, ml::MLFeatureValue>{};
    if (plan.shortDenoised) values.pop_back();
    // The output is one flat dimension instead of the latent's three, so its reader cannot rely on
    // getting the input's shape back.
    return std::map<std::string, ml::MLFeatureValue>{
        {"denoised_latent", voxlet::testing::floatArray({int64_t(values.size())}, values)}};
  });
}

inline void writeSupertonic3Models(const std::filesystem::path& repo) {
  namespace names = ModelNames::Supertonic3;
  writeScriptedModel(repo / names::durationPredictorFile, "supertonic3-test-duration",
                     [](const ml::MLFeatureProvider& in, ml::MLState*) {
                       std::lock_guard lock(supertonic3PlanMutex());
                       auto& plan = supertonic3Plan();
                       auto ids = in.featureValue("text_ids")->multiArrayValue();
                       // The ids must arrive as int32, and the mask checked next has a fixed
                       // length of 128, so shorter text has to be padded by the caller.
                       EXPECT_EQ(ids->dataType(), ml::MLMultiArrayDataType::int32);
                       EXPECT_EQ(in.featureValue("text_mask")->multiArrayValue()->shape(),
                                 (std::vector<int64_t>{1, 1, 128}));
                       std::vector<int64_t> row;
                       for (int64_t i = 0; i < ids->count(); ++i) row.push_back(int64_t(ids->number(i)));
                       plan.textIds.push_back(row);
                       plan.styleShapes.push_back(in.featureValue("style_dp")->multiArrayValue()->shape());
                       return std::map<std::string, ml::MLFeatureValue>{
                           {"duration", voxlet::testing::floatArray({1}, {plan.duration})}};
                     });
  writeScriptedModel(repo / names::textEncoderFile, "supertonic3-test-text-encoder",
                     [](const ml::MLFeatureProvider& in, ml::MLState*) {
                       std::lock_guard lock(supertonic3PlanMutex());
                       supertonic3Plan().styleShapes.push_back(in.featureValue("style_ttl")->multiArrayValue()->shape());
                       return std::map<std::string, ml::MLFeatureValue>{
                           {"text_emb", voxlet::testing::floatArray({1, 256, 128}, {})}};
                     });
  writeScriptedModel(repo / names::vocoderFile, "supertonic3-test-vocoder", [](const ml::MLFeatureProvider& in,
                                                                               ml::MLState*) {
    std::lock_guard lock(supertonic3PlanMutex());
    auto& plan = supertonic3Plan();
    auto latent = in.featureValue("latent")->multiArrayValue();
    plan.vocoderShape = latent->shape();
    const int64_t channels = latent->shape()[1], frames = latent->shape()[2];
    const auto values = latent->toFloats();
    // A set wavSamples replaces the whole length, not the length per frame, so the audio can be
    // made shorter or longer than the latent implies.
    const int64_t n = plan.wavSamples.value_or(frames * plan.hop);
    std::vector<float> wav(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
      // The clamp matters when wavSamples exceeds frames * hop: the extra samples repeat the last
      // frame instead of reading past the latent. With 2 frames and a hop of 3072, sample 7000
      // falls in frame 2 and is pulled back to frame 1.
      const int64_t t = std::min(i / plan.hop, frames - 1);
      float sum = 0;
      // Channel c starts at c * frames, so this walks one frame across all channels.
      for (int64_t c = 0; c < channels; ++c) sum += values[size_t(c * frames + t)];
      wav[size_t(i)] = sum / float(channels);
    }
    return std::map<std::string, ml::MLFeatureValue>{{"wav", voxlet::testing::floatArray({1, n}, wav)}};
  });
  writeSupertonic3Estimator(repo / names::vectorEstimatorFile(), "fp16");
  // Each quantization gets one estimator without a bucket, named "dyn-", and one for every bucket,
  // named "ane-" with the bucket size at the end.
  for (auto q : allSupertonic3Quantizations()) {
    const std::string suffix(rawValue(q));
    writeSupertonic3Estimator(repo / names::vectorEstimatorFile(suffix), "dyn-" + suffix);
    for (int b : names::aneBuckets)
      writeSupertonic3Estimator(repo / names::vectorEstimatorFile(suffix, b), "ane-" + suffix + "-" + std::to_string(b));
  }
}

// A style whose values are all `value`.
inline Supertonic3VoiceStyleData uniformStyleData(float value) {
  Supertonic3VoiceStyleData d;
  // The nested vectors and the dimensions listed after them describe the same tensor and have to
  // change together.
  d.styleTtl = {std::vector(1, std::vector(50, std::vector<float>(256, value))), {1, 50, 256}, "float32"};
  d.styleDp = {std::vector(1, std::vector(8, std::vector<float>(16, value))), {1, 8, 16}, "float32"};
  return d;
}

// The whole repository: models, "tts.json", an indexer mapping code point v
// to v + 1 below 0x3200, and the ten voice styles.
inline void writeSupertonic3Repository(const std::filesystem::path& repo) {
  // An ofstream does not create folders, so repo must exist by the time the JSON files below are
  // written.
  writeSupertonic3Models(repo);
  std::ofstream(repo / "tts.json") << Supertonic3Config::defaults().encode();
  std::string indexer = "[";
  // The position in the array is the code point: 'A' (65) maps to 66. Ids run from 1 to 12800, so
  // no character maps to 0.
  for (int v = 0; v < 0x3200; ++v) indexer += (v ? "," : "") + std::to_string(v + 1);
  std::ofstream(repo / "unicode_indexer.json") << indexer << "]";
  std::filesystem::create_directories(repo / "voice_styles");
  // Each voice gets a value of its own, 0.1, 0.2 and so on in the order of the list, so a loaded
  // style shows which voice it came from. Repeated float addition drifts slightly, so compare with
  // a tolerance.
  float value = 0.1f;
  for (auto voice : allSupertonic3Voices()) {
    std::ofstream(repo / fileName(voice)) << uniformStyleData(value).encode();
    value += 0.1f;
  }
}

}  // namespace voxlet::tts::testing
