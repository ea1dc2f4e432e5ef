/*
 * Checks the compressor from its settings down to the last bits of its output. The settings tests
 * cover clamping, the JSON form and the store's fallback; the single-channel tests compare levels
 * and reductions with values worked out by hand. Later tests feed seeded random channels to
 * processChannels and compressor_lanes::run, and compare the results with TextbookCompressor,
 * between instruction sets and with each channel run alone. The last one measures the table-based
 * logarithm and exponential against libm and fastmath::exp.
 */
#include "src/core/timing/compressor.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <random>
#include <vector>

#include "src/core/timing/compressor_lanes.h"
#include "src/core/timing/fast_math.h"

namespace corvel::core {
namespace {

TEST(CompressorSettings, ClampingAndStandard) {
  // The fields in order are isOn, threshold, ratio, attack, release and makeup. Every number here
  // lies outside its range, so each lands on a bound: -80 becomes -60 and a release of 5 s becomes
  // 2 s.
  const CompressorSettings wild{true, -80, 0.5, 0, 5, -3};
  EXPECT_EQ(wild.clamped(), (CompressorSettings{true, -60, 1, 0.001, 2, 0}));
  const CompressorSettings high{false, 10, 50, 1, 0.001, 99};
  EXPECT_EQ(high.clamped(), (CompressorSettings{false, 0, 20, 0.2, 0.02, 30}));
  EXPECT_EQ(CompressorSettings::standard, (CompressorSettings{true, -24, 4, 0.01, 0.15, 12}));
}

TEST(CompressorSettings, JsonRoundTripAndMissingKey) {
  const CompressorSettings s{false, -30, 3, 0.02, 0.5, 6};
  const base::Json j = s;
  EXPECT_EQ(base::read<CompressorSettings>(base::parse(base::encodeCompact(j))), s);
  auto missing = j;
  missing.erase("makeup");
  EXPECT_THROW(base::read<CompressorSettings>(missing), base::JsonError);
  auto wrongType = j;
  wrongType["ratio"] = "4";
  EXPECT_THROW(base::read<CompressorSettings>(wrongType), base::JsonError);
}

TEST(CompressorStore, LoadsClampedOrFallsBackToTheStandard) {
  const auto file = std::filesystem::path(::testing::TempDir()) / ("compressor_settings_" + std::to_string(::getpid()) + ".json");
  std::filesystem::remove(file);
  base::SettingsStore store(file);
  EXPECT_EQ(CompressorStore::load(store), CompressorSettings::standard);
  CompressorStore::save(store, CompressorSettings{false, -80, 2, 0.05, 1, 3});
  base::SettingsStore reopened(file);
  // The second store is opened on the same path, so it reads what save() wrote; the threshold of
  // -80 comes back as -60.
  EXPECT_EQ(CompressorStore::load(reopened), (CompressorSettings{false, -60, 2, 0.05, 1, 3}));
  auto stored = *reopened.get("compressor");
  stored.erase("makeup");
  reopened.set("compressor", stored);
  // One missing key discards the whole entry: the stored isOn = false and ratio of 2 are not kept,
  // and the full standard preset comes back.
  EXPECT_EQ(CompressorStore::load(reopened), CompressorSettings::standard);
  reopened.set("compressor", "not an object");
  EXPECT_EQ(CompressorStore::load(reopened), CompressorSettings::standard);
  std::filesystem::remove(file);
}

// A ratio of 1 gives a slope of 1 - 1/1 = 0, so the target reduction is 0 at any level. The makeup
// of 6 dB is a gain of about 1.995: 0.9 would become 1.80 and -0.6 would become -1.20, and both
// are clamped to full scale.
TEST(Compressor, RatioOneOnlyAppliesMakeupAndClamp) {
  Compressor c;
  CompressorSettings s = CompressorSettings::standard;
  s.ratio = 1;
  s.makeup = 6;
  std::vector<float> x = {0.1f, -0.2f, 0.9f, -0.6f};
  c.process(x, s, 48000);
  const double g = std::pow(10.0, 6.0 / 20);
  EXPECT_FLOAT_EQ(x[0], static_cast<float>(0.1f * g));
  EXPECT_FLOAT_EQ(x[1], static_cast<float>(-0.2f * g));
  EXPECT_EQ(x[2], 1.0f);
  EXPECT_EQ(x[3], -1.0f);
  EXPECT_EQ(c.reduction(), 0.0);
}

// 4800 samples at 48 kHz are 0.1 s, ten attack constants, so the reduction ends less than 0.001 dB
// short of its 18 dB target. For zeros the target is 0 and the reduction only decays: 480 samples
// are 1/15 of the 0.15 s release, a factor of about 0.936.
TEST(Compressor, ZerosStayZeroWhileReductionReleases) {
  Compressor c;
  std::vector<float> loud(4800, 1.0f);
  c.process(loud, CompressorSettings::standard, 48000);
  const double before = c.reduction();
  EXPECT_GT(before, 17.9);
  std::vector<float> zeros(480, 0.0f);
  c.process(zeros, CompressorSettings::standard, 48000);
  for (float v : zeros) EXPECT_EQ(v, 0.0f);
  EXPECT_NEAR(c.reduction(), before * std::exp(-480.0 / (48000 * 0.15)), 1e-9);
}

TEST(Compressor, FullScaleSettlesAtMinusSixDecibelsWithTheAttack) {
  Compressor c;
  std::vector<float> x(48000, 1.0f);
  c.process(x, CompressorSettings::standard, 48000);
  // Target reduction 18 dB; after one attack constant (480 samples) 63 % of it.
  Compressor one;
  std::vector<float> y(480, 1.0f);
  one.process(y, CompressorSettings::standard, 48000);
  EXPECT_NEAR(one.reduction(), 18 * (1 - std::exp(-1.0)), 1e-6);
  EXPECT_NEAR(c.reduction(), 18, 1e-6);
  // 0 dBFS in, less 18 dB of reduction, plus 12 dB of makeup.
  EXPECT_NEAR(20 * std::log10(x.back()), -6, 1e-4);
  // Early samples are still loud enough to clip at full scale.
  EXPECT_EQ(x[0], 1.0f);
}

TEST(Compressor, QuietSignalIsRaisedByTheMakeupGain) {
  Compressor c;
  std::vector<float> x(1000, 0.01f);  // -40 dBFS, below the threshold
  c.process(x, CompressorSettings::standard, 48000);
  EXPECT_FLOAT_EQ(x.back(), static_cast<float>(0.01f * std::pow(10.0, 12.0 / 20)));
  EXPECT_EQ(c.reduction(), 0.0);
}

// The reduction is the one value a compressor carries from call to call, so cutting a buffer into
// pieces must not change the result. Loud samples (deviation 0.4) followed by quiet ones (0.04)
// make the reduction grow and then release.
TEST(Compressor, OneBufferEqualsTheSameSamplesOneByOne) {
  std::mt19937 rng(6);
  std::normal_distribution<float> d(0, 0.2f);
  std::vector<float> whole(1000);
  for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = std::clamp(d(rng) * (i < 500 ? 2.0f : 0.2f), -1.0f, 1.0f);
  whole[700] = std::numeric_limits<float>::infinity();  // one chunk takes the careful path
  auto single = whole;
  Compressor a, b;
  a.process(whole, CompressorSettings::standard, 48000);
  for (float& v : single) b.process(std::span<float>(&v, 1), CompressorSettings::standard, 48000);
  EXPECT_EQ(whole, single);
  EXPECT_EQ(a.reduction(), b.reduction());
}

// Infinities come out as full scale with their sign, and NaN as 0. The largest float is finite, at
// about 771 dBFS, so its target is huge, yet the output must still clamp to 1.
TEST(Compressor, SamplesThatAreNotFiniteDoNotPoisonTheReduction) {
  Compressor c;
  std::vector<float> x = {0.5f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                          std::nanf(""), 0.5f, std::numeric_limits<float>::max()};
  c.process(x, CompressorSettings::standard, 48000);
  EXPECT_EQ(x[1], 1.0f);
  EXPECT_EQ(x[2], -1.0f);
  EXPECT_EQ(x[3], 0.0f);
  EXPECT_TRUE(std::isfinite(x[4]));
  EXPECT_EQ(x[5], 1.0f);
  EXPECT_TRUE(std::isfinite(c.reduction()));
}

// The compressor's arithmetic as written, with libm's log10 and pow.
struct TextbookCompressor {
  double reduction = 0;
  void process(std::vector<float>& samples, const CompressorSettings& settings, double rate) {
    const CompressorSettings s = settings.clamped();
    const double a = std::exp(-1 / (rate * s.attack)), r = std::exp(-1 / (rate * s.release));
    for (float& x : samples) {
      // Leaves the reduction as it was, so one such sample cannot spread into those after it.
      if (!std::isfinite(x)) {
        x = std::isnan(x) ? 0.0f : std::copysign(1.0f, x);
        continue;
      }
      // The floor of 1e-9 is -180 dBFS; it keeps log10 away from 0 and lies below every allowed
      // threshold, so silence has a target of 0.
      const double level = 20 * std::log10(std::max(std::fabs(static_cast<double>(x)), 1e-9));
      const double target = std::max(level - s.threshold, 0.0) * (1 - 1 / s.ratio);
      // One-pole smoothing: the distance to the target shrinks by the factor a or r with each
      // sample. With a target of 18, a reduction of 0 and a = 0.998, the new reduction is 18 -
      // 0.998 * 18 = 0.036.
      reduction = target + (reduction < target ? a : r) * (reduction - target);
      const double y = std::pow(10.0, (s.makeup - reduction) / 20) * x;
      x = static_cast<float>(std::clamp(y, -1.0, 1.0));
    }
  }
};

// Speech-like bursts at random levels, with the awkward values mixed in.
std::vector<std::vector<float>> randomChannels(std::size_t channels, std::size_t frames, unsigned seed,
                                               bool nonFinite) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0, 1);
  std::uniform_real_distribution<float> level(-70, 10);
  // 0.0630957 is -24 dBFS, right at the standard threshold; 1e-40f is subnormal, and 2 and the
  // largest float lie above full scale.
  const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-9f, 1e-40f, std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::min(), 0.0630957f, 2.0f};
  std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
  for (auto& channel : out) {
    float gain = 0.1f;
    for (std::size_t i = 0; i < frames; ++i) {
      // A new level between -70 and 10 dB every 700 frames lets the reduction both grow and shrink
      // within a channel.
      if (i % 700 == 0) gain = std::pow(10.0f, level(rng) / 20);
      channel[i] = gain * noise(rng);
      if (rng() % 97 == 0) channel[i] = specials[rng() % std::size(specials)];
      if (nonFinite && rng() % 1009 == 0) {
        const float bad[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                             std::nanf("")};
        channel[i] = bad[rng() % 3];
      }
    }
  }
  return out;
}

std::vector<std::span<float>> spans(std::vector<std::vector<float>>& channels) {
  std::vector<std::span<float>> out;
  for (auto& c : channels) out.emplace_back(c);
  return out;
}

TEST(Compressor, ChannelsSideBySideMatchTheTextbookArithmeticAsFloats) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int round = 0; round < 6; ++round) {
    const CompressorSettings settings{true, -60 + 60 * unit(rng), 1 + 19 * unit(rng), 0.001 + 0.2 * unit(rng),
                                      0.02 + 2 * unit(rng), 30 * unit(rng)};
    SCOPED_TRACE(round);
    std::vector<Compressor> compressors(8);
    std::vector<TextbookCompressor> textbook(8);
    for (int buffer = 0; buffer < 4; ++buffer) {
      auto channels = randomChannels(8, 4096, 100 * round + buffer, true);
      auto expected = channels;
      Compressor::processChannels(compressors, spans(channels), settings, 48000);
      for (std::size_t c = 0; c < 8; ++c) {
        textbook[c].process(expected[c], settings, 48000);
        // Exact comparison is possible because NaN inputs come out as 0; a NaN left in place would
        // never equal itself.
        ASSERT_EQ(channels[c], expected[c]) << "channel " << c << ", buffer " << buffer;
        ASSERT_NEAR(compressors[c].reduction(), textbook[c].reduction, 1e-12);
      }
    }
  }
}

TEST(Compressor, EveryInstructionSetAndGroupingGivesTheSameBits) {
  using compressor_lanes::Path;
  // Eleven channels: groups of the widest registers and channels on their own.
  const auto source = randomChannels(11, 1000, 5, true);
  const compressor_lanes::Coefficients c{0.99, 0.9999, 0.75, -24, 12};
  std::vector<std::vector<float>> reference;
  std::vector<double> referenceReductions;
  for (Path path : {Path::scalar, Path::sse2, Path::avx2}) {
    if (!compressor_lanes::available(path)) {
      std::cout << "this processor has no AVX2; that path is not compared\n";
      continue;
    }
    auto channels = source;
    std::vector<float*> pointers;
    for (auto& ch : channels) pointers.push_back(ch.data());
    std::vector<double> reductions(11, 3.5);
    // Two calls, so the reductions carry over between buffers too.
    compressor_lanes::run(path, pointers.data(), 11, 600, reductions.data(), c);
    for (auto& p : pointers) p += 600;
    compressor_lanes::run(path, pointers.data(), 11, 400, reductions.data(), c);
    // Scalar comes first and is always available, so it sets the reference.
    if (reference.empty()) {
      reference = channels;
      referenceReductions = reductions;
      continue;
    }
    SCOPED_TRACE(static_cast<int>(path));
    for (std::size_t k = 0; k < channels.size(); ++k) {
      // Bytes are compared because == would accept -0 for +0.
      ASSERT_EQ(std::memcmp(channels[k].data(), reference[k].data(), channels[k].size() * sizeof(float)), 0) << k;
    }
    EXPECT_EQ(std::memcmp(reductions.data(), referenceReductions.data(), reductions.size() * sizeof(double)), 0);
  }

  // The public calls: several channels at once equal each channel alone.
  auto together = source, alone = source;
  std::vector<Compressor> many(11), one(11);
  Compressor::processChannels(many, spans(together), CompressorSettings::standard, 44100);
  for (std::size_t k = 0; k < alone.size(); ++k) {
    one[k].process(alone[k], CompressorSettings::standard, 44100);
    EXPECT_EQ(together[k], alone[k]) << k;
    EXPECT_EQ(many[k].reduction(), one[k].reduction()) << k;
  }
}

TEST(Compressor, ItsLogarithmAndExponentialAreGoodToTheLastBitsOfADouble) {
  std::mt19937 rng(2);
  // Drawing bit patterns rather than values gives each exponent the same share, so tiny and huge
  // numbers are tested as often as those near 1.
  std::uniform_int_distribution<std::uint32_t> floats(0x00800000u, 0x7f7fffffu);  // every positive normal float
  // Levels are differences in decibels, so what counts is the error next to
  // the largest terms of the sum (e ln 2 and ln c, below 90): relative to the
  // result away from 1, absolute near it.
  double worstUlps = 0, worstNearOne = 0;
  for (int i = 0; i < 400000; ++i) {
    const double x = std::bit_cast<float>(floats(rng));
    const long double exact = std::log(static_cast<long double>(x));
    const double error = static_cast<double>(std::fabs(compressor_lanes::naturalLog(x) - exact));
    if (std::fabs(exact) >= 1) {
      const double e = static_cast<double>(exact);
      // The error divided by the gap from the result to the next larger double, which is one unit
      // in the last place.
      worstUlps = std::max(worstUlps, error / (std::nextafter(std::fabs(e), INFINITY) - std::fabs(e)));
    } else {
      worstNearOne = std::max(worstNearOne, error);
    }
  }
  EXPECT_LT(worstUlps, 1.5);
  EXPECT_LT(worstNearOne, 2e-16);
  EXPECT_EQ(compressor_lanes::naturalLog(1.0), 0.0);
  std::uniform_real_distribution<double> exponent(-100, 10);
  for (int i = 0; i < 100000; ++i) {
    const double x = exponent(rng);
    // Both take 2^(j/64) from the same table, and the results must be identical, not just close.
    ASSERT_EQ(compressor_lanes::exponential(x), fastmath::exp(x)) << x;
  }
}

}  // namespace
}  // namespace corvel::core
