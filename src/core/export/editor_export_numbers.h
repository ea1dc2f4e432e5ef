// Frame arithmetic the editor exports share, made safe for loaded sessions: a
// timecode clock with no usable rate gives way to the rate of a session
// without a clock, and times that are not finite count as 0, so frame counts
// are always whole numbers that fit and no timecode divides by zero. Internal
// to the exports; pure; any thread.
#pragma once

#include <algorithm>
#include <cmath>

#include "src/core/export/edit_export.h"
#include "src/core/session/session_data.h"

namespace corvel::core::EditExport::detail {

// Far beyond any recording, and small enough that frames x 1001 fits 64 bits.
inline constexpr double kLongestSeconds = 1e12;

inline double seconds(double value) {
  if (!std::isfinite(value)) return 0;
  return std::clamp(value, -kLongestSeconds, kLongestSeconds);
}

// Below half a frame per second the timebase is 0 and every timecode a
// division by zero; above 1000 fps no editor reads the result.
inline bool isUsableFrameRate(double fps) { return std::isfinite(fps) && fps >= 0.5 && fps <= 1000; }

inline Rate safeRate(const SessionData& session) {
  Rate rate(session);
  if (!isUsableFrameRate(rate.fps)) return Rate();
  rate.start = seconds(rate.start);
  return rate;
}

}  // namespace corvel::core::EditExport::detail
