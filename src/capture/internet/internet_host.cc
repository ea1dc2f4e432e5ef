#include "src/capture/internet/internet_host.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "src/base/log.h"
#include "src/core/internet/signal_topic.h"

namespace corvel::capture {

namespace {
using core::Signal;
using Kind = core::Signal::Kind;

double uptime() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// What goes to a viewer before the seal: an offer says whose key signs the
// host's later signals to it and how long it waits for its answer; those
// later signals are signed with that key, so nobody else can speak for the
// host to the viewer it offered to.
Signal bareSignal(const crypto::AttemptKey& own, double ttl, Signal signal) {
  if (signal.kind == Kind::offer) {
    signal.key = own.publicKey();
    signal.ttl = ttl;
    return signal;
  }
  return own.sign(signal);
}
}  // namespace

std::shared_ptr<InternetHost> InternetHost::make(std::shared_ptr<LinkHost> link, std::string room,
                                                 std::shared_ptr<SignalSocket> socket, IceFetch iceFetch,
                                                 Options options) {
  if (!options.pairIsRelay) {
    options.pairIsRelay = [](const base::Uuid&, const std::shared_ptr<InternetPeer>& peer,
                             std::function<void(bool)> done) { peer->usesRelay(std::move(done)); };
  }
  if (!options.updatePeer) {
    options.updatePeer = [](const std::shared_ptr<InternetPeer>& peer, const IceConfig& config, bool restart) {
      peer->updateConfig(config, restart);
    };
  }
  auto host = std::shared_ptr<InternetHost>(
      new InternetHost(std::move(link), std::move(room), socket, std::move(iceFetch), std::move(options)));
  std::weak_ptr<InternetHost> weak = host;
  socket->onSignal = [weak](const Signal& signal) {
    if (auto self = weak.lock()) self->async([signal](InternetHost& h) { h.received(signal); });
  };
  socket->onState = [weak](SignalSocket::State state) {
    if (auto self = weak.lock()) self->async([state](InternetHost& h) { h.socketState(state); });
  };
  return host;
}

std::shared_ptr<InternetHost> InternetHost::fromSettings(std::shared_ptr<LinkHost> link, std::string room,
                                                         const base::SettingsStore& settings) {
  auto service = InternetService::fromSettings(settings);
  if (!service) {
    base::log::warning("internet-host", InternetService::notConfigured);
    return nullptr;
  }
  auto socket = SignalSocket::make(core::SignalTopic::name(room), platform::makeWebSocketTransport(),
                                   service->realtimeURL());
  return make(std::move(link), std::move(room), std::move(socket),
              [endpoint = service->iceEndpoint()] { return IceConfig::fetchAnswer(endpoint); });
}

InternetHost::InternetHost(std::shared_ptr<LinkHost> link, std::string room, std::shared_ptr<SignalSocket> socket,
                           IceFetch iceFetch, Options options)
    : link_(std::move(link)),
      socket_(std::move(socket)),
      iceFetch_(std::move(iceFetch)),
      options_(std::move(options)),
      room_(std::move(room)) {}

InternetHost::~InternetHost() {
  for (auto& [viewer, remote] : remotes_) remote->peer->close();
}

void InternetHost::async(std::function<void(InternetHost&)> body) {
  std::weak_ptr<InternetHost> weak = weak_from_this();
  queue_.async([weak, body = std::move(body)] {
    if (auto self = weak.lock()) body(*self);
  });
}

InternetHost::Task InternetHost::after(double seconds, std::function<void(InternetHost&)> body) {
  auto task = std::make_shared<bool>(true);
  std::weak_ptr<InternetHost> weak = weak_from_this();
  queue_.after(std::chrono::duration<double>(std::max(0.0, seconds)), [weak, task, body = std::move(body)] {
    auto self = weak.lock();
    if (self && *task) {
      *task = false;
      body(*self);
    }
  });
  return task;
}

void InternetHost::cancel(Task& task) {
  if (task) *task = false;
  task.reset();
}

bool InternetHost::isCurrent(const std::shared_ptr<Remote>& remote) const {
  auto it = remotes_.find(remote->viewer);
  return it != remotes_.end() && it->second == remote;
}

void InternetHost::setLocalOnly(bool localOnly) {
  std::lock_guard lock(lock_);
  localOnly_ = localOnly;
}

bool InternetHost::localOnly() const {
  std::lock_guard lock(lock_);
  return localOnly_;
}

std::vector<std::shared_ptr<InternetPeer>> InternetHost::peers() {
  return queue_.sync([this] {
    std::vector<std::shared_ptr<InternetPeer>> out;
    for (auto& [viewer, remote] : remotes_) out.push_back(remote->peer);
    return out;
  });
}

void InternetHost::start() {
  async([](InternetHost& h) {
    if (h.running_) return;
    h.running_ = true;
    h.socket_->start();
    h.refresh();
  });
}

void InternetHost::stop() {
  async([](InternetHost& h) {
    if (!h.running_) return;
    h.running_ = false;
    ++h.generation_;
    cancel(h.refreshTimer_);
    cancel(h.unreachableTimer_);
    h.waitingKnocks_.clear();
    h.forgetProofs();
    cancel(h.serveTimer_);
    auto remotes = h.remotes_;
    for (auto& [viewer, remote] : remotes) h.close(remote, true);
    h.socket_->stop();
  });
}

void InternetHost::setRoom(std::string room) {
  async([room = std::move(room)](InternetHost& h) {
    if (room == h.room_) return;
    h.room_ = room;
    h.waitingKnocks_.clear();
    h.forgetProofs();
    auto remotes = h.remotes_;
    for (auto& [viewer, remote] : remotes) h.release(remote);
    h.socket_->setTopic(core::SignalTopic::name(room));
  });
}

int InternetHost::making() {
  return static_cast<int>(std::count_if(remotes_.begin(), remotes_.end(), [](const auto& entry) {
    const auto& r = entry.second;
    return !r->proven && !r->offeredAt && !r->answered && !r->up;
  }));
}

int InternetHost::offers() {
  return static_cast<int>(std::count_if(remotes_.begin(), remotes_.end(), [](const auto& entry) {
    return !entry.second->proven && !entry.second->answered && !entry.second->up;
  }));
}

int InternetHost::pending() {
  int n = 0;
  for (auto& [viewer, remote] : remotes_) {
    std::lock_guard lock(remote->lock);
    if (!remote->admitted && !remote->proven) ++n;
  }
  return n;
}

int InternetHost::provenPlaces() {
  int n = 0;
  for (auto& [viewer, remote] : remotes_) {
    std::lock_guard lock(remote->lock);
    if (!remote->admitted && remote->proven) ++n;
  }
  return n;
}

// Knocks come in two kinds, and each kind has places of its own that the
// other cannot take: a returning key's knock (one that knocked before) and a
// knock whose key is new. A stranger can age as many keys as it likes and
// knock with them as fast as it likes, so returning keys hold at most the
// places new keys leave them, and while knocks of both kinds wait the free
// places go to each kind in turn: a viewer's first knock is then served
// however large the pool of aged keys, and its next one (its key returning,
// having held no place) ahead of every key that has held one, however many
// new keys a stranger makes.
//
// A returning key's knock takes the first free place of its kind, a key
// that has held none first (drawn at random among them, as a stranger can
// make any number of them, older or newer than the viewer's), then the one
// whose place is longest ago. Knocks with a new key cannot be told from a
// stranger's, so none of them is preferred: while more wait than can be
// served, each goes in an order drawn at random. A stream of fresh knocks
// then cannot push an older one back, and a crowd of older ones cannot keep
// a fresh one waiting until it expires. When there is room for all they are
// answered in arrival order. Past their places they are shown a shared
// offer, and only a knock with a key is: one without could not show that
// the answer in its name is its own.
void InternetHost::serveKnocks() {
  if (!running_ || !config_) return;
  const double now = uptime();
  std::erase_if(waitingKnocks_, [&](const WaitingKnock& k) { return now - k.at >= options_.knockKept; });
  while (!waitingKnocks_.empty()) {
    // A proven knock needs no share of anyone else's places.
    if (provenPlaces() < maxProvenPlaces) {
      const auto it = std::find_if(waitingKnocks_.begin(), waitingKnocks_.end(),
                                   [](const WaitingKnock& k) { return k.proven; });
      if (it != waitingKnocks_.end()) {
        const WaitingKnock k = *it;
        waitingKnocks_.erase(it);
        if (remotes_.count(k.viewer) || guestOf_.count(k.viewer)) continue;
        answerKnock(k.viewer, k.key, *config_, false, true);
        continue;
      }
    }
    // Making an offer costs the machine a new DTLS certificate and a peer's
    // memory: a few peers make theirs at a time, a few more wait for their
    // answer, and the knocks past them share those offers.
    const int free = std::min({maxPending - pending(), maxMaking - making(), maxOffers - offers()});
    const int freshFree = std::min(free, maxFreshPlaces - places(false));
    const bool freshWaits = std::any_of(waitingKnocks_.begin(), waitingKnocks_.end(),
                                        [](const WaitingKnock& k) { return !k.returning && !k.proven; });
    const bool freshsTurn = freshFree > 0 && freshWaits && !returningsTurn_;
    if (free > 0 && places(true) < maxPending - maxFreshPlaces && !freshsTurn) {
      if (const auto at = nextReturning()) {
        const WaitingKnock k = waitingKnocks_[*at];
        waitingKnocks_.erase(waitingKnocks_.begin() + static_cast<std::ptrdiff_t>(*at));
        if (remotes_.count(k.viewer) || guestOf_.count(k.viewer)) continue;
        returningsTurn_ = false;
        answerKnock(k.viewer, k.key, *config_, true);
        continue;
      }
    }
    std::shared_ptr<Remote> open;
    if (freshFree <= 0 && !(open = shareable())) return;
    std::vector<std::size_t> eligible;
    for (std::size_t i = 0; i < waitingKnocks_.size(); ++i) {
      const WaitingKnock& k = waitingKnocks_[i];
      if (!k.returning && !k.proven && (!open || k.key)) eligible.push_back(i);
    }
    if (eligible.empty()) return;
    if (open && !takeRepost()) return;
    const std::size_t room = freshFree > 0 ? static_cast<std::size_t>(freshFree) : maxGuests - open->guests.size();
    const std::size_t at =
        eligible.size() <= room
            ? eligible.front()
            : eligible[std::uniform_int_distribution<std::size_t>(0, eligible.size() - 1)(random_)];
    const WaitingKnock k = waitingKnocks_[at];
    waitingKnocks_.erase(waitingKnocks_.begin() + static_cast<std::ptrdiff_t>(at));
    if (remotes_.count(k.viewer) || guestOf_.count(k.viewer)) continue;
    if (open) {
      invite(open, Guest{k.viewer, *k.key});
    } else {
      returningsTurn_ = true;
      answerKnock(k.viewer, k.key, *config_, false);
    }
  }
}

std::optional<std::size_t> InternetHost::nextReturning() {
  std::vector<std::size_t> neverHeld;
  std::optional<std::size_t> longestAgo;
  double heldAt = 0;
  for (std::size_t i = 0; i < waitingKnocks_.size(); ++i) {
    if (!waitingKnocks_[i].returning || waitingKnocks_[i].proven) continue;
    const auto it = keys_.find(*waitingKnocks_[i].key);
    if (it == keys_.end() || !it->second.held) {
      neverHeld.push_back(i);
    } else if (!longestAgo || *it->second.held < heldAt) {
      longestAgo = i;
      heldAt = *it->second.held;
    }
  }
  if (!neverHeld.empty()) return neverHeld[std::uniform_int_distribution<std::size_t>(0, neverHeld.size() - 1)(random_)];
  return longestAgo;
}

int InternetHost::places(bool returning) {
  int n = 0;
  for (auto& [viewer, remote] : remotes_) {
    std::lock_guard lock(remote->lock);
    if (!remote->proven && remote->returning == returning && !remote->admitted) ++n;
  }
  return n;
}

bool InternetHost::knockedBefore(const base::Uuid& id, double now) {
  while (!knockOrder_.empty() &&
         (now - knockOrder_.front().first >= knockMemory || knockOrder_.size() >= knocksRemembered)) {
    knocked_.erase(knockOrder_.front().second);
    knockOrder_.pop_front();
  }
  if (!knocked_.insert(id).second) return true;
  knockOrder_.emplace_back(now, id);
  return false;
}

bool InternetHost::keyReturns(const core::Bytes& key, double now) {
  while (!keyOrder_.empty() && (now - keyOrder_.front().first >= knockMemory || keyOrder_.size() >= knocksRemembered)) {
    keys_.erase(keyOrder_.front().second);
    keyOrder_.pop_front();
  }
  const auto [it, added] = keys_.try_emplace(key, KeySeen{now, std::nullopt});
  if (added) keyOrder_.emplace_back(now, key);
  return now - it->second.first >= returnAfter;
}

// A place counts against the key that holds it from when it is given,
// however it ends (a deadline, the key's own next knock, a close): the key
// goes behind the returning keys that have held none, and behind those
// whose place is longer ago.
void InternetHost::placeHeld(const std::optional<core::Bytes>& key) {
  if (!key) return;
  if (auto it = keys_.find(*key); it != keys_.end()) it->second.held = uptime();
}

// A token bucket: every knock past the places would otherwise make the host
// post a whole offer again. When it runs dry the knocks wait (at random, as
// ever) for the next token.
bool InternetHost::takeRepost() {
  const double now = uptime();
  repostTokens_ = std::min(repostBurst, repostTokens_ + (now - repostsCountedAt_) * repostsPerSecond);
  repostsCountedAt_ = now;
  if (repostTokens_ >= 1) {
    repostTokens_ -= 1;
    return true;
  }
  if (!serveTimer_) {
    serveTimer_ = after((1 - repostTokens_) / repostsPerSecond, [](InternetHost& h) {
      h.serveTimer_.reset();
      h.serveKnocks();
    });
  }
  return false;
}

// The peer waiting for an answer that has the fewest guests, while its offer
// is young enough to be worth showing.
std::shared_ptr<InternetHost::Remote> InternetHost::shareable() {
  const double now = uptime();
  std::shared_ptr<Remote> best;
  for (auto& [viewer, remote] : remotes_) {
    if (remote->proven || remote->returning || remote->answered || remote->up || remote->inLine) continue;
    if (remote->offeredAt && now - *remote->offeredAt >= options_.offerTimeout) continue;
    if (remote->guests.size() >= maxGuests) continue;
    if (!best || remote->guests.size() < best->guests.size()) best = remote;
  }
  return best;
}

void InternetHost::invite(const std::shared_ptr<Remote>& remote, const Guest& guest) {
  guestOf_[guest.id] = remote;
  std::optional<std::string> offer;
  std::vector<core::IceCandidate> candidates;
  {
    std::lock_guard lock(remote->lock);
    remote->guests.push_back(guest);
    offer = remote->offer;
    candidates = remote->candidates;
  }
  // Before the offer is made the peer's own signals reach every guest.
  if (!offer) return;
  socket_->send(bareToViewer(*remote, Signal(Kind::offer, id_, guest.id, Signal::version, offer)));
  for (auto& c : candidates) {
    socket_->send(bareToViewer(*remote, Signal(Kind::candidate, id_, guest.id, Signal::version, std::nullopt, c)));
  }
  // The guest has the whole time to answer, from now, unless a guest has
  // answered already: that answer waits only for the offer's own knock.
  if (remote->guestAnswer) return;
  cancel(remote->offerTimer);
  remote->offerTimer = closeUnlessAnswered(remote);
}

Signal InternetHost::bareToViewer(const Remote& remote, Signal signal) const {
  return bareSignal(remote.own, options_.offerTimeout, std::move(signal));
}

void InternetHost::offerSent(const std::shared_ptr<Remote>& remote) {
  if (!isCurrent(remote) || remote->answered || remote->up) return;
  if (!remote->offeredAt) remote->offeredAt = uptime();
  cancel(remote->offerTimer);
  remote->offerTimer = closeUnlessAnswered(remote);
  serveKnocks();  // another offer may be made
}

void InternetHost::forgetGuests(const std::shared_ptr<Remote>& remote) {
  std::vector<Guest> guests;
  {
    std::lock_guard lock(remote->lock);
    guests.swap(remote->guests);
  }
  for (const auto& g : guests) guestOf_.erase(g.id);
}

void InternetHost::received(const Signal& signal) {
  if (!running_) return;
  if (signal.from == id_) return;
  if (signal.to && *signal.to != id_) return;
  if (signal.kind == Kind::knock) {
    knock(signal);
    return;
  }
  if (signal.v != Signal::version) return;
  if (signal.kind == Kind::proof) {
    proof(signal);
    return;
  }
  std::shared_ptr<Remote> remote;
  if (auto it = remotes_.find(signal.from); it != remotes_.end()) {
    remote = it->second;
  } else if (auto g = guestOf_.find(signal.from); g != guestOf_.end()) {
    // A guest's only say is the answer that takes the peer.
    remote = g->second.lock();
    if (!remote || !isCurrent(remote) || signal.kind != Kind::answer) return;
  } else {
    return;
  }
  bool sealed = false;
  {
    std::lock_guard lock(remote->lock);
    if (remote->seal) {
      if (!remote->seal->open(signal)) return;
      sealed = true;
    }
  }
  // Anyone who reads the offer could answer it in the knocker's name; a
  // knock that came with a key is heard only under that key.
  const bool signedByViewer = !sealed && signedByKnocker(remote, signal);
  if (!sealed && !signedByViewer && (signal.from != remote->viewer || remote->viewerKey)) {
    log_.warning("Ignored a signal in an internet viewer's name that it didn't sign.");
    return;
  }
  switch (signal.kind) {
    case Kind::answer:
      if (remote->answered || remote->up) {
        // Only the first answer counts: the peer is already being connected.
        if (signal.from != remote->viewer) return;
      } else if (signal.from != remote->viewer) {
        // A guest's answer waits for the knock the offer was made for, which
        // a stranger shown that offer must not be able to outrun.
        if (!remote->guestAnswer) remote->guestAnswer = signal;
        return;
      } else {
        answered(remote, signal.from);
      }
      remote->peer->handle(signal);
      return;
    case Kind::candidate:
      // Before the proof anyone can send candidates under a viewer's id; a
      // viewer gathers a handful, so more than the budget are a stranger's.
      if (!sealed && ++remote->bareCandidates > maxBareCandidates) {
        log_.warning("Ignored unsealed candidates for an internet viewer past what a viewer sends.");
        return;
      }
      remote->peer->handle(signal);
      return;
    case Kind::bye:
      // Anyone on the topic can say bye under a viewer's id; only the proven
      // viewer, or the knocker under its key, can hang up. The deadlines
      // close a viewer that really left without saying so.
      if (signal.from != remote->viewer) return;
      if (!sealed && !signedByViewer) {
        log_.warning("Ignored a bye that wasn't sealed by the internet viewer it names.");
        return;
      }
      close(remote, false);
      return;
    default:
      return;
  }
}

// Signed under the knock's key, for this peer's offer (named by the key the
// offer carried): what was signed for another offer does not count here.
bool InternetHost::signedByKnocker(const std::shared_ptr<Remote>& remote, const Signal& signal) const {
  const core::Bytes& offer = remote->own.publicKey();
  if (signal.from == remote->viewer) {
    return remote->viewerKey && crypto::AttemptKey::verify(signal, *remote->viewerKey, offer);
  }
  std::lock_guard lock(remote->lock);
  for (const auto& g : remote->guests) {
    if (g.id == signal.from) return crypto::AttemptKey::verify(signal, g.key, offer);
  }
  return false;
}

// An answer takes the peer: the other guests shown its offer are told it is
// gone, so that one that answered too knocks again at once rather than wait
// for a connection that will not come.
void InternetHost::answered(const std::shared_ptr<Remote>& remote, const base::Uuid& by) {
  std::optional<core::Bytes> key = remote->viewerKey;
  remote->guestAnswer.reset();
  {
    std::lock_guard lock(remote->lock);
    for (const auto& g : remote->guests) {
      if (g.id == by) {
        key = g.key;
      } else {
        socket_->send(bareToViewer(*remote, Signal(Kind::bye, id_, g.id)));
      }
    }
  }
  forgetGuests(remote);
  if (by != remote->viewer) {
    remotes_.erase(remote->viewer);
    remotes_[by] = remote;
  }
  // The guest's key holds the place from here (the key it was made for did
  // from its offer).
  if (by != remote->viewer) placeHeld(key);
  {
    std::lock_guard lock(remote->lock);
    remote->viewerKey = std::move(key);
    remote->viewer = by;
    remote->answered = true;
    remote->candidates.clear();
  }
  cancel(remote->offerTimer);
}

void InternetHost::knock(const Signal& signal) {
  if (signal.v != Signal::version) {
    refuseVersion(signal.from);
    return;
  }
  if (remotes_.count(signal.from) || guestOf_.count(signal.from)) return;
  for (const auto& k : waitingKnocks_) {
    if (k.viewer == signal.from) return;
  }
  const double now = uptime();
  // A viewer knocks under a fresh id every time: the same id again is its
  // knock posted anew by someone who read it off the channel.
  if (knockedBefore(signal.from, now)) {
    log_.warning("Ignored an internet knock under an id that has knocked before.");
    return;
  }
  // A key of another length could never check: the knock is taken as one
  // without a key rather than one whose answers are all refused.
  std::optional<core::Bytes> key;
  if (signal.key && signal.key->size() == crypto::AttemptKey::publicSize) key = signal.key;
  // Anyone can copy a key into a knock; only one signed with it says that
  // the key knocked before.
  const bool signedByKey = key && crypto::AttemptKey::verify(signal, *key);
  if (signedByKey && isProven(*key, now)) {
    // One place per key, as for a returning one: its earlier knock and
    // attempt give way to this one.
    std::erase_if(waitingKnocks_, [&](const WaitingKnock& k) { return k.key == key; });
    std::vector<std::shared_ptr<Remote>> earlier;
    for (auto& [viewer, remote] : remotes_) {
      std::lock_guard lock(remote->lock);
      if (remote->viewerKey == key && !remote->admitted) earlier.push_back(remote);
    }
    for (auto& remote : earlier) close(remote, true);
    const auto proven = std::count_if(waitingKnocks_.begin(), waitingKnocks_.end(),
                                      [](const WaitingKnock& k) { return k.proven; });
    if (static_cast<std::size_t>(proven) >= maxWaitingKnocks) {
      waitingKnocks_.erase(std::find_if(waitingKnocks_.begin(), waitingKnocks_.end(),
                                        [](const WaitingKnock& k) { return k.proven; }));
    }
    waitingKnocks_.push_back(WaitingKnock{signal.from, key, now, false, true});
    serveKnocks();
    return;
  }
  if (signedByKey && signal.share && signal.sid) challenge(signal, *key);
  const bool returning = signedByKey && keyReturns(*key, now);
  if (returning) std::erase_if(waitingKnocks_, [&](const WaitingKnock& k) { return k.key == key; });
  // Each kind has a line of its own: a pool of returning keys cannot push a
  // new key's knock out of the line, nor a crowd of new keys a returning one.
  const auto sameKind = [&] {
    std::vector<std::size_t> kind;
    for (std::size_t i = 0; i < waitingKnocks_.size(); ++i) {
      if (waitingKnocks_[i].returning == returning) kind.push_back(i);
    }
    return kind;
  };
  if (sameKind().size() >= maxWaitingKnocks) {
    std::erase_if(waitingKnocks_, [&](const WaitingKnock& k) { return now - k.at >= options_.knockKept; });
  }
  if (const auto kind = sameKind(); kind.size() >= maxWaitingKnocks) {
    // Past the budget a knock of its kind drawn at random makes room, as a
    // full line of strangers must not keep a new viewer from even waiting.
    log_.warning("Internet knocks are coming faster than they can be answered; some are dropped.");
    const std::size_t at = kind[std::uniform_int_distribution<std::size_t>(0, kind.size() - 1)(random_)];
    waitingKnocks_.erase(waitingKnocks_.begin() + static_cast<std::ptrdiff_t>(at));
  }
  waitingKnocks_.push_back(WaitingKnock{signal.from, key, now, returning});
  if (returning) {
    // One place per key: its earlier attempt, not admitted, gives way.
    std::vector<std::shared_ptr<Remote>> earlier;
    for (auto& [viewer, remote] : remotes_) {
      std::lock_guard lock(remote->lock);
      if (remote->viewerKey == key && !remote->admitted) earlier.push_back(remote);
    }
    for (auto& remote : earlier) close(remote, true);
  }
  serveKnocks();
}

// The knock also waits as an unproven one meanwhile: a challenge lost on the
// way, or a room whose passcode a proof cannot show, leaves it as it was.
void InternetHost::challenge(const Signal& knock, const core::Bytes& key) {
  if (challengesMaking_ >= maxChallengesMaking) {
    log_.warning("Internet knocks come faster than they can be challenged; some are served without.");
    return;
  }
  ++challengesMaking_;
  core::PakeStart start;
  start.protocolVersion = core::linkProtocolVersion;
  start.room = room_;
  start.sid = *knock.sid;
  start.share = *knock.share;
  std::weak_ptr<InternetHost> weak = weak_from_this();
  link_->challengeKnock(std::move(start), crypto::PasscodeCheck::knockBinding(key),
                        [weak, viewer = knock.from, key, room = room_](std::optional<LinkHost::KnockChallenge> made) {
                          auto self = weak.lock();
                          if (!self) return;
                          self->async([viewer, key, room, made = std::move(made)](InternetHost& h) {
                            --h.challengesMaking_;
                            if (!made || !h.running_ || room != h.room_) return;
                            const double now = uptime();
                            std::erase_if(h.challenges_, [&](const auto& entry) {
                              return now - entry.second.at >= h.options_.knockKept;
                            });
                            if (h.challenges_.size() >= maxChallenges) {
                              // Dropped at random, so a flood cannot push out the challenge a
                              // viewer is answering right now.
                              auto at = h.challenges_.begin();
                              std::advance(at, std::uniform_int_distribution<std::size_t>(
                                                   0, h.challenges_.size() - 1)(h.random_));
                              h.challenges_.erase(at);
                            }
                            Signal out(Kind::challenge, h.id_, viewer);
                            out.share = made->share;
                            h.challenges_[viewer] = Challenge{key, *made, now};
                            h.socket_->send(std::move(out));
                          });
                        });
}

// One proof per challenge, from the knocker under its key; the verdict waits
// until the link host's internet line could give it.
void InternetHost::proof(const Signal& signal) {
  const auto it = challenges_.find(signal.from);
  if (it == challenges_.end() || !signal.tag || !crypto::AttemptKey::verify(signal, it->second.key)) return;
  Proof p{signal.from, it->second.key, *signal.tag, it->second.made};
  challenges_.erase(it);
  if (proofs_.size() >= maxProofs) {
    log_.warning("Internet passcode proofs come faster than they can be judged; some are dropped.");
    proofs_.erase(proofs_.begin() +
                  static_cast<std::ptrdiff_t>(std::uniform_int_distribution<std::size_t>(0, proofs_.size() - 1)(random_)));
  }
  proofs_.push_back(std::move(p));
  judgeNext();
}

// Proofs waiting together are judged in an order drawn at random: when the
// line's spacing holds them, a stream of later ones cannot keep an earlier
// one waiting, nor a crowd of earlier ones a later one.
void InternetHost::judgeNext() {
  // A knock whose connection is up has its exchange on the link, which is
  // its guess: judging its proof as well would count it twice.
  std::erase_if(proofs_, [&](const Proof& p) {
    const auto it = remotes_.find(p.viewer);
    return it != remotes_.end() && it->second->up;
  });
  if (judging_ || judgeTimer_ || proofs_.empty() || !running_) return;
  const std::size_t at = std::uniform_int_distribution<std::size_t>(0, proofs_.size() - 1)(random_);
  Proof p = std::move(proofs_[at]);
  proofs_.erase(proofs_.begin() + static_cast<std::ptrdiff_t>(at));
  judging_ = true;
  std::weak_ptr<InternetHost> weak = weak_from_this();
  const auto generation = generation_;
  link_->judgeKnock(p.tag, p.made, [weak, p, generation](std::optional<bool> verdict, double retryIn) {
    auto self = weak.lock();
    if (!self) return;
    self->async([p, verdict, retryIn, generation](InternetHost& h) {
      h.judging_ = false;
      if (!h.running_ || generation != h.generation_) return;
      if (!verdict) {
        h.proofs_.push_back(p);
        h.judgeTimer_ = h.after(retryIn, [](InternetHost& host) {
          host.judgeTimer_.reset();
          host.judgeNext();
        });
        return;
      }
      if (*verdict) {
        h.provenKey(p.viewer, p.key);
      } else {
        h.log_.warning("An internet knock's passcode proof was wrong.");
        h.provedWrong(p.key);
      }
      h.judgeNext();
    });
  });
}

bool InternetHost::isProven(const core::Bytes& key, double now) {
  while (!provenOrder_.empty() &&
         (now - provenOrder_.front().first >= knockMemory || provenOrder_.size() > knocksRemembered)) {
    const auto it = provenKeys_.find(provenOrder_.front().second);
    if (it != provenKeys_.end() && it->second == provenOrder_.front().first) provenKeys_.erase(it);
    provenOrder_.pop_front();
  }
  return provenKeys_.count(key) > 0;
}

// The knock that proved, if it still waits, goes ahead as a proven one; if
// it holds a place already that place is a proven one now. The key's later
// knocks are proven as they come.
void InternetHost::provenKey(const base::Uuid& viewer, const core::Bytes& key) {
  const double now = uptime();
  isProven(key, now);
  provenKeys_[key] = now;
  provenOrder_.emplace_back(now, key);
  for (auto& k : waitingKnocks_) {
    if (k.viewer == viewer) k.proven = true;
  }
  if (auto it = remotes_.find(viewer); it != remotes_.end() && it->second->viewerKey == key) {
    std::lock_guard lock(it->second->lock);
    it->second->proven = true;
  }
  serveKnocks();
}

// The key's connections, now or later, are told so on the link without a
// second count.
void InternetHost::provedWrong(const core::Bytes& key) {
  const double now = uptime();
  std::lock_guard lock(wrongLock_);
  while (!wrongOrder_.empty() &&
         (now - wrongOrder_.front().first >= knockMemory || wrongOrder_.size() >= knocksRemembered)) {
    const auto it = wrongKeys_.find(wrongOrder_.front().second);
    if (it != wrongKeys_.end() && it->second == wrongOrder_.front().first) wrongKeys_.erase(it);
    wrongOrder_.pop_front();
  }
  wrongKeys_[key] = now;
  wrongOrder_.emplace_back(now, key);
}

void InternetHost::forgetProofs() {
  challenges_.clear();
  proofs_.clear();
  cancel(judgeTimer_);
  provenKeys_.clear();
  provenOrder_.clear();
  std::lock_guard lock(wrongLock_);
  wrongKeys_.clear();
  wrongOrder_.clear();
}

void InternetHost::refuseVersion(const base::Uuid& viewer) {
  Signal knock(Kind::knock, viewer, std::nullopt, 0);
  if (auto refusal = versionRefusals_.answer(knock, id_, uptime())) socket_->send(*refusal);
}

void InternetHost::answerKnock(const base::Uuid& viewer, std::optional<core::Bytes> key, const IceConfig& config,
                               bool returning, bool proven) {
  placeHeld(key);
  auto remote = makeRemote(viewer, std::move(key), config);
  remote->returning = returning;
  remote->proven = proven;
  sendPeerSignals(remote);
  watchIce(remote);
  // The time to answer counts from when the offer goes out (offerSent): a
  // busy machine may take a while to make it. Until then the cap holds.
  remote->capTimer = closeUnlessAdmitted(remote, options_.connectCap);
  link_->accept(remote->peer->session(), true, hooksFor(remote));
  remote->peer->makeOffer();
}

std::shared_ptr<InternetHost::Remote> InternetHost::makeRemote(const base::Uuid& viewer, std::optional<core::Bytes> key,
                                                               const IceConfig& config) {
  auto remote = std::make_shared<Remote>();
  remote->viewer = viewer;
  remote->viewerKey = std::move(key);
  remote->peer = InternetPeer::make(InternetPeer::Role::host, config, localOnly());
  remotes_[viewer] = remote;
  return remote;
}

// The peer's offer and candidates go to its viewer and to the guests shown
// its offer, and are kept for the guests still to come until it is answered.
void InternetHost::sendPeerSignals(const std::shared_ptr<Remote>& remote) {
  std::weak_ptr<Remote> weakRemote = remote;
  std::weak_ptr<InternetHost> weak = weak_from_this();
  remote->peer->onSignal = [weak, weakRemote, socket = socket_, me = id_, offerTimeout = options_.offerTimeout](
                               Kind kind, std::optional<std::string> sdp, std::optional<core::IceCandidate> candidate) {
    auto remote = weakRemote.lock();
    if (!remote) return;
    if (kind == Kind::offer) {
      if (auto self = weak.lock()) {
        self->async([weakRemote](InternetHost& h) {
          if (auto r = weakRemote.lock()) h.offerSent(r);
        });
      }
    }
    Signal signal(kind, me, std::nullopt, Signal::version, std::move(sdp), std::move(candidate));
    std::vector<Signal> out;
    {
      std::lock_guard lock(remote->lock);
      if (remote->released) return;
      signal.to = remote->viewer;
      if (remote->seal) {
        auto sealed = remote->seal->seal(signal);
        if (!sealed) return;
        out.push_back(std::move(*sealed));
      } else {
        out.push_back(bareSignal(remote->own, offerTimeout, signal));
      }
      if (!remote->answered) {
        if (kind == Kind::offer) remote->offer = signal.sdp;
        if (kind == Kind::candidate && signal.candidate &&
            remote->candidates.size() < static_cast<std::size_t>(maxBareCandidates)) {
          remote->candidates.push_back(*signal.candidate);
        }
        // Each guest's copy is signed for it: the signature covers whom it is for.
        for (const auto& g : remote->guests) {
          Signal copy = signal;
          copy.to = g.id;
          out.push_back(bareSignal(remote->own, offerTimeout, std::move(copy)));
        }
      }
    }
    for (auto& s : out) socket->send(std::move(s));
  };
}

// What the link host tells about the viewer it admits over this peer.
LinkHost::InternetHooks InternetHost::hooksFor(const std::shared_ptr<Remote>& remote) {
  std::weak_ptr<Remote> weakRemote = remote;
  std::weak_ptr<InternetPeer> weakPeer = remote->peer;
  std::weak_ptr<InternetHost> weak = weak_from_this();
  LinkHost::InternetHooks hooks;
  hooks.admitted = [weak, weakRemote](const base::Uuid& viewer) {
    auto remote = weakRemote.lock();
    if (!remote) return;
    {
      std::lock_guard lock(remote->lock);
      remote->admitted = true;
    }
    if (auto self = weak.lock()) {
      self->async([weakRemote, viewer](InternetHost& h) {
        if (auto r = weakRemote.lock()) {
          cancel(r->helloTimer);
          cancel(r->capTimer);
          cancel(r->offerTimer);
          h.letIn(r, viewer);
        }
        h.serveKnocks();  // an admitted viewer no longer holds a place
      });
    }
  };
  hooks.media = [weakPeer](bool on) {
    if (auto p = weakPeer.lock()) p->setMedia(on);
  };
  hooks.closed = [weak, weakRemote] {
    if (auto self = weak.lock()) {
      self->async([weakRemote](InternetHost& h) {
        if (auto r = weakRemote.lock()) h.release(r);
      });
    }
  };
  hooks.inLine = [weak, weakRemote](bool waiting) {
    if (auto self = weak.lock()) {
      self->async([weakRemote, waiting](InternetHost& h) {
        if (auto r = weakRemote.lock()) h.lineChanged(r, waiting);
      });
    }
  };
  hooks.proven = [weakRemote](const crypto::SessionKey& key) {
    if (auto r = weakRemote.lock()) {
      std::lock_guard lock(r->lock);
      r->seal.emplace(key, crypto::SignalRole::host);
    }
  };
  // Asked on the link host's queue.
  hooks.wrongAtKnock = [weak, weakRemote] {
    auto self = weak.lock();
    auto r = weakRemote.lock();
    if (!self || !r) return false;
    std::optional<core::Bytes> key;
    {
      std::lock_guard lock(r->lock);
      key = r->viewerKey;
    }
    std::lock_guard lock(self->wrongLock_);
    return key && self->wrongKeys_.count(*key) > 0;
  };
  hooks.startPlayback = [weakPeer]() -> std::shared_ptr<PastOutput> {
    auto p = weakPeer.lock();
    return p ? p->startPlayback() : nullptr;
  };
  hooks.stopPlayback = [weakPeer] {
    if (auto p = weakPeer.lock()) p->stopPlayback();
  };
  return hooks;
}

// A connection whose send is stuck at its teardown keeps its whole stack
// until the send returns, and the process keeps only so many. They count
// against whom the room let in, under the id it let them in as: a key is
// new for each join and free to make, but being let in takes the room's
// passcode (or its pairing), so one viewer that vanishes mid-send again and
// again, joining anew each time, holds only its own share and keeps out
// nobody else. Past its share it is not let in again until its stuck
// connections end.
void InternetHost::letIn(const std::shared_ptr<Remote>& remote, const base::Uuid& viewer) {
  if (remote->peer->setParty("the viewer let in as " + viewer.string())) return;
  log_.warning("An internet viewer was let go at once: connections of its own wait for sends that have not returned.");
  close(remote, true);
}

void InternetHost::watchIce(const std::shared_ptr<Remote>& remote) {
  std::weak_ptr<Remote> weakRemote = remote;
  std::weak_ptr<InternetHost> weak = weak_from_this();
  remote->peer->onState = [weak, weakRemote](platform::RtcIceConnectionState state) {
    using S = platform::RtcIceConnectionState;
    if (state != S::connected && state != S::completed) return;
    if (auto self = weak.lock()) {
      self->async([weakRemote](InternetHost& h) {
        if (auto r = weakRemote.lock()) h.connected(r);
      });
    }
  };
}

InternetHost::Task InternetHost::closeUnlessAnswered(const std::shared_ptr<Remote>& remote) {
  std::weak_ptr<Remote> weakRemote = remote;
  return after(options_.offerTimeout, [weakRemote](InternetHost& h) {
    auto r = weakRemote.lock();
    if (!r || r->answered || r->up) return;
    if (r->guestAnswer && h.isCurrent(r)) {
      // Its own knock let the offer go: the first guest that answered takes it.
      const Signal answer = *std::exchange(r->guestAnswer, std::nullopt);
      h.answered(r, answer.from);
      r->peer->handle(answer);
      return;
    }
    h.close(r, true);
  });
}

void InternetHost::connected(const std::shared_ptr<Remote>& remote) {
  remote->up = true;
  cancel(remote->offerTimer);
  if (!isCurrent(remote) || remote->inLine || remote->helloTimer) return;
  {
    std::lock_guard lock(remote->lock);
    if (remote->admitted) return;
  }
  remote->helloTimer = closeUnlessAdmitted(remote, options_.helloTimeout);
}

void InternetHost::lineChanged(const std::shared_ptr<Remote>& remote, bool waiting) {
  if (!isCurrent(remote)) return;
  {
    std::lock_guard lock(remote->lock);
    if (remote->admitted) return;
  }
  remote->inLine = waiting;
  cancel(remote->helloTimer);
  cancel(remote->capTimer);
  if (!waiting) remote->helloTimer = closeUnlessAdmitted(remote, options_.helloTimeout);
}

InternetHost::Task InternetHost::closeUnlessAdmitted(const std::shared_ptr<Remote>& remote, double seconds) {
  std::weak_ptr<Remote> weakRemote = remote;
  return after(seconds, [weakRemote](InternetHost& h) {
    auto r = weakRemote.lock();
    if (!r) return;
    {
      std::lock_guard lock(r->lock);
      if (r->admitted) return;
    }
    h.close(r, true);
  });
}

void InternetHost::close(const std::shared_ptr<Remote>& remote, bool sayBye) {
  if (!isCurrent(remote)) return;
  {
    std::lock_guard lock(remote->lock);
    if (sayBye) {
      Signal bye(Kind::bye, id_, remote->viewer);
      std::optional<Signal> out = remote->seal ? remote->seal->seal(bye) : bareToViewer(*remote, bye);
      if (out) socket_->send(*out);
      for (const auto& g : remote->guests) socket_->send(bareToViewer(*remote, Signal(Kind::bye, id_, g.id)));
    }
    remote->released = true;
  }
  forgetGuests(remote);
  cancel(remote->helloTimer);
  cancel(remote->capTimer);
  cancel(remote->offerTimer);
  remotes_.erase(remote->viewer);
  remote->peer->close();
  serveKnocks();
}

void InternetHost::release(const std::shared_ptr<Remote>& remote) {
  if (!isCurrent(remote)) return;
  {
    std::lock_guard lock(remote->lock);
    remote->released = true;
  }
  forgetGuests(remote);
  cancel(remote->helloTimer);
  cancel(remote->capTimer);
  cancel(remote->offerTimer);
  remotes_.erase(remote->viewer);
  queue_.after(std::chrono::duration<double>(options_.linger), [peer = remote->peer] { peer->close(); });
  serveKnocks();
}

void InternetHost::refresh() {
  const int generation = generation_;
  std::weak_ptr<InternetHost> weak = weak_from_this();
  std::thread([weak, fetch = iceFetch_, generation] {
    auto config = fetch();
    if (auto self = weak.lock()) {
      self->async([config, generation](InternetHost& h) { h.fetched(config, generation); });
    }
  }).detach();
}

void InternetHost::fetched(std::optional<IceConfig> fetchedConfig, int generation) {
  if (!running_ || generation != generation_) return;
  // A failed fetch keeps the last answer in force; only the first falls back.
  const IceConfig config = keepOrFallBack(fetchedConfig, config_);
  config_ = config;
  std::weak_ptr<InternetHost> weak = weak_from_this();
  for (auto& [viewer, remote] : remotes_) {
    auto peer = remote->peer;
    if (config.relay) {
      options_.pairIsRelay(viewer, peer, [peer, config, update = options_.updatePeer](bool relayed) {
        update(peer, config, relayed);
      });
    } else {
      options_.updatePeer(peer, config, false);
      std::weak_ptr<Remote> weakRemote = remote;
      options_.pairIsRelay(viewer, peer, [weak, weakRemote](bool relayed) {
        if (!relayed) return;
        auto self = weak.lock();
        if (!self) return;
        self->async([weakRemote](InternetHost& h) {
          if (auto r = weakRemote.lock()) h.cutOff(r);
        });
      });
    }
  }
  serveKnocks();
  onRelay(config);
  refreshTimer_ = after(options_.refreshInterval, [](InternetHost& h) { h.refresh(); });
}

void InternetHost::cutOff(const std::shared_ptr<Remote>& remote) {
  if (!running_ || !isCurrent(remote)) return;
  base::log::warning("internet-host", "The relay is off: closing an internet viewer on it.");
  close(remote, true);
}

void InternetHost::socketState(SignalSocket::State state) {
  if (!running_ || state == SignalSocket::State::connecting) return;
  if (state == SignalSocket::State::joined) {
    cancel(unreachableTimer_);
    if (!reachable_) {
      reachable_ = true;
      onReachable(true);
    }
    return;
  }
  if (unreachableTimer_ || !reachable_) return;
  unreachableTimer_ = after(options_.unreachableAfter, [](InternetHost& h) {
    if (!h.running_) return;
    h.unreachableTimer_.reset();
    h.reachable_ = false;
    base::log::warning("internet-host", "The signalling service has been out of reach for a minute.");
    h.onReachable(false);
  });
}

}  // namespace corvel::capture
