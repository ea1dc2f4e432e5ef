/*
 * Queues each pushed block and releases from the front as long as the newest block's host time has
 * reached a block's own time plus the delay.
 */
#include "src/core/link/sound_delay_line.h"

namespace corvel::core {

std::vector<std::vector<float>> SoundDelayLine::push(std::vector<float> samples, double host, double delay) {
  held_.push_back(Block{std::move(samples), host});
  // The extra nanosecond absorbs rounding: 0.1 + 0.2 lands just above 0.3 in doubles, which would
  // hold a due block back.
  const double now = host + 0.000000001;
  const double d = delay >= 0 ? delay : 0;
  std::vector<std::vector<float>> due;
  while (!held_.empty() && held_.front().host + d <= now) {
    due.push_back(std::move(held_.front().samples));
    held_.pop_front();
  }
  return due;
}

}  // namespace corvel::core
