// The segmentation and streaming decisions on probabilities given directly,
// one per 4096-sample window, with the detector's default threshold 0.85
// (silence threshold 0.7).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "voxlet/vad/vad_segmentation.h"

namespace voxlet {
namespace {

using Ranges = std::vector<VadSampleRange>;

// Applies the edit to a default configuration, so that a test names only the settings it changes.
VadSegmentationConfig with(std::function<void(VadSegmentationConfig&)> edit) {
  VadSegmentationConfig c;
  edit(c);
  return c;
}

TEST(VadSampleLimits, FromTheDefaults) {
  const auto l = VadSampleLimits::of(VadSegmentationConfig{});
  EXPECT_EQ(l.minSpeech, 2400);
  EXPECT_EQ(l.minSilence, 12000);
  EXPECT_EQ(l.padding, 1600);
  EXPECT_EQ(l.minCandidateSilence, 1568);
  // 14 s of samples, less one window and the padding of 1600 on both sides.
  EXPECT_EQ(l.maxSpeech, 224000 - 4096 - 3200);
  EXPECT_EQ(VadSampleLimits::of(with([](auto& c) { c.maxSpeechDuration = 1.0; })).maxSpeech, 8704);
  // 1600 - 4096 - 3200 is negative and is raised to 0. That is still a limit, unlike the empty
  // value for an infinite duration below.
  EXPECT_EQ(VadSampleLimits::of(with([](auto& c) { c.maxSpeechDuration = 0.1; })).maxSpeech, 0);
  EXPECT_FALSE(VadSampleLimits::of(with([](auto& c) {
                 c.maxSpeechDuration = std::numeric_limits<double>::infinity();
               })).maxSpeech);
  // Durations far past any recording saturate instead of wrapping.
  EXPECT_GT(VadSampleLimits::of(with([](auto& c) { c.minSilenceDuration = 1e300; })).minSilence, 0);
}

struct Case {
  const char* name;
  std::vector<float> probabilities;
  int64_t totalSamples;
  VadSegmentationConfig config;
  Ranges expected;
};

TEST(VadSegmentation, RangesFromProbabilities) {
  const VadSegmentationConfig d;
  const auto noMinSilence = with([](auto& c) { c.minSilenceDuration = 0; });
  // A padding of 3200 on each side needs 6400 samples, more than the 4096 of a one-window gap, so
  // the two ranges meet halfway.
  const auto widePadding = with([](auto& c) {
    c.minSilenceDuration = 0;
    c.speechPadding = 0.2;
  });
  // The limit becomes 8704 samples, so speech from 0 passes it at the fourth window, which starts
  // at 12288.
  const auto maxOneSecond = with([](auto& c) { c.maxSpeechDuration = 1.0; });
  // With the flag off, the latest silence is the fallback instead of the longest. Its case holds a
  // single silence, so the expected ranges are the same under either setting.
  const auto recentCandidate = with([](auto& c) {
    c.maxSpeechDuration = 1.0;
    c.useMaxPossibleSilenceAtMaxSpeech = false;
  });
  const auto unlimited = with([](auto& c) { c.maxSpeechDuration = std::numeric_limits<double>::infinity(); });
  const Case cases[] = {
      {"speech ends after the minimum silence, end padded", {0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, 28672, d,
       {{0, 9792}}},
      {"speech to the end, padding capped", {0.1f, 0.9f, 0.9f}, 12288, d, {{2496, 12288}}},
      {"too short at the end", {0.1f, 0.1f, 0.9f}, 10000, d, {}},
      {"long enough at the end", {0.1f, 0.1f, 0.9f}, 12288, d, {{6592, 12288}}},
      {"one window of speech", {0.9f}, 4096, d, {{0, 4096}}},
      {"one window, too short", {0.9f}, 2000, d, {}},
      {"short silence keeps speech", {0.9f, 0.1f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f}, 32768, d, {{0, 17984}}},
      {"between thresholds neither ends nor extends", {0.9f, 0.8f, 0.8f, 0.8f, 0.8f}, 20480, d, {{0, 20480}}},
      {"no minimum silence", {0.9f, 0.1f, 0.9f, 0.9f}, 16384, noMinSilence, {{0, 5696}, {6592, 16384}}},
      {"padding meets in the gap", {0.9f, 0.1f, 0.9f, 0.9f}, 16384, widePadding, {{0, 6144}, {6144, 16384}}},
      {"split at a qualifying silence", {0.9f, 0.2f, 0.9f, 0.9f}, 16384, maxOneSecond, {{0, 5696}, {6592, 16384}}},
      {"split at the longest silence", {0.9f, 0.5f, 0.9f, 0.9f}, 16384, maxOneSecond, {{0, 5696}, {6592, 16384}}},
      {"split at the most recent silence", {0.9f, 0.5f, 0.9f, 0.9f}, 16384, recentCandidate,
       {{0, 5696}, {6592, 16384}}},
      // The window that passes the maximum closes the speech and is not speech
      // itself; the next one starts anew.
      {"no candidate: cut at the maximum", {0.9f, 0.9f, 0.9f, 0.9f, 0.9f}, 20480, maxOneSecond,
       {{0, 13888}, {14784, 20480}}},
      {"unlimited speech is never cut", {0.9f, 0.9f, 0.9f, 0.9f, 0.9f}, 20480, unlimited, {{0, 20480}}},
      {"speech threshold counts as speech", {0.85f}, 4096, d, {{0, 4096}}},
      {"silence threshold is not silence",
       {0.9f, 0.85f - 0.15f, 0.85f - 0.15f, 0.85f - 0.15f, 0.85f - 0.15f}, 20480, d, {{0, 20480}}},
      {"nothing", {}, 4096, d, {}},
      {"no audio", {0.9f}, 0, d, {}},
  };
  // Each case is an expectation of its own, so one failure does not hide the cases after it; the
  // name tells which one failed.
  for (const auto& c : cases)
    EXPECT_EQ(speechSampleRanges(c.probabilities, c.totalSamples, c.config, 0.85f), c.expected) << c.name;
}

TEST(VadSegmentation, SegmentsInSeconds) {
  const std::vector<float> p{0.1f, 0.9f, 0.9f};
  const auto segments = speechSegments(p, 12288, VadSegmentationConfig{}, 0.85f);
  ASSERT_EQ(segments.size(), 1u);
  // Speech starts at sample 4096, and 1600 of padding brings that to 2496, or 0.156 s. The end is
  // the end of the audio, 12288 samples, or 0.768 s.
  EXPECT_DOUBLE_EQ(segments[0].startTime, 0.156);
  EXPECT_DOUBLE_EQ(segments[0].endTime, 0.768);
}

TEST(VadSegmentation, NegativeThresholdSetsBothThresholds) {
  // Speech at 0.45 + 0.15 = 0.6, silence below 0.45.
  const auto c = with([](auto& c) { c.negativeThreshold = 0.45f; });
  // 0.6 just reaches the speech threshold, and 0.5 is not below 0.45, so no silence begins and the
  // speech lasts to the end.
  EXPECT_EQ(speechSampleRanges(std::vector<float>{0.6f, 0.5f, 0.5f, 0.5f}, 16384, c, 0.85f), (Ranges{{0, 16384}}));
  // 0.59 falls short of 0.6, so speech starts only with the second window: 4096 - 1600 = 2496.
  EXPECT_EQ(speechSampleRanges(std::vector<float>{0.59f, 0.9f}, 8192, c, 0.85f), (Ranges{{2496, 8192}}));
}

// Streaming, window by window with the default configuration.
struct Stream {
  explicit Stream(VadSegmentationConfig c = {}, bool seconds = true, int resolution = 3)
      : config(c), seconds(seconds), resolution(resolution) {}
  std::optional<VadStreamEvent> feed(float p, int64_t length = 4096) {
    // advanceStream leaves this count alone, so it is moved on here, and before the call, because
    // the position passed is the end of the window being scored.
    state.processedSamples += length;
    return advanceStream(state, p, state.processedSamples, length, config, 0.85f, seconds, resolution);
  }
  VadSegmentationConfig config;
  bool seconds;
  int resolution;
  VadStreamState state;
};

TEST(VadStreamingStep, StartAndEndPositions) {
  Stream first;
  auto e = first.feed(0.9f);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->isStart());
  // The padding would put the start at -1600, so it is held at 0.
  EXPECT_EQ(e->sampleIndex, 0);
  EXPECT_EQ(e->time, 0.0);

  Stream second;
  EXPECT_FALSE(second.feed(0.1f));
  e = second.feed(0.9f);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->sampleIndex, 2496);
  EXPECT_EQ(e->time, 0.156);
  EXPECT_EQ(roundedSeconds(2496, 2), 0.16);
  EXPECT_EQ(roundedSeconds(2496, 1), 0.2);
  EXPECT_EQ(roundedSeconds(4000, 1), 0.3);  // 0.25: halves away from zero

  Stream s;
  s.feed(0.9f);
  EXPECT_FALSE(s.feed(0.9f));
  EXPECT_FALSE(s.feed(0.1f));
  // The third window is the first silent one, and its end is what the state keeps: 3 × 4096.
  EXPECT_EQ(s.state.tempEndSample, 12288);
  EXPECT_FALSE(s.feed(0.1f));
  EXPECT_FALSE(s.feed(0.1f));
  // The fourth silent window ends at 24576, which is 12288 samples after the stored position and
  // the first to reach the minimum of 12000.
  e = s.feed(0.1f);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->isEnd());
  // Back from the end of the first silent window to its start at 8192, then the padding: 9792, or
  // 0.612 s.
  EXPECT_EQ(e->sampleIndex, 12288 + 1600 - 4096);
  EXPECT_EQ(e->time, 0.612);
  // Both fields are back at rest, so a later speech window reports a new start.
  EXPECT_FALSE(s.state.triggered);
  EXPECT_FALSE(s.state.tempEndSample);
}

TEST(VadStreamingStep, WhatKeepsAndClearsAPendingSilence) {
  // 0.8 in place of the fifth chunk: the silence keeps counting.
  Stream between;
  EXPECT_TRUE(between.feed(0.9f));
  for (float p : {0.9f, 0.1f, 0.1f, 0.8f}) EXPECT_FALSE(between.feed(p));
  // The silence stored at 12288 survived the 0.8, so this window, ending at 24576, completes it
  // although only three of the four since then were below the threshold.
  EXPECT_TRUE(between.feed(0.1f));
  // 0.9 there clears it: three more silent chunks after the next silent one.
  Stream cleared;
  EXPECT_TRUE(cleared.feed(0.9f));
  for (float p : {0.9f, 0.1f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f}) EXPECT_FALSE(cleared.feed(p));
  auto e = cleared.feed(0.1f);
  ASSERT_TRUE(e);
  // Counted from the sixth window, the first silent one after the 0.9, and not from the third,
  // where the cleared silence began.
  EXPECT_EQ(e->sampleIndex, 6 * 4096 + 1600 - 4096);

  // With no minimum, the 0 samples counted at the first silent window are already enough, so
  // speech ends in that same step.
  Stream immediate(with([](auto& c) { c.minSilenceDuration = 0; }));
  immediate.feed(0.9f);
  e = immediate.feed(0.1f);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->sampleIndex, 4096 + 1600);

  Stream noSeconds({}, false);
  e = noSeconds.feed(0.9f);
  ASSERT_TRUE(e);
  // The event still carries its sample index; only the time in seconds is left empty.
  EXPECT_FALSE(e->time);
}

}  // namespace
}  // namespace voxlet
