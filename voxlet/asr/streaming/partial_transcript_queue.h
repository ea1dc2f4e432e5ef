// PartialTranscriptQueue: partial transcripts that a recognizer produced while
// holding its lock, delivered to their callbacks once the lock is released, in
// the order they were produced. A callback may therefore call back into the
// recognizer (for the partial transcript, say) without deadlocking. An
// operation that runs many chunks delivers after each chunk (deliverPending),
// so a listener hears of every chunk as it is done rather than all at once
// at the end of the call.
//
// Used under the recognizer's own lock; delivery runs on the caller's thread.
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
  int waitingOperations() const { return 0; }  // TEMPORARY stub to run the new test on the old behaviour

  // Inside a SerialOperation, between two chunks: releases the operation's
  // lock, delivers what is queued and takes the lock again. Other operations
  // may run in that gap, so the caller must hold no state across it beyond
  // the recognizer's own. Does nothing with nothing queued.
  void deliverPending() {
    std::unique_lock<std::mutex>* lock = active_;
    if (!lock || pending_.empty()) return;
    releaseAndDeliver(*lock);
    lock->lock();
    active_ = lock;  // an operation that ran in the gap has cleared it
  }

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
  friend class SerialOperation;
  std::vector<std::pair<Callback, std::string>> pending_;
  std::unique_lock<std::mutex>* active_ = nullptr;  // the running operation's lock
};

// Holds a recognizer's lock for one operation and delivers the partial
// transcripts it queued when the operation ends, also when it throws.
class SerialOperation {
 public:
  SerialOperation(std::mutex& mutex, PartialTranscriptQueue& queue) : lock_(mutex), queue_(queue) {
    queue_.active_ = &lock_;
  }
  ~SerialOperation() {
    queue_.active_ = nullptr;
    queue_.releaseAndDeliver(lock_);
  }
  SerialOperation(const SerialOperation&) = delete;
  SerialOperation& operator=(const SerialOperation&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
  PartialTranscriptQueue& queue_;
};

}  // namespace voxlet
