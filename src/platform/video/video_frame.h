// The platform's picture types.
//
// `VideoFrame` is one captured or decoded picture in 32-bit BGRA (bytes B, G,
// R, A per pixel, rows from the top), the form every consumer of the video
// input reads: the line-up's luma measure, the recording's composer, the
// viewers' encoder. A frame is an immutable, cheaply copied handle: copies
// share the pixels, which stay valid while any copy lives (the owner may be a
// capture pipeline's buffer, released when the last copy goes).
//
// `YuvImage` is a writable view of a planar 4:2:0 picture (Y at full size,
// U and V at half width and height) that the composer draws into; it owns
// nothing.
//
// Plain values; any thread. A frame is never written after it was handed on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace corvel::platform {

struct VideoFrame {
  int width = 0;
  int height = 0;
  int stride = 0;                   // bytes from one row to the next
  const std::uint8_t* data = nullptr;
  std::shared_ptr<const void> owner;  // keeps `data` alive

  bool empty() const { return data == nullptr || width <= 0 || height <= 0; }
  // The first byte of pixel (x, y); no bounds check.
  const std::uint8_t* pixel(int x, int y) const {
    return data + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 4;
  }

  // A frame of fresh memory, black and opaque, with `*pixels` pointing at its
  // first byte for the one writer that fills it before handing it on.
  static VideoFrame allocate(int width, int height, std::uint8_t** pixels);
};

struct YuvImage {
  std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int strides[3] = {0, 0, 0};
  int width = 0;  // even
  int height = 0;  // even
};

}  // namespace corvel::platform
