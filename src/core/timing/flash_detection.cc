/*
 * Turns frame brightness into flash onsets and finds the time shift between flashes and pops. An
 * onset is a rise over a moving baseline taken from the half second before it. CameraDelay::solve
 * then uses the offsets of single flash and pop pairs as proposals and keeps the one that lines up
 * the most flashes. FlashGrid::solve runs both steps cell by cell and keeps the cell with the most
 * matches. No state outlives a call.
 */
#include "src/core/timing/flash_detection.h"

#include <algorithm>
#include <cmath>

namespace corvel::core {

namespace {

// The 20th percentile of the frames before j within 0.5 s, or frame j - 1's
// brightness when there are none.
class Baseline {
 public:
  Baseline(std::span<const double> times, std::span<const double> luma) : times_(times), luma_(luma) {}
  // Needs j >= 1. With 15 earlier frames in the window, k is 3 and the fourth darkest value is
  // returned; being low in the order, it is little moved by a few bright flash frames.
  double at(std::size_t j) {
    scratch_.clear();
    for (std::size_t n = j; n-- > 0;) {
      if (times_[n] < times_[j] - 0.5) break;
      scratch_.push_back(luma_[n]);
    }
    if (scratch_.empty()) return luma_[j - 1];
    auto k = scratch_.begin() + static_cast<std::ptrdiff_t>(scratch_.size() / 5);
    std::nth_element(scratch_.begin(), k, scratch_.end());
    return *k;
  }

 private:
  std::span<const double> times_, luma_;
  std::vector<double> scratch_;
};

}  // namespace

std::vector<double> FlashFinder::localFlashes(std::span<const double> times, std::span<const double> luma,
                                              double jump) {
  std::vector<double> out;
  if (times.size() != luma.size() || times.size() <= 2) return out;
  Baseline base(times, luma);
  for (std::size_t j = 1; j < luma.size(); ++j) {
    const double B = base.at(j);
    // Both frames are held against the same baseline, so only the step up counts. With a baseline
    // of 0.2 and a jump of 0.04, the series 0.2, 0.5, 0.5 gives one onset, at the second frame.
    if (luma[j] - B >= jump && luma[j - 1] - B < jump) out.push_back(times[j]);
  }
  return out;
}

std::vector<double> FlashFinder::flashes(std::span<const double> times, std::span<const double> luma) {
  std::vector<double> out;
  if (times.size() != luma.size() || times.size() <= 2) return out;
  const auto [lo, hi] = std::minmax_element(luma.begin(), luma.end());
  const double H = *hi, L = *lo;
  if (H - L < 0.08) return out;
  // A range of 0.6 asks for a rise of 0.15; a range of 0.2 would give 0.05, so 0.08 applies.
  const double rise = (H - L) / 4 <= 0.08 ? 0.08 : (H - L) / 4;
  Baseline base(times, luma);
  for (std::size_t j = 1; j < luma.size(); ++j) {
    const double B = base.at(j);
    const double M = (H + B) * 0.5;
    if (luma[j] > M && luma[j - 1] <= M && luma[j] - B >= rise) out.push_back(times[j]);
  }
  return out;
}

std::optional<CameraDelay::Solution> CameraDelay::solve(std::span<const double> F, std::span<const double> P,
                                                        double d) {
  if (F.empty() || P.empty()) return std::nullopt;
  const bool ordered = std::is_sorted(F.begin(), F.end()) && std::is_sorted(P.begin(), P.end());
  std::vector<double> offsets;
  offsets.reserve(F.size());
  bool have = false;
  int bestMatches = 0;
  double bestSSD = 0, bestMean = 0;

  // The pop nearest g - h among the two around index i; the earlier on
  // equal distances.
  auto nearestFrom = [&](std::size_t i, double g, double h) {
    if (i == 0) return std::size_t{0};
    if (i == P.size()) return i - 1;
    return std::fabs(g - P[i - 1] - h) <= std::fabs(g - P[i] - h) ? i - 1 : i;
  };

  for (double f : F) {
    for (double p : P) {
      const double h = f - p;
      if (!(h >= -0.5 - d && h <= 1.5)) continue;
      offsets.clear();
      std::size_t cursor = 0;
      bool hopeless = false;
      for (std::size_t gi = 0; gi < F.size(); ++gi) {
        // A proposal that can no longer reach the best count cannot win.
        if (static_cast<int>(offsets.size() + (F.size() - gi)) < bestMatches) {
          hopeless = true;
          break;
        }
        const double g = F[gi];
        const double x = g - h;
        std::size_t q;
        if (ordered) {
          // x only grows along the ordered flashes, so the cursor only moves on.
          while (cursor < P.size() && P[cursor] < x) ++cursor;
          q = nearestFrom(cursor, g, h);
        } else {
          q = 0;
          for (std::size_t k = 1; k < P.size(); ++k) {
            if (std::fabs(g - P[k] - h) < std::fabs(g - P[q] - h)) q = k;
          }
        }
        // Stores the pair's own offset rather than h, so the mean below averages over all matched
        // flashes instead of resting on the one pair that made the proposal.
        if (std::fabs(g - P[q] - h) <= 0.6 * d) offsets.push_back(g - P[q]);
      }
      const int matches = static_cast<int>(offsets.size());
      if (hopeless || matches < 4) continue;
      double sum = 0;
      for (double o : offsets) sum += o;
      const double mean = sum / matches;
      double ssd = 0;
      for (double o : offsets) ssd += (o - mean) * (o - mean);
      // More matches win first, then the smaller spread; on a full tie the earlier proposal stays.
      if (!have || matches > bestMatches || (matches == bestMatches && ssd < bestSSD)) {
        have = true;
        bestMatches = matches;
        bestSSD = ssd;
        bestMean = mean;
      }
    }
  }
  if (!have) return std::nullopt;
  // With a mean of 0.10 s and a frame duration of 0.04 s, the delay is 0.12 s.
  return Solution{bestMean + 0.5 * d, bestMatches};
}

std::vector<VideoRegion> FlashGrid::cells(const VideoRegion& r) {
  std::vector<VideoRegion> out;
  out.reserve(count);
  for (int i = 0; i < rows; ++i) {
    for (int k = 0; k < columns; ++k) {
      out.push_back({r.x + (r.width * k) * 0.125, r.y + (r.height * i) / 6, r.width * 0.125, r.height / 6});
    }
  }
  return out;
}

FlashGrid::Answer FlashGrid::solve(std::span<const double> times, std::span<const std::vector<double>> cells,
                                   std::span<const double> pops, double d) {
  Answer answer;
  bool found = false;
  const auto limit = 2 * std::max<std::size_t>(4, pops.size());
  for (const auto& cell : cells) {
    const auto onsets = FlashFinder::localFlashes(times, cell, 0.04);
    const std::size_t n = onsets.size();
    // With 10 pops the limit is 20 onsets; with 3 pops it is 8, since at least 4 are assumed.
    if (n == 0 || n > limit) continue;
    const auto s = CameraDelay::solve(onsets, pops, d);
    // With 20 onsets a cell needs 8 matches; with 10 the floor of 6 decides.
    const bool candidate = s && s->matched >= 6 && s->matched >= 0.4 * static_cast<double>(n);
    if (candidate) {
      if (!found || s->matched > answer.matched) {
        answer = Answer{s->delay, static_cast<int>(n), s->matched};
        found = true;
      }
    } else if (!found) {
      // Until a cell qualifies, the answer carries the largest onset count among the cells that
      // failed, with no delay and no matches. The first candidate replaces it, and later failures
      // leave that answer alone.
      answer.flashes = std::max(answer.flashes, static_cast<int>(n));
    }
  }
  return answer;
}

}  // namespace corvel::core
