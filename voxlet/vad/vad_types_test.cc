/*
 * Pins down the observable behaviour of the voice detection value types: default settings,
 * threshold derivation, range checks, zeroed initial state, time conversion and error text. The
 * cases build the values directly and need no model or audio. Many comparisons are exact, even on
 * floats, so a changed constant or a reordered calculation shows up as a failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "voxlet/vad/vad_types.h"

namespace voxlet {
namespace {

TEST(VadConfig, Defaults) {
  const VadConfig c = VadConfig::defaultConfig();
  EXPECT_EQ(c.defaultThreshold, 0.85f);
  EXPECT_FALSE(c.debugMode);
  EXPECT_EQ(c.computeUnits, ml::MLComputeUnits::cpuAndNeuralEngine);

  const VadSegmentationConfig s = VadSegmentationConfig::defaultConfig();
  EXPECT_EQ(s.minSpeechDuration, 0.15);
  EXPECT_EQ(s.minSilenceDuration, 0.75);
  EXPECT_EQ(s.maxSpeechDuration, 14.0);
  EXPECT_EQ(s.speechPadding, 0.1);
  EXPECT_EQ(s.silenceThresholdForSplit, 0.3f);
  EXPECT_FALSE(s.negativeThreshold);
  EXPECT_EQ(s.negativeThresholdOffset, 0.15f);
  EXPECT_EQ(s.minSilenceAtMaxSpeech, 0.098);
  EXPECT_TRUE(s.useMaxPossibleSilenceAtMaxSpeech);
  // defaultConfig doesn't go through make, so the defaults are checked against the ranges here.
  EXPECT_NO_THROW(s.validate());
}

TEST(VadSegmentationConfig, ThresholdPairs) {
  VadSegmentationConfig c;
  // Exact equality works because the expected value repeats the same float subtraction; the result
  // need not equal the literal 0.7f, hence the tolerance on the next check.
  EXPECT_EQ(c.thresholds(0.85f), std::make_pair(0.85f, 0.85f - 0.15f));
  EXPECT_NEAR(c.thresholds(0.85f).second, 0.7f, 1e-6);
  // Never zero or negative.
  EXPECT_EQ(c.effectiveNegativeThreshold(0.1f), 0.01f);
  // In float, 0.16f - 0.15f lands slightly below 0.01f, so this exercises the floor right at its
  // edge.
  EXPECT_EQ(c.effectiveNegativeThreshold(0.16f), 0.01f);
  c.negativeThreshold = 0.9f;
  // 0.9 + 0.15 would be 1.05, so the speech threshold is capped at 1. The base of 0.5 plays no
  // part once a negative threshold is set.
  EXPECT_EQ(c.thresholds(0.5f), std::make_pair(1.0f, 0.9f));
  c.negativeThreshold = 0.2f;
  EXPECT_EQ(c.thresholds(0.5f), std::make_pair(0.2f + 0.15f, 0.2f));
}

TEST(VadSegmentationConfig, RefusesValuesOutOfRange) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto make = [](double minSpeech, double minSilence, double maxSpeech, double padding, float split,
                 std::optional<float> negative, float offset, double minAtMax) {
    return VadSegmentationConfig::make(minSpeech, minSilence, maxSpeech, padding, split, negative, offset, minAtMax,
                                       true);
  };
  // Infinity must survive make unchanged, and 1.0 is the inclusive upper end for the negative
  // threshold.
  EXPECT_EQ(make(0.15, 0.75, inf, 0.1, 0.3f, 1.0f, 0.15f, 0.098).maxSpeechDuration, inf);
  // Zero is accepted for everything except the maximum speech duration, which only has to be above
  // 0.
  EXPECT_NO_THROW(make(0, 0, 1e-9, 0, 0, 0.0f, 0, 0));
  struct Bad {
    const char* what;
    std::function<void()> make;
  };
  // Each row alters one argument of an otherwise valid set, so a throw can be traced to that
  // argument. The calls are wrapped in lambdas to delay them until EXPECT_THROW runs them.
  const Bad bad[] = {
      {"max speech 0", [&] { make(0.15, 0.75, 0, 0.1, 0.3f, {}, 0.15f, 0.098); }},
      {"negative threshold 1.5", [&] { make(0.15, 0.75, 14, 0.1, 0.3f, 1.5f, 0.15f, 0.098); }},
      {"negative threshold -0.1", [&] { make(0.15, 0.75, 14, 0.1, 0.3f, -0.1f, 0.15f, 0.098); }},
      {"split 1.1", [&] { make(0.15, 0.75, 14, 0.1, 1.1f, {}, 0.15f, 0.098); }},
      {"min speech -1", [&] { make(-1, 0.75, 14, 0.1, 0.3f, {}, 0.15f, 0.098); }},
      {"min silence NaN", [&] { make(0.15, nan, 14, 0.1, 0.3f, {}, 0.15f, 0.098); }},
      {"padding -0.1", [&] { make(0.15, 0.75, 14, -0.1, 0.3f, {}, 0.15f, 0.098); }},
      {"offset -0.1", [&] { make(0.15, 0.75, 14, 0.1, 0.3f, {}, -0.1f, 0.098); }},
      {"min at max -1", [&] { make(0.15, 0.75, 14, 0.1, 0.3f, {}, 0.15f, -1); }},
      {"max speech NaN", [&] { make(0.15, 0.75, nan, 0.1, 0.3f, {}, 0.15f, 0.098); }},
  };
  for (const auto& b : bad) EXPECT_THROW(b.make(), std::invalid_argument) << b.what;
}

TEST(VadState, InitialIsZeros) {
  const VadState s = VadState::initial();
  // The lengths are literals rather than the VadState constants, so changing a constant fails
  // here.
  EXPECT_EQ(s.hiddenState, std::vector<float>(128, 0.0f));
  EXPECT_EQ(s.cellState, std::vector<float>(128, 0.0f));
  EXPECT_EQ(s.context, std::vector<float>(64, 0.0f));
  const VadStreamState stream = VadStreamState::initial();
  EXPECT_EQ(stream.modelState, s);
  EXPECT_FALSE(stream.triggered);
  EXPECT_FALSE(stream.tempEndSample);
  EXPECT_EQ(stream.processedSamples, 0);
}

TEST(VadSegment, SampleConversions) {
  const VadSegment a{0.5, 1.25};
  EXPECT_EQ(a.startSample(16000), 8000);
  EXPECT_EQ(a.endSample(16000), 20000);
  EXPECT_EQ(a.sampleCount(16000), 12000);
  EXPECT_EQ(a.duration(), 0.75);
  // Less than one sample long, yet it counts as one: 0.96 truncates to 0 and 1.92 to 1. The count
  // is the difference of the truncated indices, not the truncated duration.
  const VadSegment b{0.00006, 0.00012};
  EXPECT_EQ(b.startSample(16000), 0);
  EXPECT_EQ(b.endSample(16000), 1);
  EXPECT_EQ(b.sampleCount(16000), 1);
  // Infinity and NaN fail the finiteness check, whereas 1e300 stays finite after scaling and is
  // refused for exceeding the int64_t range.
  for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), 1e300})
    EXPECT_THROW((VadSegment{bad, 1.0}.startSample(16000)), std::invalid_argument) << bad;
}

TEST(VadStreamEvent, StartAndEndAreExclusive) {
  for (auto kind : {VadStreamEvent::Kind::speechStart, VadStreamEvent::Kind::speechEnd}) {
    const VadStreamEvent e{kind, 0, std::nullopt};
    // With two boolean results, inequality means exactly one of them is true.
    EXPECT_NE(e.isStart(), e.isEnd());
  }
}

TEST(VadError, Descriptions) {
  EXPECT_STREQ(VadError::modelProcessingFailed("x").what(), "Model processing failed: x");
  // message() returns the caller's text without the prefix that what() adds.
  EXPECT_EQ(VadError::modelProcessingFailed("x").message(), "x");
  EXPECT_STREQ(VadError::notInitialized().what(), "VAD system not initialized");
  EXPECT_STREQ(VadError::modelLoadingFailed().what(), "Failed to load VAD model");
}

}  // namespace
}  // namespace voxlet
