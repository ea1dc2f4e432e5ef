// LinkHost: turning a connection into a viewer of the room (the roster's
// decisions carried out on connections), a remembered viewer's key proof,
// the video connection's hello, and the host's own actions on viewers.
#include <sodium.h>

#include <algorithm>
#include <unordered_set>
#include <stdexcept>
#include <utility>

#include "src/capture/link/link_host_peer.h"
#include "src/link_crypto/remember_key.h"

namespace corvel::capture {

using M = core::LinkMessage;
using core::JoinDecision;
using core::RefuseReason;

namespace {

M pairRequired(bool waiting) { return M{M::PairRequired{waiting}}; }

constexpr std::size_t kVideoTokenSize = 32;

core::Bytes randomToken() {
  // The token must not depend on some other part having started libsodium.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
  core::Bytes token(kVideoTokenSize);
  randombytes_buf(token.data(), token.size());
  return token;
}

bool sameToken(const core::Bytes& a, const std::optional<core::Bytes>& b) {
  return b && a.size() == kVideoTokenSize && b->size() == a.size() && sodium_memcmp(a.data(), b->data(), a.size()) == 0;
}

}  // namespace

void LinkHost::challengeOrDecide(const core::Hello& hello, const PeerPtr& peer) {
  // A remembered viewer on the same network proves the key of its pairing
  // before the roster hears it; its id alone admits nobody.
  const bool pairingPath = !peer->overInternet && !hello.room;
  const auto known = remembered_.find(hello.viewerID);
  if (pairingPath && known != remembered_.end() && roster_.remembered().contains(hello.viewerID) &&
      hello.protocolVersion == core::Roster::protocolVersion) {
    peer->phase = Phase::challenged;
    peer->challengedHello = hello;
    peer->nonce = crypto::RememberKey::randomNonce();
    send(M{M::Challenge{peer->nonce, known->second.keyID}}, peer);
    return;
  }
  cancel(peer->helloTimer);
  sessionHello(hello, peer, false, false);
}

void LinkHost::proofReceived(const core::Bytes& mac, const PeerPtr& peer) {
  if (!peer->challengedHello) return;
  const core::Hello hello = *peer->challengedHello;
  peer->challengedHello.reset();
  cancel(peer->helloTimer);
  bool recognized = false;
  if (auto known = remembered_.find(hello.viewerID); known != remembered_.end()) {
    recognized = crypto::RememberKey::verifies(known->second.key, peer->nonce, hello.viewerID, known->second.keyID, mac);
  }
  peer->nonce.clear();
  peer->phase = Phase::hello;
  sessionHello(hello, peer, false, recognized);
}

bool LinkHost::isHeldElsewhere(const base::Uuid& id, const PeerPtr& peer) const {
  for (const auto& other : peers(id)) {
    if (other != peer && !other->isClosed && (other->phase == Phase::admitted || other->phase == Phase::pairing)) {
      return true;
    }
  }
  return false;
}

bool LinkHost::holdsBackCodes(const PeerPtr& peer) {
  // Only an address's own wrong codes (and a decline by the host) keep its
  // strangers out of the line; wrong codes from elsewhere only slow the
  // answers down.
  const std::string address = peer->address.value_or("");
  const bool waiting = std::any_of(heldCodes_.begin(), heldCodes_.end(),
                                   [&](const HeldCode& h) { return h.address == address; });
  if (!waiting && !roster_.nextCodeAllowedFor(address) &&
      !declinedWithin(address, options_.pairingCodes.addressInterval)) {
    return false;
  }
  refuse(peer, RefuseReason::tooManyTries);
  return true;
}

void LinkHost::declined(const Peer& peer) {
  if (!peer.address) return;
  const double now = options_.clock();
  // Remembered for the code spacing's window, and never more than a few
  // thousand addresses: the oldest go first.
  std::erase_if(declined_, [&](const auto& entry) { return now - entry.second > options_.pairingCodes.window; });
  while (declined_.size() >= 4096) {
    declined_.erase(std::min_element(declined_.begin(), declined_.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  declined_[*peer.address] = now;
  // Its other strangers go behind the addresses the host has not declined,
  // before the next one is asked.
  orderLine();
}

bool LinkHost::declinedWithin(const std::string& address, double seconds) const {
  const auto it = declined_.find(address);
  return it != declined_.end() && options_.clock() - it->second < seconds;
}

bool LinkHost::holdsCode(const base::Uuid& id) const {
  return std::any_of(heldCodes_.begin(), heldCodes_.end(), [&](const HeldCode& h) { return h.id == id && !h.aside; });
}

std::string LinkHost::addressOf(const base::Uuid& id) const {
  for (const auto& peer : peers(id)) {
    if (peer->phase == Phase::pairing && peer->address) return *peer->address;
  }
  return {};
}

bool LinkHost::isClean(const std::string& address) const {
  if (address.empty() || roster_.wrongCodesInLastHour(address) > 0) return false;
  if (declinedWithin(address, options_.pairingCodes.window)) return false;
  return std::none_of(heldCodes_.begin(), heldCodes_.end(), [&](const HeldCode& h) { return h.address == address; });
}

void LinkHost::orderLine() {
  // Turns go round the sources (PairingTurns); addresses that guessed wrong
  // codes or were declined stand behind the rest.
  const auto& line = roster_.queue();
  if (line.size() < 3) return;
  std::vector<core::PairingTurns::Member> behindHead;
  for (std::size_t i = 1; i < line.size(); ++i) {
    core::PairingTurns::Member member{line[i], {}, 0, false, true};
    for (const auto& peer : peers(line[i])) {
      if (peer->phase != Phase::pairing) continue;
      member.address = peer->address.value_or("");
      member.arrival = peer->order;
      if (peer->answered) member.silent = false;
    }
    member.behind = !isClean(member.address);
    behindHead.push_back(std::move(member));
  }
  roster_.arrangeLine(turns_.order(behindHead));
}

void LinkHost::call(const PeerPtr& peer) {
  // The app of a person waiting in line answers a call as it answers the
  // keep-alive (an empty challenge) once admitted, at once and by itself.
  // Whoever does not is no viewer being set up, and stands behind those
  // that do, under whatever id or address: strangers that only hold places
  // with silent hellos no longer keep a person behind them turn after turn.
  if (peer->called) return;
  peer->called = true;
  send(M{M::Challenge{{}, {}}}, peer);
}

void LinkHost::answeredCall(const PeerPtr& peer) {
  if (!peer->called || peer->answered) return;
  peer->answered = true;
  orderLine();
  tellPlaces();
}

void LinkHost::tellPlaces() {
  const auto& line = roster_.queue();
  for (std::size_t i = 1; i < line.size(); ++i) {
    for (const auto& peer : peers(line[i])) {
      if (peer->phase != Phase::pairing || peer->isClosed) continue;
      peer->place = static_cast<std::int64_t>(i);
      tellPlace(peer);
    }
  }
}

void LinkHost::tellPlace(const PeerPtr& peer) {
  // One place on its way at a time: the line is put in turn order at every
  // arrival, and a stranger that reads nothing is owed its latest place,
  // not every change of it.
  if (!peer->place || peer->toldPlace == peer->place || peer->placeSending) return;
  platform::SharedBytes bytes;
  try {
    bytes = platform::share(core::Framing::encode(M{M::PairRequired{false, *peer->place}}));
  } catch (const std::exception&) {
    return;
  }
  peer->toldPlace = peer->place;
  peer->placeSending = true;
  std::weak_ptr<Peer> weak = peer;
  send(bytes, peer, [this, weak](Peer&) {
    auto p = weak.lock();
    if (!p) return;
    p->placeSending = false;
    if (p->phase == Phase::pairing && !p->isClosed) tellPlace(p);
  });
}

void LinkHost::asked(const PeerPtr& peer, const std::string& code) {
  peer->toldPlace.reset();
  peer->place.reset();
  send(pairRequired(false), peer);
  // Shown with the next roster report: a line of strangers that come and go
  // at its head costs the application a few reports a second, not one each.
  joinRequestDue_ = std::make_pair(*peer->viewerID, code);
  reportRoster();
  // Its source has had a turn: the line behind it is ordered anew.
  turns_.asked(peer->address.value_or(""), options_.clock());
  cancel(peer->codeTimer);
  peer->codeTimer = after(options_.budget.askedCode, peer, [this](const PeerPtr& p) {
    if (p->phase != Phase::pairing || !p->viewerID || holdsCode(*p->viewerID)) return;
    const base::Uuid id = *p->viewerID;
    if (!roster_.isAsked(id)) return;
    // Nobody read the code in time: the next has its turn, and this one
    // waits for its next with the same code.
    note("turn passed", *p, "it was asked for its code and sent none in time");
    orderLine();
    handle(roster_.passTurn(id));
    reportRoster();
  });
}

void LinkHost::armLineDeadline(const PeerPtr& peer) {
  if (peer->lineTimer) return;
  peer->lineTimer = after(options_.budget.pairingLine, peer, [this](const PeerPtr& p) {
    p->lineTimer.reset();
    if (p->phase != Phase::pairing || !p->viewerID || holdsCode(*p->viewerID) || roster_.isAsked(*p->viewerID)) return;
    // Long enough in line: told the line is busy, it comes back by itself.
    const base::Uuid id = *p->viewerID;
    note("closed", *p, "it stood in the pairing line as long as one may");
    refuse(p, RefuseReason::tooManyTries);
    handle(roster_.disconnect(id));
    reportRoster();
  });
}

void LinkHost::reportRoster() {
  reportOwed_ = true;
  if (reportDue_) return;
  const double now = steadySeconds();
  const double wait = lastReport_ + options_.budget.reportInterval - now;
  if (wait <= 0) {
    flushReport();
    return;
  }
  reportDue_ = after(wait, [](LinkHost& self) {
    self.reportDue_.reset();
    self.flushReport();
  });
}

void LinkHost::flushReport() {
  cancel(reportDue_);
  reportOwed_ = false;
  lastReport_ = steadySeconds();
  if (auto request = std::exchange(joinRequestDue_, std::nullopt)) {
    if (roster_.isAsked(request->first)) {
      if (auto v = viewer(request->first)) onJoinRequest(*v, request->second);
    }
  }
  onRoster(roster_);
}

void LinkHost::settleCodes() {
  cancel(codeWake_);
  while (!heldCodes_.empty() && !roster_.nextCodeAllowed(heldCodes_.front().address)) {
    const HeldCode held = heldCodes_.front();
    heldCodes_.pop_front();
    countWrong(held);
  }
  // A held wrong code at the head steps aside for a viewer whose address has
  // tried none: still counted (and answered) in its turn, it no longer keeps
  // the line waiting. Viewers that came forward this way and then guessed
  // wrong use up the allowance for the window.
  const double now = options_.clock();
  while (!forwardWrong_.empty() && now - forwardWrong_.front() > options_.pairingCodes.window) forwardWrong_.pop_front();
  const bool asideAllowed = static_cast<int>(forwardWrong_.size()) < options_.pairingCodes.freeCount;
  if (!heldCodes_.empty() && asideAllowed) {
    orderLine();
    const auto line = roster_.queue();
    const auto head = std::find_if(heldCodes_.begin(), heldCodes_.end(), [&](const HeldCode& h) {
      return !h.aside && !line.empty() && h.id == line.front();
    });
    if (head != heldCodes_.end() && line.size() > 1 && isClean(addressOf(line[1]))) {
      head->aside = true;
      const base::Uuid id = head->id;
      for (const auto& peer : peers(line[1])) peer->cameForward = true;
      handle(roster_.disconnect(id));
    }
  }
  tellPlaces();
  if (heldCodes_.empty()) return;
  const auto when = roster_.nextCodeAllowed(heldCodes_.front().address);
  codeWake_ = after(when ? *when - options_.clock() : 0, [](LinkHost& self) {
    self.settleCodes();
    self.reportRoster();
  });
}

void LinkHost::countWrong(const HeldCode& held) {
  roster_.codeFailed(held.address);
  if (auto peer = held.peer.lock()) refuse(peer, RefuseReason::wrongCode);
  if (!held.aside) {
    for (const auto& peer : peers(held.id)) {
      if (peer->phase == Phase::pairing) refuse(peer, RefuseReason::wrongCode);
    }
    const auto& line = roster_.queue();
    const auto& waiting = roster_.waiting();
    if (std::find(line.begin(), line.end(), held.id) != line.end() ||
        std::find(waiting.begin(), waiting.end(), held.id) != waiting.end()) {
      handle(roster_.disconnect(held.id));
    }
  }
  recheckGuessing();
}

LinkHost::PeerPtr LinkHost::admittedElsewhere(const base::Uuid& id, const PeerPtr& peer) const {
  for (const auto& other : peers(id)) {
    if (other != peer && !other->isClosed && other->phase == Phase::admitted) return other;
  }
  return nullptr;
}

void LinkHost::contest(const core::Hello& hello, const PeerPtr& peer, const PeerPtr& holder) {
  if (peer->contested) return;  // asked already
  peer->contested = hello;
  const double asked = steadySeconds();
  send(M{M::Challenge{{}, {}}}, holder);
  awaitHolder(peer, holder, asked);
}

// The holder keeps its id as long as its link is alive by the rule every
// admitted viewer is held to: a path that loses much may take many seconds
// to carry its answer, and a silence shorter than `silence` is no proof its
// network is gone. The newcomer is turned away as soon as anything comes from
// the holder after it was asked; the holder is let go once it has been
// silent for `silence`, as its own keep-alive would let it go.
void LinkHost::awaitHolder(const PeerPtr& peer, const PeerPtr& holder, double asked) {
  const double silent = steadySeconds() - holder->heardAt;
  const double look = std::clamp(options_.budget.silence - silent, 0.0, options_.budget.keepAlive / 5);
  std::weak_ptr<Peer> weakHolder = holder;
  peer->contestTimer = after(look, peer, [this, weakHolder, asked](const PeerPtr& p) {
    p->contestTimer.reset();
    auto holder = weakHolder.lock();
    if (holder && !holder->isClosed) {
      if (holder->heardAt >= asked) {
        p->contested.reset();
        note("refused", *p, "it came as a viewer whose own connection still answers");
        refuse(p, RefuseReason::cancelled);
        return;
      }
      if (steadySeconds() - holder->heardAt <= options_.budget.silence) {
        awaitHolder(p, holder, asked);
        return;
      }
      end(holder, "it did not answer while another connection came as its viewer");
    }
    const core::Hello hello = *std::exchange(p->contested, std::nullopt);
    sessionHello(hello, p, true, false);
  });
}

void LinkHost::sessionHello(const core::Hello& hello, const PeerPtr& peer, bool proven, bool recognized) {
  // An id is no secret, and the passcode proves only that its holder may
  // be in the room: a connection that proved no key of the id takes it
  // from an admitted connection only once that one no longer answers, so
  // nobody with the passcode spends another viewer's seat or part of the
  // notes by naming its id.
  if (proven && !recognized) {
    if (const auto holder = admittedElsewhere(hello.viewerID, peer)) {
      contest(hello, peer, holder);
      return;
    }
  }
  const bool pairingPath = !peer->overInternet && !hello.room && !recognized;
  if (!proven && pairingPath && hello.protocolVersion == core::Roster::protocolVersion) {
    // An id is no secret: a connection that has proven nothing (no passcode,
    // no key, no code yet) neither replaces nor renames the viewer that holds
    // it, admitted or waiting for its code.
    if (isHeldElsewhere(hello.viewerID, peer)) {
      refuse(peer, RefuseReason::cancelled);
      return;
    }
    // While its own wrong codes are being spaced, a stranger is not even put
    // in the line (nor shown on the recording machine): it tries again later.
    if (holdsBackCodes(peer)) return;
  }
  const JoinDecision decision = roster_.hello(hello, isRecording_, peer->overInternet, proven, recognized);
  if (decision.kind == JoinDecision::Kind::refuse) {
    refuse(peer, decision.reason);
    return;
  }
  // The newest connection of a viewer replaces the older ones.
  for (const auto& other : peers(hello.viewerID)) {
    if (other == peer || other->isClosed) continue;
    markClosed(other);
    other->channel->close();
  }
  peer->viewerID = hello.viewerID;
  peer->canStreamPast = hello.canStreamPast.value_or(false);
  apply(decision, peer);
  handle(roster_.takePromotions());
  if (peer->phase == Phase::pairing) {
    orderLine();
    settleCodes();
    tellPlaces();
  }
  reportRoster();
}

void LinkHost::apply(const JoinDecision& decision, const PeerPtr& peer) {
  switch (decision.kind) {
    case JoinDecision::Kind::refuse:
      refuse(peer, decision.reason);
      return;
    case JoinDecision::Kind::admit:
      admit(peer);
      return;
    case JoinDecision::Kind::wait:
      peer->phase = Phase::pairing;
      armLineDeadline(peer);
      send(pairRequired(true), peer);
      call(peer);
      return;
    case JoinDecision::Kind::queued:
      // Told with its place once the line is in order.
      peer->phase = Phase::pairing;
      armLineDeadline(peer);
      peer->toldPlace.reset();
      call(peer);
      return;
    case JoinDecision::Kind::askCode:
      peer->phase = Phase::pairing;
      armLineDeadline(peer);
      if (peer->viewerID) asked(peer, decision.code);
      call(peer);
      return;
  }
}

void LinkHost::handle(const core::Roster::FollowUps& decisions) {
  for (const auto& [id, decision] : decisions) {
    for (const auto& peer : peers(id)) {
      if (peer->phase != Phase::pairing || peer->isClosed) continue;
      switch (decision.kind) {
        case JoinDecision::Kind::refuse:
          refuse(peer, decision.reason);
          break;
        case JoinDecision::Kind::askCode:
          asked(peer, decision.code);
          break;
        case JoinDecision::Kind::wait:
          cancel(peer->codeTimer);
          peer->toldPlace.reset();
          peer->place.reset();
          send(pairRequired(true), peer);
          break;
        case JoinDecision::Kind::queued:
          cancel(peer->codeTimer);
          peer->toldPlace.reset();
          break;
        case JoinDecision::Kind::admit:
          admit(peer);
          break;
      }
    }
  }
  orderLine();
  tellPlaces();
}

void LinkHost::admit(const PeerPtr& peer, std::optional<core::Bytes> pairKey, std::string code) {
  peer->phase = Phase::admitted;
  cancel(peer->helloTimer);
  cancel(peer->frameTimer);
  cancel(peer->codeTimer);
  cancel(peer->lineTimer);
  // A viewer sends what a person types or clicks: its frames stay as small
  // as a stranger's, and its fields are held to the budget as it sends them.
  peer->decoder.setLimit(options_.budget.frameBytes);
  peer->heardAt = steadySeconds();
  boundRetransmitWait(peer);
  keepAlive(peer);
  // An address whose viewer was let in starts afresh: its comings are a
  // viewer's, not a crowd's.
  if (peer->address) arrivals_.erase(*peer->address);
  admittedFrom(*peer);
  if (peer->overInternet && peer->internet && peer->internet->admitted) {
    peer->internet->admitted(peer->viewerID.value_or(base::Uuid()));
  }
  M::Welcome welcome{options_.hostName, shootName_, std::nullopt};
  // Streaming is offered only when this host has the service to honour it.
  if (peer->overInternet && peer->canStreamPast && past()) welcome.canStreamPast = true;
  if (!peer->overInternet) {
    peer->videoToken = randomToken();
    welcome.videoToken = peer->videoToken;
  }
  // A pairing that brought a key: agree the viewer's remember key now.
  if (pairKey && peer->viewerID) {
    const auto mine = crypto::RememberKey::ephemeral();
    const core::Bytes keyID = crypto::RememberKey::randomKeyID();
    if (auto key = crypto::RememberKey::derive(mine.secretKey, *pairKey, *peer->viewerID, keyID, code)) {
      remembered_[*peer->viewerID] = RememberedViewer{keyID, std::move(*key)};
      welcome.key = mine.publicKey;
      welcome.keyID = keyID;
      rememberedChanged();
    }
  }
  send(M{std::move(welcome)}, peer);
  send(M{M::ChatHistory{chat_.messages()}}, peer);
  sendSessions(peer);
  if (isFollowing(*peer)) sendFull(peer);
  // Asked once at once, so the viewer knows from the start that this host
  // keeps the connection alive and watches it too.
  send(M{M::Challenge{{}, {}}}, peer);
}

void LinkHost::admittedFrom(const Peer& peer) {
  if (peer.overInternet || !peer.address || !peer.viewerID || people_.contains(*peer.viewerID)) return;
  // A few thousand machines and ids, a megabyte or two however long the
  // session: past that many machines, new ones are persons of their own, as
  // over the internet; past that many ids, an old one no longer needed
  // makes room, so a machine's new ids stay its own for the whole session.
  constexpr std::size_t kRemembered = 16384;
  const auto [first, isNew] = personAt_.try_emplace(*peer.address, *peer.viewerID);
  if (isNew && personAt_.size() > kRemembered) {
    personAt_.erase(first);
    return;
  }
  if (people_.size() >= kRemembered && !forgetOneId()) return;
  people_[*peer.viewerID] = first->second;
  peopleOrder_.push_back(*peer.viewerID);
  // At once, not with the next roster report: its first note may follow
  // its welcome within a moment, and must be counted as this person's.
  onPeople(people_);
}

// The oldest id that is not in the room and wrote no note of the live
// session is forgotten: it holds nothing of the room, and should it come
// back its machine ties it to its person again. An id that holds notes
// stays tied, or its notes would leave its person's part and the part
// would open again; those are no more than the session's notes.
bool LinkHost::forgetOneId() {
  std::unordered_set<base::Uuid> writers;
  if (full_) {
    for (const auto& note : full_->data.notes) {
      if (note.authorID) writers.insert(*note.authorID);
    }
  }
  for (std::size_t left = peopleOrder_.size(); left > 0; --left) {
    const base::Uuid id = peopleOrder_.front();
    peopleOrder_.pop_front();
    if (writers.contains(id) || admittedElsewhere(id, nullptr)) {
      peopleOrder_.push_back(id);
      continue;
    }
    people_.erase(id);
    return true;
  }
  return false;
}

void LinkHost::refuse(const PeerPtr& peer, RefuseReason reason) {
  if (peer->isClosed) return;
  platform::SharedBytes frame;
  try {
    frame = platform::share(core::Framing::encode(M{M::Refused{reason}}));
  } catch (const std::exception&) {
    return;
  }
  markClosed(peer);
  auto channel = peer->channel;
  // The channel closes even when the send never completes (also once the
  // host has stopped). The timer lives as long as the send waits, so
  // refusals at speed leave nothing behind once their sends are done.
  auto closing = std::make_shared<Timer>(queue_.context(), std::chrono::seconds(2));
  std::weak_ptr<LinkChannel> weakChannel = channel;
  closing->async_wait([weakChannel](const boost::system::error_code& error) {
    if (error) return;
    if (auto c = weakChannel.lock()) c->close();
  });
  channel->send(frame, [channel, closing](std::optional<std::error_code>) { channel->close(); });
}

void LinkHost::pairCode(const M::Pair& pair, const PeerPtr& peer) {
  if (!peer->viewerID) return;
  const base::Uuid id = *peer->viewerID;
  // Only the viewer being asked answers, once: any other code could not be
  // right and is neither checked, counted nor answered.
  if (!roster_.isAsked(id) || holdsCode(id)) return;
  auto [decision, next] = roster_.pair(id, pair.code);
  if (decision.kind == JoinDecision::Kind::admit) {
    admit(peer, pair.key, pair.code);
    handle(next);
  } else if (decision.reason == RefuseReason::full) {
    refuse(peer, RefuseReason::full);
    handle(roster_.disconnect(id));
  } else {
    // Answered once counted, and counted when the spacing allows.
    cancel(peer->codeTimer);
    if (peer->cameForward) forwardWrong_.push_back(options_.clock());
    heldCodes_.push_back(HeldCode{id, peer->address.value_or(""), peer, false});
    settleCodes();
  }
  reportRoster();
}

void LinkHost::videoHello(const core::Hello& hello, const PeerPtr& peer) {
  // The id is no secret (chat lines and notes carry it): only the token the
  // admitted session connection was welcomed with opens its video.
  bool admitted = false;
  for (const auto& other : peers(hello.viewerID)) {
    if (other->phase == Phase::admitted && !other->isClosed && sameToken(other->videoToken, hello.videoToken)) {
      admitted = true;
    }
  }
  if (peer->overInternet || hello.protocolVersion != core::Roster::protocolVersion || !admitted) {
    if (!peer->isClosed) {
      markClosed(peer);
      peer->channel->close();
    }
    return;
  }
  std::vector<PeerPtr> earlier;
  for (const auto& [key, other] : peers_) {
    if (other->phase == Phase::video && other->viewerID == hello.viewerID) earlier.push_back(other);
  }
  for (const auto& other : earlier) {
    markClosed(other);
    other->channel->close();
  }
  cancel(peer->helloTimer);
  // Only media travels from here on; the viewer sends nothing more. What
  // the socket holds unsent stays small, so a slow viewer's picture and
  // sound wait in the host's own short line, which drops the oldest.
  peer->decoder.setLimit(0);
  peer->channel->limitUnsent(options_.budget.mediaUnsentBytes);
  peer->viewerID = hello.viewerID;
  peer->phase = Phase::video;
  videoViewersChanged();
  std::lock_guard lock(videoLock_);
  keyframeWanted_ = true;
}

void LinkHost::refuseAll(const base::Uuid& id, RefuseReason reason) {
  for (const auto& peer : peers(id)) refuse(peer, reason);
}

void LinkHost::respondToJoin(const base::Uuid& id, bool accept) {
  // Accepting admits nobody: the viewer is admitted by typing the code the
  // host shows, so a join is never granted without the code.
  if (accept) return;
  std::weak_ptr<LinkHost> weak = shared_from_this();
  queue_.async([weak, id] {
    auto self = weak.lock();
    if (!self) return;
    // A declined stranger's address goes behind those the host has not declined.
    for (const auto& peer : self->peers(id)) {
      if (peer->phase == Phase::pairing) self->declined(*peer);
    }
    const auto next = self->roster_.cancel(id);
    self->refuseAll(id, RefuseReason::cancelled);
    self->handle(next);
    self->reportRoster();
  });
}

void LinkHost::disconnect(const base::Uuid& id) {
  std::weak_ptr<LinkHost> weak = shared_from_this();
  queue_.async([weak, id] {
    auto self = weak.lock();
    if (!self) return;
    for (const auto& peer : self->peers(id)) {
      if (peer->phase == Phase::pairing) self->declined(*peer);
    }
    self->refuseAll(id, RefuseReason::cancelled);
    self->handle(self->roster_.disconnect(id));
    self->reportRoster();
  });
}

void LinkHost::remove(const base::Uuid& id) {
  std::weak_ptr<LinkHost> weak = shared_from_this();
  queue_.async([weak, id] {
    auto self = weak.lock();
    if (!self) return;
    self->refuseAll(id, RefuseReason::removed);
    self->handle(self->roster_.remove(id));
    self->rememberedChanged();
    self->reportRoster();
  });
}

void LinkHost::setAccess(std::optional<core::RoomAccess> access) {
  std::weak_ptr<LinkHost> weak = shared_from_this();
  queue_.async([weak, access = std::move(access)] {
    auto self = weak.lock();
    if (!self) return;
    const bool differs = access != self->roster_.access();
    for (const auto& id : self->roster_.setAccess(access)) self->refuseAll(id, RefuseReason::linkChanged);
    if (differs) {
      ++self->accessGeneration_;
      std::vector<PeerPtr> proving;
      for (const auto& [key, peer] : self->peers_) {
        if (peer->phase == Phase::inLine || peer->phase == Phase::proving || peer->phase == Phase::proven) {
          proving.push_back(peer);
        }
      }
      for (const auto& peer : proving) {
        // A changed link is no wrong passcode: the prover leaves its line uncounted.
        auto& l = self->line(peer->overInternet);
        if (l.current == peer) l.current.reset();
        self->refuse(peer, RefuseReason::linkChanged);
      }
      self->advance(*self->internetLine_);
      self->advance(*self->sameNetworkLine_);
    }
    if (self->options_.advertise && self->listener_) self->advertise(access);
    self->reportRoster();
  });
}

void LinkHost::forgetAll() {
  std::weak_ptr<LinkHost> weak = shared_from_this();
  queue_.async([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->roster_.forgetAll();
    self->rememberedChanged();
    self->reportRoster();
  });
}

void LinkHost::rememberedChanged() {
  // The keys follow the roster's remembered ids: a removed viewer's key goes.
  const auto& ids = roster_.remembered();
  for (auto it = remembered_.begin(); it != remembered_.end();) {
    it = ids.contains(it->first) ? std::next(it) : remembered_.erase(it);
  }
  onRemembered(remembered_);
}

}  // namespace corvel::capture
