// PartialTranscriptQueue: partial transcripts that a recognizer produced while
// holding its lock, delivered to their callbacks once the lock is released, in
// the order they were produced. A callback may therefore call back into the
// recognizer (for the partial transcript, say) without deadlocking.
//
// Used under the recognizer's own lock; `deliver` runs on the caller's thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace voxlet {

class PartialTranscriptQueue {
 public:
  using Callback = std::function<void(const std::string&)>;

  void push(const Callback& callback, std::string text) { pending_.emplace_back(callback, std::move(text)); }

  // Releases `lock`, then calls every queued callback. A callback that throws
  // does not stop the others and never reaches the recognizer's caller.
  void releaseAndDeliver(std::unique_lock<std::mutex>& lock) {
    auto pending = std::move(pending_);
    pending_.clear();
    if (lock.owns_lock()) lock.unlock();
    for (auto& [callback, text] : pending) {
      try {
        callback(text);
      } catch (...) {
      }
    }
  }

 private:
  std::vector<std::pair<Callback, std::string>> pending_;
};

// Holds a recognizer's lock for one operation and delivers the partial
// transcripts it queued when the operation ends, also when it throws.
class SerialOperation {
 public:
  SerialOperation(std::mutex& mutex, PartialTranscriptQueue& queue) : lock_(mutex), queue_(queue) {}
  ~SerialOperation() { queue_.releaseAndDeliver(lock_); }
  SerialOperation(const SerialOperation&) = delete;
  SerialOperation& operator=(const SerialOperation&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
  PartialTranscriptQueue& queue_;
};

}  // namespace voxlet
