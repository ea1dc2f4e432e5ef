// The recording machine's side of the internet path for one room. It listens
// on the room's signalling topic, answers each viewer's knock with a
// host-role InternetPeer and an offer, applies the viewer's answer and
// candidates, and hands the peer's session channel to the LinkHost, which
// admits the viewer exactly as on the same network. Once the passcode
// exchange has proven a viewer every signal with it is sealed, and only a
// sealed signal from it can end its connection: anyone on the topic can
// write, so a bare bye is ignored and the deadlines clean up.
//
// Before the seal, an attempt is bound to its knock: a viewer's knock carries
// the public half of a key it made for that knock, and from a knock with a
// key the host takes only answers, candidates and byes signed with it, so a
// stranger who reads the offer cannot answer it in the viewer's name. Each
// offer carries the host's own key for the attempt (its byes to the viewer
// are signed with it, so the viewer can tell a real hang-up from a forged
// one) and how long it waits for its answer, so the viewer knocks anew when
// its offer has gone rather than waiting out its connect timeout. A knock
// without a key (an older viewer) is answered as before, unchecked.
//
// Knocks cost a stranger nothing and each peer costs the host a WebRTC
// stack, so what knocks can hold is bounded: at most maxPending viewers are
// being connected at once, at most maxMaking of them are making their offer
// and maxOffers waiting for its answer, and an offer nobody answers within
// offerTimeout frees its place. Past that, a knock with a key is shown the
// offer of a peer still waiting for its answer (up to maxGuests knocks share
// one), and if the knock the offer was made for does not answer it in time,
// the first of them to answer, under its own key, takes that peer: a flood
// of knocks that never answer then costs the host signals, not peers, and a
// real viewer among them gets an offer at once, while a viewer's own offer
// is never taken from it by a stranger shown it. Those re-posts have a rate
// (repostsPerSecond). Knocks that find no such offer wait (at most
// maxWaitingKnocks of each kind below, each for knockKept, as the
// viewer knocks again under a new id when it hears nothing).
//
// A knock can prove the room's passcode before it costs the host a place:
// it carries the first share of a passcode exchange bound to its key, the
// host answers with a challenge (its share alone, which tells nothing of the
// passcode), and the viewer's proof, its confirmation tag signed with the
// key, is judged as a turn of the link host's internet passcode line, a
// wrong one counted and spacing the next as a wrong exchange there does.
// A proven key's knocks take places of their own (maxProvenPlaces, one per
// key) that no unproven knock can take, ahead of every other knock: a pool
// of keys and a stream of new ones, which cannot prove, never stand before
// them. Without a room passcode, or without a proof, a knock is served as
// below.
//
// Places are shared by what the host can see of a knock's source: its key.
// A viewer keeps one key for all the knocks of a join and signs each, so a
// knock whose key knocked before is a viewer coming back, or a stranger
// that aged a pool of keys. Knocks whose key is new hold maxFreshPlaces of
// the places, which returning keys never take, and past them share offers;
// the rest of the places go to returning keys, one place per key, the ones
// that have held none first (at random), then the one whose place is
// longest ago; a place counts against its key however it ends. While both
// kinds wait they are served in turn. Among new keys, knocks are served at
// random, so neither a stream of newer knocks nor a crowd of older ones can
// keep one out; a viewer's first knock is thus served whatever a pool of
// aged keys does, and its later ones ahead of every key that has held a
// place, whatever a stream of new keys does. A knock's id is used
// once: the same knock posted again is dropped, and what a viewer signs
// names the offer it answers, so an answer posted again is no answer. It
// keeps its ICE configuration fresh (every 480 s; a failed fetch keeps the
// last answer), cuts relayed viewers off when the relay is turned off, and
// reports whether the signalling service can be reached. A viewer let in
// is the party its connection serves, by the id the room let it in under:
// one whose earlier connections still wait for stuck sends, its share of
// them full, is let go at once rather than given a stack more.
//
// All state changes on the serial queue "internet-host"; onRelay and
// onReachable are called there.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "src/base/dispatch_queue.h"
#include "src/base/uuid.h"
#include "src/capture/internet/ice_config.h"
#include "src/capture/internet/internet_peer.h"
#include "src/capture/internet/quiet_log.h"
#include "src/capture/internet/signal_socket.h"
#include "src/capture/link/link_host.h"
#include "src/link_crypto/attempt_key.h"
#include "src/link_crypto/signal_seal.h"

namespace corvel::base {
class SettingsStore;
}

namespace corvel::capture {

class InternetHost final : public std::enable_shared_from_this<InternetHost> {
 public:
  using IceFetch = std::function<std::optional<IceConfig>()>;
  using PairIsRelay =
      std::function<void(const base::Uuid&, const std::shared_ptr<InternetPeer>&, std::function<void(bool)>)>;
  using UpdatePeer = std::function<void(const std::shared_ptr<InternetPeer>&, const IceConfig&, bool restart)>;

  struct Options {
    double helloTimeout = 10;
    double connectCap = 30;
    double refreshInterval = 480;
    double unreachableAfter = 60;
    double linger = 2.5;
    double knockKept = 15;  // how long a viewer waits for its offer before knocking anew
    // A viewer answers an offer within a second or two; a stranger's knock
    // must not hold a peer longer than that.
    double offerTimeout = 3;
    PairIsRelay pairIsRelay;  // none: the peer's statistics
    UpdatePeer updatePeer;    // none: the peer's updateConfig
  };

  static std::shared_ptr<InternetHost> make(std::shared_ptr<LinkHost> link, std::string room,
                                            std::shared_ptr<SignalSocket> socket, IceFetch iceFetch,
                                            Options options);
  static std::shared_ptr<InternetHost> make(std::shared_ptr<LinkHost> link, std::string room,
                                            std::shared_ptr<SignalSocket> socket, IceFetch iceFetch) {
    return make(std::move(link), std::move(room), std::move(socket), std::move(iceFetch), Options());
  }
  ~InternetHost();

  // The host of the production services for a room, or none (and a log line
  // saying internet sharing is not configured) while the settings lack them.
  static std::shared_ptr<InternetHost> fromSettings(std::shared_ptr<LinkHost> link, std::string room,
                                                    const base::SettingsStore& settings);

  std::function<void(const IceConfig&)> onRelay = [](const IceConfig&) {};
  std::function<void(bool)> onReachable = [](bool) {};

  void start();
  void stop();
  void setRoom(std::string room);
  void setLocalOnly(bool localOnly);
  bool localOnly() const;
  const base::Uuid& id() const { return id_; }
  // The peers of the viewers being connected or connected (tests).
  std::vector<std::shared_ptr<InternetPeer>> peers();

  // Each stranger's peer costs the host a WebRTC stack and its memory: a
  // crowd of them holding every place stays within the host's budget.
  static constexpr int maxPending = 8;
  // Places kept for knocks with a key new to the host; returning keys hold
  // the others.
  static constexpr int maxFreshPlaces = 4;
  // A key counts as returning once it knocked this long (seconds) before.
  static constexpr double returnAfter = 1;
  // Knock ids and keys remembered: how long (seconds), and how many at most.
  static constexpr double knockMemory = 600;
  static constexpr std::size_t knocksRemembered = 4096;
  static constexpr int maxMaking = 2;  // peers making their offer at once
  static constexpr int maxOffers = 4;  // peers whose offer waits for its answer
  static constexpr std::size_t maxGuests = 64;
  static constexpr std::size_t maxWaitingKnocks = 64;  // of each kind
  // Unsealed candidates taken for one viewer before it is proven.
  static constexpr int maxBareCandidates = 64;
  // Re-posts of a shared offer to the knocks past the places: a steady rate
  // and the burst a few viewers knocking at once need.
  static constexpr double repostsPerSecond = 20;
  static constexpr double repostBurst = 40;
  // Places for the knocks of keys that proved the passcode.
  static constexpr int maxProvenPlaces = 4;
  // Challenges kept for their proofs, challenges being made, proofs waiting
  // for their verdict: what a flood of knocks can make the host hold.
  static constexpr std::size_t maxChallenges = 256;
  static constexpr int maxChallengesMaking = 32;
  static constexpr std::size_t maxProofs = 64;

 private:
  struct Guest {
    base::Uuid id;
    core::Bytes key;
  };
  struct Remote {
    base::Uuid viewer;
    // From its knock; none for a viewer that sends none. Changed on the
    // host's queue under the lock (the link host reads it).
    std::optional<core::Bytes> viewerKey;
    bool returning = false;  // its knock's key had knocked before: it holds a place of its own
    bool proven = false;     // its knock's key proved the passcode: a proven place
    // The first answer of a guest shown its offer, taken if the knock it was
    // made for does not answer in time.
    std::optional<core::Signal> guestAnswer;
    const crypto::AttemptKey own;    // signs the host's byes until the seal
    std::shared_ptr<InternetPeer> peer;
    std::shared_ptr<bool> helloTimer;
    std::shared_ptr<bool> capTimer;
    std::shared_ptr<bool> offerTimer;
    std::optional<double> offeredAt;  // when its offer first went out
    int bareCandidates = 0;
    bool inLine = false;
    bool up = false;
    std::mutex lock;
    // Changed on the host's queue under the lock, read by the peer's signals.
    // `viewer` is the knock that made the peer until a guest's answer takes it.
    bool answered = false;  // an answer came (it may be forged: the deadlines stay)
    std::vector<Guest> guests;  // other knocks shown its offer, until it is answered
    std::optional<std::string> offer;
    std::vector<core::IceCandidate> candidates;  // sent with the offer, for guests that come later
    bool admitted = false;
    bool released = false;
    std::optional<crypto::SignalSeal> seal;
  };
  using Task = std::shared_ptr<bool>;

  InternetHost(std::shared_ptr<LinkHost> link, std::string room, std::shared_ptr<SignalSocket> socket,
               IceFetch iceFetch, Options options);
  void async(std::function<void(InternetHost&)> body);
  Task after(double seconds, std::function<void(InternetHost&)> body);
  static void cancel(Task& task);
  bool isCurrent(const std::shared_ptr<Remote>& remote) const;

  void received(const core::Signal& signal);
  void knock(const core::Signal& signal);
  void refuseVersion(const base::Uuid& viewer);
  void answerKnock(const base::Uuid& viewer, std::optional<core::Bytes> key, const IceConfig& config, bool returning,
                   bool proven = false);
  void challenge(const core::Signal& knock, const core::Bytes& key);
  void proof(const core::Signal& signal);
  void judgeNext();
  void provenKey(const base::Uuid& viewer, const core::Bytes& key);
  bool isProven(const core::Bytes& key, double now);
  void provedWrong(const core::Bytes& key);
  void forgetProofs();
  std::shared_ptr<Remote> makeRemote(const base::Uuid& viewer, std::optional<core::Bytes> key, const IceConfig& config);
  void sendPeerSignals(const std::shared_ptr<Remote>& remote);
  LinkHost::InternetHooks hooksFor(const std::shared_ptr<Remote>& remote);
  void watchIce(const std::shared_ptr<Remote>& remote);
  bool signedByKnocker(const std::shared_ptr<Remote>& remote, const core::Signal& signal) const;
  core::Signal bareToViewer(const Remote& remote, core::Signal signal) const;
  void connected(const std::shared_ptr<Remote>& remote);
  void letIn(const std::shared_ptr<Remote>& remote, const base::Uuid& viewer);
  void lineChanged(const std::shared_ptr<Remote>& remote, bool waiting);
  Task closeUnlessAdmitted(const std::shared_ptr<Remote>& remote, double seconds);
  Task closeUnlessAnswered(const std::shared_ptr<Remote>& remote);
  void close(const std::shared_ptr<Remote>& remote, bool sayBye);
  void release(const std::shared_ptr<Remote>& remote);
  void refresh();
  void fetched(std::optional<IceConfig> config, int generation);
  void cutOff(const std::shared_ptr<Remote>& remote);
  void socketState(SignalSocket::State state);
  int pending();
  int making();
  int offers();
  void serveKnocks();
  std::shared_ptr<Remote> shareable();
  void invite(const std::shared_ptr<Remote>& remote, const Guest& guest);
  bool takeRepost();
  void offerSent(const std::shared_ptr<Remote>& remote);
  void answered(const std::shared_ptr<Remote>& remote, const base::Uuid& by);
  void forgetGuests(const std::shared_ptr<Remote>& remote);

  base::DispatchQueue queue_{"internet-host"};
  const base::Uuid id_ = base::Uuid::random();
  std::shared_ptr<LinkHost> link_;
  std::shared_ptr<SignalSocket> socket_;
  IceFetch iceFetch_;
  Options options_;
  mutable std::mutex lock_;
  bool localOnly_ = false;
  bool running_ = false;
  std::string room_;
  std::map<base::Uuid, std::shared_ptr<Remote>> remotes_;
  std::optional<IceConfig> config_;
  struct WaitingKnock {
    base::Uuid viewer;
    std::optional<core::Bytes> key;
    double at;
    bool returning = false;
    bool proven = false;
  };
  struct Challenge {
    core::Bytes key;
    LinkHost::KnockChallenge made;
    double at = 0;
  };
  struct Proof {
    base::Uuid viewer;
    core::Bytes key;
    core::Bytes tag;
    LinkHost::KnockChallenge made;
  };
  // What the host has seen of a knock key: when it first knocked, and when
  // it was last given a place.
  struct KeySeen {
    double first = 0;
    std::optional<double> held;
  };
  // Whether `id` has knocked before (remembering it if not).
  bool knockedBefore(const base::Uuid& id, double now);
  // Records a signed knock under `key`; true when the key is returning.
  bool keyReturns(const core::Bytes& key, double now);
  void placeHeld(const std::optional<core::Bytes>& key);
  // Unproven places not yet admitted, held by returning keys' knocks or by the others.
  int places(bool returning);
  int provenPlaces();
  std::optional<std::size_t> nextReturning();
  std::vector<WaitingKnock> waitingKnocks_;  // in arrival order
  std::map<base::Uuid, std::weak_ptr<Remote>> guestOf_;
  std::map<core::Bytes, KeySeen> keys_;
  std::deque<std::pair<double, core::Bytes>> keyOrder_;  // first knocks of the keys in keys_
  std::map<base::Uuid, Challenge> challenges_;  // by the knock they answer
  int challengesMaking_ = 0;
  std::vector<Proof> proofs_;  // waiting for their verdict
  bool judging_ = false;
  Task judgeTimer_;
  std::map<core::Bytes, double> provenKeys_;  // when each proved the passcode
  // When each key proved a wrong passcode; read on the link host's queue too.
  std::mutex wrongLock_;
  std::map<core::Bytes, double> wrongKeys_;
  std::deque<std::pair<double, core::Bytes>> wrongOrder_;
  std::deque<std::pair<double, core::Bytes>> provenOrder_;
  std::unordered_set<base::Uuid> knocked_;
  std::deque<std::pair<double, base::Uuid>> knockOrder_;  // the ids in knocked_, oldest first
  std::mt19937 random_{std::random_device{}()};
  QuietLog log_{"internet-host"};
  double repostTokens_ = repostBurst;
  double repostsCountedAt_ = 0;
  bool returningsTurn_ = false;  // while both kinds wait, whose the next place is
  Task serveTimer_;  // serves the waiting knocks when the re-post rate allows
  Task refreshTimer_;
  Task unreachableTimer_;
  bool reachable_ = true;
  int generation_ = 0;
  core::VersionRefusals versionRefusals_;
};

}  // namespace corvel::capture
