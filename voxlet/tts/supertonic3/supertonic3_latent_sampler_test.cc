/*
 * Checks the sampler's frame arithmetic, its noise formula, its masking and its default random
 * source. The first three run on scripted uniforms, so shapes and values can be stated exactly.
 * The last draws from the system and therefore tests ranges and averages with wide tolerances.
 */
#include "voxlet/tts/supertonic3/supertonic3_latent_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

namespace voxlet::tts {
namespace {

using Sampler = Supertonic3LatentSampler;

// Plays the given uniforms in order, over and over.
Sampler::RandomSource sequence(std::deque<float> values) {
  // The lambda owns its deque and rotates it on each call, so a copy of the source continues
  // independently. The list must not be empty.
  return [values]() mutable {
    float v = values.front();
    values.pop_front();
    values.push_back(v);
    return v;
  };
}

TEST(Supertonic3LatentSamplerTest, GeometryFromDurations) {
  const auto s = Sampler::sampleNoisyLatent({2.0f}, 44100, 512, 6, 24, sequence({0.5f}));
  EXPECT_EQ(s.bsz, 1);
  EXPECT_EQ(s.channels, 144);
  EXPECT_EQ(s.length, 29);  // ceil(88200 / 3072)
  EXPECT_EQ(s.noisyLatent.size(), 144u * 29u);
  EXPECT_EQ(s.latentMask, std::vector<float>(29, 1.0f));

  // 0.05 s is 2205 samples: one frame.
  EXPECT_EQ(Sampler::sampleNoisyLatent({0.05f}, 44100, 512, 6, 24, sequence({0.5f})).length, 1);
  // Exactly 512 frames of samples, and one sample more.
  EXPECT_EQ(Sampler::sampleNoisyLatent({1572864.0f / 44100.0f}, 44100, 512, 6, 24, sequence({0.5f})).length, 512);
  // 12289 samples are one more than four frames of 3072, so a fifth frame is needed.
  EXPECT_EQ(Sampler::sampleNoisyLatent({1.0f}, 3072 * 4 + 1, 512, 6, 24, sequence({0.5f})).length, 5);

  const auto empty = Sampler::sampleNoisyLatent({}, 44100, 512, 6, 24, sequence({0.5f}));
  EXPECT_EQ(empty.length, 0);
  EXPECT_TRUE(empty.noisyLatent.empty());
  EXPECT_TRUE(empty.latentMask.empty());

  EXPECT_THROW(Sampler::sampleNoisyLatent({INFINITY}, 44100, 512, 6, 24, sequence({0.5f})), std::runtime_error);
  // 1e30 s is still finite after multiplying by 44100, so this exercises the 2^62 limit and not
  // the finiteness check.
  EXPECT_THROW(Sampler::sampleNoisyLatent({1e30f}, 44100, 512, 6, 24, sequence({0.5f})), std::runtime_error);
}

TEST(Supertonic3LatentSamplerTest, BoxMullerClosedForm) {
  const double twoPi = 6.28318500518798828125;  // the single-precision constant
  const std::vector<std::pair<float, float>> draws = {{0.5f, 0.0f}, {0.25f, 0.125f}, {0.9f, 0.75f}, {0.01f, 0.3f},
                                                      {0.00005f, 0.0f}, {0.0f, 0.5f}};
  for (const auto& [u1, u2] : draws) {
    // The floor is the float 0.0001 widened to double, so the reference uses the same bound as the
    // code under test.
    const double r = std::sqrt(-2.0 * std::log(std::max(double(u1), double(0.0001f))));
    EXPECT_NEAR(Sampler::boxMuller(u1, u2), std::cos(twoPi * double(u2)) * r, 2e-6) << u1 << " " << u2;
  }
  EXPECT_NEAR(Sampler::boxMuller(0.0f, 0.0f), 4.29193, 1e-5);
  EXPECT_LE(std::abs(Sampler::boxMuller(0.0f, 0.5f)), 4.292f);

  // Two draws per value, u1 first, in item, channel, frame order.
  const auto s = Sampler::sampleNoisyLatent({0.1f}, 100, 5, 2, 1, sequence({0.5f, 0.0f, 0.25f, 0.5f, 1e-6f, 0.25f}));
  ASSERT_EQ(s.length, 1);
  ASSERT_EQ(s.noisyLatent.size(), 2u);
  EXPECT_FLOAT_EQ(s.noisyLatent[0], Sampler::boxMuller(0.5f, 0.0f));
  EXPECT_FLOAT_EQ(s.noisyLatent[1], Sampler::boxMuller(0.25f, 0.5f));
}

TEST(Supertonic3LatentSamplerTest, BatchMaskAndZeroedTail) {
  // Items of 3 and 1 frames (frame = 10 samples at 10 Hz: one second).
  const auto s = Sampler::sampleNoisyLatent({3.0f, 0.5f}, 10, 5, 2, 2, sequence({0.5f, 0.0f}));
  EXPECT_EQ(s.length, 3);
  EXPECT_EQ(s.channels, 4);
  EXPECT_EQ(s.latentMask, (std::vector<float>{1, 1, 1, 1, 0, 0}));
  const float v = Sampler::boxMuller(0.5f, 0.0f);
  for (int c = 0; c < 4; ++c) {
    for (int t = 0; t < 3; ++t) EXPECT_EQ(s.noisyLatent[size_t(c * 3 + t)], v);
    // The first item fills 4 channels × 3 frames, so the second starts at index 12. Its first
    // frame keeps the noise and the other two are zero.
    EXPECT_EQ(s.noisyLatent[size_t(12 + c * 3)], v);
    EXPECT_EQ(s.noisyLatent[size_t(12 + c * 3 + 1)], 0.0f);
    EXPECT_EQ(s.noisyLatent[size_t(12 + c * 3 + 2)], 0.0f);
  }
  EXPECT_EQ(Sampler::mask({2, 5}, 4), (std::vector<float>{1, 1, 0, 0, 1, 1, 1, 1}));
}

TEST(Supertonic3LatentSamplerTest, SystemSourceIsUniformAndUnseeded) {
  double sum = 0;
  float lo = 1, hi = 0;
  constexpr int n = 20000;
  for (int i = 0; i < n; ++i) {
    const float u = Sampler::systemRandom();
    ASSERT_GE(u, 0.0f);
    ASSERT_LT(u, 1.0f);
    EXPECT_EQ(u * 16777216.0f, std::floor(u * 16777216.0f));  // 24-bit resolution
    sum += u;
    lo = std::min(lo, u);
    hi = std::max(hi, u);
  }
  // The mean of 20000 uniforms has a standard deviation of about 0.002, so 0.02 leaves roughly ten
  // of them.
  EXPECT_NEAR(sum / n, 0.5, 0.02);
  EXPECT_LT(lo, 0.01f);
  EXPECT_GT(hi, 0.99f);
  // Gaussian moments of the default noise.
  const auto a = Sampler::sampleNoisyLatent({10.0f}, 44100, 512, 6, 24);
  const auto b = Sampler::sampleNoisyLatent({10.0f}, 44100, 512, 6, 24);
  EXPECT_NE(a.noisyLatent, b.noisyLatent);
  double mean = 0, square = 0;
  for (float v : a.noisyLatent) {
    mean += v;
    square += double(v) * v;
    ASSERT_LE(std::abs(v), 4.292f);
  }
  mean /= double(a.noisyLatent.size());
  square /= double(a.noisyLatent.size());
  EXPECT_NEAR(mean, 0.0, 0.04);
  EXPECT_NEAR(square, 1.0, 0.05);
}

}  // namespace
}  // namespace voxlet::tts
