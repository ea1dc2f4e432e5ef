/*
 * Checks the rate rules and the pacing records of both ends with times passed in by hand, so
 * nothing sleeps. The steps inside a pacing test share one object and depend on their order, since
 * a call can leave state that the next one reads. Many times fall just before or exactly on a
 * limit, which fixes whether the limit itself counts.
 */
#include "src/core/link/playback_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/core/link/past_stream_pacing.h"
#include "src/core/link/viewer_play_pacing.h"
#include "src/core/testing/ids.h"

namespace corvel::core {
namespace playback_rules_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using corvel::core::testing::idOf;

TEST(PlaybackRulesTest, NearestRateTiesGoToTheLowerRate) {
  // 1.25 and 1.75 lie exactly halfway and are exact in binary, so they test the tie; 1.26 is just
  // past it. Values outside 1.0 to 2.0, infinities included, go to the nearer end.
  const struct {
    double in, out;
  } cases[] = {{1.0, 1.0}, {1.25, 1.0}, {1.26, 1.5}, {1.3, 1.5}, {1.75, 1.5}, {1.8, 2.0}, {9, 2.0},
               {0.1, 1.0}, {-3, 1.0},   {kNaN, 1.0}, {kInf, 2.0}, {-kInf, 1.0}};
  for (const auto& c : cases) EXPECT_EQ(PlaybackRules::rate(c.in), c.out) << c.in;
}

TEST(PlaybackRulesTest, RateLabels) {
  EXPECT_EQ(PlaybackRules::rateLabel(1.25), "1\u00D7");
  EXPECT_EQ(PlaybackRules::rateLabel(1.75), "1.5\u00D7");
  EXPECT_EQ(PlaybackRules::rateLabel(1.8), "2\u00D7");
  EXPECT_EQ(PlaybackRules::rateLabel(kNaN), "1\u00D7");
}

TEST(PlaybackSlotsTest, CapDependsOnRecordingAndShrinkDropsTheNewest) {
  PlaybackSlots slots;
  for (std::uint8_t i = 1; i <= 4; ++i) EXPECT_TRUE(slots.take(idOf(i), false));
  EXPECT_FALSE(slots.take(idOf(5), false));
  EXPECT_TRUE(slots.take(idOf(2), true));  // a holder keeps its slot whatever the cap
  EXPECT_EQ(slots.shrink(false), std::vector<base::Uuid>{});
  EXPECT_EQ(slots.shrink(true), (std::vector<base::Uuid>{idOf(3), idOf(4)}));
  EXPECT_EQ(slots.holders(), (std::vector<base::Uuid>{idOf(1), idOf(2)}));
  EXPECT_FALSE(slots.take(idOf(5), true));
  slots.release(idOf(1));
  EXPECT_TRUE(slots.take(idOf(5), true));
  EXPECT_EQ(slots.holders(), (std::vector<base::Uuid>{idOf(2), idOf(5)}));
}

TEST(SeekGateTest, OneControlPerIntervalAndAHeldSeekSurvives) {
  SeekGate gate(0.5);
  const PlayControl play{1, std::nullopt, true, 1.0};
  EXPECT_EQ(gate.offer(play, 0.0), play);
  EXPECT_EQ(gate.due(), std::nullopt);
  // Held until 0.5. The pause that comes at 0.2 has no position, so it replaces this control but
  // takes over its 30.0, and the release gives id 3 with that seek.
  EXPECT_EQ(gate.offer(PlayControl{2, 30.0, true, 1.0}, 0.1), std::nullopt);
  EXPECT_EQ(gate.offer(PlayControl{3, std::nullopt, false, 1.0}, 0.2), std::nullopt);
  EXPECT_EQ(gate.due(), 0.5);
  EXPECT_EQ(gate.release(0.4), std::nullopt);
  EXPECT_EQ(gate.release(0.5), (PlayControl{3, 30.0, false, 1.0}));
  EXPECT_EQ(gate.release(0.9), std::nullopt);
  EXPECT_EQ(gate.due(), std::nullopt);
  // The release counts as the applied control of its interval.
  EXPECT_EQ(gate.offer(play, 0.9), std::nullopt);
  EXPECT_EQ(gate.release(1.0), play);
}

TEST(RateBudgetTest, BucketStartsFullAndRefillsToItsCapacity) {
  RateBudget budget(40);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(budget.take(10.0)) << i;
  EXPECT_FALSE(budget.take(10.0));
  EXPECT_DOUBLE_EQ(budget.nextAt(10.0), 10.0 + 1.0 / 40);
  int allowed = 0;
  while (budget.take(12.0)) ++allowed;
  // Two seconds would earn 80 tokens, but the bucket holds 40.
  EXPECT_EQ(allowed, 40);
  // A time before the last take refills nothing and does not move it back.
  EXPECT_FALSE(budget.take(5.0));
  EXPECT_EQ(budget.nextAt(12.0), 12.0 + 1.0 / 40);
}

TEST(RateBudgetTest, ZeroPerSecondBehavesAsOne) {
  RateBudget budget(0);
  EXPECT_TRUE(budget.take(0));
  // A refused take keeps its partial refill: half a token at 0.5 and another half by 1.0 make the
  // one that is allowed.
  EXPECT_FALSE(budget.take(0.5));
  EXPECT_TRUE(budget.take(1.0));
}

TEST(PlayClockTest, RunsToTheEndAndPausesThereOnce) {
  PlayClock clock(100);
  clock.apply(PlayControl{1, 95.0, true, 2.0}, 0);
  EXPECT_EQ(clock.position(1), 97);
  EXPECT_EQ(clock.position(3), 100);
  EXPECT_TRUE(clock.endIfDone(3));
  EXPECT_FALSE(clock.playing);
  EXPECT_EQ(clock.position(50), 100);
  EXPECT_FALSE(clock.endIfDone(4));
}

TEST(PlayClockTest, ControlsClampAndNonFinitePositionsAreIgnored) {
  EXPECT_EQ(PlayClock(kNaN).duration, 0);
  EXPECT_EQ(PlayClock(-1).duration, 0);
  PlayClock clock(60);
  // 90 is cut to the duration of 60, and 1.3 is closer to 1.5 than to 1.0.
  clock.apply(PlayControl{1, 90.0, false, 1.3}, 0);
  EXPECT_EQ(clock.base, 60);
  EXPECT_EQ(clock.rate, 1.5);
  clock.apply(PlayControl{2, -5.0, true, kNaN}, 1);
  EXPECT_EQ(clock.base, 0);
  EXPECT_EQ(clock.rate, 1.0);
  const PlayClock before = clock;
  clock.apply(PlayControl{3, kNaN, false, 2.0}, 2);
  clock.apply(PlayControl{4, kInf, false, 2.0}, 2);
  EXPECT_EQ(clock, before);
  // No position: continue from where playback is now.
  clock.apply(PlayControl{5, std::nullopt, false, 1.0}, 11);
  // Playing from 0 since time 1 at rate 1.0, the clock stands at 10 when the pause comes at 11.
  EXPECT_EQ(clock.base, 10);
}

TEST(PlaybackPressureTest, DroppingReducesThenHoldsAndQuietRestores) {
  PlaybackPressure p;
  EXPECT_EQ(p.check(0, 0.5), PicturePace::full);
  EXPECT_EQ(p.check(2, 1), PicturePace::reduced);
  EXPECT_EQ(p.check(1, 3), PicturePace::reduced);
  EXPECT_EQ(p.check(1, 5), PicturePace::held);
  // The last skip was at 5: 9.9 quiet seconds change nothing and 10 restore one level. The next
  // level then needs another 10, counted from 15.
  EXPECT_EQ(p.check(0, 14.9), PicturePace::held);
  EXPECT_EQ(p.check(0, 15), PicturePace::reduced);
  EXPECT_EQ(p.check(0, 24), PicturePace::reduced);
  EXPECT_EQ(p.check(0, 25), PicturePace::full);
}

TEST(PlaybackPressureTest, SkipsOutsideTheSixSecondSpanDoNotHold) {
  PlaybackPressure p;
  p.check(1, 1);
  p.check(1, 3);
  EXPECT_EQ(p.check(1, 7), PicturePace::reduced);  // nothing in (3, 5]
  EXPECT_EQ(p.check(1, 8), PicturePace::reduced);  // nothing in (4, 6]
  EXPECT_EQ(p.check(1, 9), PicturePace::reduced);  // the skips at 1 and 3 have left the span
  EXPECT_EQ(p.check(1, 11), PicturePace::held);    // (9, 11], (7, 9] and (5, 7] each hold one
  EXPECT_EQ(p.check(5, 12), PicturePace::held);    // never lowered by more dropping
}

TEST(PlayRequestsTest, SpacingHoldsTheLatestAndKeepsAHeldSeek) {
  PlayRequests r(0.25);
  EXPECT_EQ(r.want(10.0, true, 1.0, 0), (PlayControl{1, 10.0, true, 1.0}));
  EXPECT_EQ(r.want(20.0, true, 1.0, 0.1), std::nullopt);
  // The pause and its rate of 2.0 win, but the held seek to 20.0 stays. The two held requests use
  // up one number between them, so the flush gives id 2.
  EXPECT_EQ(r.want(std::nullopt, false, 2.0, 0.2), std::nullopt);
  EXPECT_EQ(r.due(), 0.25);
  EXPECT_EQ(r.flush(0.24), std::nullopt);
  EXPECT_EQ(r.flush(0.25), (PlayControl{2, 20.0, false, 2.0}));
  EXPECT_EQ(r.due(), std::nullopt);
  EXPECT_EQ(r.want(std::nullopt, true, 1.0, 0.5), (PlayControl{3, std::nullopt, true, 1.0}));
}

TEST(PlayRequestsTest, StatesAnsweringOlderControlsAreRefused) {
  PlayRequests r(0.25);
  PlayState s;
  s.id = 0;
  EXPECT_TRUE(r.accepts(s));
  // The requests are one second apart, more than the 0.25 spacing, so each goes at once and the
  // ids run from 1 to 7.
  for (int i = 0; i < 7; ++i) r.want(std::nullopt, true, 1.0, i);
  EXPECT_EQ(r.lastSent(), 7);
  s.id = 0;
  EXPECT_FALSE(r.accepts(s));
  s.id = 6;
  EXPECT_FALSE(r.accepts(s));
  s.id = 7;
  EXPECT_TRUE(r.accepts(s));
  r.reset();
  s.id = 0;
  // A reset lets id 0 through again, while an old id such as 6 stays refused. Sending control 8
  // then shuts out id 0 once more.
  EXPECT_TRUE(r.accepts(s));
  s.id = 6;
  EXPECT_FALSE(r.accepts(s));
  // After a reset the next control goes at once and ids keep rising.
  EXPECT_EQ(r.want(1.0, false, 1.0, 7.01), (PlayControl{8, 1.0, false, 1.0}));
  s.id = 0;
  EXPECT_FALSE(r.accepts(s));
}

TEST(PastPlayheadTest, FollowsStatesAndAsks) {
  PastPlayhead h;
  // The id needs more than 32 bits, so a cut to 32 would show in the last check.
  PlayState s{"f", 0x1'0000'0005, 40, true, 2.0, 60, false, PicturePace::full};
  h.received(s, 100);
  EXPECT_EQ(h.position(103), 46);
  EXPECT_EQ(h.position(200), 60);
  s.ended = true;
  h.received(s, 100);
  EXPECT_FALSE(h.playing);

  h.asked(90.0, true, 1.25, 10);
  EXPECT_EQ(h.anchor, 60);
  EXPECT_EQ(h.rate, 1.0);
  const PastPlayhead before = h;
  h.asked(kNaN, false, 1.0, 11);
  EXPECT_EQ(h, before);
  h.asked(-4.0, true, 1.0, 12);
  EXPECT_EQ(h.anchor, 0);
  h.asked(std::nullopt, false, 1.0, 14);
  // No position is given, so the anchor moves to where playback stands: 0 at time 12, 2 at time
  // 14.
  EXPECT_EQ(h.anchor, 2);
  EXPECT_EQ(h.stateID, 0x1'0000'0005);
}

TEST(PastPlayheadTest, StaleSoundIsJudgedOnlyWithinItsGeneration) {
  PastPlayhead h;
  EXPECT_FALSE(h.isStale(5, 0, 100));
  // Generation 5 equals the low 32 bits of this state's id, which is how a frame's 4-byte field
  // can match it. The playhead is at 10.1 at time 0.1.
  h.received(PlayState{"f", 0x1'0000'0005, 10, true, 1.0, 0, false, PicturePace::full}, 0);
  EXPECT_FALSE(h.isStale(5, 9.4, 0.1));   // 0.7 behind
  EXPECT_TRUE(h.isStale(5, 9.3, 0.1));    // more than 0.7 behind
  EXPECT_FALSE(h.isStale(6, -1e9, 0.1));  // another generation, however old
  h.asked(std::nullopt, true, 2.0, 0);
  // Rate 2.0 puts the playhead at 10.2 and doubles the margin to 1.4, so 8.9 passes and 8.7, at
  // 1.5 behind, doesn't.
  EXPECT_FALSE(h.isStale(5, 8.9, 0.1));   // 1.3 behind at rate 2 is within 0.7 s of playback
  EXPECT_TRUE(h.isStale(5, 8.7, 0.1));
}

TEST(SoundBacklogTest, AdmitsOneBufferPastTheLimit) {
  SoundBacklog b(0.5);
  EXPECT_EQ(b.maxAhead, 1.5);
  EXPECT_TRUE(b.admit(0.25));
  EXPECT_FALSE(b.canStart());
  EXPECT_TRUE(b.admit(1.25));
  EXPECT_TRUE(b.canStart());
  EXPECT_EQ(b.queued, 1.5);
  // The backlog is at the limit of 1.5 but not over it, so one more goes in; at 1.6 the next is
  // refused. Playing 0.2 brings it to 1.4 and opens it again.
  EXPECT_TRUE(b.admit(0.1));
  EXPECT_FALSE(b.admit(0.1));
  b.played(0.2);
  EXPECT_TRUE(b.admit(0.1));
  b.played(10);
  EXPECT_EQ(b.queued, 0);
  b.admit(1);
  b.reset();
  EXPECT_EQ(b.queued, 0);
}

}  // namespace playback_rules_test
}  // namespace corvel::core
