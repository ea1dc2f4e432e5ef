#include "src/core/timing/compressor.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <filesystem>
#include <limits>
#include <random>

namespace corvel::core {
namespace {

TEST(CompressorSettings, ClampingAndStandard) {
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
  EXPECT_EQ(CompressorStore::load(reopened), (CompressorSettings{false, -60, 2, 0.05, 1, 3}));
  auto stored = *reopened.get("compressor");
  stored.erase("makeup");
  reopened.set("compressor", stored);
  EXPECT_EQ(CompressorStore::load(reopened), CompressorSettings::standard);
  reopened.set("compressor", "not an object");
  EXPECT_EQ(CompressorStore::load(reopened), CompressorSettings::standard);
  std::filesystem::remove(file);
}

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

}  // namespace
}  // namespace corvel::core
