// Host time of a capture stream's frames, from the stream's own position.
//
// A sound server reports, now and then, how long ago the frame at the read
// position was captured; each report is noisy (scheduling, interpolation).
// The estimator turns the reports into one offset between frame count and
// host clock, smoothed so consecutive buffers are stamped exactly
// frames / rate apart. A report that disagrees by more than `resetThreshold`
// is taken as noise, unless `resetAfter` reports in a row do: then audio was
// dropped or the device clock jumped, and the clock starts afresh.
//
// A plain value owned by one stream thread.
#pragma once

#include <cstdint>
#include <optional>

namespace corvel::platform {

class HostClockEstimator {
 public:
  static constexpr double resetThreshold = 0.05;  // seconds
  static constexpr double smoothing = 0.01;       // share of each report's error taken in
  static constexpr int resetAfter = 3;

  explicit HostClockEstimator(double sampleRate) : rate_(sampleRate) {}

  // Frame `frame` of the stream was captured at host time `host`.
  void observe(std::int64_t frame, double host);
  // The host time of frame `frame`; none before the first report.
  std::optional<double> host(std::int64_t frame) const;

 private:
  double rate_;
  std::optional<double> offset_;  // host time of frame 0
  int disagreeing_ = 0;
};

}  // namespace corvel::platform
