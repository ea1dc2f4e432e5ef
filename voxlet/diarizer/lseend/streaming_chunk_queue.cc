/*
 * Every append goes through makeRoom first, which may shift the unread floats to the front; the
 * pops only advance head and hand out views, so nothing moves while windows are read. A window
 * needs the chunk and both contexts unread, but consumes only the chunk, which leaves the context
 * in place for the next window.
 */
#include "voxlet/diarizer/lseend/streaming_chunk_queue.h"

#include <algorithm>

namespace voxlet {

StreamingChunkQueue::StreamingChunkQueue(int64_t chunkLength, int64_t leftContextLength, int64_t rightContextLength,
                                         int64_t s)
    : stride(s),
      contextFloats((leftContextLength + rightContextLength) * s),
      chunkFloats(chunkLength * s),
      paddedChunkFloats(chunkLength * s + (leftContextLength + rightContextLength) * s),
      leftContextFloats(leftContextLength * s) {
  buffer.reserve(static_cast<size_t>(std::max<int64_t>(0, 2 * paddedChunkFloats)));
  buffer.assign(static_cast<size_t>(std::max<int64_t>(0, leftContextFloats)), 0.0f);
}

// With a capacity of 28, a buffer of 10 floats is compacted before 5 more arrive, since 14 < 15.
// Erasing the consumed floats and zeroing head belong together, or reads would skip unread floats.
void StreamingChunkQueue::makeRoom(int64_t count) {
  if (static_cast<int64_t>(buffer.capacity() / 2) < static_cast<int64_t>(buffer.size()) + count) {
    buffer.erase(buffer.begin(), buffer.begin() + head);
    head = 0;
  }
}

void StreamingChunkQueue::append(std::span<const float> values) {
  makeRoom(static_cast<int64_t>(values.size()));
  buffer.insert(buffer.end(), values.begin(), values.end());
}

void StreamingChunkQueue::append(float value, int64_t count) {
  if (count <= 0) return;
  makeRoom(count);
  buffer.insert(buffer.end(), static_cast<size_t>(count), value);
}

int64_t StreamingChunkQueue::readyChunks() const {
  if (chunkFloats <= 0) return 0;
  return std::max<int64_t>(0, (unreadFloats() - contextFloats) / chunkFloats);
}

std::optional<std::span<const float>> StreamingChunkQueue::popNextChunk() {
  if (unreadFloats() < paddedChunkFloats || chunkFloats <= 0) return std::nullopt;
  std::span<const float> window(buffer.data() + head, static_cast<size_t>(paddedChunkFloats));
  head += chunkFloats;
  return window;
}

std::optional<std::span<const float>> StreamingChunkQueue::popAllChunks() {
  if (unreadFloats() < paddedChunkFloats || chunkFloats <= 0) return std::nullopt;
  // Chunks share one context, so it is subtracted once: 15 unread floats with context 3 and chunk
  // 4 give 3 chunks and a span of 15, and 3 floats stay unread.
  const int64_t n = (unreadFloats() - contextFloats) / chunkFloats;
  std::span<const float> all(buffer.data() + head, static_cast<size_t>(n * chunkFloats + contextFloats));
  head += n * chunkFloats;
  return all;
}

void StreamingChunkQueue::reset() {
  head = 0;
  buffer.clear();
  buffer.insert(buffer.end(), static_cast<size_t>(std::max<int64_t>(0, leftContextFloats)), 0.0f);
}

}  // namespace voxlet
