/*
 * Derives the host time of a stream frame from noisy reports by keeping one estimate of frame 0's
 * time and extrapolating at the stream rate.
 */
#include "src/platform/audio/host_clock_estimator.h"

#include <cmath>
#include <ctime>

#include "src/platform/audio/audio_backend.h"

namespace corvel::platform {

double hostTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void HostClockEstimator::observe(std::int64_t frame, double host) {
  if (!(rate_ > 0) || !std::isfinite(host)) return;
  const double measured = host - static_cast<double>(frame) / rate_;
  if (!offset_) {
    offset_ = measured;
    return;
  }
  // With offset 10.0 at 48000 Hz, frame 48000 reported at 11.2 measures 10.2; that is 0.2 off, so
  // it only counts towards a restart.
  if (std::fabs(measured - *offset_) > resetThreshold) {
    if (++disagreeing_ >= resetAfter) {
      offset_ = measured;
      disagreeing_ = 0;
    }
    return;
  }
  disagreeing_ = 0;
  *offset_ += smoothing * (measured - *offset_);
}

std::optional<double> HostClockEstimator::host(std::int64_t frame) const {
  if (!offset_) return std::nullopt;
  return *offset_ + static_cast<double>(frame) / rate_;
}

}  // namespace corvel::platform
