#include "src/platform/audio/host_clock_estimator.h"

#include <gtest/gtest.h>

namespace corvel::platform {
namespace {

TEST(HostClockEstimator, KnowsNothingBeforeTheFirstReport) {
  HostClockEstimator clock(48000);
  EXPECT_FALSE(clock.host(0));
}

TEST(HostClockEstimator, FirstReportAnchorsFramesAtTheStreamRate) {
  HostClockEstimator clock(48000);
  clock.observe(4800, 100.1);
  EXPECT_DOUBLE_EQ(*clock.host(0), 100.0);
  EXPECT_DOUBLE_EQ(*clock.host(48000), 101.0);
}

TEST(HostClockEstimator, NoisyReportsMoveTheClockOnlyALittle) {
  HostClockEstimator clock(48000);
  clock.observe(0, 10.0);
  clock.observe(4096, 10.0 + 4096 / 48000.0 + 0.010);  // 10 ms of scheduling noise
  const double moved = *clock.host(0) - 10.0;
  EXPECT_GT(moved, 0);
  EXPECT_LT(moved, 0.001);
}

TEST(HostClockEstimator, OneReportFarOffIsNoiseButSeveralStartAfresh) {
  // A late report is ignored; a gap of 200 ms that every report shows (an
  // overrun dropped audio) is taken whole.
  HostClockEstimator clock(48000);
  clock.observe(0, 10.0);
  clock.observe(48000, 11.2);
  EXPECT_DOUBLE_EQ(*clock.host(48000), 11.0);
  clock.observe(48000, 11.0);  // back in line: the count starts again
  clock.observe(96000, 12.2);
  clock.observe(144000, 13.2);
  EXPECT_DOUBLE_EQ(*clock.host(0), 10.0);
  clock.observe(192000, 14.2);
  EXPECT_DOUBLE_EQ(*clock.host(192000), 14.2);
}

TEST(HostClockEstimator, IgnoresReportsThatAreNotFinite) {
  HostClockEstimator clock(48000);
  clock.observe(0, std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(clock.host(0));
  HostClockEstimator noRate(0);
  noRate.observe(0, 1.0);
  EXPECT_FALSE(noRate.host(0));
}

}  // namespace
}  // namespace corvel::platform
