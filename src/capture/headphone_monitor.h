// Plays the live programme to an output device of the operator's choice
// (usually headphones) with a gain, a mute and an optional delay, so what the
// operator hears can be lined up with the delayed picture.
//
// One owner (the application model) makes it for the life of the process and
// calls start, stop and the settings on the main thread. feed() is called on
// the capture side and never waits: when a start or stop holds the lock the
// block is dropped. With a delay, a block captured at host time t is started
// at t + delay − the output's presentation latency, so its sound leaves the
// device at t + delay; a block whose time has passed plays at once. onLost
// runs on the main thread, once, when the device goes away while playing.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "src/capture/audio_device.h"

namespace corvel::platform {
class PlaybackStream;
}

namespace corvel::capture {

class HeadphoneMonitor final {
 public:
  HeadphoneMonitor();
  ~HeadphoneMonitor();
  HeadphoneMonitor(const HeadphoneMonitor&) = delete;
  HeadphoneMonitor& operator=(const HeadphoneMonitor&) = delete;

  bool isRunning() const;
  float level() const;
  void setLevel(float level);  // linear gain
  bool muted() const;
  void setMuted(bool muted);
  double delay() const;
  void setDelay(double seconds);

  // Routes to the output and starts playing. Throws AudioInputError or the
  // audio layer's refusal; the monitor is left stopped then.
  void start(const AudioDevice& device);
  void stop();
  // Programme samples at 48,000 Hz with their capture host time; others are dropped.
  void feed(std::span<const float> samples, double sampleRate, double host);

  // The samples times the level; none when muted or the level is not above 0.
  static std::optional<std::vector<float>> scaled(std::span<const float> samples, float level, bool muted);

  std::function<void()> onLost;

 private:
  struct Settings {
    float level = 0.8f;
    bool muted = false;
    double delay = 0;
  };
  struct Life {
    HeadphoneMonitor* monitor;
  };

  void stopLocked();
  void lost();

  mutable std::mutex lock_;  // guards running_ and output_; may be held while taking settingsLock_
  mutable std::mutex settingsLock_;
  bool running_ = false;
  Settings settings_;
  std::unique_ptr<platform::PlaybackStream> output_;
  std::shared_ptr<Life> life_;
};

}  // namespace corvel::capture
