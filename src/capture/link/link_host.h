// The recording machine's end of the client room.
//
// One LinkHost lives for the process. It listens on TCP and advertises
// itself by Bonjour ("_corvel._tcp", named after the computer, TXT "rh" =
// the room hash while a room is set); the internet transport hands it the
// data channels of internet viewers through accept(). Every connection then
// runs the same phases: a passcode proof (pakeStart, pakeReply, pakeConfirm)
// or a remembered viewer's key proof (challenge, proof) before the hello,
// the roster's decision (admit, ask for the pairing code, wait, queue,
// refuse), and, once admitted, the live session, session list, chat,
// session files, notes and past streams. A second connection of an admitted
// same-network viewer carries live video and sound.
//
// Strangers are bounded before admission by one budget (LinkHostBudget,
// link_host_budget.h): connections in all and per address, a deadline for
// every phase and for a frame in flight, what a connection may make the
// host read and buffer, and roster reports to the application at most a few
// a second. Before admission only hello, the passcode exchange, a key proof
// and the asked viewer's code are read; anything else closes the connection
// with a log line. None of them holds one of the roster's seats. Admitted
// viewers are bounded in what they send (each kind's size, a rate for chat
// and for note changes), in what they leave unread (sound and pictures drop
// the oldest and stay near live, other messages close a connection that
// stops reading), and in how long they may stay silent: the host asks each
// to answer every few seconds (a key challenge for no key, which every
// viewer answers) and lets go of one it no longer hears from. A viewer's
// pace is counted as its messages arrive: when the host was held up, what
// waited for it is taken as spread over that time. The room as a whole is
// bounded too (link_host_budget.h): each update carries what changed, and a
// session that cannot be put into a frame is reported to the operator
// (onUnsendable) while the viewers that follow go on hearing the room.
//
// Pairing codes: only the viewer being asked may answer, once, within its
// turn (the budget's askedCode); one that lets its turn pass goes to the end
// of the line. Turns go round the sources in the line (PairingTurns), so
// strangers from many addresses stand between a viewer and the code for
// about one turn per source. A right code admits at once; a wrong one is
// answered only when the code spacing lets it be counted, and until then
// holds the head of the line, so no more codes are tried than the spacing
// allows. A viewer from an address that has tried no wrong code (nor been
// declined) goes ahead of those that have, and a held wrong code steps
// aside for it, so guessers do not keep it waiting.
// A guesser with fresh addresses could come forward that way too: held codes
// stop stepping aside once as many viewers that came forward guessed wrong
// within the code spacing's window as it lets go free, so fresh addresses
// buy at most that many more codes an hour.
//
// All state lives on the serial queue "link-host"; public operations hop
// onto it (port(), sessionsRoot(), chatHistory() and roster() wait for it and
// must not be called from it). Callbacks run on that queue; set them before
// start(). Live video is encoded once on "link-host-video" and fanned out;
// pushFrame() and pushAudio() may be called from any thread and never block.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/dispatch_queue.h"
#include "src/capture/link/link_channel.h"
#include "src/capture/link/link_host_budget.h"
#include "src/capture/link/media_lateness.h"
#include "src/capture/link/note_action.h"
#include "src/capture/link/past_streams.h"
#include "src/capture/link/room_notes.h"
#include "src/capture/link/pixel_buffer.h"
#include "src/core/link/chat.h"
#include "src/core/link/full.h"
#include "src/core/link/link_message.h"
#include "src/core/link/live_update.h"
#include "src/core/link/pairing_turns.h"
#include "src/core/link/roster.h"
#include "src/core/link/sound_delay_line.h"
#include "src/core/link/video_packet.h"
#include "src/core/timing/video_region.h"
#include "src/link_crypto/passcode_exchange.h"
#include "src/link_crypto/secret_bytes.h"
#include "src/platform/net/discovery.h"
#include "src/platform/net/tcp_listener.h"

namespace corvel::capture {

class LiveVideoEncoder;

// What the host keeps of a viewer that paired: the key it proves on later
// visits. The application keeps these between runs, as secrets.
struct RememberedViewer {
  core::Bytes keyID;
  crypto::SecretBytes key;
  friend bool operator==(const RememberedViewer&, const RememberedViewer&) = default;
};
using RememberedViewers = std::map<base::Uuid, RememberedViewer>;

class LinkHost final : public std::enable_shared_from_this<LinkHost> {
 public:
  // The internet host's hooks for one of its viewers; called on the host queue.
  struct InternetHooks {
    // The id the viewer was let in under.
    std::function<void(const base::Uuid&)> admitted;
    std::function<void(bool)> media;
    std::function<void()> closed;
    std::function<void(bool)> inLine;
    std::function<void(const crypto::SessionKey&)> proven;
    // Whether the knock that made this connection already proved a wrong
    // passcode: its exchange here fails at once and is counted no more, as
    // the one guess it was has been counted.
    std::function<bool()> wrongAtKnock;
    std::function<std::shared_ptr<PastOutput>()> startPlayback;
    std::function<void()> stopPlayback;
  };

  struct FileRequest {
    std::string folder;
    std::string name;
    std::int64_t offset = 0;
    friend bool operator==(const FileRequest&, const FileRequest&) = default;
  };

  struct Options {
    std::string hostName = "Corvel";
    RememberedViewers remembered;
    std::uint16_t port = 0;  // 0: any free port
    bool advertise = true;
    std::optional<core::RoomAccess> access;
    core::Roster::Clock clock = core::monotonicSeconds;
    double passcodeSpacing = 10;
    double proofTimeout = 10;
    double lineWait = 45;
    double passcodeWindow = 3600;
    // How wrong pairing codes are spaced, per address and in total.
    core::PairingCodeSpacing::Limits pairingCodes;
    // What strangers may make the host hold, and admitted viewers leave unread.
    LinkHostBudget budget;
    // Hooks: the Bonjour layer, the pairing-code maker, the past streams.
    std::shared_ptr<platform::Discovery> discovery;  // none: Avahi
    core::Roster::CodeMaker makeCode = core::Roster::randomCode;
    std::function<std::shared_ptr<PastStreams>(base::DispatchQueue&)> makePastStreams;
  };

  static std::shared_ptr<LinkHost> make(Options options);
  ~LinkHost();
  LinkHost(const LinkHost&) = delete;
  LinkHost& operator=(const LinkHost&) = delete;

  // Callbacks, all on the host queue.
  std::function<void(const core::Roster&)> onRoster = [](const core::Roster&) {};
  std::function<void(const core::Viewer&, const std::string& code)> onJoinRequest = [](auto&, auto&) {};
  std::function<void(const base::Uuid&)> onJoinRequestWithdrawn = [](const base::Uuid&) {};
  std::function<void(const NoteAction&, const core::Viewer&)> onNoteRequest = [](auto&, auto&) {};
  // The ids each person came under on the same network, as it changes.
  std::function<void(const SamePerson&)> onPeople = [](const SamePerson&) {};
  std::function<void(const std::string&)> onSessionFileChanged = [](const std::string&) {};
  std::function<void(const base::Uuid&, const std::optional<std::string>&)> onWatch = [](auto&, auto&) {};
  std::function<void(std::error_code)> onListenerFailed = [](std::error_code) {};
  std::function<void(const core::ChatMessage&)> onChat = [](const core::ChatMessage&) {};
  // The remembered viewers' keys changed (a pairing, a removal, forgetAll).
  std::function<void(const RememberedViewers&)> onRemembered = [](const RememberedViewers&) {};
  // The live session could not be put into a frame for viewers (a snapshot
  // larger than a frame may be, a number a frame cannot hold): what failed,
  // in words for the operator. Once for each snapshot that cannot be sent,
  // and once for each update.
  std::function<void(const std::string&)> onUnsendable = [](const std::string&) {};

  // Creates the listener and starts it (and its advertisement); throws
  // std::system_error when the port cannot be had.
  void start();
  void stop();
  std::optional<std::uint16_t> port();
  std::optional<std::filesystem::path> sessionsRoot();
  void setSessionsRoot(std::optional<std::filesystem::path> root);

  void accept(std::shared_ptr<LinkChannel> channel, bool overInternet, std::optional<InternetHooks> internet);

  // A knock that proves the room's passcode before the internet host spends
  // a connection on it. `challenge` answers the knock's start with the
  // passcode the roster names (none: the room has no passcode, is not this
  // one, or the start is unusable; such a knock proves nothing). `judge`
  // checks the viewer's tag as a turn of the internet passcode line: only
  // when that line could start a proof (nobody proving, the wrong-passcode
  // spacing over), and a wrong tag counts as a wrong passcode; otherwise
  // the verdict is none and `retryIn` says when to ask again. Both answer
  // on the host queue.
  struct KnockChallenge {
    core::Bytes share;
    core::Bytes expected;
    int generation = 0;  // of the room's access it was made for
  };
  void challengeKnock(core::PakeStart start, core::ChannelBinding binding,
                      std::function<void(std::optional<KnockChallenge>)> done);
  void judgeKnock(core::Bytes tag, KnockChallenge challenge,
                  std::function<void(std::optional<bool> verdict, double retryIn)> done);

  // The host's own actions on viewers.
  void respondToJoin(const base::Uuid& id, bool accept);
  void disconnect(const base::Uuid& id);
  void remove(const base::Uuid& id);
  void setAccess(std::optional<core::RoomAccess> access);
  void forgetAll();

  // Publishing.
  void publish(core::Full full);
  void publish(core::LiveUpdate update);
  void publish(std::vector<core::SessionEntry> sessions, std::optional<std::string> shootName);
  void sessionComplete(std::string folder);
  void sessionFileChanged(std::string folder);
  void postChat(std::string text);
  // Tells the viewer why a note it sent (or its edit) was not taken; for
  // the application, which decides on notes of the live session.
  void refuseNote(const base::Uuid& viewer, const base::Uuid& note, core::NoteRefusal reason,
                  std::optional<std::string> folder);
  void setRecording(bool recording);
  std::vector<core::ChatMessage> chatHistory();
  core::Roster roster();

  // Live picture and sound.
  void pushFrame(SharedPixelBuffer frame, double frameRate, std::optional<core::VideoRegion> crop);
  // Whether pushFrame would take a frame now (some viewer watches the
  // picture and no frame waits), so a caller can skip making one.
  bool wantsFrame();
  void pushAudio(std::vector<float> samples, double sampleRate, double host, double delay);

  // An older update merged into a newer one (the older's earlier words kept).
  static core::LiveUpdate merge(const core::LiveUpdate& older, const core::LiveUpdate& newer);

  // Connections that are open (for tests and diagnostics).
  std::size_t openConnections();

 private:
  enum class Phase { hello, inLine, proving, proven, challenged, pairing, admitted, video };
  struct Peer;
  struct PasscodeLine;
  using PeerPtr = std::shared_ptr<Peer>;
  // A timer that its owner can call off: a cancelled or dropped item never
  // runs, and lets go of its work at once (a flood of connections must not
  // leave their deadlines' work behind until each would have fired).
  class Timer;
  using WorkItem = std::shared_ptr<Timer>;
  // A wrong pairing code that has not been counted (nor answered) yet.
  struct HeldCode {
    base::Uuid id;
    std::string address;
    std::weak_ptr<Peer> peer;
    bool aside = false;  // its viewer has left the line; the next one was asked
  };

  explicit LinkHost(Options options);

  // Connections.
  void acceptOnQueue(std::shared_ptr<LinkChannel> channel, bool overInternet, std::optional<InternetHooks> internet);
  void channelEvent(const PeerPtr& peer, LinkChannelEvent event);
  void handle(const core::LinkMessage& message, const PeerPtr& peer);
  void admittedMessage(const core::LinkMessage& message, const PeerPtr& peer);
  void close(const PeerPtr& peer, bool tellRoster);
  void markClosed(const PeerPtr& peer);
  std::vector<PeerPtr> peers(const base::Uuid& id) const;
  std::optional<core::Viewer> viewer(const base::Uuid& id) const;
  WorkItem after(double seconds, const PeerPtr& peer, std::function<void(const PeerPtr&)> body);
  WorkItem after(double seconds, std::function<void(LinkHost&)> body);
  static void cancel(WorkItem& item);
  platform::ServiceRecord service(const std::optional<core::RoomAccess>& access) const;
  void advertise(const std::optional<core::RoomAccess>& access);
  bool isUnadmitted(const Peer& peer) const;
  // An open same-network connection not admitted yet: what the budget counts.
  bool isStranger(const Peer& peer) const;
  // Takes a new same-network connection into the budget, displacing a
  // waiting stranger when it is full; false when it must be turned away.
  bool makeRoom(const Peer& newcomer);
  // Records a same-network connection from `address`; the address's weight,
  // the connections it made lately (each counts less as it ages).
  double arrived(const std::string& address);
  double arrivalWeight(const std::string& address) const;
  void armHelloDeadline(const PeerPtr& peer);
  void watchFrame(const PeerPtr& peer);
  // Asks an admitted viewer to answer from time to time, and lets go of one
  // that has been silent too long.
  void keepAlive(const PeerPtr& peer);
  // Bounds how long the viewer's session connection waits to send a lost
  // segment again, from what the kernel has measured of its round trip.
  void boundRetransmitWait(const PeerPtr& peer);
  // Closes a connection for what it did, with a log line that says so.
  void end(const PeerPtr& peer, std::string_view why);
  // The host's own beat: how late it runs, so that what a viewer sent is
  // counted when it arrived rather than when a busy host got to reading it.
  void beat();
  // A log line about a connection, at most one a second for each kind of
  // event (a flood must not fill the log), with a count of the ones held back.
  void note(std::string_view event, const Peer& peer, std::string_view detail = {});

  // Admission.
  void sessionHello(const core::Hello& hello, const PeerPtr& peer, bool proven, bool recognized);
  void challengeOrDecide(const core::Hello& hello, const PeerPtr& peer);
  void proofReceived(const core::Bytes& mac, const PeerPtr& peer);
  void apply(const core::JoinDecision& decision, const PeerPtr& peer);
  void handle(const core::Roster::FollowUps& decisions);
  void admit(const PeerPtr& peer, std::optional<core::Bytes> pairKey = std::nullopt, std::string code = {});
  void refuse(const PeerPtr& peer, core::RefuseReason reason);
  void pairCode(const core::LinkMessage::Pair& pair, const PeerPtr& peer);
  bool holdsBackCodes(const PeerPtr& peer);
  bool isHeldElsewhere(const base::Uuid& id, const PeerPtr& peer) const;
  // The admitted connection of viewer `id` other than `peer`, if any.
  PeerPtr admittedElsewhere(const base::Uuid& id, const PeerPtr& peer) const;
  // `peer` proved the passcode and says it is `hello.viewerID`, which
  // `holder` holds: the holder is asked, and keeps the id if it answers.
  void contest(const core::Hello& hello, const PeerPtr& peer, const PeerPtr& holder);
  void awaitHolder(const PeerPtr& peer, const PeerPtr& holder, double asked);
  void asked(const PeerPtr& peer, const std::string& code);
  bool holdsCode(const base::Uuid& id) const;
  std::string addressOf(const base::Uuid& id) const;
  bool isClean(const std::string& address) const;
  void orderLine();
  // Calls a stranger that entered the pairing line; its answer puts it
  // ahead of those that keep silent.
  void call(const PeerPtr& peer);
  void answeredCall(const PeerPtr& peer);
  void tellPlaces();
  void tellPlace(const PeerPtr& peer);
  void settleCodes();
  void countWrong(const HeldCode& held);
  void videoHello(const core::Hello& hello, const PeerPtr& peer);
  void refuseAll(const base::Uuid& id, core::RefuseReason reason);
  void rememberedChanged();
  // Roster reports to the application, at most one per reportInterval.
  void reportRoster();
  void flushReport();
  // The host declined a stranger in the line, or disconnected it.
  void declined(const Peer& peer);
  bool declinedWithin(const std::string& address, double seconds) const;
  void armLineDeadline(const PeerPtr& peer);

  // Passcode lines.
  PasscodeLine& line(bool overInternet);
  void passcodeCheck(const core::PakeStart& start, const PeerPtr& peer);
  void advance(PasscodeLine& line);
  void takeTurn(const PeerPtr& peer, PasscodeLine& line);
  void confirmed(const core::Bytes& tag, const PeerPtr& peer);
  void leaveLine(const PeerPtr& peer);
  void recheckGuessing();

  // Publishing.
  bool isFollowing(const Peer& peer) const;
  void sendFull(const PeerPtr& peer);
  void sendSessions(const PeerPtr& peer);
  void post(const std::string& text, const std::string& author, std::optional<base::Uuid> authorID,
            std::optional<base::Uuid> lineID = std::nullopt);
  void send(const core::LinkMessage& message, const PeerPtr& peer);
  // `paced`: the live session's and file transfer's own flow control bounds
  // it; everything else counts against the viewer's unread budget.
  void send(platform::SharedBytes data, const PeerPtr& peer, std::function<void(Peer&)> done = nullptr,
            bool paced = false);
  void pump(const PeerPtr& peer);
  void sendUpdate(const core::LiveUpdate& update, const PeerPtr& peer);
  void transmit(core::LiveUpdate update, const PeerPtr& peer);
  // A frame of the live session that could not be made: a log line, and the operator is told.
  void unsendable(const std::string& what, const std::exception& error);
  PastStreams* past();

  // Files, notes and past-stream viewers.
  void fileRequest(const core::LinkMessage::File& request, const PeerPtr& peer);
  void sendChunk(const PeerPtr& peer);
  void noteRequest(const NoteAction& action, const PeerPtr& peer);
  // The admitted viewers in the order they first came (the roster's list).
  std::vector<base::Uuid> presentViewers() const;
  void tellNoteRefused(const base::Uuid& viewer, const base::Uuid& note, core::NoteRefusal reason,
                       const std::optional<std::string>& folder);
  bool ownsNote(const base::Uuid& noteID, const base::Uuid& viewerID) const;
  PastStreams::Viewer pastViewer(const PeerPtr& peer);

  // Live video and sound.
  void videoViewersChanged();
  void encode(SharedPixelBuffer frame, double frameRate, std::int64_t pts, std::optional<core::VideoRegion> crop);
  void encoded(const core::VideoPacket& packet);
  void fanOut(platform::SharedBytes data, bool isKeyframe);
  // Looks at a media connection's path once a second: whether it has lost
  // so much lately that a picture on it would hold the sound behind it for
  // its retransmissions (`lossyUntil`), and how long its retransmissions
  // may wait for the round trip it has.
  void lookAtPath(const PeerPtr& peer);
  // Whether the peer's window is kept over its sound's round trip: only once
  // its path shows it loses next to nothing, and no longer once it shows
  // otherwise.
  void judgeWindow(Peer& peer, const MediaLateness::Look& look);
  // One media write at a time on a video connection; sound waits in a short
  // line that drops its oldest, pictures wait for nothing.
  void sendSound(const PeerPtr& peer, platform::SharedBytes data, double seconds);
  void pumpMedia(const PeerPtr& peer);
  // Closes a media connection whose viewer has held its write back past the
  // budget's time: checks, `due` seconds on (the budget's stuck time when
  // negative), that the write in flight waits on nothing but its path.
  void watchMedia(const PeerPtr& peer, double due = -1);

  Options options_;
  // The queues outlive every connection and timer made on them.
  base::DispatchQueue queue_{"link-host"};
  base::DispatchQueue videoQueue_{"link-host-video"};

  std::shared_ptr<platform::Discovery> discovery_;
  std::unique_ptr<platform::TcpListener> listener_;
  std::unique_ptr<platform::Advertisement> advertisement_;
  std::optional<std::uint16_t> readyPort_;
  core::Roster roster_;
  RememberedViewers remembered_;
  bool isRecording_ = false;
  std::map<const Peer*, PeerPtr> peers_;
  std::optional<core::Full> full_;
  platform::SharedBytes encodedFull_;
  // The snapshot could not be framed: not tried again until a new one comes.
  bool fullUnsendable_ = false;
  std::optional<std::string> shootName_;
  std::vector<core::SessionEntry> sessions_;
  std::optional<std::filesystem::path> sessionsRoot_;
  double lastKeyframeRequest_ = -1e9;
  // The live sound's pace on a media connection, framed: what a picture
  // must leave room for on a viewer's path. Host queue.
  MediaLateness::SoundPace soundPace_;
  core::ChatLog chat_;
  bool stopped_ = false;
  int accessGeneration_ = 0;  // moves with every change of the room's access
  WorkItem guessingRecheck_;
  std::deque<HeldCode> heldCodes_;  // oldest first
  WorkItem codeWake_;
  // When viewers that came forward past a held code guessed wrong (the roster's clock).
  std::deque<double> forwardWrong_;
  // Addresses whose stranger the host declined, and when (the roster's clock).
  std::map<std::string, double> declined_;
  // Whose turn in the pairing line comes next, by source.
  core::PairingTurns turns_;
  // Same-network connections made lately, by address: weight and when last worked out.
  std::map<std::string, std::pair<double, double>> arrivals_;
  // The ids viewers were admitted under on the same network, each to the
  // first admitted from its machine, and that first id by address: a person
  // who comes back under a new id holds one part of the room's notes.
  SamePerson people_;
  std::deque<base::Uuid> peopleOrder_;  // the ids of people_, oldest first
  std::map<std::string, base::Uuid> personAt_;
  void admittedFrom(const Peer& peer);
  bool forgetOneId();
  std::uint64_t accepted_ = 0;
  WorkItem reportDue_;
  WorkItem beatTimer_;
  double lastBeat_ = 0;  // steadySeconds()
  double lastReport_ = -1e18;  // steady seconds
  bool reportOwed_ = false;
  std::optional<std::pair<base::Uuid, std::string>> joinRequestDue_;
  std::map<std::string, std::pair<double, int>, std::less<>> notes_;  // event: last line, lines held back
  std::unique_ptr<PasscodeLine> internetLine_;
  std::unique_ptr<PasscodeLine> sameNetworkLine_;
  std::shared_ptr<PastStreams> past_;
  bool pastMade_ = false;

  std::mutex videoLock_;
  bool videoWanted_ = false;
  bool frameQueued_ = false;
  bool keyframeWanted_ = false;
  std::unique_ptr<LiveVideoEncoder> encoder_;  // video queue only
  double encoderRate_ = 0;
  core::SoundDelayLine soundLine_;
};

}  // namespace corvel::capture
