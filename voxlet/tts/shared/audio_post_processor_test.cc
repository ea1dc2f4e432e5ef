/*
 * Checks the filters mainly against theory: sines go through the real code, and the measured gain
 * must match the magnitude of a transfer function written out in the test. measuredGain supplies
 * the first number, closedFormGain the second, and expectResponse compares them over a range of
 * frequencies. Further tests cover the switches of the chain, buffers too short to filter and
 * constant signals.
 */
#include "voxlet/tts/shared/audio_post_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>

namespace voxlet::tts {
namespace {

constexpr float kRate = 24000;
constexpr double kPi = 3.14159265358979323846;

using Response = std::function<std::complex<double>(std::complex<double> zInverse)>;

// Steady-state gain of a sine through the filter: RMS of the second half
// (past the transient) against the input's.
double measuredGain(const std::function<void(std::vector<float>&)>& filter, double hz) {
  // One second at kRate. The second half then holds whole cycles of any even frequency, 20 of them
  // at 40 Hz, so no partial cycle skews the sums.
  std::vector<float> x(24000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.5 * std::sin(2 * kPi * hz * i / kRate));
  std::vector<float> y = x;
  filter(y);
  double in = 0, out = 0;
  for (size_t i = x.size() / 2; i < x.size(); ++i) {
    in += double(x[i]) * x[i];
    out += double(y[i]) * y[i];
  }
  // Both sums cover the same samples, so the count cancels and the root of the ratio is the RMS
  // ratio.
  return std::sqrt(out / in);
}

double closedFormGain(const Response& h, double hz) {
  // On the unit circle a delay of one sample is a turn by -2 pi hz / kRate; the magnitude of the
  // response there is the gain.
  return std::abs(h(std::polar(1.0, -2 * kPi * hz / kRate)));
}

void expectResponse(const std::function<void(std::vector<float>&)>& filter, const Response& h) {
  // All frequencies lie below Nyquist, 12 kHz here. The tolerance is one percent plus a small
  // floor, so it does not vanish where the gain is close to zero.
  for (double hz : {40.0, 80.0, 200.0, 1000.0, 3000.0, 6000.0, 8000.0, 10000.0})
    EXPECT_NEAR(measuredGain(filter, hz), closedFormGain(h, hz), 0.01 * closedFormGain(h, hz) + 1e-4) << hz << " Hz";
}

TEST(AudioPostProcessorTest, HighPassFollowsItsTransferFunction) {
  const double rc = 1.0 / (80.0 * 6.283185), dt = 1.0 / kRate, alpha = rc / (rc + dt);
  // The update y = alpha * (y1 + x - x1) turns into this fraction when each delayed value becomes
  // a factor zi.
  expectResponse([](auto& s) { AudioPostProcessor::removeRumble(s, kRate, 80); },
                 [&](std::complex<double> zi) { return alpha * (1.0 - zi) / (1.0 - alpha * zi); });
  // A high-pass passes half its corner's power at the corner, nothing at DC.
  EXPECT_NEAR(measuredGain([](auto& s) { AudioPostProcessor::removeRumble(s, kRate, 80); }, 80), std::sqrt(0.5),
              0.03);
}

TEST(AudioPostProcessorTest, LowPassFollowsItsTransferFunction) {
  // alpha is about 0.72 here, so each output takes nearly three quarters of the new sample.
  const double rc = 1.0 / (10000.0 * 6.283185), dt = 1.0 / kRate, alpha = dt / (dt + rc);
  expectResponse([](auto& s) { AudioPostProcessor::smoothHighFrequencies(s, kRate, 10000); },
                 [&](std::complex<double> zi) { return alpha / (1.0 - (1.0 - alpha) * zi); });
}

TEST(AudioPostProcessorTest, ShelfCutsTheTopByItsGain) {
  auto c = AudioPostProcessor::highShelf(37699.11f / kRate, -3);
  // These values also give unity gain at DC: b0 + b1 + b2 and 1 + a1 + a2 both come to 1.072246.
  EXPECT_NEAR(c.b0, 0.841395, 1e-5);
  EXPECT_NEAR(c.b1, 0.085032, 1e-5);
  EXPECT_NEAR(c.b2, 0.145819, 1e-5);
  EXPECT_NEAR(c.a1, -0.101060, 1e-5);
  EXPECT_NEAR(c.a2, 0.173306, 1e-5);
  auto h = [&](std::complex<double> zi) {
    // Copied to double because the std::complex operators do not mix complex<double> with float.
    const double b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;
    return (b0 + b1 * zi + b2 * zi * zi) / (1.0 + a1 * zi + a2 * zi * zi);
  };
  expectResponse([](auto& s) { AudioPostProcessor::deEss(s, kRate, 6000, -3); }, h);
  // Unity well below the corner, the full cut toward Nyquist.
  EXPECT_NEAR(measuredGain([](auto& s) { AudioPostProcessor::deEss(s, kRate, 6000, -3); }, 200), 1.0, 0.01);
  EXPECT_NEAR(20 * std::log10(measuredGain([](auto& s) { AudioPostProcessor::deEss(s, kRate, 6000, -3); }, 11500)),
              -3.0, 0.3);
}

TEST(AudioPostProcessorTest, ChainAppliesOnlyTheSelectedSteps) {
  std::vector<float> x(4800);
  // The offset of 0.3 gives the high-pass a constant part to remove.
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(i * 0.7) + 0.3);
  auto onlyHighPass = x, chained = x;
  AudioPostProcessor::removeRumble(onlyHighPass, kRate, 80);
  // An amount of 0 is not below zero, so the shelf is skipped and the results must be identical.
  AudioPostProcessor::applyTtsPostProcessing(chained, kRate, 0, false);
  EXPECT_EQ(chained, onlyHighPass);
  auto nan = x;
  // A comparison with NaN is false, so NaN has to act like 0 and not spread into the samples.
  AudioPostProcessor::applyTtsPostProcessing(nan, kRate, std::nanf(""), false);
  EXPECT_EQ(nan, onlyHighPass);

  auto full = x, manual = x;
  AudioPostProcessor::applyTtsPostProcessing(full, kRate, -3, true);
  AudioPostProcessor::removeRumble(manual, kRate, 80);
  AudioPostProcessor::deEss(manual, kRate, 6000, -3);
  AudioPostProcessor::smoothHighFrequencies(manual, kRate, 10000);
  // Near, not equal: the chain uses a precomputed 37699.11 while deEss multiplies 6000 by its
  // constant, which may round differently.
  for (size_t i = 0; i < full.size(); ++i) EXPECT_NEAR(full[i], manual[i], 1e-5);
}

TEST(AudioPostProcessorTest, ShortAndConstantSignals) {
  // One sample is below the minimum of all three filters, so nothing may change.
  std::vector<float> one{0.5f};
  AudioPostProcessor::removeRumble(one, kRate, 80);
  AudioPostProcessor::smoothHighFrequencies(one, kRate, 80);
  AudioPostProcessor::deEss(one, kRate, 6000, -3);
  EXPECT_EQ(one, std::vector<float>{0.5f});
  // Two samples are too few for deEss, which needs three, but enough for removeRumble, where the
  // second becomes alpha * (0 + 0.5 - 0.5) = 0.
  std::vector<float> two{0.5f, 0.5f};
  AudioPostProcessor::deEss(two, kRate, 6000, -3);
  EXPECT_EQ(two, (std::vector<float>{0.5f, 0.5f}));
  AudioPostProcessor::removeRumble(two, kRate, 80);
  EXPECT_EQ(two, (std::vector<float>{0.5f, 0.0f}));

  std::vector<float> constant(100, 0.25f);
  auto smoothed = constant;
  AudioPostProcessor::smoothHighFrequencies(smoothed, kRate, 1000);
  for (float v : smoothed) EXPECT_FLOAT_EQ(v, 0.25f);
  AudioPostProcessor::removeRumble(constant, kRate, 80);
  EXPECT_EQ(constant[0], 0.25f);
  // Exactly zero, since equal neighbours cancel without rounding and the output history starts at
  // 0.
  for (size_t i = 1; i < constant.size(); ++i) EXPECT_EQ(constant[i], 0.0f);

  std::vector<float> flat{0.1f, -0.2f, 0.3f, 0.4f};
  auto unchanged = flat;
  // At 0 dB the shelf's a is 1, which makes numerator and denominator equal, so only rounding can
  // alter the samples.
  AudioPostProcessor::deEss(unchanged, kRate, 6000, 0);
  for (size_t i = 0; i < flat.size(); ++i) EXPECT_NEAR(unchanged[i], flat[i], 1e-6);
}

}  // namespace
}  // namespace voxlet::tts
