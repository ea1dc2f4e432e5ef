/*
 * Plays captured blocks on an output device, scaled and timed by the current settings. start()
 * opens the output, feed() schedules blocks on it, and stop() or a loss of the device closes it.
 * One lock guards the output and the running flag, another the settings, so changing the level or
 * delay never waits for a device to open. feed() takes the settings lock while holding the first,
 * so no code may take them the other way round.
 */
#include "src/capture/headphone_monitor.h"

#include "src/capture/audio_input.h"
#include "src/core/timing/timing_buffers.h"
#include "src/platform/audio/audio_backend.h"

namespace corvel::capture {

HeadphoneMonitor::HeadphoneMonitor() : life_(std::make_shared<Life>(Life{this})) {}

HeadphoneMonitor::~HeadphoneMonitor() {
  life_->monitor = nullptr;
  std::lock_guard lock(lock_);
  stopLocked();
}

bool HeadphoneMonitor::isRunning() const {
  std::lock_guard lock(lock_);
  return running_;
}

float HeadphoneMonitor::level() const {
  std::lock_guard lock(settingsLock_);
  return settings_.level;
}

void HeadphoneMonitor::setLevel(float level) {
  std::lock_guard lock(settingsLock_);
  settings_.level = level;
}

bool HeadphoneMonitor::muted() const {
  std::lock_guard lock(settingsLock_);
  return settings_.muted;
}

void HeadphoneMonitor::setMuted(bool muted) {
  std::lock_guard lock(settingsLock_);
  settings_.muted = muted;
}

double HeadphoneMonitor::delay() const {
  std::lock_guard lock(settingsLock_);
  return settings_.delay;
}

void HeadphoneMonitor::setDelay(double seconds) {
  std::lock_guard lock(settingsLock_);
  settings_.delay = seconds;
}

void HeadphoneMonitor::start(const AudioDevice& device) {
  std::lock_guard lock(lock_);
  // The old output is closed first, so any error thrown below leaves the monitor stopped.
  stopLocked();
  auto backend = platform::AudioBackend::current();
  const auto info = currentInfo(device);
  if (!info) throw AudioInputError::cannotSelectDevice(platform::AudioDeviceError::kNoEntity);
  if (info->outputChannels <= 0) throw AudioInputError::deviceUnavailable();
  platform::PlaybackHandlers handlers;
  // The handler holds only a weak reference, so one called after the monitor is gone finds no Life
  // to use.
  handlers.onStoppedByItself = [life = std::weak_ptr<Life>(life_)] {
    if (auto alive = life.lock(); alive && alive->monitor) alive->monitor->lost();
  };
  try {
    output_ = backend->openPlayback(device.uid, AudioInput::canonicalFormat().sampleRate, std::move(handlers));
  } catch (const platform::AudioDeviceError& error) {
    rethrowAsInputError(error);
  }
  running_ = true;
}

void HeadphoneMonitor::stop() {
  std::lock_guard lock(lock_);
  stopLocked();
}

void HeadphoneMonitor::stopLocked() {
  running_ = false;
  if (output_) {
    output_->stop();
    output_.reset();
  }
}

void HeadphoneMonitor::lost() {
  {
    std::lock_guard lock(lock_);
    // After a stop() a late report is ignored and onLost is not called.
    if (!running_) return;
    stopLocked();
  }
  // Called after the lock is released, because the handler may call start() or stop(), which take
  // it again.
  if (onLost) onLost();
}

void HeadphoneMonitor::feed(std::span<const float> samples, double sampleRate, double host) {
  // Never waits: while start() or stop() holds the lock, the block is dropped so the caller is not
  // held up.
  std::unique_lock lock(lock_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (!running_ || !output_ || sampleRate != AudioInput::canonicalFormat().sampleRate) return;
  Settings settings;
  {
    std::lock_guard settingsLock(settingsLock_);
    settings = settings_;
  }
  const auto block = scaled(samples, settings.level, settings.muted);
  if (!block) return;
  const auto at = core::HeadphoneTiming::playHost(host, settings.delay, output_->presentationLatency(),
                                                  platform::hostTimeNow());
  output_->schedule(*block, at);
}

std::optional<std::vector<float>> HeadphoneMonitor::scaled(std::span<const float> samples, float level, bool muted) {
  // Written as !(level > 0) so that a NaN level also gives silence, as zero and negative levels
  // do.
  if (muted || !(level > 0)) return std::nullopt;
  std::vector<float> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = samples[i] * level;
  return out;
}

}  // namespace corvel::capture
