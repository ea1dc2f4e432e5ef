/*
 * Checks three steps in measuring how late flashes follow pops: finding onsets in a brightness
 * series, solving one delay from onset and pop times, and choosing among grid cells by that match.
 * The input is synthetic, with frames at i / fps, so the expected onsets are known in advance. The
 * delay and grid tests also pass a frame period of 1.0 / 30, and the delays they expect include
 * half of it.
 */
#include "src/core/timing/flash_detection.h"

#include <gtest/gtest.h>

#include <random>

namespace corvel::core {
namespace {

struct Series {
  std::vector<double> times, luma;
};

// The frame count is truncated, so 30 fps for 2 s gives 60 frames, the last at 59 / 30. Tests
// overwrite the brightness from some index on; index 30 falls at exactly 1.0 s, which lets them
// compare times with plain equality.
Series steady(double fps, double seconds, double level) {
  Series s;
  for (int i = 0; i < static_cast<int>(fps * seconds); ++i) {
    s.times.push_back(i / fps);
    s.luma.push_back(level);
  }
  return s;
}

TEST(FlashFinder, OneStepGivesOneOnsetInBothFinders) {
  auto s = steady(30, 2, 0.1);
  for (std::size_t i = 30; i < s.luma.size(); ++i) s.luma[i] = 0.9;
  EXPECT_EQ(FlashFinder::localFlashes(s.times, s.luma, 0.04), std::vector<double>{1.0});
  EXPECT_EQ(FlashFinder::flashes(s.times, s.luma), std::vector<double>{1.0});
}

// With a step of 0.04, a rise from 0.10 to 0.13 must be ignored and one to 0.15 must count once.
TEST(FlashFinder, RiseThresholds) {
  for (double top : {0.13, 0.15}) {
    auto s = steady(30, 2, 0.10);
    for (std::size_t i = 30; i < s.luma.size(); ++i) s.luma[i] = top;
    EXPECT_EQ(FlashFinder::localFlashes(s.times, s.luma, 0.04).size(), top > 0.14 ? 1u : 0u) << top;
  }
  auto narrow = steady(30, 4, 0.2);
  // Ten frames low and ten high, a swing of 0.07. That is more than the 0.04 given to localFlashes
  // above, yet flashes must report nothing.
  for (std::size_t i = 0; i < narrow.luma.size(); ++i) narrow.luma[i] = (i / 10) % 2 ? 0.27 : 0.2;
  EXPECT_TRUE(FlashFinder::flashes(narrow.times, narrow.luma).empty());
  auto bright = steady(30, 1, 0.9);
  EXPECT_TRUE(FlashFinder::localFlashes(bright.times, bright.luma, 0.04).empty());
  // Two frames are too few for flashes, and three times with only two brightness values must give
  // an empty result as well.
  const std::vector<double> two = {0.0, 0.1}, three = {0.0, 0.1, 0.2}, up = {0.0, 1.0};
  EXPECT_TRUE(FlashFinder::flashes(two, up).empty());
  EXPECT_TRUE(FlashFinder::flashes(three, up).empty());
}

TEST(FlashFinder, EmptyWindowFallsBackToThePreviousFrame) {
  // A 0.7 s hole in the frame times: the frame after it is judged against the
  // frame before the hole alone.
  const std::vector<double> times = {0.0, 0.033, 0.066, 0.766, 0.8};
  // From 0.1 to 0.16 is a rise of 0.06, above the 0.04 step. Against the 0.5 of the first frame
  // the same value would be a fall.
  const std::vector<double> luma = {0.5, 0.1, 0.1, 0.16, 0.16};
  EXPECT_EQ(FlashFinder::localFlashes(times, luma, 0.04), std::vector<double>{0.766});
}

// The gaps vary between 0.25 and 0.4 s, so the list shifted by one pop does not line up evenly
// with itself.
std::vector<double> pops8() { return {0.0, 0.3, 0.62, 0.9, 1.3, 1.55, 1.92, 2.2}; }

TEST(CameraDelay, SolvesAConstantDelay) {
  std::vector<double> flashes;
  for (double p : pops8()) flashes.push_back(p + 0.120);
  const auto s = CameraDelay::solve(flashes, pops8(), 1.0 / 30);
  ASSERT_TRUE(s);
  // The solved delay is the offset plus half a frame period: 0.120 + 0.0167 = 0.1367 s.
  EXPECT_NEAR(s->delay, 0.120 + 1.0 / 60, 1e-12);
  EXPECT_EQ(s->matched, 8);
}

TEST(CameraDelay, NeedsFourMatchesWithinTheOffsetLimits) {
  const auto pops = pops8();
  std::vector<double> three = {pops[0] + 0.1, pops[3] + 0.1, pops[6] + 0.1};
  EXPECT_FALSE(CameraDelay::solve(three, pops, 1.0 / 30));
  // The fourth flash with the same 0.1 s offset is what turns no result into a match.
  three.push_back(pops[7] + 0.1);
  EXPECT_EQ(CameraDelay::solve(three, pops, 1.0 / 30)->matched, 4);
  // 1.6 s late is outside the offsets tried (pops far enough apart).
  const std::vector<double> sparsePops = {0, 5, 10, 15, 20};
  std::vector<double> late;
  for (double p : sparsePops) late.push_back(p + 1.6);
  EXPECT_FALSE(CameraDelay::solve(late, sparsePops, 1.0 / 30));
  std::vector<double> early;
  // An offset of -0.52 s is still found, so flashes may also come before their pops. With pops 5 s
  // apart, no neighbouring pop can offer a closer pairing.
  for (double p : sparsePops) early.push_back(p - 0.52);
  EXPECT_NEAR(CameraDelay::solve(early, sparsePops, 1.0 / 30)->delay, -0.52 + 1.0 / 60, 1e-12);
  EXPECT_FALSE(CameraDelay::solve(std::vector<double>{}, sparsePops, 1.0 / 30));
  EXPECT_FALSE(CameraDelay::solve(early, std::vector<double>{}, 1.0 / 30));
}

TEST(CameraDelay, PrefersMoreMatchesThenTheTighterFit) {
  const auto pops = pops8();
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> jitter(-0.01, 0.01);
  std::vector<double> flashes;
  for (double p : pops) flashes.push_back(p + 0.2 + jitter(rng));
  const auto s = CameraDelay::solve(flashes, pops, 1.0 / 30);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->matched, 8);
  double mean = 0;
  for (std::size_t i = 0; i < pops.size(); ++i) mean += flashes[i] - pops[i];
  // The expected value is the plain mean of the eight jittered offsets plus half a frame. At a
  // tolerance of 1e-12, a median or a rounded offset would fail.
  EXPECT_NEAR(s->delay, mean / 8 + 1.0 / 60, 1e-12);
}

// Brightness of one cell at 30 fps for flashes at the given times.
std::vector<double> cellSeries(const std::vector<double>& times, const std::vector<double>& flashes, double base,
                               double bright) {
  std::vector<double> luma(times.size(), base);
  for (std::size_t i = 0; i < times.size(); ++i) {
    for (double f : flashes) {
      // A flash lights the frames in a half-open 0.1 s span. One at 0.41 s lights the frames at
      // 0.433, 0.467 and 0.5 s, so its onset shows up to one frame late.
      if (times[i] >= f && times[i] < f + 0.1) luma[i] = bright;
    }
  }
  return luma;
}

TEST(FlashGrid, KeepsTheCellThatMatchesMostAndCountsFlashesWithout) {
  std::vector<double> times;
  for (int i = 0; i < 30 * 6; ++i) times.push_back(i / 30.0);
  std::vector<double> pops;
  // The gaps run 0.43, 0.43, 0.37 s and repeat; the last pop is at 4.85 s, inside the 6 s of
  // frames.
  for (int i = 0; i < 12; ++i) pops.push_back(0.3 + i * 0.41 + (i % 3) * 0.02);
  std::vector<double> all, some;
  for (std::size_t i = 0; i < pops.size(); ++i) {
    all.push_back(pops[i] + 0.1);
    if (i % 2 == 0) some.push_back(pops[i] + 0.1);
  }
  std::vector<std::vector<double>> cells(FlashGrid::count, std::vector<double>(times.size(), 0.2));
  cells[3] = cellSeries(times, some, 0.2, 0.6);  // 6 of 12: a candidate
  cells[17] = cellSeries(times, all, 0.1, 0.9);  // every flash: the answer
  const auto a = FlashGrid::solve(times, cells, pops, 1.0 / 30);
  ASSERT_TRUE(a.delay);
  EXPECT_EQ(a.matched, 12);
  EXPECT_EQ(a.flashes, 12);
  // Onsets can only fall on frame times, so the mean offset may lie up to one frame above 0.1 s.
  // The tolerance covers that.
  EXPECT_NEAR(*a.delay, 0.1 + 1.0 / 60, 1.0 / 30);

  // Five onsets are not enough; the count of the best such cell is kept.
  std::vector<std::vector<double>> weak(FlashGrid::count, std::vector<double>(times.size(), 0.2));
  weak[5] = cellSeries(times, std::vector<double>(all.begin(), all.begin() + 5), 0.2, 0.6);
  const auto b = FlashGrid::solve(times, weak, pops, 1.0 / 30);
  EXPECT_FALSE(b.delay);
  EXPECT_EQ(b.flashes, 5);
  EXPECT_EQ(b.matched, 0);
}

TEST(FlashGrid, SkipsFlickeringCellsAndWeakMatches) {
  std::vector<double> times;
  for (int i = 0; i < 30 * 10; ++i) times.push_back(i / 30.0);
  const std::vector<double> pops = {0.5, 1.1, 1.9, 2.4};  // limit 2 x max(4, 4) = 8 onsets
  std::vector<double> nine;
  // Nine onsets are one more than the limit of eight, and the last, at 7.7 s, still lies within
  // the 10 s of frames.
  for (int i = 0; i < 9; ++i) nine.push_back(0.5 + i * 0.9);
  std::vector<std::vector<double>> cells = {cellSeries(times, nine, 0.1, 0.9)};
  const auto a = FlashGrid::solve(times, cells, pops, 1.0 / 30);
  EXPECT_FALSE(a.delay);
  EXPECT_EQ(a.flashes, 0);  // skipped, not counted

  // 16 onsets of which 6 fit: below 40 %.
  std::vector<double> pops10;
  for (int i = 0; i < 10; ++i) pops10.push_back(0.4 + i * 0.45 + (i % 4) * 0.03);
  std::vector<double> flashes;
  for (int i = 0; i < 6; ++i) flashes.push_back(pops10[static_cast<std::size_t>(i)] + 0.05);
  // These ten start 0.82 s after the last pop at 4.48 s. The share that fits is 6 / 16 = 37.5 %.
  for (int i = 0; i < 10; ++i) flashes.push_back(5.3 + i * 0.43);
  std::sort(flashes.begin(), flashes.end());
  cells = {cellSeries(times, flashes, 0.1, 0.9)};
  const auto b = FlashGrid::solve(times, cells, pops10, 1.0 / 30);
  EXPECT_FALSE(b.delay);
  // The count is reported although no delay is, which separates a weak match from the skipped cell
  // above, where it is 0.
  EXPECT_EQ(b.flashes, 16);
}

}  // namespace
}  // namespace corvel::core
