// Real-time compression of the live picture for same-network viewers, with
// FFmpeg: HEVC (libx265) while it keeps up with the frame rate, else H.264
// (libx264), zero-latency tuning, no B-frames, a key frame at least every
// 2 s, 4 Mbit/s at 1280 x 720 scaled by the frame area (at least 2 Mbit/s).
// One VideoPacket per encoded frame; a key frame's sample starts with the
// codec byte (0 HEVC, 1 H.264) and the parameter sets (each a 4-byte length
// and its bytes), then the picture's NAL units, each behind a 4-byte length;
// other frames carry their NAL units alone. So a viewer can start at any key
// frame.
//
// Used from one queue at a time (the host's video queue); packets come out
// through onPacket inside encode(). Failures drop the frame and leave the
// encoder usable; nothing throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "src/capture/link/live_frame_scaler.h"
#include "src/capture/link/pixel_buffer.h"
#include "src/core/link/video_packet.h"
#include "src/core/timing/video_region.h"

namespace corvel::capture {

class LiveVideoEncoder final {
 public:
  enum class Codec : std::uint8_t { hevc = 0, h264 = 1 };
  struct Size {
    int width = 1280;
    int height = 720;
    friend bool operator==(const Size&, const Size&) = default;
  };

  LiveVideoEncoder(double frameRate, std::vector<Codec> codecs, std::function<void(core::VideoPacket)> onPacket);
  ~LiveVideoEncoder();
  LiveVideoEncoder(const LiveVideoEncoder&) = delete;
  LiveVideoEncoder& operator=(const LiveVideoEncoder&) = delete;

  // `pts` in microseconds; `crop` in fractions of the picture, none for all of it.
  void encode(const PixelBuffer& frame, std::int64_t pts, std::optional<core::VideoRegion> crop);
  void invalidate();

  bool keyframeRequested = false;
  std::optional<Codec> codec() const { return codec_; }
  Size size() const { return size_; }

  static Size cropSize(int width, int height, const core::VideoRegion& crop);
  static std::int64_t bitRate(int width, int height);
  static int keyframeInterval(double frameRate);

 private:
  struct Session;
  void makeSession(Size size);
  void deliver(const std::uint8_t* data, std::size_t size, bool key, std::int64_t pts);

  double frameRate_;
  std::vector<Codec> codecs_;
  std::function<void(core::VideoPacket)> onPacket_;
  std::unique_ptr<Session> session_;
  std::optional<Codec> codec_;
  Size size_;
  LiveFrameScaler scaler_;
  std::shared_ptr<PixelBuffer> input_;
  // Whether the codec keeps real time: encode time of the recent frames.
  std::chrono::duration<double> spent_{0};
  int timed_ = 0;
};

}  // namespace corvel::capture
