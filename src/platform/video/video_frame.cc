/*
 * Allocates pictures whose shared owner frees the pixels when the last copy goes.
 */
#include "src/platform/video/video_frame.h"

#include <cstring>

namespace corvel::platform {

VideoFrame VideoFrame::allocate(int width, int height, std::uint8_t** pixels) {
  VideoFrame frame;
  // A size without pixels gives an empty frame and a null writer pointer, so callers must check
  // before writing.
  if (width <= 0 || height <= 0) {
    if (pixels) *pixels = nullptr;
    return frame;
  }
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  const std::size_t bytes = stride * static_cast<std::size_t>(height);
  std::shared_ptr<std::uint8_t[]> memory(new std::uint8_t[bytes]);
  std::memset(memory.get(), 0, bytes);
  // Every fourth byte is alpha; 255 makes the zeroed picture opaque black.
  for (std::size_t i = 3; i < bytes; i += 4) memory[i] = 255;
  frame.width = width;
  frame.height = height;
  frame.stride = static_cast<int>(stride);
  frame.data = memory.get();
  if (pixels) *pixels = memory.get();
  frame.owner = std::move(memory);
  return frame;
}

}  // namespace corvel::platform
