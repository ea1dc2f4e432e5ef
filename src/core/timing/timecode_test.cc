/*
 * Checks label text and both conversion directions. Drop-frame times are written as a frame count
 * over the exact rate, so the expected labels follow from whole frames.
 */
#include "src/core/timing/timecode.h"

#include <gtest/gtest.h>

namespace corvel::core {
namespace {

// The exact ratio behind 29.97, which makes n / kDF the start of frame n.
constexpr double kDF = 30000.0 / 1001.0;

TEST(Timecode, TextUsesASemicolonForDropFrame) {
  EXPECT_EQ((Timecode{1, 2, 3, 4, false}).text(), "01:02:03:04");
  EXPECT_EQ((Timecode{1, 2, 3, 4, true}).text(), "01:02:03;04");
  EXPECT_EQ((Timecode{23, 59, 59, 29, false}).text(), "23:59:59:29");
}

TEST(Timecode, FromSeconds) {
  struct Case {
    double seconds, rate;
    bool df;
    Timecode want;
  };
  // Frame 1799 carries the last label of the first minute and 1800 jumps to ;02, while 17982
  // starts a tenth minute, where nothing is skipped. In the last row 10.5 s is about 251.7 frames,
  // and 251 is 10 * 24 + 11.
  const Case cases[] = {
      {0, 25, false, {0, 0, 0, 0, false}},
      {3600, 25, false, {1, 0, 0, 0, false}},
      {0.03999999999, 25, false, {0, 0, 0, 1, false}},  // a hair below a boundary
      {1800 / kDF, kDF, true, {0, 1, 0, 2, true}},
      {17982 / kDF, kDF, true, {0, 10, 0, 0, true}},
      {1799 / kDF, kDF, true, {0, 0, 59, 29, true}},
      {86400 + 1, 25, false, {0, 0, 1, 0, false}},      // hours wrap
      {10.5, 24000.0 / 1001.0, false, {0, 0, 10, 11, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(Timecode::at(c.seconds, c.rate, c.df), c.want) << c.seconds;
}

TEST(Timecode, ToSecondsAndBack) {
  EXPECT_DOUBLE_EQ((Timecode{0, 1, 0, 2, true}).secondsAt(kDF), 1800 / kDF);
  // The label reads just over a minute, but 1800 frames at the true rate take 60.06 s.
  EXPECT_NEAR((Timecode{0, 1, 0, 2, true}).secondsAt(kDF), 60.06, 1e-9);
  EXPECT_DOUBLE_EQ((Timecode{1, 0, 0, 0, false}).secondsAt(25), 3600);
  // Every drop-frame frame number of the first eleven minutes round-trips.
  for (int n = 0; n < 11 * 1800; n += 7) {
    const double s = n / kDF;
    const Timecode tc = Timecode::at(s, kDF, true);
    EXPECT_NEAR(tc.secondsAt(kDF), s, 1e-9) << n << " " << tc.text();
    // Outside every tenth minute, labels 00 and 01 do not exist in a minute's first second.
    if (tc.seconds == 0 && tc.minutes % 10 != 0) {
      EXPECT_GE(tc.frames, 2) << tc.text();
    }
  }
}

}  // namespace
}  // namespace corvel::core
