// The viewer's one connection to a recording machine.
//
// It finds hosts on the network by Bonjour ("_corvel._tcp", with the room
// hash in TXT "rh"), connects to one over TCP (or joins a room over the
// internet through an InternetJoin), proves the room's passcode with the
// passcode exchange or lets the user type the pairing code the host shows
// (and is given, while pairing, the key that lets it back in without a code),
// says hello, and follows the host until it is admitted, refused or
// disconnected, reconnecting by itself after losses (0.5, 1, 2, then every
// 4 s). Once admitted it carries the live session (full snapshots and
// numbered updates, asking for a resync on a gap), the session list, chat,
// notes, live video and sound on a second TCP connection, downloads of past
// sessions into its SessionCache (one file at a time, resumable, checked
// against the host's listing), and the viewer's end of past streams. Over the
// internet anyone can answer the knock: the answering host's picture and
// sound reach the caller only once it has proven the room's passcode.
//
// All state lives on its serial queue "link-client"; public operations hop
// onto it (sendChat, send, canStreamPast and openPast wait for it and must
// not be called from it). Every on… callback and every download completion
// runs on that queue; decoded video frames arrive on the decoder's queue.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/base/dispatch_queue.h"
#include "src/capture/link/internet_join.h"
#include "src/capture/link/link_channel.h"
#include "src/capture/link/live_video_decoder.h"
#include "src/capture/link/note_action.h"
#include "src/capture/link/session_cache.h"
#include "src/capture/link/viewer_keys.h"
#include "src/core/link/chat.h"
#include "src/core/link/full.h"
#include "src/core/link/link_frame.h"
#include "src/core/link/live_differ.h"
#include "src/core/link/live_update.h"
#include "src/core/link/past_playback.h"
#include "src/core/link/video_packet.h"
#include "src/core/link/viewer_play_pacing.h"
#include "src/link_crypto/passcode_exchange.h"
#include "src/link_crypto/remember_key.h"
#include "src/platform/net/discovery.h"
#include "src/platform/net/tcp_connection.h"

namespace corvel::capture {

struct LinkHostInfo {
  std::string name;
  platform::NetEndpoint endpoint;
  std::optional<std::string> roomHash;

  friend bool operator==(const LinkHostInfo&, const LinkHostInfo&) = default;

  // The first host whose advertised hash is the room's.
  static std::optional<LinkHostInfo> first(const std::string& room, const std::vector<LinkHostInfo>& hosts);
};

struct LinkClientState {
  enum class Kind { needsCode, connected, refused, browsing, connecting, reconnecting, passcodeLineBusy, disconnected };
  Kind kind = Kind::disconnected;
  bool waitingForRecording = false;       // needsCode
  std::string hostName;                   // connected
  std::optional<std::string> shootName;   // connected
  core::RefuseReason reason = core::RefuseReason::full;  // refused
  // needsCode: how many viewers stand ahead in the host's pairing line; none
  // when the host asks this viewer for its code (or it waits for a recording).
  std::optional<std::int64_t> place;

  static LinkClientState needsCode(bool waiting, std::optional<std::int64_t> place = std::nullopt) {
    return {Kind::needsCode, waiting, {}, {}, {}, waiting ? std::nullopt : place};
  }
  static LinkClientState connected(std::string host, std::optional<std::string> shoot) {
    return {Kind::connected, false, std::move(host), std::move(shoot), {}, {}};
  }
  static LinkClientState refused(core::RefuseReason r) { return {Kind::refused, false, {}, {}, r, {}}; }
  static LinkClientState of(Kind k) { return {k, false, {}, {}, {}, {}}; }
  // The host asks this viewer for the code it shows.
  bool isAsked() const { return kind == Kind::needsCode && !waitingForRecording && !place; }

  friend bool operator==(const LinkClientState&, const LinkClientState&) = default;
};

// Why a download did not finish.
class LinkDownloadError : public std::runtime_error {
 public:
  enum class Kind { notConnected, changedOnHost, overInternet };
  explicit LinkDownloadError(Kind kind) : std::runtime_error(text(kind)), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  static const char* text(Kind kind) {
    switch (kind) {
      case Kind::notConnected:
        return "notConnected";
      case Kind::changedOnHost:
        return "changedOnHost";
      case Kind::overInternet:
        return "overInternet";
    }
    return "";
  }
  Kind kind_;
};

// A download ended by cancellation (the caller's, cancelDownloads, a new shoot).
class DownloadCancelled : public std::runtime_error {
 public:
  DownloadCancelled() : std::runtime_error("cancelled") {}
};

class LinkClient final : public std::enable_shared_from_this<LinkClient> {
 public:
  struct Download;
  // The folder on success, else the error (LinkDownloadError,
  // DownloadCancelled or the file system's).
  using DownloadDone = std::function<void(std::optional<std::filesystem::path>, std::exception_ptr)>;

  // Cancels one download; safe from any thread, any number of times.
  class DownloadTicket {
   public:
    void cancel() const;

   private:
    friend class LinkClient;
    std::weak_ptr<LinkClient> client_;
    std::weak_ptr<Download> download_;
  };

  static std::shared_ptr<LinkClient> make(base::Uuid viewerID, std::string name, std::string computer,
                                          std::shared_ptr<SessionCache> cache);
  ~LinkClient();
  LinkClient(const LinkClient&) = delete;
  LinkClient& operator=(const LinkClient&) = delete;

  // Callbacks, on the client's queue.
  std::function<void(const LinkClientState&)> onState = [](const LinkClientState&) {};
  std::function<void(const core::Full&)> onFull = [](const core::Full&) {};
  std::function<void(const core::LiveUpdate&)> onUpdate = [](const core::LiveUpdate&) {};
  std::function<void(const std::optional<std::string>&, const std::vector<core::SessionEntry>&,
                     const std::optional<std::string>&)>
      onSessions = [](auto&, auto&, auto&) {};
  std::function<void(const std::string&)> onSessionComplete = [](const std::string&) {};
  std::function<void(const core::ChatMessage&)> onChat = [](const core::ChatMessage&) {};
  std::function<void(const std::vector<core::ChatMessage>&)> onChatHistory = [](auto&) {};
  // The host did not take a note this viewer sent (or its edit), and why.
  std::function<void(const core::LinkMessage::NoteRefused&)> onNoteRefused = [](auto&) {};
  std::function<void(const std::vector<float>&)> onLiveAudio = [](const std::vector<float>&) {};
  std::function<void(const std::optional<InternetJoinError>&)> onInternetProblem = [](auto&) {};
  std::function<void(const core::Full&)> onPastSession = [](const core::Full&) {};
  std::function<void(const core::PlayState&)> onPlayState = [](const core::PlayState&) {};
  std::function<void(const std::string&, core::PlayStop)> onPlayStopped = [](auto&, core::PlayStop) {};
  std::function<void(const std::vector<float>&)> onPastAudio = [](const std::vector<float>&) {};

  // Hooks, replaceable before the first operation.
  double proofReplyTimeout = 50;
  // Once a host has asked this viewer to answer (it keeps the connection
  // alive), the seconds it may then stay silent before the viewer takes it
  // for gone and connects again.
  double silence = 25;
  std::function<double()> lineBusyRetryDelay;  // 10 to 12 s by default
  std::function<std::shared_ptr<LinkChannel>(const platform::NetEndpoint&)> makeSessionChannel;
  std::function<std::shared_ptr<InternetJoin>(const std::string& room)> makeInternetJoin;
  // The claim on the internet audio device's received sound (its playout);
  // the internet transport's device in production. None: no sound over the
  // internet.
  std::function<base::Uuid(std::function<void(std::vector<float>)>)> claimPlayout;
  std::function<void(const base::Uuid&)> releasePlayout;
  std::function<std::unique_ptr<PastAudioDecoder>()> makePastDecoder;
  std::shared_ptr<platform::Discovery> discovery;  // none: Avahi, made at the first browse
  std::shared_ptr<ViewerKeys> keys;                 // none: the user's key file
  double stallTimeout = 15;
  std::function<double()> now;                      // monotonic seconds
  std::function<void(const core::Chunk&)> chunkObserver = [](const core::Chunk&) {};
  std::function<void(const core::VideoPacket&)> videoPacketObserver = [](const core::VideoPacket&) {};

  void browse(std::function<void(std::vector<LinkHostInfo>)> found);
  void connect(platform::NetEndpoint endpoint, std::optional<std::string> room, std::optional<std::string> passcode);
  void connect(std::string overInternetRoom, std::optional<std::string> passcode);
  void pair(std::string code);
  void disconnect();
  void rename(std::string name);
  void setActivity(core::ViewerActivity activity);
  void watch(std::optional<std::string> folder);
  // `lineID` travels with the text and comes back as the logged message's
  // id, so that the echo of this very line can be told from another line of
  // the same text.
  bool sendChat(std::string text, std::optional<base::Uuid> lineID = std::nullopt);
  bool send(const NoteAction& action);
  void watchVideo(bool wanted, std::function<void(SharedPixelBuffer)> onFrame);
  // Replaces onLiveAudio once the client runs, from any thread: the handler
  // is called on the client's queue, so it is swapped there.
  void setOnLiveAudio(std::function<void(const std::vector<float>&)> handler);

  DownloadTicket download(core::SessionEntry entry, std::shared_ptr<SessionCache> cache,
                          std::function<void(int)> progress, DownloadDone done);
  void cancelDownloads();
  bool canStreamPast();
  bool openPast(std::string folder);
  void controlPast(std::optional<double> position, bool playing, double rate);
  void closePast();
  void receivedPlaybackAudio(core::Bytes data);

  std::optional<LinkClientState> state();

 private:
  using Task = std::shared_ptr<bool>;  // a scheduled step its owner can call off

  LinkClient(base::Uuid viewerID, std::string name, std::string computer, std::shared_ptr<SessionCache> cache);

  Task after(double seconds, std::function<void(LinkClient&)> body);
  static void cancel(Task& task);
  void async(std::function<void(LinkClient&)> body);

  // Connection and admission.
  void setState(const LinkClientState& s);
  void open();
  void use(std::shared_ptr<LinkChannel> channel);
  void channelEvent(const std::shared_ptr<LinkChannel>& channel, LinkChannelEvent event);
  void opened();
  void sayHello();
  void unprovenRefusal(core::RefuseReason reason);
  void replied(const core::PakeReply& reply);
  void endProofWait();
  void rejectHost(std::optional<core::RefuseReason> reason);
  void knock(const std::string& room);
  void hearPlayout();
  bool internetHostProven();
  void setInternetHostProven(bool proven);
  void lost();
  void lineBusy();
  void scheduleRetry(double delay);
  void drop();
  bool hasTarget() const { return endpoint_.has_value() || internetRoom_.has_value(); }
  void handle(const core::LinkMessage& message);
  void refusedBy(core::RefuseReason reason);
  void welcomed(const core::LinkMessage::Welcome& welcome);
  void challenged(const core::LinkMessage::Challenge& challenge);
  // Once the host keeps the connection alive: answers on its own from time
  // to time, and gives up a host silent for `silence`.
  void watchHost();
  // Bounds how long the session connection waits to send a lost segment
  // again, from what the kernel has measured of its round trip.
  void boundRetransmitWait();
  void sendMessage(const core::LinkMessage& message);
  bool isConnected() const;

  // Live session, video and sound.
  void liveUpdate(const core::LiveUpdate& update);
  void sessionList(const core::LinkMessage::Sessions& sessions);
  void openVideo();
  void videoRead();
  void videoLost();
  void dropVideo();

  // Downloads and past streams.
  void startDownload(const std::shared_ptr<Download>& d);
  void fetchNext();
  void begin(Download& d);
  void chunk(const core::Chunk& c);
  void watchStall(const std::shared_ptr<Download>& d);
  void report(Download& d);
  void finish(const std::shared_ptr<Download>& d, std::optional<std::filesystem::path> folder, std::exception_ptr error);
  void endDownloads(std::exception_ptr error);
  void checkDownloads(const std::vector<core::SessionEntry>& entries);
  void pauseDownloads();
  void resetPast();
  void handlePast(const core::LinkMessage& message);
  void scheduleTrailingControl();

  base::DispatchQueue queue_{"link-client"};
  const base::Uuid viewerID_;
  const std::string computer_;
  std::string name_;
  std::string helloName_;  // the name the last hello gave
  core::ViewerActivity activity_;
  std::optional<std::string> watching_;
  std::unique_ptr<platform::Browse> browser_;
  std::optional<platform::NetEndpoint> endpoint_;
  std::optional<std::string> room_;
  std::optional<std::string> passcode_;
  std::optional<crypto::ViewerExchange> exchange_;
  std::optional<crypto::SessionKey> key_;
  bool awaitingProof_ = false;
  Task proofReplyTimer_;
  std::shared_ptr<LinkChannel> channel_;
  core::FrameDecoder decoder_;
  core::LiveFollower follower_;
  bool awaitingFull_ = false;
  std::optional<std::string> liveFolder_;
  std::optional<LinkClientState> state_;
  std::int64_t attempts_ = 0;
  Task retry_;
  std::optional<std::string> internetRoom_;
  std::shared_ptr<InternetJoin> join_;
  std::optional<base::Uuid> playoutToken_;
  bool hasConnected_ = false;
  // The host of the current channel keeps it alive; when it was last heard
  // (monotonic seconds), and the next look.
  bool hostKeepsAlive_ = false;
  double heardAt_ = 0;
  Task liveness_;
  // The pairing's ephemeral key while a typed code awaits the host's welcome.
  std::optional<std::pair<crypto::RememberKey::KeyPair, std::string>> pairing_;

  std::vector<std::shared_ptr<Download>> downloads_;
  std::shared_ptr<SessionCache> cache_;
  std::optional<std::optional<std::string>> hostShoot_;

  std::function<void(SharedPixelBuffer)> videoFrame_;
  std::mutex frameLock_;
  std::function<void(SharedPixelBuffer)> internetFrame_;
  // The internet host of the current channel proved the passcode: until
  // then its pictures and sound go nowhere. Under frameLock_.
  bool internetHostProven_ = false;
  std::unique_ptr<platform::TcpConnection> videoConnection_;
  core::VideoPacketDecoder videoPackets_;
  std::unique_ptr<LiveVideoDecoder> videoDecoder_;
  Task videoRetry_;
  bool videoReceivePending_ = false;

  bool hostStreamsPast_ = false;
  // What the video hello presents: the token of the last "welcome" (none
  // from a host that hands out no token).
  std::optional<core::Bytes> videoToken_;
  std::optional<std::string> pastFolder_;
  core::PlayRequests playRequests_{0.25};
  Task trailingControl_;
  std::unique_ptr<PastAudioDecoder> pastDecoder_;
  std::uint32_t audioFloor_ = 0;
  std::optional<std::uint32_t> audioGeneration_;
  core::PastPlayhead playhead_;
};

}  // namespace corvel::capture
