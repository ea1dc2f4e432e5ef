// One WebRTC peer connection between the recording machine and one viewer
// over the internet. The host role opens the "session" data channel and adds
// the send-only video and audio transceivers, makes the offer and applies
// the answer; the viewer role applies the offer, answers, and takes the
// host's data channels ("session" to its DataLinkChannel, "playback" to its
// playback channel). Both report their own description and candidates
// through onSignal and apply the remote ones given to handle(); both derive
// the channel binding from the two descriptions' DTLS fingerprints.
//
// All state changes run on the peer's serial queue "internet-peer";
// onSignal and onState are called there, onFrame and onPlaybackAudio on
// framework threads. Owners set the callbacks before makeOffer() or the
// first handle(). close() is final.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/base/dispatch_queue.h"
#include "src/capture/internet/data_link_channel.h"
#include "src/capture/internet/ice_config.h"
#include "src/capture/internet/internet_media.h"
#include "src/capture/link/past_streams.h"
#include "src/core/internet/signal.h"
#include "src/platform/webrtc/webrtc.h"

namespace corvel::capture {

// The "playback" data channel on either side: past-session sound messages.
class PlaybackChannel final : public std::enable_shared_from_this<PlaybackChannel> {
 public:
  static constexpr const char* label = "playback";
  static constexpr std::uint64_t maxBuffered = 65'536;
  // Keeps the channel unless one is live or this side closed; else closes it.
  void attach(std::shared_ptr<platform::RtcDataChannel> channel);
  // False (and the message dropped) unless it fits in the buffer now.
  bool send(const core::Bytes& message);
  bool isOpen() const;
  void close();
  void setOnMessage(std::function<void(core::Bytes)> onMessage);

 private:
  mutable std::mutex lock_;
  std::shared_ptr<platform::RtcDataChannel> channel_;
  bool closed_ = false;
  std::function<void(core::Bytes)> onMessage_;
};

class InternetPeer final : public std::enable_shared_from_this<InternetPeer> {
 public:
  enum class Role { host, viewer };
  using Report = platform::RtcStatisticsReport;

  static std::shared_ptr<InternetPeer> make(Role role, const IceConfig& config, bool localOnly);
  ~InternetPeer();
  InternetPeer(const InternetPeer&) = delete;
  InternetPeer& operator=(const InternetPeer&) = delete;

  Role role() const { return role_; }
  const std::shared_ptr<DataLinkChannel>& session() const { return session_; }

  std::function<void(core::Signal::Kind, std::optional<std::string>, std::optional<core::IceCandidate>)> onSignal =
      [](auto, auto, auto) {};
  std::function<void(platform::RtcIceConnectionState)> onState = [](platform::RtcIceConnectionState) {};
  std::function<void(SharedPixelBuffer)> onFrame;
  std::function<void(core::Bytes)> onPlaybackAudio;

  void makeOffer();
  void handle(const core::Signal& signal);
  // The owner has verified the other end (a viewer: the host proved the
  // room's passcode): its picture and sound may now be decoded and played.
  // Until then the connection drops them unseen.
  void acceptMedia();
  void setMedia(bool on);
  std::shared_ptr<PastOutput> startPlayback();
  void stopPlayback();
  void updateConfig(const IceConfig& config, bool restart);
  void usesRelay(std::function<void(bool)> completion);
  void stats(std::function<void(std::optional<Report>)> completion);
  // Whom the connection serves from now on (platform::RtcPeerConnection::
  // setParty): false when that party's share of the connections a stuck
  // send holds is full, and it is to be let in no further now.
  bool setParty(std::string party);
  void close();

  static std::optional<std::map<std::string, platform::RtcStatValue>> selectedPair(const Report& report);
  static bool pairUsesRelay(const Report& report);

  // Test hooks: what the host senders carry.
  std::optional<std::string> videoTrackId();
  std::optional<std::string> audioTrackId();
  std::vector<platform::RtcEncoding> videoEncodings();
  std::vector<platform::RtcEncoding> audioEncodings();

 private:
  class PastPeerOutput;
  InternetPeer(Role role, bool localOnly);
  void addHostChannels();
  void offer();
  void setLocal(platform::RtcSessionDescription description, core::Signal::Kind kind);
  void setRemote(platform::RtcSessionDescription description, std::function<void(InternetPeer&)> then);
  void bindSession();
  void localCandidate(const platform::RtcIceCandidate& candidate);
  void remoteDataChannel(std::shared_ptr<platform::RtcDataChannel> channel);
  void applyEncoding();
  void applyAudioActive();
  void applyTracks();
  void closeOnQueue();
  std::shared_ptr<platform::RtcTrack> pastTrack();
  platform::RtcConfiguration configurationFor(const IceConfig& config) const;
  void async(std::function<void(InternetPeer&)> body);

  const Role role_;
  const bool localOnly_;
  std::shared_ptr<DataLinkChannel> session_ = DataLinkChannel::make();
  std::shared_ptr<PlaybackChannel> playback_ = std::make_shared<PlaybackChannel>();
  base::DispatchQueue queue_{"internet-peer"};
  std::shared_ptr<platform::RtcPeerConnection> connection_;
  std::shared_ptr<platform::RtcRtpSender> videoSender_;
  std::shared_ptr<platform::RtcRtpSender> audioSender_;
  bool mediaOn_ = false;
  bool hasRemote_ = false;
  std::vector<platform::RtcIceCandidate> earlyCandidates_;
  bool closed_ = false;
  std::shared_ptr<PastPeerOutput> past_;
  std::mutex pictureLock_;
  std::shared_ptr<platform::RtcTrack> picture_;
  std::shared_ptr<FrameRenderer> renderer_;
};

}  // namespace corvel::capture
