/*
 * Checks region clamping and filling, the multiview boxes, tile sizes and packing, frame rates,
 * format choice and the cells of FlashGrid. Most expected values are worked out by hand, with
 * exact comparison where the arithmetic allows it and a tolerance elsewhere. The cases concentrate
 * on edges: non-finite numbers, shared borders, empty lists, ties and the limits of int.
 */
#include "src/core/timing/video_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/core/timing/flash_detection.h"

namespace corvel::core {
namespace {

// The tolerance absorbs rounding, such as 1 - 0.3 differing slightly from the literal 0.7.
void expectRegion(const VideoRegion& got, const VideoRegion& want) {
  EXPECT_NEAR(got.x, want.x, 1e-12);
  EXPECT_NEAR(got.y, want.y, 1e-12);
  EXPECT_NEAR(got.width, want.width, 1e-12);
  EXPECT_NEAR(got.height, want.height, 1e-12);
}

TEST(VideoRegion, Clamping) {
  // x is pulled back to 1 - 0.3, y is raised to 0, and the height grows to the minimum.
  expectRegion(VideoRegion{0.9, -0.2, 0.3, 0.01}.clamped(), {0.7, 0, 0.3, 0.05});
  EXPECT_EQ((VideoRegion{0.5, 0.5, 2, 2}).clamped(), VideoRegion::full);
  const double inf = std::numeric_limits<double>::infinity();
  // Each of the four fields is non-finite once, so dropping one of the checks in clamped() would
  // show.
  for (const VideoRegion& bad : {VideoRegion{NAN, 0, 1, 1}, VideoRegion{0, inf, 1, 1}, VideoRegion{0, 0, -inf, 1},
                                 VideoRegion{0, 0, 1, NAN}}) {
    EXPECT_EQ(bad.clamped(), VideoRegion::full);
  }
}

TEST(VideoRegion, Filling) {
  const double source = 16.0 / 9.0;
  const auto centred = VideoRegion::full.filling(9.0 / 16.0, source, 0.5);
  // Exact comparison works because the width is (9/16) / (16/9) = 81/256, and x is half of what
  // remains.
  EXPECT_EQ(centred, (VideoRegion{0.341796875, 0, 0.31640625, 1}));
  EXPECT_EQ(VideoRegion::full.filling(9.0 / 16.0, source, 0).x, 0);
  const auto right = VideoRegion::full.filling(9.0 / 16.0, source, 1);
  EXPECT_DOUBLE_EQ(right.x + right.width, 1);
  // A crop beyond 1 is limited to 1, giving the same region as the right-hand cut.
  EXPECT_EQ(VideoRegion::full.filling(9.0 / 16.0, source, 2), right);
  // A view wider than the region keeps the full width and loses height equally at top and bottom;
  // crop plays no part.
  const auto wide = VideoRegion::full.filling(21.0 / 9.0, source, 0.5);
  EXPECT_EQ(wide.x, 0);
  EXPECT_EQ(wide.width, 1);
  EXPECT_NEAR(wide.height, (16.0 / 9.0) / (21.0 / 9.0), 1e-12);
  EXPECT_NEAR(wide.y, (1 - wide.height) / 2, 1e-12);
  for (double v : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    EXPECT_EQ(VideoRegion::full.filling(v, source, 0.5), VideoRegion::full) << v;
  }
  // Zero height makes the on-screen aspect infinite, which must leave the region as it was.
  const VideoRegion flat{0.1, 0.1, 0.5, 0};
  EXPECT_EQ(flat.filling(1, source, 0.5), flat);
}

TEST(MultiviewLayout, Boxes) {
  const auto& boxes = MultiviewLayout::atemBoxes();
  EXPECT_EQ(boxes[0], (VideoRegion{0, 0.5, 0.25, 0.25}));
  EXPECT_EQ(boxes[7], (VideoRegion{0.75, 0.75, 0.25, 0.25}));
  // The point lies on the border of boxes 0 and 1, and the left edge belongs to the box on its
  // right.
  EXPECT_EQ(MultiviewLayout::box(0.25, 0.5), 1);
  EXPECT_EQ(MultiviewLayout::box(0.1, 0.4), std::nullopt);
  EXPECT_EQ(MultiviewLayout::box(1.0, 0.9), std::nullopt);
  EXPECT_EQ(MultiviewLayout::box(0.99, 0.99), 7);
  EXPECT_EQ(MultiviewLayout::box(0.5, 0.75), 6);
}

TEST(TileLayout, SizesAndPacking) {
  EXPECT_EQ(TileLayout::width(540), 960);
  EXPECT_EQ(TileLayout::width(720), 1280);
  EXPECT_EQ(TileLayout::width(1080), 1920);
  // 600 * 16 / 9 is 1066.67, but the nearest even width is 1066.
  EXPECT_EQ(TileLayout::width(600), 1066);
  EXPECT_EQ(TileLayout::frameSize(3, 540), std::make_pair(std::int64_t{2880}, 540));
  EXPECT_EQ(TileLayout::frameSize(0, 540), std::make_pair(std::int64_t{960}, 540));
  // The largest heights an int holds, from a damaged file, are still exact.
  EXPECT_EQ(TileLayout::width(2147483647), 3817748706LL);
  // The lowest int is spelled as a difference because 2147483648 does not fit in an int. Its half
  // width is rounded to the nearest whole number before doubling.
  EXPECT_EQ(TileLayout::width(-2147483647 - 1), -3817748708LL);
  // The product is about 8.2e18, which still fits in a signed 64-bit integer.
  EXPECT_EQ(TileLayout::frameSize(2147483647, 2147483647), std::make_pair(std::int64_t{3817748706LL * 2147483647LL}, 2147483647));

  const std::pair<int, int> uhd{3840, 2160};
  // The width of 0.25 is arbitrary, since tileSize reads only region heights.
  auto regionOf = [](double h) { return VideoRegion{0, 0, 0.25, h}; };
  EXPECT_EQ(TileLayout::tileSize(uhd, {regionOf(0.25)}, true), std::make_pair(960, 540));
  // The taller region decides: 0.3 * 2160 = 648, and the matching width is 1152.
  EXPECT_EQ(TileLayout::tileSize(uhd, {regionOf(0.25), regionOf(0.3)}, true), std::make_pair(1152, 648));
  // 0.7 * 2160 = 1512 is cut to the maximum of 1080.
  EXPECT_EQ(TileLayout::tileSize(uhd, {regionOf(0.7)}, true), std::make_pair(1920, 1080));
  EXPECT_EQ(TileLayout::tileSize(uhd, {regionOf(601.0 / 2160)}, true), std::make_pair(1066, 600));
  EXPECT_EQ(TileLayout::tileSize(uhd, {regionOf(0.7)}, false), std::make_pair(960, 540));
  EXPECT_EQ(TileLayout::tileSize(std::nullopt, {regionOf(0.7)}, true), std::make_pair(960, 540));
  EXPECT_EQ(TileLayout::tileSize(uhd, {}, true), std::make_pair(960, 540));

  const auto tiles = TileLayout::pack({2, 5, 7}, 540);
  ASSERT_EQ(tiles.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(tiles[i].region.x, static_cast<double>(i) / 3);
    EXPECT_DOUBLE_EQ(tiles[i].region.width, 1.0 / 3);
    EXPECT_EQ(tiles[i].region.height, 1);
    EXPECT_EQ(tiles[i].tileHeight, 540);
    EXPECT_FALSE(tiles[i].speaker);
  }
  EXPECT_EQ(tiles[1].strip, 5);
  EXPECT_TRUE(TileLayout::pack({}, 540).empty());
}

TEST(VideoFrameRate, RawValuesAndDurations) {
  EXPECT_EQ(allVideoFrameRates.front(), VideoFrameRate::r23_976);
  EXPECT_EQ(standardVideoFrameRate, VideoFrameRate::r23_976);
  EXPECT_EQ(videoFrameRateFromRaw("29.97"), VideoFrameRate::r29_97);
  // The text must match exactly; neither a rounded rate nor a trailing zero is accepted.
  for (const char* bad : {"30", "29.970", "", "23.98"}) EXPECT_FALSE(videoFrameRateFromRaw(bad)) << bad;
  EXPECT_EQ(label(VideoFrameRate::r59_94), "59.94");
  EXPECT_EQ(frameDuration(VideoFrameRate::r23_976), std::make_pair(1001LL, 24000LL));
  EXPECT_DOUBLE_EQ(framesPerSecond(VideoFrameRate::r29_97), 30000.0 / 1001.0);
  EXPECT_EQ(framesPerSecond(VideoFrameRate::r24), 24);
}

TEST(VideoFormatChoice, Best) {
  using C = VideoFormatChoice::Candidate;
  const std::vector<C> list = {{1920, 1080, 30, 1}, {1920, 1080, 60, 1}, {1280, 720, 60, 1}};
  EXPECT_EQ(VideoFormatChoice::best(list), 1u);
  EXPECT_EQ(VideoFormatChoice::best(list, 59.94), 1u);
  // No candidate reaches 120, so the overall best is returned: equal pixels with the first, but a
  // higher maximum rate.
  EXPECT_EQ(VideoFormatChoice::best(list, 120), 1u);
  // The first two both run 29.97 and tie on pixels, so the earlier one wins despite its lower
  // maximum.
  EXPECT_EQ(VideoFormatChoice::best(list, 29.97), 0u);
  EXPECT_FALSE(VideoFormatChoice::best({}));
  EXPECT_FALSE(VideoFormatChoice::best({}, 30));
  // The lower limit is 30 - 0.01 = 29.99, which is above 29.97.
  EXPECT_FALSE((C{1920, 1080, 30, 30}).runs(29.97));
  EXPECT_TRUE((C{1920, 1080, 30, 1}).runs(29.97));
  EXPECT_TRUE((C{1920, 1080, 30, 1}).runs(30.005));
}

// The 48 cells run row by row, eight to a row, so cell 8 starts the second row and cell 47 is the
// bottom-right one. For a smaller region the same grid is scaled and shifted into it.
TEST(FlashGrid, CellsOfTheWholePicture) {
  const auto cells = FlashGrid::cells(VideoRegion::full);
  ASSERT_EQ(cells.size(), 48u);
  EXPECT_EQ(cells[0], (VideoRegion{0, 0, 0.125, 1.0 / 6}));
  EXPECT_EQ(cells[1], (VideoRegion{0.125, 0, 0.125, 1.0 / 6}));
  EXPECT_EQ(cells[8], (VideoRegion{0, 1.0 / 6, 0.125, 1.0 / 6}));
  EXPECT_EQ(cells[47], (VideoRegion{0.875, 5.0 / 6, 0.125, 1.0 / 6}));
  const auto quarter = FlashGrid::cells({0.5, 0.5, 0.25, 0.25});
  EXPECT_EQ(quarter[9], (VideoRegion{0.5 + 0.25 * 0.125, 0.5 + 0.25 / 6, 0.25 * 0.125, 0.25 / 6}));
}

}  // namespace
}  // namespace corvel::core
