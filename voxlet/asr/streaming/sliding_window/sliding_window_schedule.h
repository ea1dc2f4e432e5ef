// SlidingWindowSchedule: the sample buffer of the sliding-window recognizer
// and where its windows fall. Windows advance by one chunk; each holds up to
// the left context before its chunk and, while streaming, the right context
// after it; the first windows start at sample 0 without left context. When
// the input has ended, the flush cuts the rest into chunks without right
// context, the last of which reaches back to span a full chunk plus the left
// context. The buffer keeps one chunk more than the next window needs.
//
// A plain value with no model and no clock: the recognizer owns it and asks
// for the next window, processes it, then advances past it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace voxlet {

class SlidingWindowSchedule {
 public:
  struct Window {
    int64_t startSample = 0;  // position in the stream of the window's first sample
    int64_t endSample = 0;    // exclusive
    bool isLastChunk = false;
    int64_t advance = 0;      // how far the next chunk starts after this one
    bool operator==(const Window&) const = default;
  };

  SlidingWindowSchedule(int64_t chunkSamples, int64_t leftSamples, int64_t rightSamples);

  void append(std::span<const float> samples);
  // The next window while streaming: once its chunk and right context are here.
  std::optional<Window> nextWindow() const;
  // The next window of the flush after the input has ended.
  std::optional<Window> nextFlushWindow() const;
  // The samples of a window (copied: the buffer moves on).
  std::vector<float> samples(const Window& window) const;
  // Moves past a window, processed or not, and drops samples no later window needs.
  void advance(const Window& window);
  void reset();

  // Samples received since the start or the last reset.
  int64_t receivedSamples() const { return bufferStartIndex_ + static_cast<int64_t>(sampleBuffer_.size()); }
  int64_t bufferStartIndex() const { return bufferStartIndex_; }
  int64_t nextWindowCenterStart() const { return nextWindowCenterStart_; }
  size_t bufferedSamples() const { return sampleBuffer_.size(); }

 private:
  bool inBuffer(int64_t start, int64_t end) const;

  int64_t chunk_, left_, right_;
  std::vector<float> sampleBuffer_;
  int64_t bufferStartIndex_ = 0;
  int64_t nextWindowCenterStart_ = 0;
};

}  // namespace voxlet
