/*
 * Feeds hand-made level blocks to the detector and checks the span each returns and the strip it
 * settles on. Calls within a test build on the state left by earlier ones, so their order and
 * times matter.
 */
#include "src/core/timing/mic_activity_detector.h"

#include <gtest/gtest.h>

namespace corvel::core {
namespace {

using Levels = std::vector<std::optional<float>>;
using Span = MicActivityDetector::Span;

// With these values and blocks of 0.1 s, a challenger needs three dominating blocks in a row,
// since two cover only 0.2 s of the 0.25 s hold.
MicActivityDetector routerDetector() { return MicActivityDetector(0.01f, 2.0f, 0.25); }

TEST(MicActivityDetector, SilenceBeforeAndAfterTheFirstSpeaker) {
  auto d = routerDetector();
  EXPECT_FALSE(d.feed(Levels{}, 0, 0.1));
  EXPECT_FALSE(d.feed(Levels{std::nullopt, std::nullopt}, 0.1, 0.1));
  EXPECT_FALSE(d.feed(Levels{0.005f, 0.009f}, 0.2, 0.1));
  EXPECT_EQ(d.feed(Levels{0.01f, 0.009f}, 0.3, 0.1), (Span{0, 0.3, 0.4}));  // exactly at threshold
  EXPECT_EQ(d.current(), 0);
  // Once a strip has been chosen, an empty or quiet block still yields a span for it.
  EXPECT_EQ(d.feed(Levels{}, 0.4, 0.1), (Span{0, 0.4, 0.5}));
  EXPECT_EQ(d.feed(Levels{0.001f, 0.002f}, 0.5, 0.1), (Span{0, 0.5, 0.6}));
}

TEST(MicActivityDetector, EqualLoudestGoesToTheLowerIndex) {
  auto d = routerDetector();
  EXPECT_EQ(d.feed(Levels{std::nullopt, 0.2f, 0.2f}, 0, 0.1), (Span{1, 0, 0.1}));
}

TEST(MicActivityDetector, SwitchAfterHoldWithSpanFromTheFirstDominatingBlock) {
  auto d = routerDetector();
  // About 85.3 ms, so two blocks last 0.171 s and fall short of the hold, while three last 0.256 s
  // and pass it.
  const double dur = 4096.0 / 48000;
  d.feed(Levels{0.1f, 0.0f}, 0, dur);
  const double t = dur;
  EXPECT_EQ(d.feed(Levels{0.1f, 0.2f}, t, dur), (Span{0, t, t + dur}));  // exactly 2x dominates
  EXPECT_EQ(d.feed(Levels{0.1f, 0.3f}, t + dur, dur), (Span{0, t + dur, t + 2 * dur}));
  EXPECT_EQ(d.feed(Levels{0.1f, 0.3f}, t + 2 * dur, dur), (Span{1, t, t + 3 * dur}));
  EXPECT_EQ(d.current(), 1);
}

TEST(MicActivityDetector, ChallengerIsClearedOrReplaced) {
  auto d = routerDetector();
  d.feed(Levels{0.1f, 0.0f, 0.0f}, 0, 0.1);
  d.feed(Levels{0.1f, 0.3f, 0.0f}, 0.1, 0.1);   // strip 1 challenges
  d.feed(Levels{0.1f, 0.15f, 0.0f}, 0.2, 0.1);  // not dominating: cleared
  d.feed(Levels{0.1f, 0.3f, 0.0f}, 0.3, 0.1);   // challenges again from 0.3
  // The challenge counts from 0.3 and has lasted 0.2 s. Counted from 0.1, strip 1 would already
  // have won on the block before.
  EXPECT_EQ(d.feed(Levels{0.1f, 0.3f, 0.0f}, 0.4, 0.1), (Span{0, 0.4, 0.5}));
  d.feed(Levels{0.1f, 0.0f, 0.5f}, 0.5, 0.1);   // strip 2 replaces the challenger
  d.feed(Levels{0.1f, 0.0f, 0.5f}, 0.6, 0.1);
  // The end is compared exactly, and 0.7 + 0.1 in doubles is not the literal 0.8.
  EXPECT_EQ(d.feed(Levels{0.1f, 0.0f, 0.5f}, 0.7, 0.1), (Span{2, 0.5, 0.7 + 0.1}));
}

TEST(MicActivityDetector, AMutedCurrentStripCountsAsZero) {
  MicActivityDetector d(0.01f, 2.0f, 0.0);
  d.feed(Levels{0.5f, 0.0f}, 0, 0.1);
  // Strip 0 muted (absent); strip 1 just at threshold beats it at once.
  EXPECT_EQ(d.feed(Levels{std::nullopt, 0.01f}, 0.1, 0.1), (Span{1, 0.1, 0.2}));
  // A current index outside a shorter list counts as zero too.
  EXPECT_EQ(d.feed(Levels{0.02f}, 0.2, 0.1), (Span{0, 0.2, 0.2 + 0.1}));
}

}  // namespace
}  // namespace corvel::core
