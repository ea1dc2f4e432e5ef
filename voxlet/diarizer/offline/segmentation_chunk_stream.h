// SegmentationChunkStream: the unbounded hand-over of decoded windows from the
// segmentation worker (one producer) to the embedding worker (one consumer).
// Either side may end it; an ending with an error reaches the consumer after
// the windows already buffered. Thread-safe.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

#include "voxlet/diarizer/offline/offline_diarizer_config.h"

namespace voxlet {

class SegmentationChunkStream {
 public:
  // False once the stream has ended (the window is not taken).
  bool yield(SegmentationChunk chunk) {
    std::lock_guard lock(mutex_);
    if (finished_) return false;
    queue_.push_back(std::move(chunk));
    ready_.notify_one();
    return true;
  }
  // Ends the stream; the first ending wins.
  void finish(std::exception_ptr error = nullptr) {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    error_ = error;
    ready_.notify_all();
  }
  // The next window, or nothing at the end; rethrows an ending error.
  std::optional<SegmentationChunk> next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || finished_; });
    if (!queue_.empty()) {
      auto chunk = std::move(queue_.front());
      queue_.pop_front();
      return chunk;
    }
    if (error_) std::rethrow_exception(error_);
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<SegmentationChunk> queue_;
  bool finished_ = false;
  std::exception_ptr error_;
};

}  // namespace voxlet
