// The WebRTC operations the internet path of the client room relies on, over
// GStreamer's webrtcbin with libnice: peer connections with offer/answer and
// trickled ICE candidates, ordered reliable data channels, one send-only
// video and audio transceiver per host connection, decoded received video
// and sound, connection statistics, and a software audio device that stands
// where the sound hardware would be (the framework never opens a sound card).
//
// Gaps of webrtcbin and how they are bridged here:
// - No ICE restart: restartIce() only marks that the next offer must carry
//   fresh ICE credentials; webrtcbin 1.22 keeps its credentials, so a
//   "restart" renegotiates on the same ICE session, whose agent already
//   uses the new servers (see setConfiguration). Connected pairs stay.
// - No setConfiguration on a live connection: the STUN server is replaced
//   and the TURN servers are added to the live ICE agent; they serve
//   candidates gathered from then on (a refresh of the same servers changes
//   nothing).
// - No sender parameters: the maximum bit rate and frame rate of a video
//   sender are the encoder's bit rate and a frame-rate cap before it; an
//   audio sender that is not active drops its samples before the encoder.
//
// Every callback comes on a GStreamer thread; objects are shared and the
// callbacks hold nothing strongly. No GStreamer header is seen outside the
// layer's .cc files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvel::platform {

struct RtcIceServer {
  std::vector<std::string> urls;
  std::optional<std::string> username;
  std::optional<std::string> credential;
  bool operator==(const RtcIceServer&) const = default;
};

// Bundle everything on one transport, gather continually (the defaults).
struct RtcConfiguration {
  std::vector<RtcIceServer> iceServers;
  // Only relayed candidates are used (tests force the relay this way).
  bool relayOnly = false;
  bool operator==(const RtcConfiguration&) const = default;
};

enum class RtcIceConnectionState { newState, checking, connected, completed, failed, disconnected, closed };
enum class RtcPeerConnectionState { newState, connecting, connected, disconnected, failed, closed };
enum class RtcDataChannelState { connecting, open, closing, closed };
enum class RtcSdpType { offer, answer };

std::string_view toString(RtcIceConnectionState state);

struct RtcSessionDescription {
  RtcSdpType type = RtcSdpType::offer;
  std::string sdp;
};

struct RtcIceCandidate {
  std::string sdp;  // "candidate:..." as in an a= line, without "a="
  std::optional<std::string> sdpMid;
  int sdpMLineIndex = 0;
};

// One statistics entry: its type ("transport", "candidate-pair",
// "local-candidate", ...) and its values by name.
using RtcStatValue = std::variant<bool, double, std::string>;
struct RtcStatistics {
  std::string type;
  std::map<std::string, RtcStatValue> values;
};
using RtcStatisticsReport = std::map<std::string, RtcStatistics>;

class RtcDataChannel {
 public:
  struct Delegate {
    std::function<void(RtcDataChannelState)> onState;
    std::function<void(std::vector<std::uint8_t>)> onMessage;
    // The buffered amount fell to the low threshold (or below).
    std::function<void(std::uint64_t)> onBufferedAmount;
  };
  virtual ~RtcDataChannel() = default;
  virtual std::string label() const = 0;
  virtual RtcDataChannelState readyState() const = 0;
  virtual std::uint64_t bufferedAmount() const = 0;
  // False when the channel refuses the message (not open, or its send failed).
  virtual bool sendData(const std::uint8_t* data, std::size_t size) = 0;
  virtual void close() = 0;
  // Replaces the delegate; `lowThreshold` is where onBufferedAmount fires.
  virtual void setDelegate(Delegate delegate, std::uint64_t lowThreshold) = 0;
};

// A decoded received picture, BGRA, rows of width * 4 bytes.
struct RtcVideoFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;
  std::int64_t timeNs = 0;
};

// An outgoing picture source: frames pushed here go to every video sender
// that carries one of its tracks. Planar I420 (tightly packed planes).
class RtcVideoSource {
 public:
  virtual ~RtcVideoSource() = default;
  virtual void pushI420(int width, int height, const std::uint8_t* y, int strideY, const std::uint8_t* u,
                        int strideU, const std::uint8_t* v, int strideV, std::int64_t timeNs) = 0;
};

struct RtcTrack {
  enum class Kind { audio, video };
  Kind kind = Kind::video;
  std::string id;
  std::shared_ptr<RtcVideoSource> source;  // video only; audio comes from the audio device
};

struct RtcEncoding {
  std::optional<int> maxBitrateBps;
  std::optional<double> maxFramerate;
  bool active = true;
};

class RtcRtpSender {
 public:
  virtual ~RtcRtpSender() = default;
  virtual std::vector<RtcEncoding> encodings() const = 0;
  virtual void setEncodings(const std::vector<RtcEncoding>& encodings) = 0;
  virtual void setTrack(std::shared_ptr<RtcTrack> track) = 0;
  virtual std::shared_ptr<RtcTrack> track() const = 0;
};

// The process's audio device as the framework drives it: the delegate takes
// 10 ms blocks of 48 kHz mono 16-bit samples recorded "from the microphone"
// (they become every sending audio track) and gives the mixed received sound.
class RtcAudioDeviceDelegate {
 public:
  virtual ~RtcAudioDeviceDelegate() = default;
  virtual void deliverRecordedData(const std::int16_t* samples, std::size_t frames) = 0;
  // Fills `frames` samples of the received mix; false when there is nothing.
  virtual bool getPlayoutData(std::int16_t* samples, std::size_t frames) = 0;
};

class RtcAudioDevice {
 public:
  virtual ~RtcAudioDevice() = default;
  virtual bool initializeWithDelegate(RtcAudioDeviceDelegate* delegate) = 0;
  virtual bool terminateDevice() = 0;
  virtual bool initializePlayout() = 0;
  virtual bool startPlayout() = 0;
  virtual bool stopPlayout() = 0;
  virtual bool initializeRecording() = 0;
  virtual bool startRecording() = 0;
  virtual bool stopRecording() = 0;
};

class RtcPeerConnection {
 public:
  struct Delegate {
    std::function<void(RtcIceCandidate)> onCandidate;
    std::function<void(RtcIceConnectionState)> onIceState;
    std::function<void(RtcPeerConnectionState)> onConnectionState;
    std::function<void(std::shared_ptr<RtcDataChannel>)> onDataChannel;
    std::function<void(RtcVideoFrame)> onVideoFrame;  // received picture, decoded
  };
  using DescriptionDone = std::function<void(std::optional<RtcSessionDescription>)>;
  using Done = std::function<void(bool ok)>;

  virtual ~RtcPeerConnection() = default;

  virtual void createOffer(DescriptionDone done) = 0;
  virtual void createAnswer(DescriptionDone done) = 0;
  virtual void setLocalDescription(const RtcSessionDescription& description, Done done) = 0;
  virtual void setRemoteDescription(const RtcSessionDescription& description, Done done) = 0;
  virtual std::optional<RtcSessionDescription> localDescription() const = 0;
  virtual std::optional<RtcSessionDescription> remoteDescription() const = 0;
  virtual void addIceCandidate(const RtcIceCandidate& candidate) = 0;
  virtual std::shared_ptr<RtcDataChannel> createDataChannel(const std::string& label, bool ordered) = 0;
  // A send-only transceiver; its sender starts with no track.
  virtual std::shared_ptr<RtcRtpSender> addTransceiver(RtcTrack::Kind kind, std::vector<RtcEncoding> encodings) = 0;
  // Prefers H.264 for the video transceivers (our only video codec).
  virtual bool preferH264() = 0;
  virtual void setConfiguration(const RtcConfiguration& configuration) = 0;
  virtual void restartIce() = 0;
  virtual void statistics(std::function<void(RtcStatisticsReport)> done) = 0;
  // Received pictures and sound are dropped before they are decoded until
  // the owner has verified who is at the other end and says so here, and
  // until the remote DTLS certificate has matched the remote description
  // (checked when a data channel opens). Anyone who can answer a signal can
  // set up a connection; only its owner can tell whether it is the one meant.
  virtual void acceptRemoteMedia() = 0;
  // Whom the connection serves from now on, by a name the log can show
  // ("the viewer let in as …"). A connection whose teardown a stuck send
  // holds counts against its party: a party holds only a share of the
  // connections the process keeps so, and is refused new ones past it
  // (RtcFactory::peerConnection). False when the party's share is full now.
  virtual bool setParty(std::string party) = 0;
  virtual void close() = 0;
};

// The DTLS certificate a peer presented (PEM, as the transport reports it)
// against the fingerprints of the session description it sent: none when
// the description has at least one "a=fingerprint" line and the
// certificate's hash under each line's algorithm (sha-1, sha-256, sha-384,
// sha-512) equals that line's value; otherwise a sentence naming both.
// webrtcbin's DTLS accepts any certificate, so this is the only check that
// the peer at the other end is the one the description names.
std::optional<std::string> certificateMismatch(std::string_view pem, std::string_view sdp);

class RtcFactory {
 public:
  // The one factory of the process, with the given audio device (taken on
  // the first call only).
  static RtcFactory& shared(RtcAudioDevice* device = nullptr);

  // Addresses ICE gathers host candidates on; empty (the default) means every
  // interface. A private network namespace has only loopback, which ICE
  // skips unless named here.
  void setLocalAddresses(std::vector<std::string> addresses);
  // Every connection made from now on uses relayed candidates only.
  void setRelayOnly(bool relayOnly);

  // None when GStreamer cannot make one, or while connections whose
  // teardowns wait for stuck sends fill the process's bound or `party`'s
  // share of it (a party as setParty names it; empty for none yet).
  std::shared_ptr<RtcPeerConnection> peerConnection(const RtcConfiguration& configuration,
                                                    RtcPeerConnection::Delegate delegate, std::string party = {});
  std::shared_ptr<RtcVideoSource> videoSource();

 private:
  RtcFactory() = default;
};

}  // namespace corvel::platform
