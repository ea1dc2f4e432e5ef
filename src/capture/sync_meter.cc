#include "src/capture/sync_meter.h"

#include <vector>

namespace corvel::capture {

void SyncMeter::reset() {
  queue_.async([this] { meter_.emplace(); });
}

void SyncMeter::feedMic(std::span<const float> samples, double sampleRate, double host) {
  queue_.async([this, copy = std::vector<float>(samples.begin(), samples.end()), sampleRate, host] {
    if (meter_) meter_->feedMic(copy, sampleRate, host);
  });
}

void SyncMeter::feedReference(std::span<const float> samples, double sampleRate, double host) {
  queue_.async([this, copy = std::vector<float>(samples.begin(), samples.end()), sampleRate, host] {
    if (meter_) meter_->feedReference(copy, sampleRate, host);
  });
}

std::optional<double> SyncMeter::finish() {
  return queue_.sync([this]() -> std::optional<double> {
    if (!meter_) return std::nullopt;
    const auto delay = core::WaveformMatch::consensus(meter_->results(), 0.5, 0.02);
    meter_.reset();
    return delay;
  });
}

}  // namespace corvel::capture
