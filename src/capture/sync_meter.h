// Measures, while a recording runs, how far the video input's picture lags
// behind the microphones: the microphone programme and the reference audio
// that comes with the picture are matched on the host clock by a
// core::DelayMeter, and finish() turns the matches into one delay.
//
// The feeding threads (the capture stream, the video capture) only enqueue
// their samples; every envelope and matching step runs on the meter's own
// serial queue "sync-meter". reset() and finish() are called on the main
// thread; finish() waits for every feed queued before it.
#pragma once

#include <optional>
#include <span>

#include "src/base/dispatch_queue.h"
#include "src/core/timing/waveform_match.h"

namespace corvel::capture {

class SyncMeter final {
 public:
  SyncMeter() = default;

  // Starts a new measurement; audio fed before it no longer counts.
  void reset();
  void feedMic(std::span<const float> samples, double sampleRate, double host);
  void feedReference(std::span<const float> samples, double sampleRate, double host);
  // The consensus delay in seconds (positive: the picture is late), or none
  // without a measurement or agreeing matches; ends the measurement.
  std::optional<double> finish();

 private:
  std::optional<core::DelayMeter> meter_;  // touched on queue_ only
  base::DispatchQueue queue_{"sync-meter"};
};

}  // namespace corvel::capture
