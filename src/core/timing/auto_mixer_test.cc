#include "src/core/timing/auto_mixer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvel::core {
namespace {

using Blocks = std::vector<std::span<const float>>;

TEST(AutoMixer, NoInputOrOneInput) {
  AutoMixer m;
  EXPECT_TRUE(m.mix({}, 48000).empty());
  const std::vector<float> one = {0.5f, -2.0f, 3.0f};
  EXPECT_EQ(m.mix(Blocks{one}, 48000), one);
  EXPECT_TRUE(m.gains().empty());
}

TEST(AutoMixer, EqualInputsMixToEitherInput) {
  AutoMixer m;
  const std::vector<float> x = {0.25f, -0.5f, 0.125f, 0.75f};
  EXPECT_EQ(m.mix(Blocks{x, x}, 48000), x);
  EXPECT_EQ(m.gains(), (std::vector<double>{0.5, 0.5}));
}

TEST(AutoMixer, SilenceGivesEqualGainsAndEmptyBlocksKeepThePower) {
  AutoMixer m;
  const std::vector<float> zeros(256, 0.0f);
  EXPECT_EQ(m.mix(Blocks{zeros, zeros}, 48000), zeros);
  EXPECT_EQ(m.gains(), (std::vector<double>{0.5, 0.5}));

  // Load some power into input 0, then an empty block changes only the gains.
  const std::vector<float> loud(4800, 0.5f);
  m.mix(Blocks{loud, zeros}, 48000);
  const auto gainsAfterLoud = m.gains();
  EXPECT_GT(gainsAfterLoud[0], 0.99);
  EXPECT_TRUE(m.mix(Blocks{std::span<const float>{}, std::span<const float>{}}, 48000).empty());
  EXPECT_EQ(m.gains(), gainsAfterLoud);
}

TEST(AutoMixer, PowerRisesFastAndFallsSlowly) {
  // Input 0 steps from silence to a tone while input 1 holds a quiet floor;
  // the share of input 0 follows the 10 ms rise and then the 200 ms fall.
  AutoMixer m;
  const double rate = 48000;
  const std::vector<float> floor(480, 0.01f);  // 10 ms blocks
  const std::vector<float> speech(480, 0.5f);
  const std::vector<float> silent(480, 0.0f);
  m.mix(Blocks{silent, floor}, rate);
  m.mix(Blocks{speech, floor}, rate);
  // After one time constant of rising, power = 0.25 * (1 - e^-1).
  const double p0 = 0.25 * (1 - std::exp(-1.0));
  const double p1first = 1e-4 * (1 - std::exp(-1.0));
  const double p1now = 1e-4 + (p1first - 1e-4) * std::exp(-1.0);
  EXPECT_NEAR(m.gains()[0], p0 / (p0 + p1now), 1e-9);
  for (int i = 0; i < 20; ++i) m.mix(Blocks{speech, floor}, rate);
  const double settled = m.gains()[1];
  m.mix(Blocks{silent, floor}, rate);
  // Falling: power of input 0 decays with the 0.2 s constant, e^(-0.05).
  const double falling = 0.25 * std::exp(-0.05);
  EXPECT_NEAR(m.gains()[0], falling / (falling + 1e-4), 1e-4);
  EXPECT_LT(settled, m.gains()[1]);
}

TEST(AutoMixer, GainsRampLinearlyAcrossTheBlock) {
  AutoMixer m;
  const std::vector<float> ones(4, 1.0f), zeros(4, 0.0f);
  m.mix(Blocks{ones, zeros}, 48000);  // gains move from 1/2 towards input 0
  const double target = m.gains()[0];
  AutoMixer fresh;
  const auto out = fresh.mix(Blocks{ones, zeros}, 48000);
  for (int j = 0; j < 4; ++j) {
    EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(j)], static_cast<float>(0.5 + (target - 0.5) / 4 * (j + 1))) << j;
  }
  EXPECT_FLOAT_EQ(out[3], static_cast<float>(target));
}

TEST(AutoMixer, TwentyDecibelsQuieterGetsAHundredthOfTheGain) {
  AutoMixer m;
  const std::vector<float> a(48000, 0.5f), b(48000, 0.05f);
  m.mix(Blocks{a, b}, 48000);
  EXPECT_NEAR(m.gains()[1] / m.gains()[0], 0.01, 1e-6);
  // One input in between leaves the state for when the second returns.
  m.mix(Blocks{a}, 48000);
  EXPECT_NEAR(m.gains()[1] / m.gains()[0], 0.01, 1e-6);
  m.mix(Blocks{a, b, b}, 48000);  // a third input starts afresh
  EXPECT_EQ(m.gains().size(), 3u);
}

}  // namespace
}  // namespace corvel::core
