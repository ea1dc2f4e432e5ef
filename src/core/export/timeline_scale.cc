/*
 * Computes the span and tick times of the timeline bar, once for a running recording and once for
 * playback.
 */
#include "src/core/export/timeline_scale.h"

#include <cmath>

namespace corvel::core {

TimelineScale TimelineScale::recording(double elapsed) {
  constexpr double kMinimumSpan = 3780;  // 63 minutes
  // The 2 % margin keeps the head at about 98 % of the width once the span grows: 4000 s gives
  // 4080 s.
  const double grown = elapsed * 1.02;
  TimelineScale scale;
  // Infinity would make a bar nothing can be drawn on; NaN compares false anyway.
  scale.span = (std::isfinite(grown) && grown > kMinimumSpan) ? grown : kMinimumSpan;
  scale.ticks = {0, 900, 1800, 2700, 3600};
  return scale;
}

TimelineScale TimelineScale::playback(double duration) {
  double d = duration;
  if (!std::isfinite(d) || d <= 1) d = 1;
  static constexpr double kSteps[] = {5, 10, 15, 30, 60, 120, 300, 600, 900, 1200, 1800, 3600, 7200};
  double step = 0;
  for (double candidate : kSteps) {
    // The steps ascend, so the first that fits is the finest: 31 s fails with 5 (6.2 intervals)
    // and takes 10.
    if (d / candidate <= 6) {
      step = candidate;
      break;
    }
  }
  if (step == 0) step = std::ceil(d / 6);
  TimelineScale scale;
  scale.span = d;
  for (double k = 0; k * step <= d; k += 1) scale.ticks.push_back(k * step);
  return scale;
}

}  // namespace corvel::core
