// The time axis of the timeline bar: the span its width stands for and the
// times of its labelled ticks.
//
// While recording the axis covers at least 63 minutes with quarter-hour ticks
// and grows with the recording so the head never reaches the right edge; in
// playback it is the session's duration with a round step and at most six
// intervals. Pure values; callable from any thread; never throws.
#pragma once

#include <vector>

namespace corvel::core {

struct TimelineScale {
  double span = 0;            // seconds the full width represents, from 0
  std::vector<double> ticks;  // ascending, starting at 0

  static constexpr double hour = 3600;

  static TimelineScale recording(double elapsed);
  // A duration that is not finite shows as a one-second axis.
  static TimelineScale playback(double duration);

  bool operator==(const TimelineScale&) const = default;
};

}  // namespace corvel::core
