// A data channel of a connection over webrtcbin's, as RtcDataChannel says.
// It counts as open only once its connection has checked the remote DTLS
// certificate (GstPeer's certificate check): until then it reports
// "connecting", refuses to send and holds what arrives, up to kMaxHeld
// messages; one more closes it. Its callbacks come on GStreamer's threads.
#pragma once

#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/platform/webrtc/webrtc.h"

namespace corvel::platform::webrtc_gst {

class GstDataChannel final : public RtcDataChannel, public std::enable_shared_from_this<GstDataChannel> {
 public:
  // Asked once the channel opens, to check the remote certificate; its
  // verdict comes back through verified().
  using Check = std::function<void(std::shared_ptr<GstDataChannel>)>;

  // Takes the reference to `channel`.
  GstDataChannel(GstWebRTCDataChannel* channel, Check check) : channel_(channel), check_(std::move(check)) {}
  ~GstDataChannel() override;

  // Listens to the channel; made shared first.
  void connect();

  std::string label() const override;
  RtcDataChannelState readyState() const override;
  std::uint64_t bufferedAmount() const override;
  bool sendData(const std::uint8_t* data, std::size_t size) override;
  void close() override;
  void setDelegate(Delegate delegate, std::uint64_t lowThreshold) override;

  // The connection's verdict on the remote certificate, once per opening.
  void verified(bool ok);

 private:
  Delegate delegate();
  void state(RtcDataChannelState s);
  void opening();
  void message(std::vector<std::uint8_t> bytes);
  void overflowed();
  void deliver(std::vector<std::uint8_t> bytes);
  void bufferedLow();

  static constexpr std::size_t kMaxHeld = 64;

  GstWebRTCDataChannel* channel_;
  const Check check_;
  std::vector<gulong> handlers_;
  std::mutex mutex_;
  Delegate delegate_;
  bool closedReported_ = false;
  std::atomic<bool> openingSeen_{false};
  std::atomic<bool> open_{false};
  bool direct_ = false;
  bool failed_ = false;
  std::vector<std::vector<std::uint8_t>> held_;
};

}  // namespace corvel::platform::webrtc_gst
