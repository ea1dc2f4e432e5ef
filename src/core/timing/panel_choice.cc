/*
 * LoudestMic sums level times duration per strip and, once its window is long enough, compares the
 * means and closes it, so the next block opens a new one. PanelSwitcher remembers the shown strip
 * and when it last changed, and tests each new wish against that time.
 */
#include "src/core/timing/panel_choice.h"

#include <algorithm>
#include <cmath>

namespace corvel::core {

std::optional<LoudestMic::Decision> LoudestMic::feed(std::span<const std::optional<float>> levels, double start,
                                                     double duration) {
  // A start more than 0.05 s away from the previous block's end discards the partial window;
  // smaller jitter is tolerated.
  if (expected_ && std::fabs(start - *expected_) > 0.05) windowStart_.reset();
  expected_ = start + duration;
  if (!windowStart_ || levels.size() != sums_.size()) {
    windowStart_ = start;
    sums_.assign(levels.size(), 0.0);
    weight_ = 0;
  }
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (levels[i]) sums_[i] += duration * static_cast<double>(*levels[i]);
  }
  weight_ += duration;
  // The slack keeps rounding in the times from costing an extra block.
  if (start + duration - *windowStart_ < interval - 1e-9) return std::nullopt;
  windowStart_.reset();
  std::optional<int> best;
  double bestMean = 0;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    // A strip absent from this closing block gets -1 and loses to those present, whatever it
    // summed earlier.
    const double mean = levels[i] ? sums_[i] / std::max(weight_, 1e-9) : -1.0;
    if (!best || mean > bestMean) {
      best = static_cast<int>(i);
      bestMean = mean;
    }
  }
  if (!best || bestMean < static_cast<double>(silence)) return Decision{};
  return Decision{best};
}

std::optional<int> PanelSwitcher::update(std::optional<int> wanted, double time) {
  // After a step back in time, the old cut would lie in the future and block changes, so the hold
  // is lifted.
  if (time < lastTime_) lastCut_ = -std::numeric_limits<double>::infinity();
  lastTime_ = time;
  if (!wanted) return shown_;
  if (!shown_ || time - lastCut_ >= minimumHold) {
    // Only a real change restarts the hold; asking again for the shown strip does not.
    if (shown_ != wanted) lastCut_ = time;
    shown_ = wanted;
    return shown_;
  }
  return shown_;
}

void PanelSwitcher::reset() {
  lastCut_ = -std::numeric_limits<double>::infinity();
  lastTime_ = -std::numeric_limits<double>::infinity();
}

}  // namespace corvel::core
