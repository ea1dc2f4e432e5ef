// The geometry of cameras in the captured and the recorded picture: the
// eight boxes of a switcher's multiview, the size of recorded tiles and how
// strips are packed into them, the capture frame rates, and the choice of a
// capture format for a frame rate. (Region clamping and filling are on
// VideoRegion.) Pure functions and constants; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "src/core/timing/video_region.h"
#include "src/core/timing/video_tile.h"

namespace corvel::core {

namespace MultiviewLayout {
// Boxes 0-3 across the third quarter of the height, 4-7 across the bottom.
const std::array<VideoRegion, 8>& atemBoxes();
// The first box holding the point (left and top edges belong to the box).
std::optional<int> box(double x, double y);
}  // namespace MultiviewLayout

namespace TileLayout {
inline constexpr int tileWidth = 960;
inline constexpr int tileHeight = 540;
inline constexpr int maxTileHeight = 1080;

// The even width of a 16:9 tile of this height. Computed and returned in 64
// bits: a height read from a damaged file may be any int, and so may the
// width of many such tiles side by side.
std::int64_t width(int forHeight);
// The tiles side by side; one tile wide when there are none.
std::pair<std::int64_t, int> frameSize(int tiles, int tileHeight);
// 960 x 540, or in high-performance mode as tall as the tallest region in
// input pixels (540 to 1080, even).
std::pair<int, int> tileSize(std::optional<std::pair<int, int>> input, const std::vector<VideoRegion>& regions,
                             bool highPerformance);
// Equal columns of the recorded frame, in the order of `strips`.
std::vector<VideoTile> pack(const std::vector<int>& strips, int tileHeight);
}  // namespace TileLayout

enum class VideoFrameRate { r23_976, r24, r29_97, r59_94 };

inline constexpr std::array<VideoFrameRate, 4> allVideoFrameRates = {VideoFrameRate::r23_976, VideoFrameRate::r24,
                                                                     VideoFrameRate::r29_97, VideoFrameRate::r59_94};
inline constexpr VideoFrameRate standardVideoFrameRate = VideoFrameRate::r23_976;

// The raw value, which is also the label: "23.976", "24", "29.97", "59.94".
std::string_view rawValue(VideoFrameRate rate);
std::string_view label(VideoFrameRate rate);
std::optional<VideoFrameRate> videoFrameRateFromRaw(std::string_view raw);
// (value, timescale): a frame lasts value / timescale seconds.
std::pair<long long, long long> frameDuration(VideoFrameRate rate);
double framesPerSecond(VideoFrameRate rate);

namespace VideoFormatChoice {
struct Candidate {
  int width = 0;
  int height = 0;
  double maxFrameRate = 0;
  double minFrameRate = 0;

  // Whether the format runs at `rate`, within 0.01 frames per second.
  bool runs(double rate) const;
  friend bool operator==(const Candidate&, const Candidate&) = default;
};
// Most pixels, then the higher maximum rate, then the first.
std::optional<std::size_t> best(const std::vector<Candidate>& candidates);
// Most pixels among those that run the rate (the first on ties); the best
// overall when none does.
std::optional<std::size_t> best(const std::vector<Candidate>& candidates, double rate);
}  // namespace VideoFormatChoice

}  // namespace corvel::core
