/*
 * Keeps samples in a fixed-size ring from which chunks are taken in the order they were appended.
 * Writing and reading advance separate positions that wrap at the capacity, and a count tells a
 * full ring from an empty one. Public methods that touch this state lock the mutex, and the chunk
 * getters remove samples through take, which relies on that lock being held.
 */
#include "voxlet/asr/parakeet/audio_buffer.h"

namespace voxlet {

AudioBuffer::AudioBuffer(int64_t capacity)
    : logger_("AudioBuffer"), buffer_(static_cast<size_t>(std::max<int64_t>(capacity, 0))), capacity_(std::max<int64_t>(capacity, 0)) {}

// All or nothing: the room is checked before the first write, so an append that throws leaves the
// buffer as it was. With capacity 5 and 4 samples held, appending 2 throws and the 4 remain. Zero
// capacity also throws here for any sample, before the modulo could divide by zero.
void AudioBuffer::append(const std::vector<float>& samples) {
  std::lock_guard lock(mutex_);
  const int64_t n = static_cast<int64_t>(samples.size());
  if (count_ + n > capacity_) {
    logger_.warning("Audio buffer overflow: " + std::to_string(n) + " samples do not fit in " +
                    std::to_string(capacity_ - count_));
    throw OverflowError("Audio buffer overflow: " + std::to_string(n) + " samples appended with room for " +
                        std::to_string(capacity_ - count_));
  }
  for (int64_t i = 0; i < n; ++i) {
    buffer_[static_cast<size_t>(writePosition_)] = samples[static_cast<size_t>(i)];
    writePosition_ = (writePosition_ + 1) % capacity_;
  }
  count_ += n;
}

// The caller must hold the mutex and ask for no more than count_ samples.
std::vector<float> AudioBuffer::take(int64_t n) {
  std::vector<float> out(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    out[static_cast<size_t>(i)] = buffer_[static_cast<size_t>(readPosition_)];
    readPosition_ = (readPosition_ + 1) % capacity_;
  }
  count_ -= n;
  // Recorded before consumed_ moves on: taking 3 and then 2 samples logs 0 to 3 and 3 to 5.
  processedChunks_.push_back({consumed_, consumed_ + n, std::chrono::system_clock::now()});
  consumed_ += n;
  return out;
}

std::optional<std::vector<float>> AudioBuffer::getChunk(int64_t size) { return getChunkWithPartial(size, false); }

std::optional<std::vector<float>> AudioBuffer::getChunkWithPartial(int64_t requestedSize, bool allowPartial) {
  std::lock_guard lock(mutex_);
  // Must come first, as a negative size would pass the next test and become a huge vector length.
  // A size of zero yields an empty chunk, not nullopt.
  if (requestedSize < 0) return std::nullopt;
  if (count_ >= requestedSize) return take(requestedSize);
  if (allowPartial && count_ > 0) return take(count_);
  return std::nullopt;
}

std::vector<float> AudioBuffer::peekAvailable() const {
  std::lock_guard lock(mutex_);
  std::vector<float> out(static_cast<size_t>(count_));
  for (int64_t i = 0; i < count_; ++i)
    out[static_cast<size_t>(i)] = buffer_[static_cast<size_t>((readPosition_ + i) % capacity_)];
  return out;
}

int64_t AudioBuffer::availableSamples() const {
  std::lock_guard lock(mutex_);
  return count_;
}

// consumed_ is kept, so ranges logged afterwards continue from the earlier total.
void AudioBuffer::clear() {
  std::lock_guard lock(mutex_);
  writePosition_ = readPosition_ = count_ = 0;
  processedChunks_.clear();
}

float AudioBuffer::utilization() const {
  std::lock_guard lock(mutex_);
  return capacity_ == 0 ? 0.0f : static_cast<float>(count_) / static_cast<float>(capacity_);
}

std::vector<AudioBuffer::ChunkInfo> AudioBuffer::processedChunks() const {
  std::lock_guard lock(mutex_);
  return processedChunks_;
}

}  // namespace voxlet
