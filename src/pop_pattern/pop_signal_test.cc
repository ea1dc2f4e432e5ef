/*
 * Pins the pop table to its stated figures, then checks what is derived from it: resampling,
 * normalisation, template and finale. The last two tests cover the flash timeline and the frame
 * rates, which share no data with the sounds. Many comparisons are exact on purpose, because the
 * values follow without rounding.
 */
#include "src/pop_pattern/pop_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "src/pop_pattern/pop_pattern.h"

namespace corvel::pop {
namespace {

// The caller must keep from + count within x and count above zero.
double rms(std::span<const float> x, std::size_t from, std::size_t count) {
  double s = 0;
  for (std::size_t i = from; i < from + count; ++i) s += double(x[i]) * double(x[i]);
  return std::sqrt(s / double(count));
}

// Frequency of the largest bin of a zero-padded DFT, 2 Hz steps up to 3 kHz.
double dominantFrequency(std::span<const float> x, std::size_t from, std::size_t to) {
  // Starting below any possible power means the first frequency is taken even for silence. Each
  // frequency is summed directly over the range, which is slow but needs no FFT.
  double bestF = 0, bestP = -1;
  for (double f = 100; f <= 3000; f += 2) {
    std::complex<double> acc;
    for (std::size_t i = from; i < to; ++i) {
      acc += double(x[i]) * std::polar(1.0, -2 * std::numbers::pi * f * double(i) / 48000.0);
    }
    if (std::norm(acc) > bestP) {
      bestP = std::norm(acc);
      bestF = f;
    }
  }
  return bestF;
}

TEST(PopSound, TableHasEveryStatedProperty) {
  const auto x = PopSound::samples48k();
  ASSERT_EQ(x.size(), 4124u);

  const float opening[] = {-0.03233f, -0.065506f, -0.080175f, -0.073423f,
                           -0.097854f, -0.146414f, -0.174945f, -0.206259f};
  // Exact equality holds only while the table stores these same single-precision values.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(x[i], opening[i]) << i;

  std::size_t loudest = 0, lowest = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::fabs(x[i]) > std::fabs(x[loudest])) loudest = i;
    if (x[i] < x[lowest]) lowest = i;
  }
  EXPECT_EQ(loudest, 71u);
  EXPECT_EQ(x[71], 1.0f);
  EXPECT_EQ(lowest, 112u);
  EXPECT_EQ(x[112], -0.979f);
  // Makes both extremes unique: a second sample at full scale or at the lowest value would pass
  // the search above but fail here.
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (i != 71) {
      EXPECT_LT(std::fabs(x[i]), 1.0f) << i;
    }
    if (i != 112) {
      EXPECT_GT(x[i], -0.979f) << i;
    }
  }

  // RMS per 5 ms block, as stated to two significant figures.
  const double blocks[] = {0.58, 0.33, 0.20, 0.10, 0.045, 0.018};
  // 240 samples are 5 ms at 48 kHz. The margin is 2.5 percent of each figure, so 0.58 may be off
  // by 0.0145.
  for (int b = 0; b < 6; ++b) EXPECT_NEAR(rms(x, 240 * b, 240), blocks[b], blocks[b] * 0.025) << b;

  double total = 0, head = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    total += double(x[i]) * double(x[i]);
    if (i < 1440) head += double(x[i]) * double(x[i]);
  }
  // 1,440 samples are the 30 ms that the template keeps, so cutting there loses at most a
  // thousandth of the energy.
  EXPECT_GE(head / total, 0.999);
  for (std::size_t i = 1440; i < x.size(); ++i) EXPECT_LT(std::fabs(x[i]), 0.025f) << i;

  // The pitch rises within the sound: around 800 Hz in the first 10 ms, around 1,000 Hz in the
  // next 20 ms.
  EXPECT_NEAR(dominantFrequency(x, 0, 480), 800, 60);
  EXPECT_NEAR(dominantFrequency(x, 480, 1440), 1000, 60);
}

TEST(PopSignal, ResamplingKeepsLengthsAndFortyEightKilohertzInput) {
  const auto x = PopSound::samples48k();
  const auto same = PopSignal::resampled(x, 48000);
  EXPECT_TRUE(std::equal(same.begin(), same.end(), x.begin(), x.end()));
  EXPECT_EQ(PopSignal::resampled(x, 24000).size(), 2062u);
  EXPECT_EQ(PopSignal::resampled(x, 44100).size(), 3789u);
  // At 1 Hz the length would be 4124 / 48000, about 0.09 of a sample, which rounds to none.
  EXPECT_TRUE(PopSignal::resampled(x, 1).empty());
  // Halving the rate picks every second sample exactly.
  const auto half = PopSignal::resampled(x, 24000);
  for (std::size_t i = 0; i < half.size(); ++i) EXPECT_EQ(half[i], x[2 * i]);
  // Past the end the last sample is held.
  const float two[] = {1.0f, 3.0f};
  // The outputs lie at input positions 0, 0.5, 1 and 1.5. The last has no right-hand neighbour, so
  // it repeats the 3.
  EXPECT_EQ(PopSignal::resampled(two, 96000), (std::vector<float>{1.0f, 2.0f, 3.0f, 3.0f}));
}

TEST(PopSignal, Normalisation) {
  EXPECT_TRUE(PopSignal::normalised({}, 1.0f).empty());
  const std::vector<float> zeros(5, 0.0f);
  // Silence has no peak to divide by and must come back unchanged, not as NaN.
  EXPECT_EQ(PopSignal::normalised(zeros, 1.0f), zeros);
  const float x[] = {0.5f, -2.0f};
  // The peak is taken by magnitude, here 2, so both samples are halved and keep their signs.
  EXPECT_EQ(PopSignal::normalised(x, 1.0f), (std::vector<float>{0.25f, -1.0f}));
}

TEST(PopSignal, PopTemplateAndFinale) {
  const auto pop = PopSignal::pop(48000);
  ASSERT_EQ(pop.size(), 4124u);
  EXPECT_FLOAT_EQ(pop[71], 0.98f);

  const auto t48 = PopSignal::template_(48000);
  ASSERT_EQ(t48.size(), 1440u);
  const auto x = PopSound::samples48k();
  // At 48 kHz nothing is interpolated, and the peak of 1.0 at sample 71 lies inside the 30 ms, so
  // normalising changes no value.
  EXPECT_TRUE(std::equal(t48.begin(), t48.end(), x.begin()));
  EXPECT_EQ(PopSignal::template_(16000).size(), 480u);
  float peak = 0;
  for (float v : PopSignal::template_(44100)) peak = std::max(peak, std::fabs(v));
  EXPECT_EQ(peak, 1.0f);

  const auto fin = PopSignal::finale(48000);
  ASSERT_EQ(fin.size(), 19200u);
  // The attack ramp is zero at the first sample, so the sound begins without a click.
  EXPECT_EQ(fin[0], 0.0f);
  float m = 0;
  for (float v : fin) m = std::max(m, std::fabs(v));
  EXPECT_EQ(m, 0.5f);
  EXPECT_EQ(PopSignal::finale(48000), fin);
  // 0.4 s at 2 Hz is 0.8 of a sample, truncated to none.
  EXPECT_TRUE(PopSignal::finale(2).empty());
  // The thump sweeps down from 140 Hz: the first 40 ms swing mostly one way.
  EXPECT_GT(std::fabs(fin[1000]), 0.05f);
}

TEST(FlashTimeline, LevelHoldsFadesAndRestarts) {
  const FlashTimeline tl(FrameRate::r29_97, {1.0, 2.0, 2.1});
  // Two frames at 30000 / 1001 per second last about 66.7 ms. The flash then fades linearly over
  // 80 ms, so 40 ms into the fade the level is one half.
  const double hold = 2.0 * 1001.0 / 30000.0;
  EXPECT_DOUBLE_EQ(tl.hold, hold);
  EXPECT_EQ(tl.level(0.99), 0.0);
  EXPECT_EQ(tl.level(1.0), 1.0);
  EXPECT_EQ(tl.level(1.0 + hold), 1.0);
  EXPECT_NEAR(tl.level(1.0 + hold + 0.04), 0.5, 1e-9);
  EXPECT_EQ(tl.level(1.0 + hold + 0.08), 0.0);
  EXPECT_EQ(tl.level(1.5), 0.0);
  // The third pop comes during the second flash's fade and restarts it.
  EXPECT_EQ(tl.level(2.1), 1.0);
  EXPECT_EQ(tl.popsDone(0.5), 0);
  // A pop counts as done at its very instant.
  EXPECT_EQ(tl.popsDone(2.0), 2);
  EXPECT_EQ(tl.popsDone(99), 3);
  const FlashTimeline empty(FrameRate::r24, {});
  EXPECT_EQ(empty.level(5), 0.0);
  EXPECT_EQ(empty.popsDone(5), 0);
  EXPECT_DOUBLE_EQ(PopPattern::loopPeriod({}), 0.8);
  // The period is the last pop time plus 0.8 s: 59.5 + 0.8 = 60.3. An empty list counts as ending
  // at zero.
  EXPECT_DOUBLE_EQ(PopPattern::loopPeriod({0, 59.5}), 60.3);
}

TEST(FrameRate, RawValues) {
  EXPECT_EQ(frameRateFromRaw("24"), FrameRate::r24);
  EXPECT_EQ(frameRateFromRaw("23.976"), FrameRate::r23_976);
  // Only the exact spelling is accepted: no added zeros, spaces, decimal comma or rounded rate.
  for (const char* bad : {"24.0", "29.970", "30", "", " 24", "59,94"}) EXPECT_FALSE(frameRateFromRaw(bad)) << bad;
  for (FrameRate r : allFrameRates) EXPECT_EQ(frameRateFromRaw(rawValue(r)), r);
  EXPECT_DOUBLE_EQ(framesPerSecond(FrameRate::r59_94), 60000.0 / 1001.0);
  EXPECT_DOUBLE_EQ(PopPattern::flashHold(FrameRate::r24), 2.0 / 24.0);
}

}  // namespace
}  // namespace corvel::pop
