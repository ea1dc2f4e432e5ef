// Draws rectangles of BGRA frames, cropped and scaled, into a planar 4:2:0
// picture through FFmpeg's scaler: the recording's camera tiles and portrait
// crop are made of these draws.
//
// One composer per picture stream (the recording's queue owns it): it keeps
// a scaler per source and target size, so a steady layout sets nothing up
// per frame. Not thread-safe. Rectangles are clipped to the frame and the
// picture; target rectangles are rounded to even pixels so that chroma lines
// up. Nothing throws; an empty rectangle draws nothing.
#pragma once

#include <memory>
#include <vector>

#include "src/platform/video/video_frame.h"

namespace corvel::platform {

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

class FrameComposer {
 public:
  FrameComposer();
  ~FrameComposer();
  FrameComposer(const FrameComposer&) = delete;
  FrameComposer& operator=(const FrameComposer&) = delete;

  // Paints the whole picture black.
  static void clear(const YuvImage& picture);
  // Scales `source` of the frame to fill `target` of the picture, stretching
  // it when the shapes differ.
  void draw(const VideoFrame& frame, PixelRect source, const YuvImage& picture, PixelRect target);

 private:
  struct Scaler;
  std::vector<std::unique_ptr<Scaler>> scalers_;
};

}  // namespace corvel::platform
