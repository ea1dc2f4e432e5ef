/*
 * Computes where cameras lie in a picture and how large recorded tiles are, and picks capture
 * rates and formats. The functions keep no state beyond one constant table. The tile functions
 * share width(), so sizes stay even and 16:9, and both format choices compare pixel counts before
 * anything else.
 */
#include "src/core/timing/video_layout.h"

#include <algorithm>
#include <cmath>

namespace corvel::core {

// Sizes are settled before edges, because the furthest allowed edge is 1 minus the final size. For
// example x 0.9 with width 0.3 moves to 0.7, and height 0.01 grows to 0.05.
VideoRegion VideoRegion::clamped() const {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) return full;
  auto size = [](double v) {
    if (v <= minimumSize) v = minimumSize;
    if (v > 1) v = 1;
    return v;
  };
  auto edge = [](double v, double extent) {
    if (v <= 0) v = 0;
    if (v > 1 - extent) v = 1 - extent;
    return v;
  };
  const double w = size(width), h = size(height);
  return VideoRegion{edge(x, w), edge(y, h), w, h};
}

// ra is the aspect the region has on screen. For the full region of a 16:9 picture and a 9:16
// view, the width becomes 0.5625 / 1.7778 = 0.3164, and crop 0.5 puts x at 0.3418.
VideoRegion VideoRegion::filling(double v, double a, double crop) const {
  // The negated comparison also catches NaN, and the same test on ra catches a region of zero
  // height.
  if (!(v > 0) || !std::isfinite(v)) return *this;
  const double ra = a * width / height;
  if (!(ra > 0) || !std::isfinite(ra)) return *this;
  VideoRegion r = *this;
  if (v < ra) {
    const double w = v * width / ra;
    const double c = std::clamp(crop, 0.0, 1.0);
    r.x = x + c * (width - w);
    r.width = w;
  } else {
    const double h = height * ra / v;
    r.y = y + (height - h) * 0.5;
    r.height = h;
  }
  return r;
}

const std::array<VideoRegion, 8>& MultiviewLayout::atemBoxes() {
  static const std::array<VideoRegion, 8> boxes = [] {
    std::array<VideoRegion, 8> b{};
    // i % 4 is the column and i / 4 the row, so box 6 starts at (0.5, 0.75).
    for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = {(i % 4) * 0.25, 0.5 + (i / 4) * 0.25, 0.25, 0.25};
    return b;
  }();
  return boxes;
}

std::optional<int> MultiviewLayout::box(double x, double y) {
  const auto& boxes = atemBoxes();
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const auto& b = boxes[i];
    // The right and bottom edges are excluded, so a point on a shared edge belongs to one box and
    // x = 1 to none.
    if (b.x <= x && x < b.x + b.width && b.y <= y && y < b.y + b.height) return static_cast<int>(i);
  }
  return std::nullopt;
}

// Rounding half the width and doubling it keeps the result even: height 600 gives 533.33, then
// 533, then 1066.
std::int64_t TileLayout::width(int h) { return 2 * std::llround(h * 16.0 / 9.0 * 0.5); }

std::pair<std::int64_t, int> TileLayout::frameSize(int tiles, int h) {
  return {width(h) * std::max<std::int64_t>(tiles, 1), h};
}

std::pair<int, int> TileLayout::tileSize(std::optional<std::pair<int, int>> input,
                                         const std::vector<VideoRegion>& regions, bool highPerformance) {
  if (!highPerformance || !input) return {tileWidth, tileHeight};
  long long m = 0;
  // Only the input's height counts here; its width is not read.
  for (const auto& r : regions) m = std::max(m, static_cast<long long>(std::llround(r.height * input->second)));
  int h = tileHeight;
  if (!regions.empty() && m > tileHeight) {
    h = static_cast<int>(std::min<long long>(m, maxTileHeight));
    // An odd height drops by one, so 601 becomes 600.
    h -= h % 2;
  }
  return {static_cast<int>(width(h)), h};
}

std::vector<VideoTile> TileLayout::pack(const std::vector<int>& strips, int h) {
  std::vector<VideoTile> tiles;
  const double n = static_cast<double>(strips.size());
  for (std::size_t i = 0; i < strips.size(); ++i) {
    // With no strips the loop body never runs, so 1 / n is not evaluated for n = 0.
    tiles.push_back(VideoTile{strips[i], VideoRegion{static_cast<double>(i) / n, 0, 1 / n, 1}, std::nullopt, h});
  }
  return tiles;
}

std::string_view rawValue(VideoFrameRate rate) {
  switch (rate) {
    case VideoFrameRate::r23_976: return "23.976";
    case VideoFrameRate::r24: return "24";
    case VideoFrameRate::r29_97: return "29.97";
    case VideoFrameRate::r59_94: return "59.94";
  }
  return "";
}

std::string_view label(VideoFrameRate rate) { return rawValue(rate); }

std::optional<VideoFrameRate> videoFrameRateFromRaw(std::string_view raw) {
  for (auto r : allVideoFrameRates) {
    if (rawValue(r) == raw) return r;
  }
  return std::nullopt;
}

std::pair<long long, long long> frameDuration(VideoFrameRate rate) {
  switch (rate) {
    case VideoFrameRate::r23_976: return {1001, 24000};
    case VideoFrameRate::r24: return {1, 24};
    case VideoFrameRate::r29_97: return {1001, 30000};
    case VideoFrameRate::r59_94: return {1001, 60000};
  }
  return {1, 24};
}

double framesPerSecond(VideoFrameRate rate) {
  const auto [value, timescale] = frameDuration(rate);
  return static_cast<double>(timescale) / static_cast<double>(value);
}

bool VideoFormatChoice::Candidate::runs(double rate) const {
  // The slack lets 59.94 run on a format listed as 59.94 after rounding, while a format fixed at
  // 30 still refuses 29.97.
  return rate <= maxFrameRate + 0.01 && rate >= minFrameRate - 0.01;
}

std::optional<std::size_t> VideoFormatChoice::best(const std::vector<Candidate>& c) {
  if (c.empty()) return std::nullopt;
  std::size_t b = 0;
  for (std::size_t i = 1; i < c.size(); ++i) {
    // Pixel counts are formed in 64 bits, since the product of two ints can overflow an int.
    const long long pi = static_cast<long long>(c[i].width) * c[i].height;
    const long long pb = static_cast<long long>(c[b].width) * c[b].height;
    if (pi > pb || (pi == pb && c[i].maxFrameRate > c[b].maxFrameRate)) b = i;
  }
  return b;
}

std::optional<std::size_t> VideoFormatChoice::best(const std::vector<Candidate>& c, double rate) {
  std::optional<std::size_t> b;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (!c[i].runs(rate)) continue;
    const long long pi = static_cast<long long>(c[i].width) * c[i].height;
    // Equal sizes keep the earlier candidate even if a later one has a higher maximum rate, unlike
    // the overload without a rate.
    if (!b || pi > static_cast<long long>(c[*b].width) * c[*b].height) b = i;
  }
  return b ? b : best(c);
}

}  // namespace corvel::core
