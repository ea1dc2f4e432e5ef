/*
 * Tests the timing code from the bottom up: envelope tracks first, then the correlation, the
 * consensus and the whole delay meter. The signals are synthetic and built with a known shift,
 * level or length, so each expected value can be worked out by hand. Random inputs use fixed
 * seeds, which makes a failure repeat on the next run.
 */
#include "src/core/timing/waveform_match.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace corvel::core {
namespace {

using WaveformMatch::Result;

// Each value keeps 0.8 of the one before and adds 0.2 of a fresh draw, so the envelope stays
// within 0 to 1 and neighbours resemble each other, as real levels do. It still never repeats
// itself over a long stretch, which leaves the correlation one clear peak.
std::vector<float> randomEnvelope(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(0, 1);
  std::vector<float> x(n);
  float smooth = 0;
  for (auto& v : x) {
    smooth = 0.8f * smooth + 0.2f * d(rng);
    v = smooth;
  }
  return x;
}

TEST(EnvelopeTrack, StepsCarryOverAndGapsRestart) {
  EnvelopeTrack t(1000, 30);
  // At 48 kHz a 1000 Hz envelope takes 48 samples a step, so 4800 samples make 100 values and last
  // 0.1 s.
  std::vector<float> x(4800, 0.5f);
  t.append(x, 48000, 100.0);
  EXPECT_EQ(t.count(), 100u);
  EXPECT_DOUBLE_EQ(*t.end(), 100.1);
  EXPECT_NEAR(*t.start(), 100.0, 1e-12);
  // 70 samples are one step of 48 and 22 left over; the 26 of the next call bring those to 48 and
  // yield the second value.
  t.append(std::vector<float>(70, 0.5f), 48000, 100.1);  // one step and a partial
  EXPECT_EQ(t.count(), 101u);
  t.append(std::vector<float>(26, 0.5f), 48000, 100.1 + 70.0 / 48000);  // completes the partial
  EXPECT_EQ(t.count(), 102u);
  // The track ends at 100.102 by now, so this block starts 198 ms later, beyond the 50 ms allowed,
  // and the 102 old values are dropped.
  t.append(std::vector<float>(4800, 0.5f), 48000, 100.3);  // 0.2 s late
  EXPECT_EQ(t.count(), 100u);
  EXPECT_NEAR(*t.start(), 100.3, 1e-12);
  // The host time follows on from the end of the track, so the low sample rate alone is the reason
  // nothing is added.
  t.append(std::vector<float>(4800, 0.5f), 800, 100.4);  // below the envelope rate
  EXPECT_EQ(t.count(), 100u);
  t.append(std::vector<float>(4800, 0.5f), 48000, NAN);
  EXPECT_EQ(t.count(), 100u);
}

TEST(EnvelopeTrack, ValuesAreMeanAbsoluteAndCapacityHolds) {
  EnvelopeTrack t(1000, 30);
  std::vector<float> x(44100);
  // The samples average to zero but their magnitudes average to 0.25, which tells a mean of
  // absolute values from a plain mean. At 44.1 samples a step the fraction must carry over for one
  // second to give exactly 1000 values.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = i % 2 ? -0.25f : 0.25f;
  t.append(x, 44100, 0);
  EXPECT_EQ(t.count(), 1000u);
  const auto w = t.window(0, 0.01);
  ASSERT_TRUE(w);
  for (float v : *w) EXPECT_FLOAT_EQ(v, 0.25f);
  for (int s = 1; s <= 31; ++s) t.append(x, 44100, s);
  EXPECT_EQ(t.count(), 30000u);
  EXPECT_NEAR(*t.start(), 2.0, 1e-9);  // 32 s fed, 30 kept
}

TEST(EnvelopeTrack, WindowRoundsItsFirstIndex) {
  EnvelopeTrack t(1000, 30);
  t.append(std::vector<float>(48000, 0.1f), 48000, 10.0);
  // Starting 0.4 ms early is 0.4 of a step and rounds to index 0; 0.6 ms early rounds to -1,
  // before the first value.
  EXPECT_TRUE(t.window(10.0 - 0.0004, 0.5));
  EXPECT_FALSE(t.window(10.0 - 0.0006, 0.5));
  // The track covers 10.0 to 11.0: a window ending at 11.1 is refused, one ending exactly at 11.0
  // is given. A duration of 0.9 ms holds no whole step.
  EXPECT_FALSE(t.window(10.6, 0.5));
  EXPECT_TRUE(t.window(10.5, 0.5));
  EXPECT_FALSE(t.window(10.0, 0.0009));
  {
    EnvelopeTrack none(1000, 30);
    EXPECT_FALSE(none.window(0, 1));
  }
}

TEST(WaveformMatch, FindsAShiftedCopy) {
  const auto base = randomEnvelope(11000, 1);
  const std::vector<float> a(base.begin() + 500, base.begin() + 10500);
  // Since a[i] equals b[i + 120], whatever happens in a shows up 120 steps later in b: 120 / 1000
  // is a lag of 0.12 s. Swapping the arguments only flips the sign.
  const std::vector<float> b(base.begin() + 380, base.begin() + 10380);  // 120 steps later
  const auto r = WaveformMatch::lag(a, b, 1000, 1.0);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->lag, 0.12);
  EXPECT_GT(r->confidence, 0.99);
  const auto early = WaveformMatch::lag(b, a, 1000, 1.0);
  EXPECT_DOUBLE_EQ(early->lag, -0.12);
}

TEST(WaveformMatch, RefusesFlatShortOrBadInput) {
  const auto x = randomEnvelope(3001, 2);
  // With a largest lag of 1000 steps, 3001 values are enough and 3000 are not, which pins the
  // length limit to a single value.
  EXPECT_TRUE(WaveformMatch::lag(x, x, 1000, 1.0));
  const std::vector<float> shorter(x.begin(), x.begin() + 3000);
  EXPECT_FALSE(WaveformMatch::lag(shorter, shorter, 1000, 1.0));
  const std::vector<float> flat(5000, 0.3f);
  EXPECT_FALSE(WaveformMatch::lag(flat, x, 1000, 1.0));
  EXPECT_FALSE(WaveformMatch::lag(x, x, 0, 1.0));
  // 0.0009 s at 1000 Hz is less than one step, so there is no lag to search.
  EXPECT_FALSE(WaveformMatch::lag(x, x, 1000, 0.0009));
  // Opposite signals: the best score is negative, so confidence is 0.
  std::vector<float> inverted(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) inverted[i] = -x[i];
  const std::vector<float> ramp = [] {
    std::vector<float> r(4000);
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<float>(i);
    return r;
  }();
  std::vector<float> down(ramp.rbegin(), ramp.rend());
  // One ramp rises while the other falls at every overlap, so each score is negative. The result
  // is still present, with its confidence held at 0.
  const auto neg = WaveformMatch::lag(ramp, down, 1000, 1.0);
  ASSERT_TRUE(neg);
  EXPECT_EQ(neg->confidence, 0.0);
}

TEST(WaveformMatch, Consensus) {
  auto c = [](std::vector<double> lags, double conf = 0.9) {
    std::vector<Result> r;
    for (double l : lags) r.push_back({l, conf});
    return WaveformMatch::consensus(r, 0.5, 0.02);
  };
  EXPECT_DOUBLE_EQ(*c({0.10, 0.11, 0.12}), 0.11);
  // The median is 0.11 and 0.30 lies 0.19 from it, which leaves two inliers where three are
  // needed.
  EXPECT_FALSE(c({0.10, 0.11, 0.30}));
  // Sorted, the middle pair is 0.11 and 0.12; an even count takes the upper one, not their mean of
  // 0.115.
  EXPECT_DOUBLE_EQ(*c({0.13, 0.10, 0.12, 0.11}), 0.12);
  EXPECT_FALSE(c({0.30, 0.10, 0.20}));
  EXPECT_FALSE(c({0.10, 0.11, 0.12}, 0.49));
  EXPECT_DOUBLE_EQ(*c({0.10, 0.11, 0.12}, 0.5), 0.11);
  // These lags are exact in binary, so the distance of 0.25 carries no rounding error.
  std::vector<Result> exact = {{1.0, 0.9}, {1.25, 0.9}, {1.5, 0.9}};
  EXPECT_EQ(WaveformMatch::consensus(exact, 0.5, 0.25), 1.25);  // a distance of exactly the tolerance counts
}

TEST(DelayMeter, MeasuresTheVideoAudioDelay) {
  // Microphone audio: bursts of noise; the video input hears the same 0.2 s later.
  const double rate = 48000;
  const double delay = 0.2;
  const std::size_t total = static_cast<std::size_t>(60 * rate);
  std::vector<float> mic(total);
  std::mt19937 rng(8);
  std::normal_distribution<float> n(0, 1);
  std::uniform_real_distribution<float> u(0, 1);
  float level = 0;
  for (std::size_t i = 0; i < total; ++i) {
    // A new level every 0.1 s, silent about half the time, gives the envelope the edges that the
    // correlation locks on to.
    if (i % 4800 == 0) level = u(rng) < 0.5f ? 0.0f : u(rng);
    mic[i] = level * n(rng) * 0.3f;
  }
  DelayMeter m;
  const std::size_t block = 4096;
  const auto shift = static_cast<std::size_t>(delay * rate);
  for (std::size_t i = 0; i + block <= total; i += block) {
    const double host = 1000.0 + static_cast<double>(i) / rate;
    m.feedMic(std::span<const float>(mic).subspan(i, block), rate, host);
    std::vector<float> ref(block, 0.0f);
    for (std::size_t k = 0; k < block; ++k) {
      // The copy is silent for its first 0.2 s and half as loud; the normalised score does not
      // depend on loudness.
      if (i + k >= shift) ref[k] = mic[i + k - shift] * 0.5f;
    }
    m.feedReference(ref, rate, host);
  }
  // Matches after 10 s of envelope, every 5 s until three, then every 20 s:
  // at 10, 15, 20 and 40 s of the minute.
  EXPECT_EQ(m.results().size(), 4u);
  ASSERT_TRUE(m.delay());
  // One envelope step is 1 ms, so the tolerance is a step and a half.
  EXPECT_NEAR(*m.delay(), delay, 0.0015);

  DelayMeter alone;
  // 15 s is longer than the 10 s window, so only the absent reference holds the match back.
  for (std::size_t i = 0; i + block <= 15 * 48000; i += block) {
    alone.feedMic(std::span<const float>(mic).subspan(i, block), rate, static_cast<double>(i) / rate);
  }
  EXPECT_TRUE(alone.results().empty());
  EXPECT_FALSE(alone.delay());
}

}  // namespace
}  // namespace corvel::core
