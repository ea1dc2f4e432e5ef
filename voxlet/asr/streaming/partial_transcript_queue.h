// PartialTranscriptQueue: partial transcripts that a recognizer produced while
// holding its lock, delivered to their callbacks once the lock is released, in
// the order they were produced. A callback may therefore call back into the
// recognizer (for the partial transcript, say) without deadlocking. An
// operation that runs many chunks delivers after each chunk (deliverPending),
// so a listener hears of every chunk as it is done rather than all at once
// at the end of the call.
//
// A recognizer's operations (SerialOperation) run one at a time from start to
// end: while one delivers between its chunks, reads under the recognizer's
// lock may run, but an operation from another thread (finish, reset, another
// chunk loop) waits until the running one has ended and delivered everything.
// So what finish() returns is the final transcript: no chunk of an operation
// begun earlier is decoded after it. A callback that waits for another
// thread's operation on the same recognizer therefore waits for ever; one that
// calls an operation itself, on its own thread, runs it at once.
//
// Used under the recognizer's own lock; delivery runs on the caller's thread.
#pragma once

#include <atomic>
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

  // Inside a SerialOperation, between two chunks: releases the recognizer's
  // lock, delivers what is queued and takes the lock again. Reads may run in
  // that gap; operations wait for this one to end. Does nothing with nothing
  // queued.
  void deliverPending() {
    std::unique_lock<std::mutex>* lock = active_;
    if (!lock || pending_.empty()) return;
    releaseAndDeliver(*lock);
    lock->lock();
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

  // Operations of other threads waiting for the one under way to end.
  int waitingOperations() const { return waiting_.load(); }

 private:
  friend class SerialOperation;
  // Held by the operation under way for its whole run, deliveries included;
  // recursive so that a callback may run an operation on its own thread.
  std::recursive_mutex operation_;
  std::atomic<int> waiting_{0};
  std::vector<std::pair<Callback, std::string>> pending_;
  std::unique_lock<std::mutex>* active_ = nullptr;  // the running operation's lock
};

// Holds a recognizer's lock for one operation and delivers the partial
// transcripts it queued when the operation ends, also when it throws.
class SerialOperation {
 public:
  SerialOperation(std::mutex& mutex, PartialTranscriptQueue& queue)
      : operation_(turn(queue)), lock_(mutex), queue_(queue), outer_(queue.active_) {
    queue_.active_ = &lock_;
  }
  ~SerialOperation() {
    queue_.active_ = outer_;
    queue_.releaseAndDeliver(lock_);
  }
  SerialOperation(const SerialOperation&) = delete;
  SerialOperation& operator=(const SerialOperation&) = delete;

 private:
  static std::unique_lock<std::recursive_mutex> turn(PartialTranscriptQueue& queue) {
    ++queue.waiting_;
    std::unique_lock<std::recursive_mutex> turn(queue.operation_);
    --queue.waiting_;
    return turn;
  }

  std::unique_lock<std::recursive_mutex> operation_;  // released last, after the deliveries
  std::unique_lock<std::mutex> lock_;
  PartialTranscriptQueue& queue_;
  std::unique_lock<std::mutex>* outer_;  // the operation this one runs inside (a callback's), if any
};

}  // namespace voxlet
