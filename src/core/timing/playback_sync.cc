/*
 * Maps a position error to a playback rate or a seek, keeping no state between calls.
 */
#include "src/core/timing/playback_sync.h"

#include <algorithm>
#include <cmath>

namespace corvel::core {

PlaybackSync::Correction PlaybackSync::correction(double e, double f, double r) {
  if (!std::isfinite(e) || std::fabs(e) > 0.25) return Correction::seek();
  const double R = (r > 0 && std::isfinite(r)) ? r : 1.0;
  // Errors within half a frame are left alone, so the rate does not keep wavering around the
  // target.
  if (std::fabs(e) <= 0.5 * f) return Correction::playAt(static_cast<float>(R));
  // An error of 0.1 gives 0.9, which slows a video that is ahead; at base rate 2 the result is
  // 1.8.
  const double F = std::clamp(1.0 - e, 0.8, 1.2);
  return Correction::playAt(static_cast<float>(F * R));
}

}  // namespace corvel::core
