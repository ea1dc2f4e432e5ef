// StreamingChunkQueue: a float buffer with a read head, from which fixed
// windows are read with a fixed step, so that consecutive windows overlap by
// their left and right context. The LS-EEND feature provider keeps one for
// audio samples and one for feature frames.
//
// A plain value, copied whole into snapshots. A new or reset queue holds
// `leftContextFloats` zeros, the context before the stream's first chunk.
// Consumed floats are dropped in bulk when the buffer is half full, not on
// every read. A popped window is a view into the buffer: copy it before the
// next append.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace voxlet {

struct StreamingChunkQueue {
  int64_t stride = 1;             // floats per frame
  int64_t contextFloats = 0;      // left plus right context
  int64_t chunkFloats = 0;        // advance of the head per chunk
  int64_t paddedChunkFloats = 0;  // floats in one window
  int64_t leftContextFloats = 0;
  int64_t head = 0;               // first unread float
  std::vector<float> buffer;
  bool operator==(const StreamingChunkQueue&) const = default;

  // Lengths in frames of `stride` floats each.
  StreamingChunkQueue(int64_t chunkLength, int64_t leftContextLength, int64_t rightContextLength, int64_t stride);

  void append(std::span<const float> values);
  void append(float value, int64_t count);

  // The next window (the head then moves one chunk), or nothing.
  std::optional<std::span<const float>> popNextChunk();
  // Every whole chunk that is ready, as one span with its context, or nothing.
  std::optional<std::span<const float>> popAllChunks();
  void reset();

  int64_t unreadFloats() const { return static_cast<int64_t>(buffer.size()) - head; }
  int64_t readyChunks() const;
  bool hasChunk() const { return unreadFloats() >= paddedChunkFloats; }
  bool isEmpty() const { return buffer.empty(); }

 private:
  void makeRoom(int64_t count);
};

}  // namespace voxlet
