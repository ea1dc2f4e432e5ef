// Decodes the live picture packets of the same-network media connection back
// into BGRA pictures, with FFmpeg.
//
// A key frame's sample carries its codec and parameter sets, so decoding can
// start at any key frame; packets before the first usable one, and packets
// that do not parse, are dropped without error. decode() is called from one
// queue (the viewer's link client's) and returns at once; decoding runs on
// the decoder's own serial queue "live-video-decoder", where onFrame receives
// each picture. If decoding falls behind, packets are dropped up to the next
// key frame rather than queued without end. invalidate() (also run by the
// destructor) waits for the packets in flight and ends the decoder.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "src/base/dispatch_queue.h"
#include "src/capture/link/live_video_encoder.h"
#include "src/capture/link/pixel_buffer.h"
#include "src/core/link/video_packet.h"

namespace corvel::capture {

class LiveVideoDecoder final {
 public:
  using OnFrame = std::function<void(SharedPixelBuffer)>;
  static constexpr int maxInFlight = 8;

  struct Keyframe {
    LiveVideoEncoder::Codec codec;
    std::vector<core::Bytes> parameterSets;
    core::Bytes picture;  // length-prefixed units, from the first that is not a parameter set
  };
  // None for an empty sample, an unknown codec byte, a unit of length 0 or
  // running past the end, too few parameter sets or no picture data.
  static std::optional<Keyframe> parseKeyframe(core::ByteView sample);

  explicit LiveVideoDecoder(OnFrame onFrame);
  ~LiveVideoDecoder();
  LiveVideoDecoder(const LiveVideoDecoder&) = delete;
  LiveVideoDecoder& operator=(const LiveVideoDecoder&) = delete;

  void decode(const core::VideoPacket& packet);
  void invalidate();

 private:
  struct Session;
  void decodeOnOutput(core::Bytes annexB, std::int64_t pts, std::optional<LiveVideoEncoder::Codec> newCodec);

  OnFrame onFrame_;
  std::optional<LiveVideoEncoder::Codec> codec_;  // caller's queue
  std::vector<core::Bytes> parameterSets_;        // caller's queue
  bool waitingForKeyframe_ = true;                // caller's queue
  std::shared_ptr<std::atomic<int>> inFlight_ = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<Session> session_;  // output queue
  base::DispatchQueue output_{"live-video-decoder"};
};

}  // namespace corvel::capture
