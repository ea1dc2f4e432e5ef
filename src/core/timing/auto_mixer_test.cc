/*
 * Checks the mixer's smoothed powers, gain shares and ramps against values worked out by hand,
 * then against a plain reference mixer, and the channel sums against a plain loop. A mixer carries
 * powers and gains from one block to the next, so the order of the mix calls within a test is part
 * of what it checks. Comparisons with the reference code are exact, because the vectorised code
 * must round just as the simple loops do.
 */
#include "src/core/timing/auto_mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "src/core/timing/channel_power.h"

namespace corvel::core {
namespace auto_mixer_test {

using Blocks = std::vector<std::span<const float>>;

TEST(AutoMixer, NoInputOrOneInput) {
  AutoMixer m;
  EXPECT_TRUE(m.mix({}, 48000).empty());
  const std::vector<float> one = {0.5f, -2.0f, 3.0f};
  EXPECT_EQ(m.mix(Blocks{one}, 48000), one);
  // A single input returns before the gain list is sized, so the list is still empty.
  EXPECT_TRUE(m.gains().empty());
}

TEST(AutoMixer, EqualInputsMixToEitherInput) {
  AutoMixer m;
  const std::vector<float> x = {0.25f, -0.5f, 0.125f, 0.75f};
  // Exact equality holds because both gains stay at 0.5 and halving these values loses no bits.
  EXPECT_EQ(m.mix(Blocks{x, x}, 48000), x);
  EXPECT_EQ(m.gains(), (std::vector<double>{0.5, 0.5}));
}

TEST(AutoMixer, SilenceGivesEqualGainsAndEmptyBlocksKeepThePower) {
  AutoMixer m;
  const std::vector<float> zeros(256, 0.0f);
  EXPECT_EQ(m.mix(Blocks{zeros, zeros}, 48000), zeros);
  // The total power is 0, below the 1e-10 limit, so the gains come from 1/2 and not from a
  // division by zero.
  EXPECT_EQ(m.gains(), (std::vector<double>{0.5, 0.5}));

  // Load some power into input 0, then an empty block changes only the gains.
  const std::vector<float> loud(4800, 0.5f);
  // 4800 samples are 100 ms, ten rise constants, so input 0 ends near its full power of 0.25.
  // Input 1 has none, which makes the share of input 0 equal to 1.
  m.mix(Blocks{loud, zeros}, 48000);
  const auto gainsAfterLoud = m.gains();
  EXPECT_GT(gainsAfterLoud[0], 0.99);
  EXPECT_TRUE(m.mix(Blocks{std::span<const float>{}, std::span<const float>{}}, 48000).empty());
  // With no samples the decay factor is exp(0) = 1, so the powers stay as they were. The gains had
  // already reached their shares and therefore come out the same.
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
  // Starts the floor's rise one block before the speech, so input 1 is in its second rising block
  // when input 0 is in its first.
  m.mix(Blocks{silent, floor}, rate);
  m.mix(Blocks{speech, floor}, rate);
  // After one time constant of rising, power = 0.25 * (1 - e^-1).
  const double p0 = 0.25 * (1 - std::exp(-1.0));
  const double p1first = 1e-4 * (1 - std::exp(-1.0));
  // The remaining distance to 1e-4 shrinks by e^-1 again in the second block.
  const double p1now = 1e-4 + (p1first - 1e-4) * std::exp(-1.0);
  EXPECT_NEAR(m.gains()[0], p0 / (p0 + p1now), 1e-9);
  // Twenty more rise constants bring both powers practically to 0.25 and 1e-4, the starting point
  // for the fall.
  for (int i = 0; i < 20; ++i) m.mix(Blocks{speech, floor}, rate);
  const double settled = m.gains()[1];
  m.mix(Blocks{silent, floor}, rate);
  // Falling: power of input 0 decays with the 0.2 s constant, e^(-0.05).
  const double falling = 0.25 * std::exp(-0.05);
  EXPECT_NEAR(m.gains()[0], falling / (falling + 1e-4), 1e-4);
  // The quiet input's share grows only from about 0.00040 to 0.00042, since one block is a
  // twentieth of the fall constant.
  EXPECT_LT(settled, m.gains()[1]);
}

TEST(AutoMixer, GainsRampLinearlyAcrossTheBlock) {
  AutoMixer m;
  const std::vector<float> ones(4, 1.0f), zeros(4, 0.0f);
  m.mix(Blocks{ones, zeros}, 48000);  // gains move from 1/2 towards input 0
  const double target = m.gains()[0];
  // A new mixer is needed because `m` has already reached the target and would no longer ramp from
  // 1/2.
  AutoMixer fresh;
  const auto out = fresh.mix(Blocks{ones, zeros}, 48000);
  for (int j = 0; j < 4; ++j) {
    // The silent input has no power, so the target is 1 and the four samples come out as 0.625,
    // 0.75, 0.875 and 1. The ramp ends on the target at the last sample, not one step after it.
    EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(j)], static_cast<float>(0.5 + (target - 0.5) / 4 * (j + 1))) << j;
  }
  EXPECT_FLOAT_EQ(out[3], static_cast<float>(target));
}

TEST(AutoMixer, TwentyDecibelsQuieterGetsAHundredthOfTheGain) {
  AutoMixer m;
  const std::vector<float> a(48000, 0.5f), b(48000, 0.05f);
  m.mix(Blocks{a, b}, 48000);
  // One second is a hundred rise constants, so the powers settle at 0.25 and 0.0025, a ratio of
  // 0.01.
  EXPECT_NEAR(m.gains()[1] / m.gains()[0], 0.01, 1e-6);
  // One input in between leaves the state for when the second returns.
  m.mix(Blocks{a}, 48000);
  EXPECT_NEAR(m.gains()[1] / m.gains()[0], 0.01, 1e-6);
  m.mix(Blocks{a, b, b}, 48000);  // a third input starts afresh
  EXPECT_EQ(m.gains().size(), 3u);
}

// The mix as written, one sample and one input at a time.
struct TextbookMixer {
  // State kept between calls, as in the mixer under test. This version needs at least one input
  // and a first block that is not empty, and reads as many samples from each of the others.
  std::vector<double> gains, power;
  std::vector<float> mix(const std::vector<std::vector<float>>& in, double rate) {
    const std::size_t c = in.size(), n = in[0].size();
    if (power.size() != c) {
      power.assign(c, 0.0);
      gains.assign(c, 1.0 / static_cast<double>(c));
    }
    for (std::size_t i = 0; i < c; ++i) {
      double sum = 0;
      for (float v : in[i]) sum += static_cast<double>(v) * static_cast<double>(v);
      const double m = sum / static_cast<double>(n);
      // The operations come in the same order as in AutoMixer; a rearranged formula could round
      // differently and break the exact comparison.
      power[i] = m + (power[i] - m) * std::exp(-static_cast<double>(n) / (rate * (power[i] < m ? 0.01 : 0.2)));
    }
    double total = 0;
    for (double p : power) total += p;
    std::vector<float> out(n, 0.0f);
    std::vector<double> target(c);
    for (std::size_t k = 0; k < c; ++k) {
      target[k] = total < 1e-10 ? 1.0 / static_cast<double>(c) : power[k] / total;
      const double step = (target[k] - gains[k]) / static_cast<double>(n);
      for (std::size_t j = 0; j < n; ++j) out[j] += in[k][j] * static_cast<float>(gains[k] + step * static_cast<double>(j + 1));
    }
    gains = target;
    return out;
  }
};

TEST(AutoMixer, BlocksOfAnyLengthMixExactlyAsWritten) {
  std::mt19937 rng(4);
  std::normal_distribution<float> noise(0, 0.1f);
  AutoMixer mixer;
  TextbookMixer textbook;
  // 4096 divides evenly into groups of four, 4097 and 4099 leave one and three samples over, and 3
  // and 1 use the single-sample loop alone. The state of both mixers runs on through all five
  // lengths.
  for (std::size_t n : {4096u, 4097u, 3u, 1u, 4099u}) {
    // Seven inputs make one group of four in the power sums and leave three to be summed singly.
    std::vector<std::vector<float>> in(7, std::vector<float>(n));
    for (std::size_t k = 0; k < in.size(); ++k)
      for (auto& v : in[k]) v = noise(rng) * static_cast<float>(k + 1);
    const Blocks blocks(in.begin(), in.end());
    EXPECT_EQ(mixer.mix(blocks, 48000), textbook.mix(in, 48000)) << n;
    EXPECT_EQ(mixer.gains(), textbook.gains) << n;
  }
}

TEST(ChannelPower, SumsAreThoseOfAPlainLoopForAnyChannelCountAndLength) {
  std::mt19937 rng(8);
  std::normal_distribution<float> noise(0, 0.3f);
  std::vector<std::vector<float>> channels(9);
  for (std::size_t k = 0; k < channels.size(); ++k) {
    channels[k].resize(1000 + 37 * (k % 3));  // lengths differ within a group of four
    for (auto& v : channels[k]) v = noise(rng);
  }
  for (std::size_t count = 0; count <= channels.size(); ++count) {
    // The channels are 1000, 1037 or 1074 samples long, so these counts stop before, at and past
    // their ends.
    for (std::size_t frames : {0u, 1u, 1000u, 1037u, 5000u}) {
      const Blocks blocks(channels.begin(), channels.begin() + static_cast<long>(count));
      // A sum of squares is never negative, so a slot left unwritten would show as -1 even with
      // zero frames.
      std::vector<double> sums(count, -1.0);
      ChannelPower::sumsOfSquares(blocks, frames, sums);
      for (std::size_t k = 0; k < count; ++k) {
        double expected = 0;
        for (std::size_t j = 0; j < std::min(frames, channels[k].size()); ++j)
          expected += static_cast<double>(channels[k][j]) * static_cast<double>(channels[k][j]);
        ASSERT_EQ(sums[k], expected) << count << " channels, " << frames << " frames, channel " << k;
      }
    }
  }
}

}  // namespace auto_mixer_test
}  // namespace corvel::core
