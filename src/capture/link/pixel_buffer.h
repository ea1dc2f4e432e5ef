// One picture in memory: BGRA (one plane, 4 bytes a pixel), as the live
// decoder hands frames to views, or planar YUV 4:2:0 (three planes), as
// cameras and decoders commonly give them. Shared read-only between the
// capture side, encoders and views once made. Plain value.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace corvel::capture {

struct PixelBuffer {
  enum class Format { bgra, yuv420p };

  Format format = Format::bgra;
  int width = 0;
  int height = 0;
  std::array<std::vector<std::uint8_t>, 3> planes;
  std::array<int, 3> strides{};

  int planeCount() const { return format == Format::bgra ? 1 : 3; }

  // A zeroed buffer (black for YUV once its chroma is set by the caller).
  static std::shared_ptr<PixelBuffer> make(Format format, int width, int height) {
    auto b = std::make_shared<PixelBuffer>();
    b->format = format;
    b->width = width;
    b->height = height;
    if (format == Format::bgra) {
      b->strides = {width * 4, 0, 0};
      b->planes[0].assign(static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height), 0);
    } else {
      const int cw = (width + 1) / 2;
      const int ch = (height + 1) / 2;
      b->strides = {width, cw, cw};
      b->planes[0].assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 16);
      b->planes[1].assign(static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch), 128);
      b->planes[2].assign(static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch), 128);
    }
    return b;
  }
};

using SharedPixelBuffer = std::shared_ptr<const PixelBuffer>;

}  // namespace corvel::capture
