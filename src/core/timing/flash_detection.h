// Camera delay from the sync pattern: flash onsets in a brightness series
// (`FlashFinder`), the offset between flashes and pops that explains the
// most flashes (`CameraDelay::solve`), and the same over the 8 by 6 cells of
// one camera's region, keeping the best cell (`FlashGrid::solve`).
//
// Pure functions; any thread. Brightness is 0...1; times are seconds on one
// time base for frames and pops, in increasing order.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "src/core/timing/video_region.h"

namespace corvel::core {

namespace FlashFinder {
// Onsets where brightness rises by at least `jump` over the local baseline
// (the 20th percentile of the previous half second).
std::vector<double> localFlashes(std::span<const double> times, std::span<const double> luma, double jump);
// Onsets crossing halfway between the baseline and the series' maximum, with
// a rise of at least a quarter of the series' range (0.08 at least).
std::vector<double> flashes(std::span<const double> times, std::span<const double> luma);
}  // namespace FlashFinder

namespace CameraDelay {
struct Solution {
  double delay = 0;
  int matched = 0;
  friend bool operator==(const Solution&, const Solution&) = default;
};
// Offsets between -0.5 - frameDuration and 1.5 s are tried; at least four
// flashes must fit within 0.6 frames.
std::optional<Solution> solve(std::span<const double> flashes, std::span<const double> pops, double frameDuration);
}  // namespace CameraDelay

namespace FlashGrid {
inline constexpr int columns = 8;
inline constexpr int rows = 6;
inline constexpr int count = 48;

struct Answer {
  std::optional<double> delay;
  int flashes = 0;
  int matched = 0;
  friend bool operator==(const Answer&, const Answer&) = default;
};
// Row by row from the top, left to right within a row.
std::vector<VideoRegion> cells(const VideoRegion& region);
// `cells` holds one brightness series per cell, each as long as `times`.
Answer solve(std::span<const double> times, std::span<const std::vector<double>> cells, std::span<const double> pops,
             double frameDuration);
}  // namespace FlashGrid

}  // namespace corvel::core
