/*
 * Runs a delay measurement as tasks on one serial queue, so the meter itself needs no lock. Feeds
 * copy their samples into a task, and each new match refreshes a running consensus that other
 * threads read under the mutex. A reset must come first: until then, and again after finishing,
 * feeds are dropped.
 */
#include "src/capture/sync_meter.h"

#include <vector>

namespace corvel::capture {

void SyncMeter::reset() {
  queue_.async([this] {
    meter_.emplace();
    std::lock_guard guard(lock_);
    soFar_.reset();
  });
}

std::optional<double> SyncMeter::soFar() const {
  std::lock_guard guard(lock_);
  return soFar_;
}

// An unchanged match count means an unchanged consensus, so the work is skipped. The lock is taken
// only to store the result, keeping soFar() from waiting on the computation.
void SyncMeter::updateSoFar(std::size_t matchesBefore) {
  if (!meter_ || meter_->results().size() == matchesBefore) return;
  const auto delay = core::WaveformMatch::consensus(meter_->results(), 0.5, 0.02);
  std::lock_guard guard(lock_);
  soFar_ = delay;
}

void SyncMeter::feedMic(std::span<const float> samples, double sampleRate, double host) {
  // The task may run after the caller's span is gone, hence the copy.
  queue_.async([this, copy = std::vector<float>(samples.begin(), samples.end()), sampleRate, host] {
    if (!meter_) return;
    const auto before = meter_->results().size();
    meter_->feedMic(copy, sampleRate, host);
    updateSoFar(before);
  });
}

void SyncMeter::feedReference(std::span<const float> samples, double sampleRate, double host) {
  queue_.async([this, copy = std::vector<float>(samples.begin(), samples.end()), sampleRate, host] {
    if (!meter_) return;
    const auto before = meter_->results().size();
    meter_->feedReference(copy, sampleRate, host);
    updateSoFar(before);
  });
}

std::optional<double> SyncMeter::finish() {
  return queue_.sync([this]() -> std::optional<double> {
    if (!meter_) return std::nullopt;
    const auto delay = core::WaveformMatch::consensus(meter_->results(), 0.5, 0.02);
    meter_.reset();
    std::lock_guard guard(lock_);
    soFar_.reset();
    return delay;
  });
}

}  // namespace corvel::capture
