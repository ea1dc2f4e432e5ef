/*
 * Turns a frame rate into its text and exact value, and a list of pop times into a flash
 * brightness for a given moment. A FlashTimeline fixes its hold from the rate when built; level
 * then asks popsDone for the latest pop and measures from there, so the times must be ascending.
 */
#include "src/pop_pattern/pop_pattern.h"

#include <algorithm>

namespace corvel::pop {

std::string_view rawValue(FrameRate rate) {
  switch (rate) {
    case FrameRate::r23_976: return "23.976";
    case FrameRate::r24: return "24";
    case FrameRate::r29_97: return "29.97";
    case FrameRate::r59_94: return "59.94";
  }
  return "";
}

std::optional<FrameRate> frameRateFromRaw(std::string_view raw) {
  for (FrameRate r : allFrameRates) {
    if (rawValue(r) == raw) return r;
  }
  return std::nullopt;
}

double framesPerSecond(FrameRate rate) {
  switch (rate) {
    case FrameRate::r23_976: return 24000.0 / 1001.0;
    case FrameRate::r24: return 24.0;
    case FrameRate::r29_97: return 30000.0 / 1001.0;
    case FrameRate::r59_94: return 60000.0 / 1001.0;
  }
  return 0;
}

double PopPattern::flashHold(FrameRate rate) { return 2.0 / framesPerSecond(rate); }

double PopPattern::loopPeriod(const std::vector<double>& popTimes) {
  return (popTimes.empty() ? 0.0 : popTimes.back()) + loopGap;
}

FlashTimeline::FlashTimeline(FrameRate rate, std::vector<double> times)
    : popTimes(std::move(times)), hold(PopPattern::flashHold(rate)) {}

int FlashTimeline::popsDone(double t) const {
  return static_cast<int>(std::upper_bound(popTimes.begin(), popTimes.end(), t) - popTimes.begin());
}

double FlashTimeline::level(double t) const {
  const int k = popsDone(t);
  if (k == 0) return 0.0;
  const double dt = t - popTimes[static_cast<std::size_t>(k - 1)];
  if (dt <= hold) return 1.0;
  // At 24 fps the hold is 0.083 s, so 0.123 s after the pop gives 1 - 0.04 / 0.08 = 0.5.
  return std::max(0.0, 1.0 - (dt - hold) / PopPattern::flashFade);
}

}  // namespace corvel::pop
