// A peer connection over a webrtcbin of its own, as RtcPeerConnection says:
// its pipeline, its signalling (descriptions, candidates, the ICE servers),
// its data channels with the check of the remote certificate they wait for,
// its senders and what it receives. Every callback comes on a GStreamer
// thread and holds the connection weakly; the pipeline is taken down on the
// teardown queue once the connection is closed or let go of
// (pipeline_teardown.h).
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "src/base/dispatch_queue.h"
#include "src/platform/webrtc/gst_data_channel.h"
#include "src/platform/webrtc/gst_sender.h"
#include "src/platform/webrtc/webrtc.h"

namespace corvel::platform::webrtc_gst {

class GstPeer final : public RtcPeerConnection, public std::enable_shared_from_this<GstPeer> {
 public:
  GstPeer(Delegate delegate, RtcAudioDevice* device) : delegate_(std::move(delegate)), device_(device) {}
  ~GstPeer() override;

  // Makes the pipeline and starts it; made shared first. False when
  // GStreamer cannot make it.
  bool build(const RtcConfiguration& configuration);

  void createOffer(DescriptionDone done) override;
  void createAnswer(DescriptionDone done) override;
  void setLocalDescription(const RtcSessionDescription& d, Done done) override;
  void setRemoteDescription(const RtcSessionDescription& d, Done done) override;
  std::optional<RtcSessionDescription> localDescription() const override;
  std::optional<RtcSessionDescription> remoteDescription() const override;
  void addIceCandidate(const RtcIceCandidate& candidate) override;
  std::shared_ptr<RtcDataChannel> createDataChannel(const std::string& label, bool ordered) override;
  std::shared_ptr<RtcRtpSender> addTransceiver(RtcTrack::Kind kind, std::vector<RtcEncoding> encodings) override;
  bool preferH264() override;
  void setConfiguration(const RtcConfiguration& configuration) override;
  void restartIce() override;
  void statistics(std::function<void(RtcStatisticsReport)> done) override;
  void acceptRemoteMedia() override;
  bool setParty(std::string party) override;
  void close() override;

 private:
  // Signalling (gst_peer.cc).
  static GstPromise* promise(std::function<void(GstPromise*)> body);
  void create(const char* signal, DescriptionDone done);
  void setDescription(const char* signal, const RtcSessionDescription& d, Done done);
  std::optional<RtcSessionDescription> description(const char* property) const;
  void applyConfiguration(const RtcConfiguration& configuration);

  // Data channels and the certificate they wait for (gst_peer_channels.cc).
  GstDataChannel::Check checker();
  static base::DispatchQueue& checkQueue();
  static void check(const std::weak_ptr<GstPeer>& weak, const std::shared_ptr<GstDataChannel>& channel, int attempt);
  std::optional<bool> checkRemote(bool last);
  void keep(GstWebRTCDataChannel* channel);
  static constexpr int kCertificateAttempts = 100;

  // What the other end sends (gst_peer_media.cc).
  void incoming(GstPad* pad);
  void decoded(GstPad* pad);
  static GstFlowReturn videoSample(GstAppSink* sink, gpointer data);
  static GstFlowReturn audioSample(GstAppSink* sink, gpointer data);

  const Delegate delegate_;
  RtcAudioDevice* const device_;
  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  std::vector<gulong> handlers_;
  std::vector<std::string> localAddresses_;
  bool agentPrepared_ = false;
  bool relayOnly_ = false;
  std::set<std::string> turns_;
  std::vector<std::shared_ptr<GstSender>> senders_;
  std::mutex channelsMutex_;
  std::vector<GstWebRTCDataChannel*> channels_;  // kept until the pipeline stops (see keep)
  mutable std::mutex partyMutex_;
  std::string party_;
  std::string party() const;
  std::atomic<bool> closed_{false};
  std::atomic<bool> certificateMatched_{false};
  std::atomic<bool> mediaAccepted_{false};
};

}  // namespace corvel::platform::webrtc_gst
