// Crops a region of a picture, or letterboxes a whole picture, into a target
// picture of another size (and possibly another format), with swscale. Its
// conversion contexts are kept between calls while sizes stay the same. Used
// from one queue at a time; never throws.
#pragma once

#include "src/capture/link/pixel_buffer.h"
#include "src/core/timing/video_region.h"

struct SwsContext;

namespace corvel::capture {

class LiveFrameScaler final {
 public:
  LiveFrameScaler() = default;
  ~LiveFrameScaler();
  LiveFrameScaler(const LiveFrameScaler&) = delete;
  LiveFrameScaler& operator=(const LiveFrameScaler&) = delete;

  // The region (fractions from the top-left) of the source, stretched over
  // the whole target. False when the region holds no pixels.
  bool crop(const PixelBuffer& source, const core::VideoRegion& region, PixelBuffer& target);
  // The whole source, scaled to fit the target with its aspect kept and
  // black bars filling the rest.
  bool letterbox(const PixelBuffer& source, PixelBuffer& target);
  void invalidate();

 private:
  bool scale(const PixelBuffer& source, int x, int y, int w, int h, PixelBuffer& target, int tx, int ty, int tw,
             int th);
  SwsContext* context_ = nullptr;
};

}  // namespace corvel::capture
