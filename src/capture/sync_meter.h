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

#include <mutex>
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
  // The consensus of the matches made so far, as of the last feed handled;
  // never waits. Any thread.
  std::optional<double> soFar() const;

 private:
  // After a feed, on queue_: the consensus again when a match was added.
  void updateSoFar(std::size_t matchesBefore);

  std::optional<core::DelayMeter> meter_;  // touched on queue_ only
  mutable std::mutex lock_;
  std::optional<double> soFar_;  // under lock_
  base::DispatchQueue queue_{"sync-meter"};
};

}  // namespace corvel::capture
