// A connection's send-only transceiver as RtcRtpSender says, over the
// appsrc that starts its chain (and, for pictures, the encoder whose bit
// rate stands for the sender's maximum), and the picture source whose
// pictures go to every sender carrying one of its tracks. A sender's
// pictures and sound come on their source's threads, and its still (the
// picture that stands) is sent again from a queue of its own.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "src/platform/webrtc/webrtc.h"

namespace corvel::platform::webrtc_gst {

class GstSender;

class GstVideoSource final : public RtcVideoSource {
 public:
  void pushI420(int width, int height, const std::uint8_t* y, int strideY, const std::uint8_t* u, int strideU,
                const std::uint8_t* v, int strideV, std::int64_t timeNs) override;
  void add(const std::shared_ptr<GstSender>& sender);

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<GstSender>> sinks_;
};

class GstSender final : public RtcRtpSender, public std::enable_shared_from_this<GstSender> {
 public:
  // `chain`: the elements from the appsrc that starts it to the one linked to
  // the connection, added to its pipeline and kept out of its state changes
  // (locked) until the sender is first given a track; `encoder`, one of
  // them, is the picture's (none for sound). Holds references of its own.
  GstSender(RtcTrack::Kind kind, const std::vector<GstElement*>& chain, GstElement* encoder,
            std::vector<RtcEncoding> encodings);
  ~GstSender() override;

  std::vector<RtcEncoding> encodings() const override;
  void setEncodings(const std::vector<RtcEncoding>& encodings) override;
  void setTrack(std::shared_ptr<RtcTrack> track) override;
  std::shared_ptr<RtcTrack> track() const override;

  // From a video source: only when this sender carries one of its tracks.
  void video(const RtcVideoSource* from, int width, int height, const std::uint8_t* planes[3], const int strides[3],
             std::int64_t timeNs);
  // From the audio device: 10 ms blocks, while an active audio track is on.
  void audio(const std::int16_t* samples, std::size_t frames);
  // The connection is closing: nothing more is sent.
  void shut();

 private:
  // How long a picture stands before it is sent again.
  static constexpr std::chrono::duration<double> kStillRepeat{1.0};

  void watchForStill();
  void stillStands(std::uint64_t seen);
  void forgetLast();
  void apply();
  void start();

  const RtcTrack::Kind kind_;
  const std::vector<GstElement*> chain_;
  GstElement* const appsrc_;
  GstElement* const encoder_;
  bool started_ = false;  // the chain runs with its pipeline
  mutable std::mutex mutex_;
  std::vector<RtcEncoding> encodings_;
  std::shared_ptr<RtcTrack> track_;
  int width_ = 0;
  int height_ = 0;
  std::optional<std::int64_t> lastNs_;
  bool closed_ = false;
  GstBuffer* last_ = nullptr;  // the newest picture, to send again while it stands
  std::uint64_t pictures_ = 0;  // pictures sent so far
  bool stillWatched_ = false;
};

}  // namespace corvel::platform::webrtc_gst
