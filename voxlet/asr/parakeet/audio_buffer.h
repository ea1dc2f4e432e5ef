// A fixed-capacity ring of 32-bit float samples: producers append, consumers
// take chunks of a requested size, and the buffer remembers what it handed out.
// Every operation takes the buffer's own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "voxlet/shared/app_logger.h"

namespace voxlet {

class AudioBuffer {
 public:
  // Thrown by append() when the samples do not fit; nothing is stored then,
  // so no audio is overwritten unseen.
  class OverflowError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  explicit AudioBuffer(int64_t capacity);

  void append(const std::vector<float>& samples);
  // Exactly `size` samples, removed from the buffer; absent when fewer are stored.
  std::optional<std::vector<float>> getChunk(int64_t size);
  // As getChunk; with allowPartial, whatever is stored (absent when nothing is).
  std::optional<std::vector<float>> getChunkWithPartial(int64_t requestedSize, bool allowPartial);
  std::vector<float> peekAvailable() const;
  int64_t availableSamples() const;
  void clear();
  // Fill level as a fraction from 0 to 1.
  float utilization() const;

  // Handed-out chunks, counted in samples from the first sample ever appended.
  struct ChunkInfo {
    int64_t startSample;
    int64_t endSample;
    std::chrono::system_clock::time_point timestamp;
  };
  std::vector<ChunkInfo> processedChunks() const;

 private:
  std::vector<float> take(int64_t n);

  AppLogger logger_;
  mutable std::mutex mutex_;
  std::vector<float> buffer_;
  int64_t capacity_;
  int64_t writePosition_ = 0;
  int64_t readPosition_ = 0;
  int64_t count_ = 0;
  int64_t consumed_ = 0;
  std::vector<ChunkInfo> processedChunks_;
};

}  // namespace voxlet
