// Plausibility checks of audio and embeddings.
#include "voxlet/diarizer/core/audio_validation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace voxlet {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Covers each issue alone and all three together, including their order.
TEST(AudioValidation, AudioVerdicts) {
  const AudioValidation v;
  const auto empty = v.validateAudio({});
  EXPECT_FALSE(empty.isValid);
  EXPECT_EQ(empty.durationSeconds, 0);
  EXPECT_THAT(empty.issues, ElementsAre("Audio too short (minimum 1 second)", "No audio data", "Audio too quiet or silent"));

  // Exactly 16,000 samples last 1.0 s, and the limit itself is accepted; one sample fewer is too
  // short.
  const std::vector<float> second(16000, 0.5f);
  EXPECT_EQ(v.validateAudio(second), (AudioValidationResult{true, 1.0f, {}}));
  const auto shorter = v.validateAudio(std::span(second).first(15999));
  EXPECT_FALSE(shorter.isValid);
  EXPECT_THAT(shorter.issues, ElementsAre("Audio too short (minimum 1 second)"));

  // A constant signal has an RMS equal to its absolute value, so 0.02 and 0.005 fall on either
  // side of the 0.01 limit.
  EXPECT_TRUE(v.validateAudio(std::vector<float>(32000, 0.02f)).isValid);
  const auto quiet = v.validateAudio(std::vector<float>(32000, 0.005f));
  EXPECT_FALSE(quiet.isValid);
  EXPECT_EQ(quiet.durationSeconds, 2.0f);
  EXPECT_THAT(quiet.issues, ElementsAre("Audio too quiet or silent"));
  // Level is root-mean-square: a loud second after silence still passes.
  std::vector<float> mixed(64000, 0.0f);
  // A quarter of the samples at 0.03 gives sqrt(0.0009 / 4) = 0.015, above the limit.
  std::fill(mixed.begin() + 48000, mixed.end(), 0.03f);
  EXPECT_TRUE(v.validateAudio(mixed).isValid);
}

TEST(AudioValidation, EmbeddingVerdicts) {
  const AudioValidation v;
  // With a single nonzero component, the vector's length is that component's value.
  auto scaled = [](float norm) {
    std::vector<float> e(256, 0.0f);
    e[3] = norm;
    return e;
  };
  EXPECT_FALSE(v.validateEmbedding({}));
  EXPECT_FALSE(v.validateEmbedding(std::vector<float>(256, 0.0f)));
  EXPECT_FALSE(v.validateEmbedding(scaled(0.05f)));
  EXPECT_TRUE(v.validateEmbedding(scaled(0.2f)));
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    // Length 50 is well above the minimum, so the bad component is the only reason for rejection.
    auto e = scaled(50.0f);
    e[100] = bad;
    EXPECT_FALSE(v.validateEmbedding(e));
  }
}

}  // namespace
}  // namespace voxlet
