/*
 * Checks the spans and ticks of both kinds of axis, including durations that are negative,
 * infinite or not a number.
 */
#include "src/core/export/timeline_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace corvel::core {
namespace {

const std::vector<double> kQuarterHours{0, 900, 1800, 2700, 3600};

// 3700 s grows to 3774 s, still under the minimum of 3780 s, while 4000 s passes it. The ticks
// stay the same five even when the span grows.
TEST(TimelineScale, RecordingSpansAnHourAndAQuarterThenGrowsWithTheHead) {
  const struct {
    double elapsed;
    double span;
  } cases[] = {{0, 3780},
               {3700, 3780},
               {4000, 4080},
               {-50, 3780},
               {std::nan(""), 3780},
               {std::numeric_limits<double>::infinity(), 3780}};
  for (const auto& c : cases) {
    const auto scale = TimelineScale::recording(c.elapsed);
    EXPECT_DOUBLE_EQ(scale.span, c.span) << c.elapsed;
    EXPECT_EQ(scale.ticks, kQuarterHours) << c.elapsed;
  }
}

// 30 s and 3600 s make exactly six intervals, which is still allowed. 50000 s is too long for a
// 7200 s step (6.9 intervals), so the step is 50000 / 6 rounded up to 8334, and a sixth interval
// would end past the duration at 50004.
TEST(TimelineScale, PlaybackPicksARoundStepWithAtMostSixIntervals) {
  const struct {
    double duration;
    double span;
    std::vector<double> ticks;
  } cases[] = {
      {0.5, 1, {0}},
      {-3, 1, {0}},
      {std::nan(""), 1, {0}},
      {30, 30, {0, 5, 10, 15, 20, 25, 30}},
      {31, 31, {0, 10, 20, 30}},
      {3600, 3600, {0, 600, 1200, 1800, 2400, 3000, 3600}},
      {50000, 50000, {0, 8334, 16668, 25002, 33336, 41670}},
  };
  for (const auto& c : cases) {
    const auto scale = TimelineScale::playback(c.duration);
    EXPECT_DOUBLE_EQ(scale.span, c.span) << c.duration;
    EXPECT_EQ(scale.ticks, c.ticks) << c.duration;
  }
}

}  // namespace
}  // namespace corvel::core
