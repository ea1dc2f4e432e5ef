// Scripted Doveruv models for tests: an encoder whose log-durations, means
// and log-scales a test sets through doveruvPlan(), and decoders that write
// channel 0 of each latent frame as that frame's 256 samples (times a gain),
// recording what they were given.
#pragma once

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/model_names.h"
#include "voxlet/testing/ml_fixtures.h"
#include "voxlet/tts/doveruv/doveruv_constants.h"
#include "voxlet/tts/testing/tts_test_support.h"

namespace voxlet::tts::testing {


// What the scripted models answer, and what they were given.
struct DoveruvPlan {
  // May be shorter than the encoder's token count but must not be longer, since the encoder script
  // copies it whole into a buffer of that fixed length.
  std::vector<float> logw;  // per token; others 0
  float logScale = 0;
  std::optional<int64_t> audioSamples;  // default: the bucket's full length
  float gain = 1;
  // Applies to the decoder's "audio" output only; the encoder's outputs leave the element type at
  // its default.
  ml::MLMultiArrayDataType audioType = ml::MLMultiArrayDataType::float32;
  // Seen by the decoder.
  int64_t bucket = 0;
  // Sum of the y_mask values, which for a mask of ones and zeros is the number of frames marked
  // valid.
  float maskSum = 0;
  std::vector<float> z;
};
// One instance for the whole process, shared by the test and the model scripts. Settings and
// recordings therefore outlive a test, so one that relies on the defaults has to assign a fresh
// DoveruvPlan first.
inline DoveruvPlan& doveruvPlan() {
  static DoveruvPlan plan;
  return plan;
}

// Channel 0 of token j has the mean 0.001 (j + 1); other channels are 0.
inline float mean(int64_t k, int64_t j) { return k == 0 ? 0.001f * static_cast<float>(j + 1) : 0.0f; }

inline void writeDoveruvModels(const std::filesystem::path& folder, int64_t channels) {
  writeScriptedModel(folder / "encoder.mlmodelc", "doveruv-test-encoder-" + std::to_string(channels),
                              [channels](const ml::MLFeatureProvider& in, ml::MLState*) {
                                // The plan is looked up on each call, not captured, so a test can
                                // change it after the model folders are written.
                                auto& plan = doveruvPlan();
                                constexpr int64_t L = DoveruvConstants::encoderTokens;
                                auto tokens = in.featureValue("tokens")->multiArrayValue();
                                EXPECT_EQ(tokens->shape(), (std::vector<int64_t>{1, L}));
                                EXPECT_EQ(tokens->dataType(), ml::MLMultiArrayDataType::int32);
                                EXPECT_EQ(in.featureValue("x_mask")->multiArrayValue()->shape(),
                                          (std::vector<int64_t>{1, 1, L}));
                                // Both arrays are flat and channel-major: channel k of token j
                                // sits at k * L + j, so channel 0 fills the first L values.
                                std::vector<float> m(static_cast<size_t>(channels * L)), logs(m.size(), plan.logScale),
                                    logw(L, 0.0f);
                                for (int64_t k = 0; k < channels; ++k)
                                  for (int64_t j = 0; j < L; ++j) m[static_cast<size_t>(k * L + j)] = mean(k, j);
                                // Tokens past the end of plan.logw keep a log-duration of 0.
                                std::copy(plan.logw.begin(), plan.logw.end(), logw.begin());
                                return std::map<std::string, ml::MLFeatureValue>{
                                    {"m_p", voxlet::testing::floatArray({1, channels, L}, m)},
                                    {"logs_p", voxlet::testing::floatArray({1, channels, L}, logs)},
                                    {"logw", voxlet::testing::floatArray({1, 1, L}, logw)}};
                              });
  // Each bucket gets its own script, which captures b by value and so can check that it was handed
  // latents of exactly its own length.
  for (int b : DoveruvConstants::frameBuckets)
    writeScriptedModel(folder / ModelNames::Doveruv::synthesizerFile(b),
                                "doveruv-test-decoder-" + std::to_string(channels) + "-" + std::to_string(b),
                                [b, channels](const ml::MLFeatureProvider& in, ml::MLState*) {
                                  auto& plan = doveruvPlan();
                                  auto z = in.featureValue("z_p")->multiArrayValue();
                                  auto mask = in.featureValue("y_mask")->multiArrayValue()->toFloats();
                                  EXPECT_EQ(z->shape(), (std::vector<int64_t>{1, channels, b}));
                                  // Each call overwrites these records, so after several calls the
                                  // plan describes the last one only.
                                  plan.bucket = b;
                                  plan.z = z->toFloats();
                                  plan.maskSum = 0;
                                  for (float v : mask) plan.maskSum += v;
                                  int64_t n = plan.audioSamples.value_or(int64_t(b) * 256);
                                  std::vector<float> audio(static_cast<size_t>(n));
                                  // Frame i / 256 indexes channel 0 directly because that channel
                                  // comes first in z: samples 0 to 255 take z[0], sample 600 takes
                                  // z[2]. The clamp matters when audioSamples exceeds b * 256: the
                                  // extra samples repeat the last frame instead of reading on into
                                  // channel 1.
                                  for (int64_t i = 0; i < n; ++i)
                                    audio[static_cast<size_t>(i)] = plan.gain * plan.z[static_cast<size_t>(std::min<int64_t>(i / 256, b - 1))];
                                  return std::map<std::string, ml::MLFeatureValue>{
                                      {"audio", voxlet::testing::floatArray({1, n}, audio, plan.audioType)}};
                                });
}

}  // namespace voxlet::tts::testing
