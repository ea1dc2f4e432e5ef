/*
 * Picks a rectangle in the source and one in the target, then has swscale stretch the first over
 * the second. crop and letterbox differ only in how they choose the two rectangles; both end in
 * scale, which aligns them for 4:2:0, refuses tiny ones and points swscale at their corners. Both
 * share the single context in context_, so calls must not overlap, and alternating between sizes
 * rebuilds it.
 */
#include "src/capture/link/live_frame_scaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

namespace corvel::capture {

namespace {

AVPixelFormat avFormat(PixelBuffer::Format f) {
  return f == PixelBuffer::Format::bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_YUV420P;
}

void fillBlack(PixelBuffer& target, int tx, int ty, int tw, int th) {
  if (target.format == PixelBuffer::Format::bgra) {
    for (int y = ty; y < ty + th; ++y) {
      auto* row = target.planes[0].data() + static_cast<std::size_t>(y) * target.strides[0];
      for (int x = tx; x < tx + tw; ++x) {
        row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = 0;
        row[x * 4 + 3] = 255;
      }
    }
    return;
  }
  // Black in video range: luma 16, with 128 in both chroma planes for no colour. Zeros in the
  // chroma planes would show as green.
  const std::uint8_t values[3] = {16, 128, 128};
  for (int p = 0; p < 3; ++p) {
    const int shift = p == 0 ? 0 : 1;
    // The far edge rounds up so that a half-covered chroma row is filled too: an edge at 721 gives
    // (721 + 1) >> 1 = 361 chroma rows.
    for (int y = ty >> shift; y < (ty + th + shift) >> shift; ++y) {
      auto* row = target.planes[p].data() + static_cast<std::size_t>(y) * target.strides[p];
      std::fill(row + (tx >> shift), row + ((tx + tw + shift) >> shift), values[p]);
    }
  }
}

}  // namespace

LiveFrameScaler::~LiveFrameScaler() { invalidate(); }

void LiveFrameScaler::invalidate() {
  if (context_) sws_freeContext(context_);
  context_ = nullptr;
}

bool LiveFrameScaler::scale(const PixelBuffer& source, int x, int y, int w, int h, PixelBuffer& target, int tx,
                            int ty, int tw, int th) {
  const bool yuvSource = source.format == PixelBuffer::Format::yuv420p;
  const bool yuvTarget = target.format == PixelBuffer::Format::yuv420p;
  // 4:2:0 planes are addressed in pairs of pixels.
  if (yuvSource) {
    // Only the corner moves, by at most one pixel towards the top-left, so the rectangle can't
    // pass the far edge.
    x &= ~1;
    y &= ~1;
  }
  if (yuvTarget) {
    tx &= ~1;
    ty &= ~1;
    tw &= ~1;
    th &= ~1;
  }
  if (w < 2 || h < 2 || tw < 2 || th < 2) return false;
  // This may free the context passed in and return another, so the result has to replace context_
  // at once.
  context_ = sws_getCachedContext(context_, w, h, avFormat(source.format), tw, th, avFormat(target.format),
                                  SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!context_) return false;
  const std::uint8_t* src[4] = {};
  int srcStride[4] = {};
  std::uint8_t* dst[4] = {};
  int dstStride[4] = {};
  for (int p = 0; p < source.planeCount(); ++p) {
    const int shift = (p == 0) ? 0 : 1;
    const int bytesPerPixel = source.format == PixelBuffer::Format::bgra ? 4 : 1;
    // Starting at the rectangle's corner but keeping the full stride makes swscale see the cut-out
    // as a whole picture. With x = 100 and y = 50 in 4:2:0, luma starts at row 50, byte 100, and
    // chroma at row 25, byte 50.
    src[p] = source.planes[p].data() + static_cast<std::size_t>(y >> shift) * source.strides[p] +
             static_cast<std::size_t>((x >> shift) * bytesPerPixel);
    srcStride[p] = source.strides[p];
  }
  for (int p = 0; p < target.planeCount(); ++p) {
    const int shift = (p == 0) ? 0 : 1;
    const int bytesPerPixel = target.format == PixelBuffer::Format::bgra ? 4 : 1;
    dst[p] = target.planes[p].data() + static_cast<std::size_t>(ty >> shift) * target.strides[p] +
             static_cast<std::size_t>((tx >> shift) * bytesPerPixel);
    dstStride[p] = target.strides[p];
  }
  return sws_scale(context_, src, srcStride, 0, h, dst, dstStride) > 0;
}

bool LiveFrameScaler::crop(const PixelBuffer& source, const core::VideoRegion& region, PixelBuffer& target) {
  const double x0 = std::clamp(region.x, 0.0, 1.0) * source.width;
  const double y0 = std::clamp(region.y, 0.0, 1.0) * source.height;
  const double x1 = std::clamp(region.x + region.width, 0.0, 1.0) * source.width;
  const double y1 = std::clamp(region.y + region.height, 0.0, 1.0) * source.height;
  const int x = static_cast<int>(std::lround(x0));
  const int y = static_cast<int>(std::lround(y0));
  // Rounding the edges, not the size, lets neighbouring regions meet without a gap. A region from
  // 0.75 with width 0.5 on 1000 pixels is cut at the right edge: 750 to 1000, so w is 250.
  const int w = static_cast<int>(std::lround(x1)) - x;
  const int h = static_cast<int>(std::lround(y1)) - y;
  if (w <= 0 || h <= 0) return false;
  return scale(source, x, y, w, h, target, 0, 0, target.width, target.height);
}

bool LiveFrameScaler::letterbox(const PixelBuffer& source, PixelBuffer& target) {
  if (source.width <= 0 || source.height <= 0) return false;
  // The smaller ratio makes the whole picture fit: 1440x1080 into 1280x720 takes 0.667, giving
  // 960x720 with tx = 160.
  const double fit = std::min(static_cast<double>(target.width) / source.width,
                              static_cast<double>(target.height) / source.height);
  const int tw = std::max(2, static_cast<int>(std::lround(source.width * fit)));
  const int th = std::max(2, static_cast<int>(std::lround(source.height * fit)));
  const int tx = (target.width - tw) / 2;
  const int ty = (target.height - th) / 2;
  // The whole target is cleared, not just the bars, since scale may still round the rectangle down
  // and leave a column or row uncovered.
  fillBlack(target, 0, 0, target.width, target.height);
  return scale(source, 0, 0, source.width, source.height, target, tx, ty, tw, th);
}

}  // namespace corvel::capture
