/*
 * Crops, scales and converts parts of BGRA frames into a YUV 4:2:0 picture with swscale. draw()
 * clips both rectangles, rounds the target to even edges, finds or makes the scaler for that pair
 * of sizes and lets it write straight into the picture's planes. Scalers are kept between calls,
 * at most 16 of them, so repeated sizes cost no setup.
 */
#include "src/platform/video/frame_composer.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

namespace corvel::platform {
namespace {

// The part of `r` inside (0, 0, width, height).
PixelRect clip(PixelRect r, int width, int height) {
  // The far edge is taken from the unclipped corner, so a part cut off at the left also shortens
  // the width: x = -4, width = 10 gives x = 0, width = 6.
  const int x0 = std::clamp(r.x, 0, width), y0 = std::clamp(r.y, 0, height);
  const int x1 = std::clamp(r.x + r.width, 0, width), y1 = std::clamp(r.y + r.height, 0, height);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// Shrinks to even edges, so each chroma sample covers the target alone.
PixelRect even(PixelRect r) {
  // The near edge rounds up and the far edge down: x = 17, width = 15 becomes 18 to 32, width 14.
  // A strip one pixel wide can vanish.
  const int x0 = (r.x + 1) & ~1, y0 = (r.y + 1) & ~1;
  const int x1 = (r.x + r.width) & ~1, y1 = (r.y + r.height) & ~1;
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

}  // namespace

// Positions are no part of the key, as draw() puts them into the plane pointers.
struct FrameComposer::Scaler {
  int sw = 0, sh = 0, dw = 0, dh = 0;
  SwsContext* context = nullptr;
  ~Scaler() { sws_freeContext(context); }
};

FrameComposer::FrameComposer() = default;
FrameComposer::~FrameComposer() = default;

void FrameComposer::clear(const YuvImage& p) {
  if (!p.planes[0]) return;
  // Row by row, because a stride may be wider than the picture. Luma 16 with chroma 128 is black
  // in limited range.
  for (int y = 0; y < p.height; ++y) std::memset(p.planes[0] + static_cast<std::ptrdiff_t>(y) * p.strides[0], 16, static_cast<std::size_t>(p.width));
  for (int c = 1; c < 3; ++c) {
    for (int y = 0; y < p.height / 2; ++y) {
      std::memset(p.planes[c] + static_cast<std::ptrdiff_t>(y) * p.strides[c], 128, static_cast<std::size_t>(p.width / 2));
    }
  }
}

void FrameComposer::draw(const VideoFrame& frame, PixelRect source, const YuvImage& picture, PixelRect target) {
  if (frame.empty() || !picture.planes[0]) return;
  source = clip(source, frame.width, frame.height);
  target = even(clip(target, picture.width, picture.height));
  if (source.width <= 0 || source.height <= 0 || target.width <= 0 || target.height <= 0) return;

  auto it = std::find_if(scalers_.begin(), scalers_.end(), [&](const auto& s) {
    return s->sw == source.width && s->sh == source.height && s->dw == target.width && s->dh == target.height;
  });
  if (it == scalers_.end()) {
    auto s = std::make_unique<Scaler>();
    s->sw = source.width;
    s->sh = source.height;
    s->dw = target.width;
    s->dh = target.height;
    // Same size (a 1080p multiview's quarter in a 540-line tile) needs no
    // filtering, only the colour conversion: the fastest path is as exact.
    const bool same = s->sw == s->dw && s->sh == s->dh;
    s->context = sws_getContext(s->sw, s->sh, AV_PIX_FMT_BGRA, s->dw, s->dh, AV_PIX_FMT_YUV420P,
                                same ? SWS_POINT : SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!s->context) return;
    // A layout change makes new sizes; old ones are rarely needed again.
    if (scalers_.size() >= 16) scalers_.erase(scalers_.begin());
    scalers_.push_back(std::move(s));
    // The erase and the push_back both invalidate iterators, so `it` is taken anew.
    it = scalers_.end() - 1;
  }
  const std::uint8_t* src[4] = {frame.pixel(source.x, source.y), nullptr, nullptr, nullptr};
  const int srcStride[4] = {frame.stride, 0, 0, 0};
  // Chroma planes have half the size both ways. The even target makes the halves exact: a corner
  // at (18, 18) starts at chroma (9, 9).
  std::uint8_t* dst[4] = {
      picture.planes[0] + static_cast<std::ptrdiff_t>(target.y) * picture.strides[0] + target.x,
      picture.planes[1] + static_cast<std::ptrdiff_t>(target.y / 2) * picture.strides[1] + target.x / 2,
      picture.planes[2] + static_cast<std::ptrdiff_t>(target.y / 2) * picture.strides[2] + target.x / 2,
      nullptr,
  };
  const int dstStride[4] = {picture.strides[0], picture.strides[1], picture.strides[2], 0};
  sws_scale((*it)->context, src, srcStride, 0, source.height, dst, dstStride);
}

}  // namespace corvel::platform
