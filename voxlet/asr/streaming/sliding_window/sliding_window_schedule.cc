/*
 * Cuts a growing stream of samples into overlapping windows. Positions count samples from the
 * stream's start, while the buffer holds just the tail from bufferStartIndex_ on. The caller
 * appends audio, asks for a window, reads its samples and then calls advance(), which moves the
 * chunk start and trims old audio; without advance() the same window comes back.
 */
#include "voxlet/asr/streaming/sliding_window/sliding_window_schedule.h"

#include <algorithm>

namespace voxlet {

// A chunk of at least one sample makes every advance move forward.
SlidingWindowSchedule::SlidingWindowSchedule(int64_t chunkSamples, int64_t leftSamples, int64_t rightSamples)
    : chunk_(std::max<int64_t>(1, chunkSamples)),
      left_(std::max<int64_t>(0, leftSamples)),
      right_(std::max<int64_t>(0, rightSamples)) {}

void SlidingWindowSchedule::append(std::span<const float> samples) {
  sampleBuffer_.insert(sampleBuffer_.end(), samples.begin(), samples.end());
}

bool SlidingWindowSchedule::inBuffer(int64_t start, int64_t end) const {
  const int64_t from = std::max<int64_t>(0, start - bufferStartIndex_);
  const int64_t to = end - bufferStartIndex_;
  return from < to && to <= static_cast<int64_t>(sampleBuffer_.size());
}

std::optional<SlidingWindowSchedule::Window> SlidingWindowSchedule::nextWindow() const {
  const int64_t end = nextWindowCenterStart_ + chunk_ + right_;
  if (receivedSamples() < end) return std::nullopt;
  const int64_t start = std::max<int64_t>(0, nextWindowCenterStart_ - left_);
  if (!inBuffer(start, end)) return std::nullopt;
  return Window{start, end, false, chunk_};
}

std::optional<SlidingWindowSchedule::Window> SlidingWindowSchedule::nextFlushWindow() const {
  const int64_t end = receivedSamples();
  if (nextWindowCenterStart_ >= end) return std::nullopt;
  // A flush window has no right context. Advancing by this shortened length puts the chunk start
  // at the end of the audio, which ends the flush.
  const int64_t length = std::min(end - nextWindowCenterStart_, chunk_);
  const int64_t chunkEnd = nextWindowCenterStart_ + length;
  const bool last = chunkEnd >= end;
  int64_t start = std::max<int64_t>(0, nextWindowCenterStart_ - left_);
  // The last window reaches back to a full chunk plus left context. With a 163840 chunk, 30720
  // left and 320000 received, it starts at 125440 instead of 133120.
  if (last) start = std::min(start, std::max<int64_t>(0, chunkEnd - chunk_ - left_));
  if (!inBuffer(start, chunkEnd)) return std::nullopt;
  return Window{start, chunkEnd, last, length};
}

std::vector<float> SlidingWindowSchedule::samples(const Window& window) const {
  const int64_t from = std::max<int64_t>(0, window.startSample - bufferStartIndex_);
  const int64_t to = std::min<int64_t>(window.endSample - bufferStartIndex_, static_cast<int64_t>(sampleBuffer_.size()));
  if (from >= to) return {};
  return std::vector<float>(sampleBuffer_.begin() + from, sampleBuffer_.begin() + to);
}

void SlidingWindowSchedule::advance(const Window& window) {
  nextWindowCenterStart_ += window.advance;
  // Keeps one chunk more than the left context, because the last flush window may reach back that
  // far.
  const int64_t trimTo = std::max<int64_t>(0, nextWindowCenterStart_ - left_ - chunk_);
  const int64_t drop = trimTo - bufferStartIndex_;
  if (drop >= 1 && static_cast<int64_t>(sampleBuffer_.size()) >= drop) {
    sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + drop);
    bufferStartIndex_ += drop;
  }
}

void SlidingWindowSchedule::reset() {
  sampleBuffer_.clear();
  bufferStartIndex_ = 0;
  nextWindowCenterStart_ = 0;
}

}  // namespace voxlet
