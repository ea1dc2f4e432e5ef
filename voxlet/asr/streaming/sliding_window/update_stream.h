// UpdateStream: a stream of values from one producer to one consumer,
// buffered without bound, so the producer never waits.
//
// The producer holds the channel and yields into it; the consumer holds the
// UpdateStream and takes values in order with next() (blocking) or tryNext().
// The stream ends when the producer finishes it or the consumer cancels or
// drops it; either way the channel's termination handler runs once, on the
// thread that ended it, outside the channel's lock. Values yielded after the
// end are dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace voxlet {

template <class T>
class UpdateChannel {
 public:
  void yield(T value) {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    items_.push_back(std::move(value));
    ready_.notify_one();
  }
  // No more values; those yielded stay readable.
  void finish() { end(false); }
  // The consumer stopped: the buffered values are dropped too.
  void terminate() { end(true); }
  void setOnTermination(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    onTermination_ = std::move(handler);
  }
  bool ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  std::optional<T> next(std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt) {
    std::unique_lock lock(mutex_);
    const auto ready = [&] { return !items_.empty() || ended_; };
    if (timeout)
      ready_.wait_for(lock, *timeout, ready);
    else
      ready_.wait(lock, ready);
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

 private:
  void end(bool dropBuffered) {
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      if (dropBuffered) items_.clear();
      if (ended_) return;
      ended_ = true;
      handler = std::move(onTermination_);
      onTermination_ = nullptr;
    }
    ready_.notify_all();
    if (handler) handler();
  }

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool ended_ = false;
  std::function<void()> onTermination_;
};

template <class T>
class UpdateStream {
 public:
  explicit UpdateStream(std::shared_ptr<UpdateChannel<T>> channel) : channel_(std::move(channel)) {}
  UpdateStream(UpdateStream&&) noexcept = default;
  UpdateStream& operator=(UpdateStream&& other) noexcept {
    if (this != &other) {
      cancel();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  ~UpdateStream() { cancel(); }

  // The next value, waiting for it; nothing once the stream has ended and
  // every value was taken (or after the timeout).
  std::optional<T> next(std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt) {
    return channel_ ? channel_->next(timeout) : std::nullopt;
  }
  std::optional<T> tryNext() { return next(std::chrono::steady_clock::duration::zero()); }
  void cancel() {
    if (channel_) channel_->terminate();
  }

 private:
  std::shared_ptr<UpdateChannel<T>> channel_;
};

}  // namespace voxlet
