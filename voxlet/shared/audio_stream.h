// AudioStream: takes audio in pieces of any size and hands it back in chunks
// of a fixed duration that advance by a fixed skip (so consecutive chunks
// overlap by duration − skip), each with the stream time of its first sample.
//
// Pieces are converted to mono 32-bit float at the stream's rate and kept in
// a buffer of fixed capacity from whose front old samples are shifted out.
// Writes stamped with a stream time (the time just after their last sample)
// fill gaps with silence and absorb overlaps, so chunk times stay on the
// stream's clock. Chunks are polled, or delivered to a bound callback after
// each write: synchronously on the writer's thread (outside the stream's
// lock, so the callback may call back into the stream), or on a detached
// thread per chunk for the asynchronous form, whose order is not controlled.
//
// Every change runs under the stream's exclusive lock; availability and the
// callback are read under a shared lock. Taking a chunk is one step with its
// availability test, so no chunk is ever handed out twice.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "voxlet/shared/audio_buffer.h"
#include "voxlet/shared/audio_converter.h"

namespace voxlet {

enum class AudioStreamChunkingStrategy { useFixedSkip, useMostRecent };
enum class AudioStreamStartupStrategy { startSilent, rampUpChunkSize, waitForFullChunk };

class AudioStreamError : public std::runtime_error {
 public:
  enum class Kind { bufferTooSmall, invalidChunkSkip, invalidChunkDuration };
  explicit AudioStreamError(Kind kind);
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The scheduling hint of an asynchronous callback; kept for callers that set
// it, threads here run at the default priority.
enum class TaskPriority { background, utility, low, medium, userInitiated, high };

class AudioStream {
 public:
  using Chunk = std::pair<std::vector<float>, double>;
  using Callback = std::function<void(const std::vector<float>& chunk, double startTime)>;

  // Throws AudioStreamError (duration, skip, then capacity checks) and
  // AudioConverterError for a rate the converter cannot take.
  AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
              AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
              double sampleRate, std::optional<double> bufferCapacitySeconds = std::nullopt);
  ~AudioStream();

  double sampleRate() const { return sampleRate_; }
  double chunkDuration() const { return chunkDuration_; }
  double chunkSkip() const { return chunkSkip_; }
  double chunkOverlap() const { return chunkDuration_ - chunkSkip_; }
  int64_t chunkSize() const { return chunkSize_; }
  int64_t skipSize() const { return skipSize_; }
  int64_t overlapSize() const { return chunkSize_ - skipSize_; }
  int64_t capacity() const { return static_cast<int64_t>(buffer_.size()); }
  AudioStreamChunkingStrategy chunkingStrategy() const { return chunkingStrategy_; }
  bool hasNewChunk() const;

  // Mono samples at the stream's rate; `atTime` is the stream time just after
  // the last sample. A failing synchronous callback ends the write with its
  // error (the chunk it was given is consumed).
  void write(std::span<const float> samples, std::optional<double> atTime = std::nullopt);
  // Converted first; a conversion failure throws before anything is stored.
  void write(const AudioPCMBuffer& buffer, std::optional<double> atTime = std::nullopt);
  void write(const AudioSampleBuffer& sampleBuffer, std::optional<double> atTime = std::nullopt);

  std::optional<Chunk> readChunkIfAvailable();

  // Passes the next chunk, as the caller's collection type, to `body` and
  // returns its result; nothing when no chunk is ready.
  template <class Collection = std::vector<float>, class Body>
  auto withChunkIfAvailable(Body&& body) -> std::optional<std::invoke_result_t<Body, Collection, double>> {
    auto chunk = readChunkIfAvailable();
    if (!chunk) return std::nullopt;
    return body(Collection(chunk->first.begin(), chunk->first.end()), chunk->second);
  }

  // Every bind replaces the previous callback.
  void bind(Callback callback);
  template <class Collection>
  void bind(std::function<void(const Collection&, double)> callback) {
    bind([callback = std::move(callback)](const std::vector<float>& chunk, double time) {
      callback(Collection(chunk.begin(), chunk.end()), time);
    });
  }
  // Each chunk goes to `callback` on a detached thread; the write returns at once.
  void bind(TaskPriority priority, Callback callback);
  // As above, the chunk converted to the caller's collection on the writer's thread first.
  template <class Collection>
  void bind(TaskPriority, std::function<void(const Collection&, double)> callback) {
    auto shared = std::make_shared<const std::function<void(const Collection&, double)>>(std::move(callback));
    bind([shared](const std::vector<float>& chunk, double time) {
      detach([shared, converted = Collection(chunk.begin(), chunk.end()), time] { (*shared)(converted, time); });
    });
  }
  void unbind();

 private:
  void forgetOldest(int64_t n);
  int64_t prepareToAppend(int64_t incoming, int64_t cap, int64_t target);
  int64_t shiftTarget() const;
  void append(const float* samples, int64_t n);
  void appendZeros(int64_t zeros, int64_t beforeAdding);
  // Takes a chunk if one is available; caller holds no lock.
  std::optional<Chunk> takeChunk();
  std::shared_ptr<const Callback> currentCallback() const;
  // Runs the work on a thread of its own; its failure reaches nobody.
  static void detach(std::function<void()> work);

  double sampleRate_, chunkDuration_, chunkSkip_;
  int64_t chunkSize_ = 0, skipSize_ = 0;
  AudioStreamChunkingStrategy chunkingStrategy_;
  mutable std::shared_mutex mutex_;
  int64_t writeIndex_ = 0;
  std::shared_ptr<const Callback> callback_;
  int64_t temporaryChunkSize_ = 0;
  double bufferStartTime_ = 0;
  std::vector<float> buffer_;
  AudioConverter converter_;
};

}  // namespace voxlet
