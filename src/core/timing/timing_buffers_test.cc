#include "src/core/timing/timing_buffers.h"

#include <gtest/gtest.h>

namespace corvel::core {
namespace {

TEST(ClockCounter, CountsUnlessPausedOrRateless) {
  ClockCounter c;
  c.add(4096, 48000);
  EXPECT_DOUBLE_EQ(c.seconds(), 4096.0 / 48000);
  c.add(4096, 0);
  c.pause();
  EXPECT_TRUE(c.isPaused());
  c.add(4096, 48000);
  EXPECT_DOUBLE_EQ(c.seconds(), 4096.0 / 48000);
  c.resume();
  c.add(48000, 48000);
  EXPECT_DOUBLE_EQ(c.seconds(), 1 + 4096.0 / 48000);
}

TEST(DelayLine, KeepsWhatTheWindowNeeds) {
  DelayLine<int> d(2);
  for (int t = 0; t <= 3; ++t) d.append(t * 10, t);
  EXPECT_EQ(d.size(), 3u);  // 1, 2, 3
  EXPECT_EQ(d.value(3, 1.5), 10);
  EXPECT_EQ(d.value(3, 5), 10);  // beyond keep: the oldest
  EXPECT_EQ(d.value(3, 0), 30);
  EXPECT_EQ(d.value(1.5, 1), std::nullopt);
  EXPECT_EQ(d.value(3, 2 - 0.5e-9), 10);  // stamped a hair after now - delay still counts
  d.append(99, 2.5);  // the clock went back
  EXPECT_EQ(d.size(), 1u);
  EXPECT_EQ(d.value(2.5, 0), 99);
  d.removeAll();
  EXPECT_EQ(d.value(10, 0), std::nullopt);
}

TEST(FrameRing, CapacitySpanAndGaps) {
  FrameRing<int> small(3, 10);
  for (int i = 0; i < 6; ++i) small.append(i, i * 0.04);
  EXPECT_EQ(small.size(), 3u);
  EXPECT_EQ(small.newest(0), 5);
  EXPECT_EQ(small.newest(99), 3);  // the oldest held

  FrameRing<int> spanZero(150, 0);
  for (int i = 0; i < 6; ++i) spanZero.append(i, i * 0.04);
  EXPECT_EQ(spanZero.size(), 1u);

  FrameRing<int> r(150, 1.0);
  r.append(0, 0);
  r.append(1, 0.1);
  r.append(2, 0.5);  // 0.4 s gap: a new run
  EXPECT_EQ(r.size(), 1u);
  for (int i = 1; i <= 50; ++i) r.append(2 + i, 0.5 + i * 0.04);
  EXPECT_EQ(r.newest(0), 52);
  EXPECT_EQ(r.newest(0.08), 50);
  EXPECT_EQ(r.newest(0.079), 50);
  EXPECT_EQ(r.newest(0.0799999), 50);
  EXPECT_EQ(r.newest(0.081), 49);
  // Span 1 s: the newest frame at or before 1 s back stays, older ones go.
  EXPECT_EQ(r.size(), 26u);
  r.append(99, 0.1);  // back in time
  EXPECT_EQ(r.size(), 1u);
  FrameRing<int> empty(3, 1);
  EXPECT_EQ(empty.newest(0), std::nullopt);
}

TEST(HeadphoneTiming, PlaysLaterOnlyWhenThereIsTime) {
  EXPECT_DOUBLE_EQ(*HeadphoneTiming::playHost(10, 0.2, 0.05, 10.01), 10.15);
  EXPECT_FALSE(HeadphoneTiming::playHost(10, 0.2, 0.05, 10.2));
  EXPECT_FALSE(HeadphoneTiming::playHost(10, 0, 0.05, 9));
}

}  // namespace
}  // namespace corvel::core
