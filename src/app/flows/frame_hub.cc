/*
 * Buffers recent video frames by time so a view can ask for the picture of a moment ago, and
 * passes frames pushed from whatever thread to that buffer on the main thread, keeping just the
 * newest when they outrun it.
 */
#include "src/app/flows/frame_hub.h"

#include "src/base/main_thread.h"

namespace corvel::app {

void FrameHub::show(std::optional<platform::VideoFrame> frame, std::optional<double> time) {
  if (!frame || frame->empty()) {
    frames_.clear();
  } else {
    const double at = time.value_or(frames_.empty() ? 0 : frames_.back().first);
    // A time that runs backwards starts a new timeline, so the older frames go.
    if (!frames_.empty() && at < frames_.back().first) frames_.clear();
    frames_.emplace_back(at, std::move(*frame));
    // The front frame goes once the second is span_ old: with a span of 1 and times 0, 0.4 and
    // 1.4, 0 is dropped because 0.4 still serves a lag of 1.
    while (frames_.size() > 1 &&
           (frames_.size() > capacity_ || frames_.back().first - frames_[1].first >= span_)) {
      frames_.pop_front();
    }
  }
  shown_.set(shown_.get() + 1);
}

std::optional<platform::VideoFrame> FrameHub::frame(double lag) const {
  if (frames_.empty()) return std::nullopt;
  const double wanted = frames_.back().first - lag;
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    // The tolerance absorbs rounding in the subtraction.
    if (it->first <= wanted + 1e-9) return it->second;
  }
  return frames_.front().second;
}

void FrameRelay::push(const platform::VideoFrame& frame, double host) {
  {
    std::lock_guard guard(lock_);
    if (!enabled_) return;
    latest_ = std::make_pair(frame, host);
    // The hop already posted will pick up this frame instead.
    if (hopPending_) return;
    hopPending_ = true;
  }
  base::MainThread::post([this, life = std::weak_ptr<bool>(life_)] {
    if (!life.lock()) return;
    std::optional<std::pair<platform::VideoFrame, double>> newest;
    {
      std::lock_guard guard(lock_);
      hopPending_ = false;
      newest = std::exchange(latest_, std::nullopt);
    }
    if (newest) hub_.show(newest->first, newest->second);
  });
}

void FrameRelay::setEnabled(bool enabled) {
  std::lock_guard guard(lock_);
  enabled_ = enabled;
  if (!enabled) latest_.reset();
}

bool FrameRelay::isEnabled() const {
  std::lock_guard guard(lock_);
  return enabled_;
}

}  // namespace corvel::app
