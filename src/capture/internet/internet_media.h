// The live picture and sound of the internet path. On the recording machine:
// the one outgoing video track "corvel-video" and audio track "corvel-audio"
// every watching internet peer sends, whether any peer wants them, and
// pushFrame, which thins camera frames (one in flight, at most about 35 a
// second), scales them to the internet picture size on a queue of its own
// and feeds the video track. On a viewer, FrameRenderer turns each received
// picture into a BGRA pixel buffer. Thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "src/capture/link/live_frame_scaler.h"
#include "src/capture/link/pixel_buffer.h"
#include "src/core/timing/video_region.h"
#include "src/platform/webrtc/webrtc.h"

namespace corvel::capture {

class InternetMedia {
 public:
  InternetMedia() = delete;

  static std::shared_ptr<platform::RtcTrack> video();
  static std::shared_ptr<platform::RtcTrack> audio();
  static bool isWanted();
  static void want(bool on);
  // Returns at once; may drop the frame.
  static void pushFrame(SharedPixelBuffer frame, std::optional<core::VideoRegion> crop);
  static std::pair<int, int> size(int width, int height, const std::optional<core::VideoRegion>& crop);

  // A pool-less scaler for one user (not thread-safe).
  class Scaler {
   public:
    std::shared_ptr<PixelBuffer> scaled(const PixelBuffer& frame, const std::optional<core::VideoRegion>& crop);

   private:
    LiveFrameScaler scaler_;
  };
  // Hands an I420 picture to a video source.
  static void feed(platform::RtcVideoSource& source, const PixelBuffer& picture, std::int64_t timeNs);
};

class FrameRenderer {
 public:
  explicit FrameRenderer(std::function<void(SharedPixelBuffer)> onFrame) : onFrame_(std::move(onFrame)) {}
  void renderFrame(platform::RtcVideoFrame frame);

 private:
  std::function<void(SharedPixelBuffer)> onFrame_;
};

}  // namespace corvel::capture
