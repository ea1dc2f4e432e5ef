// The frames that the video tiles show: FrameHub keeps the newest frame of
// one source (the live input, or the opened session's video) and a short
// history of recent ones, so that a tile whose camera runs ahead can show an
// older frame; FrameRelay carries frames from the capture queue to a hub on
// the main thread, keeping only the newest while a hop is pending.
//
// FrameHub lives on the main thread; `shown` changes with every frame, so a
// view that observes it repaints. FrameRelay::push() may be called from any
// thread; the rest is guarded by its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "src/base/observable.h"
#include "src/platform/video/video_frame.h"

namespace corvel::app {

class FrameHub final {
 public:
  explicit FrameHub(std::size_t capacity = 150, double span = 0, double aspect = 16.0 / 9.0)
      : capacity_(capacity), span_(span), aspect_(aspect) {}

  // Shows a frame stamped with a time in seconds; none shows grey everywhere
  // and forgets the history.
  void show(std::optional<platform::VideoFrame> frame, std::optional<double> time);
  // The newest frame at least `lag` seconds older than the newest one (the
  // oldest kept when none is that old); none while grey.
  std::optional<platform::VideoFrame> frame(double lag = 0) const;
  // The newest frame's time; none while grey.
  std::optional<double> newestTime() const {
    return frames_.empty() ? std::nullopt : std::optional<double>(frames_.back().first);
  }
  // Seconds of history kept (at most `capacity` frames).
  void setSpan(double seconds) { span_ = seconds; }
  double aspect() const { return aspect_; }
  // Counts the frames shown (and the grey ones).
  const base::Observable<std::uint64_t>& shown() const { return shown_; }

 private:
  std::size_t capacity_;
  double span_;
  double aspect_;
  std::deque<std::pair<double, platform::VideoFrame>> frames_;
  base::Observable<std::uint64_t> shown_{0};
};

class FrameRelay final {
 public:
  // The relay serves one hub for its whole life, so a hop still pending when
  // frames start going elsewhere can never show its frame on the wrong hub.
  // The hub must outlive the relay (both belong to the application model).
  explicit FrameRelay(FrameHub& hub) : hub_(hub) {}

  // Keeps the frame as the newest and, unless a hop is pending, shows the
  // newest on the hub on the main thread. Dropped while disabled.
  void push(const platform::VideoFrame& frame, double host);
  void setEnabled(bool enabled);
  bool isEnabled() const;

 private:
  FrameHub& hub_;
  mutable std::mutex lock_;
  std::optional<std::pair<platform::VideoFrame, double>> latest_;
  bool hopPending_ = false;
  bool enabled_ = false;
  std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
};

}  // namespace corvel::app
