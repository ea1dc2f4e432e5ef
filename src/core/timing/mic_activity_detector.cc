/*
 * Each call reduces a block to its loudest present level, the lower index winning ties, and weighs
 * that strip against the one held in current_. A rival is kept in challenger_ with the start of
 * its first dominating block, and is cleared or replaced when its run breaks.
 */
#include "src/core/timing/mic_activity_detector.h"

namespace corvel::core {

std::optional<MicActivityDetector::Span> MicActivityDetector::feed(std::span<const std::optional<float>> levels,
                                                                 double start, double duration) {
  const double end = start + duration;
  std::optional<int> loudest;
  float loudestLevel = 0;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (levels[i] && (!loudest || *levels[i] > loudestLevel)) {
      loudest = static_cast<int>(i);
      loudestLevel = *levels[i];
    }
  }
  if (!loudest || loudestLevel < threshold) {
    challenger_.reset();
    if (!current_) return std::nullopt;
    return Span{*current_, start, end};
  }
  if (!current_ || *loudest == *current_) {
    current_ = loudest;
    challenger_.reset();
    return Span{*current_, start, end};
  }
  float currentLevel = 0;
  // A muted or out-of-range current strip keeps level 0, so a rival that reached the threshold
  // then passes the dominance test.
  if (*current_ >= 0 && static_cast<std::size_t>(*current_) < levels.size() && levels[*current_]) {
    currentLevel = *levels[*current_];
  }
  if (loudestLevel < currentLevel * dominance) {
    challenger_.reset();
    return Span{*current_, start, end};
  }
  if (!challenger_ || challenger_->strip != *loudest) challenger_ = Challenger{*loudest, start};
  const double since = challenger_->since;
  // With a hold of 0.25 and blocks of 0.1 s, a challenger since 0.5 wins on the block ending at
  // 0.8. Its span reaches back to 0.5, over time already reported for the old strip.
  if (end - since < hold) return Span{*current_, start, end};
  current_ = loudest;
  challenger_.reset();
  return Span{*current_, since, end};
}

}  // namespace corvel::core
