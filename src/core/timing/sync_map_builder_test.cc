/*
 * Checks the conversions between session, host, video and timecode time with hand-computed cases.
 * The builder tests call note and pause in capture order, because each result depends on the
 * anchors and force flag left by the calls before; the others build a value and query it directly.
 */
#include "src/core/timing/sync_map_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/core/timing/playback_sync.h"
#include "src/core/timing/timecode_clock.h"
#include "src/core/timing/video_sync.h"

namespace corvel::core {
namespace {

// Sets the anchors directly, bypassing the checks in add, so lookups are tested on exactly these
// values.
SyncMap mapOf(std::initializer_list<SyncMap::Anchor> anchors) { return SyncMap{anchors}; }

TEST(SyncMap, HostTimeLookups) {
  EXPECT_FALSE(SyncMap{}.hostTime(1));
  const auto one = mapOf({{100, 5000}});
  EXPECT_DOUBLE_EQ(*one.hostTime(90), 4990);
  EXPECT_DOUBLE_EQ(*one.hostTime(110), 5010);
  const auto two = mapOf({{0, 1000}, {10, 1010.5}});
  // The segment gains 10.5 s of host time over 10 s of session time, so session 5 gives 1000 + 5 *
  // 1.05.
  EXPECT_DOUBLE_EQ(*two.hostTime(5), 1005.25);
  EXPECT_DOUBLE_EQ(*two.hostTime(-2), 998);
  EXPECT_DOUBLE_EQ(*two.hostTime(12), 1012.5);
  EXPECT_TRUE(std::isnan(*two.hostTime(NAN)));
  // Two anchors at one session time stand for a pause. At 10 the later one counts and gives 25,
  // while 9 extends back from the first and gives 19.
  const auto paused = mapOf({{10, 20}, {10, 25}});
  EXPECT_DOUBLE_EQ(*paused.hostTime(10), 25);
  EXPECT_DOUBLE_EQ(*paused.hostTime(11), 26);
  EXPECT_DOUBLE_EQ(*paused.hostTime(9), 19);
  // Many anchors: the segment is found by search.
  SyncMap many;
  for (int i = 0; i <= 1000; ++i) many.add(i * 10.0, 5000 + i * 10.0 + (i % 2) * 0.5);
  // Session 5005 lies halfway between the anchors at 5000 and 5010, whose host times are 10000 and
  // 10010.5, which gives 10005.25.
  EXPECT_DOUBLE_EQ(*many.hostTime(5005), 5000 + 5005 + 0.25);
}

TEST(SyncMap, AddRefusesStepsBackAndNonFiniteValues) {
  SyncMap m;
  m.add(6, 90);
  m.add(5, 100);
  m.add(7, 80);
  // An exact repeat goes back in neither clock, so it is stored a second time.
  m.add(6, 90);
  m.add(NAN, 95);
  m.add(7, std::numeric_limits<double>::infinity());
  EXPECT_EQ(m, mapOf({{6, 90}, {6, 90}}));
}

TEST(SyncMapBuilder, AnchorsFirstBufferEveryIntervalAndAroundPauses) {
  SyncMapBuilder b;
  b.pause();  // nothing to close yet
  EXPECT_TRUE(b.map.anchors.empty());
  EXPECT_TRUE(b.forceNext());
  b.note(0, 1000, 0.085);
  EXPECT_EQ(b.map, mapOf({{0, 1000}}));
  b.note(5, 1005, 0.085);
  // Still 0.01 s short of the interval, so no anchor is added and only the latest end moves.
  b.note(9.99, 1009.99, 0.085);
  EXPECT_EQ(b.map.anchors.size(), 1u);
  EXPECT_EQ(*b.latestEnd(), (SyncMap::Anchor{9.99 + 0.085, 1009.99 + 0.085}));
  b.note(10, 1010, 0.085);
  EXPECT_EQ(b.map.anchors.size(), 2u);
  b.pause();
  EXPECT_EQ(b.map.anchors.back(), (SyncMap::Anchor{10.085, 1010.085}));
  EXPECT_FALSE(b.latestEnd());
  b.note(10.185, 1100, 0.085);  // 0.1 s after the last anchor, but after a pause
  EXPECT_EQ(b.map.anchors.back(), (SyncMap::Anchor{10.185, 1100}));
  // The four are the buffers at 0 and 10, the closing end at 10.085 and the restart at 10.185.
  EXPECT_EQ(b.map.anchors.size(), 4u);
}

TEST(SyncMapBuilder, AnInfiniteHostTimeAddsNothingButClearsTheForce) {
  SyncMapBuilder b;
  b.note(0, std::numeric_limits<double>::infinity(), 0.1);
  EXPECT_TRUE(b.map.anchors.empty());
  EXPECT_FALSE(b.forceNext());
  b.note(0.1, 1000, 0.1);
  EXPECT_EQ(b.map, mapOf({{0.1, 1000}}));  // empty map: any gap is long enough
}

// The map runs at slope 1 from host time 1000, so session 10 is host 1010. The 1002 is what the
// expected video times subtract.
VideoSync withDelays(std::optional<std::map<int, double>> delays, std::optional<double> measured, double trim) {
  VideoSync v(mapOf({{0, 1000}, {100, 1100}}), 1002, measured, trim);
  v.cameraDelays = std::move(delays);
  return v;
}

TEST(VideoSync, DelaysLagsAndExportDelay) {
  const auto v = withDelays(std::map<int, double>{{0, 0.12}, {1, 0.08}}, std::nullopt, 0.01);
  EXPECT_EQ(v.delay(2), 0);
  EXPECT_EQ(v.delay(1), 0.08);
  EXPECT_EQ(v.playerDelay({0, 1}), 0.12);
  EXPECT_EQ(v.playerDelay({}), 0);
  // The expected lag is the player delay minus the camera's own delay, 0.12 - 0.08. It turns
  // negative below, where the slower camera 0 is not in the set.
  EXPECT_DOUBLE_EQ(v.lag(1, {0, 1}), 0.04);
  EXPECT_DOUBLE_EQ(v.lag(0, {1}), -0.04);
  EXPECT_DOUBLE_EQ(v.exportDelay(), 0.11);

  const auto empty = withDelays(std::map<int, double>{}, 0.2, 0.01);
  EXPECT_DOUBLE_EQ(empty.exportDelay(), 0.21);
  EXPECT_EQ(empty.lag(3, {0, 1}), 0);
  EXPECT_EQ(empty.playerDelay({0}), 0.2);
  const auto measured = withDelays(std::map<int, double>{{0, 0.3}}, 0.2, 0);
  EXPECT_EQ(measured.delay(5), 0.2);
  EXPECT_EQ(measured.playerDelay({5}), 0.2);
}

TEST(VideoSync, VideoTimes) {
  const auto v = withDelays(std::map<int, double>{{0, 0.12}, {1, 0.08}}, 0.05, 0.01);
  // The measured delay and the trim are added to host time 1010 before 1002 is taken off, about
  // 8.06 s. With a set of cameras, the player delay 0.12 replaces the measured 0.05.
  EXPECT_DOUBLE_EQ(*v.videoTime(10), ((0.05 + 1010.0) + 0.01) - 1002);
  EXPECT_DOUBLE_EQ(*v.videoTime(10, {0, 1}), ((0.12 + 1010.0) + 0.01) - 1002);
  VideoSync none(SyncMap{}, 0, std::nullopt, 0);
  EXPECT_FALSE(none.videoTime(1));
  EXPECT_FALSE(none.videoTime(1, {0}));
}

TEST(PlaybackSync, Corrections) {
  using PlaybackSync::Correction;
  const double f = 1.0 / 30;
  // The limit itself still counts as a rate change: 1 - 0.25 is 0.75, clamped to 0.8.
  EXPECT_EQ(PlaybackSync::correction(0.25, f, 1), Correction::playAt(0.8f));
  EXPECT_EQ(PlaybackSync::correction(0.2500001, f, 1), Correction::seek());
  EXPECT_EQ(PlaybackSync::correction(NAN, f, 1), Correction::seek());
  // Half a frame is about 0.0167 s here, so this error is small enough to keep the base rate.
  EXPECT_EQ(PlaybackSync::correction(0.016, f, 1), Correction::playAt(1.0f));
  EXPECT_EQ(PlaybackSync::correction(0.1, f, 1), Correction::playAt(0.9f));
  EXPECT_EQ(PlaybackSync::correction(-0.25, f, 1), Correction::playAt(1.2f));
  EXPECT_EQ(PlaybackSync::correction(0.1, f, 2), Correction::playAt(1.8f));
  // A zero, negative or infinite base rate falls back to 1, so the nudge alone remains.
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(PlaybackSync::correction(0.1, f, bad), Correction::playAt(0.9f)) << bad;
  }
  EXPECT_FALSE(Correction::playAt(1.0f) == Correction::seek());
}

TEST(TimecodeClock, TimecodeAtSessionTimeWrapsAfterADay) {
  const TimecodeClock c{86399.5, 25, false};
  // 86399.5 + 1 wraps to 0.5 s, which is 12.5 frames at 25 per second and so lies in frame 12.
  EXPECT_EQ(c.timecode(1), (Timecode{0, 0, 0, 12, false}));
  const TimecodeClock df{3600, 30000.0 / 1001.0, true};
  // One hour holds 107892 whole frames, six blocks of 17982. Adding 6 * 18 skipped labels gives
  // 108000, exactly one hour of labels at 30 per second.
  EXPECT_EQ(df.timecode(0).text(), "01:00:00;00");
}

}  // namespace
}  // namespace corvel::core
