// Small pieces that let the live parts count time and look back in it:
// `ClockCounter` (session time from captured audio), `DelayLine` (values as
// they were `delay` seconds ago), `FrameRing` (the frame that was newest
// `lag` seconds before the newest) and `HeadphoneTiming` (when to play a
// monitored block so it is heard `delay` after capture).
//
// Plain values without locks; each has one owner that serialises its use.
// Times are seconds on the caller's clock and must not decrease between
// appends (a step back empties the line or ring).
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

namespace corvel::core {

class ClockCounter {
 public:
  void add(long long frames, double sampleRate) {
    if (!paused_ && sampleRate > 0) seconds_ += static_cast<double>(frames) / sampleRate;
  }
  void pause() { paused_ = true; }
  void resume() { paused_ = false; }
  double seconds() const { return seconds_; }
  bool isPaused() const { return paused_; }

 private:
  double seconds_ = 0;
  bool paused_ = false;
};

template <typename Value>
class DelayLine {
 public:
  explicit DelayLine(double keep) : keep_(keep) {}

  void append(Value value, double t) {
    if (!items_.empty() && t < items_.back().first) items_.clear();
    items_.emplace_back(t, std::move(value));
    while (items_.size() >= 2 && items_[1].first <= t - keep_) items_.pop_front();
  }

  // The value current at now - delay; the oldest when delay exceeds `keep`.
  std::optional<Value> value(double now, double delay) const {
    if (items_.empty()) return std::nullopt;
    const double target = now - delay + 1e-9;
    auto it = std::upper_bound(items_.begin(), items_.end(), target,
                               [](double t, const auto& item) { return t < item.first; });
    if (it != items_.begin()) return std::prev(it)->second;
    if (delay > keep_) return items_.front().second;
    return std::nullopt;
  }

  void removeAll() { items_.clear(); }
  double keep() const { return keep_; }
  std::size_t size() const { return items_.size(); }

 private:
  std::deque<std::pair<double, Value>> items_;
  double keep_;
};

template <typename Frame>
class FrameRing {
 public:
  FrameRing(std::size_t capacity, double span) : capacity_(capacity), span(span) {}

  void append(Frame frame, double t) {
    if (!frames_.empty() && (t < frames_.back().first || t > frames_.back().first + 0.25)) frames_.clear();
    frames_.emplace_back(t, std::move(frame));
    std::size_t d1 = 0;
    while (d1 + 1 < frames_.size() && frames_[d1 + 1].first <= t - span + 1e-6) ++d1;
    const std::size_t d2 = frames_.size() > capacity_ ? frames_.size() - capacity_ : 0;
    const std::size_t drop = std::max(d1, d2);
    frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(drop));
  }

  // The newest frame at least `lag` older than the newest; the oldest when
  // the ring does not reach that far.
  std::optional<Frame> newest(double lag) const {
    if (frames_.empty()) return std::nullopt;
    const double target = frames_.back().first - lag + 1e-6;
    auto it = std::upper_bound(frames_.begin(), frames_.end(), target,
                               [](double t, const auto& item) { return t < item.first; });
    if (it != frames_.begin()) return std::prev(it)->second;
    return frames_.front().second;
  }

  void removeAll() { frames_.clear(); }
  std::size_t capacity() const { return capacity_; }
  std::size_t size() const { return frames_.size(); }

 private:
  std::deque<std::pair<double, Frame>> frames_;
  std::size_t capacity_;

 public:
  double span;
};

namespace HeadphoneTiming {
// Host time at which to start a block so it leaves the headphones at
// captured + delay; absent to play it at once.
inline std::optional<double> playHost(double captured, double delay, double outputLatency, double now) {
  const double at = captured + delay - outputLatency;
  if (delay > 0 && now < at) return at;
  return std::nullopt;
}
}  // namespace HeadphoneTiming

}  // namespace corvel::core
