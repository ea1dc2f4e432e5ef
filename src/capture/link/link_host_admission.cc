// LinkHost: turning a connection into a viewer of the room (the roster's
// decisions carried out on connections), a remembered viewer's key proof,
// the video connection's hello, and the host's own actions on viewers.
#include <sodium.h>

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

bool LinkHost::isAdmittedElsewhere(const base::Uuid& id, const PeerPtr& peer) const {
  for (const auto& other : peers(id)) {
    if (other != peer && !other->isClosed && other->phase == Phase::admitted) return true;
  }
  return false;
}

bool LinkHost::holdsBackCodes(const PeerPtr& peer) {
  if (!roster_.nextCodeAllowed(peer->address.value_or(""))) return false;
  refuse(peer, RefuseReason::tooManyTries);
  return true;
}

void LinkHost::sessionHello(const core::Hello& hello, const PeerPtr& peer, bool proven, bool recognized) {
  const bool pairingPath = !peer->overInternet && !hello.room && !recognized;
  if (!proven && pairingPath && hello.protocolVersion == core::Roster::protocolVersion) {
    // An id is no secret: a connection that has proven nothing (no passcode,
    // no key, no code yet) neither replaces nor renames the admitted viewer
    // that holds it.
    if (isAdmittedElsewhere(hello.viewerID, peer)) {
      refuse(peer, RefuseReason::cancelled);
      return;
    }
    // While wrong codes are being spaced, a stranger is not even put in the
    // line (nor shown on the recording machine): its viewer tries again later.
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
  onRoster(roster_);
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
      send(pairRequired(true), peer);
      return;
    case JoinDecision::Kind::queued:
      peer->phase = Phase::pairing;
      send(pairRequired(false), peer);
      return;
    case JoinDecision::Kind::askCode:
      peer->phase = Phase::pairing;
      send(pairRequired(false), peer);
      if (peer->viewerID) {
        if (auto v = viewer(*peer->viewerID)) onJoinRequest(*v, decision.code);
      }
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
          send(pairRequired(false), peer);
          if (auto v = viewer(id)) onJoinRequest(*v, decision.code);
          break;
        case JoinDecision::Kind::wait:
          send(pairRequired(true), peer);
          break;
        case JoinDecision::Kind::queued:
          send(pairRequired(false), peer);
          break;
        case JoinDecision::Kind::admit:
          admit(peer);
          break;
      }
    }
  }
}

void LinkHost::admit(const PeerPtr& peer, std::optional<core::Bytes> pairKey, std::string code) {
  peer->phase = Phase::admitted;
  cancel(peer->helloTimer);
  // An admitted viewer may send what the room allows, up to the stream format's own limit.
  peer->decoder.setLimit(core::Framing::maxFrame);
  if (peer->overInternet && peer->internet && peer->internet->admitted) peer->internet->admitted();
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
  channel->send(frame, [channel](std::optional<std::error_code>) { channel->close(); });
  // The channel closes even when the send never completes.
  std::weak_ptr<LinkChannel> weakChannel = channel;
  queue_.after(std::chrono::seconds(2), [weakChannel] {
    if (auto c = weakChannel.lock()) c->close();
  });
}

void LinkHost::pairCode(const M::Pair& pair, const PeerPtr& peer) {
  if (!peer->viewerID) return;
  const base::Uuid id = *peer->viewerID;
  // A code that comes before its turn is not checked at all (and not counted).
  if (holdsBackCodes(peer)) {
    handle(roster_.disconnect(id));
    onRoster(roster_);
    return;
  }
  auto [decision, next] = roster_.pair(id, pair.code);
  if (decision.kind == JoinDecision::Kind::admit) {
    admit(peer, pair.key, pair.code);
  } else {
    refuse(peer, RefuseReason::wrongCode);
    roster_.codeFailed(peer->address.value_or(""));
    recheckGuessing();
    handle(roster_.disconnect(id));
  }
  handle(next);
  onRoster(roster_);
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
  // Only media travels from here on; the viewer sends nothing more.
  peer->decoder.setLimit(0);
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
    const auto next = self->roster_.cancel(id);
    self->refuseAll(id, RefuseReason::cancelled);
    self->handle(next);
    self->onRoster(self->roster_);
  });
}

void LinkHost::disconnect(const base::Uuid& id) {
  std::weak_ptr<LinkHost> weak = shared_from_this();
  queue_.async([weak, id] {
    auto self = weak.lock();
    if (!self) return;
    self->refuseAll(id, RefuseReason::cancelled);
    self->handle(self->roster_.disconnect(id));
    self->onRoster(self->roster_);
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
    self->onRoster(self->roster_);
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
    self->onRoster(self->roster_);
  });
}

void LinkHost::forgetAll() {
  std::weak_ptr<LinkHost> weak = shared_from_this();
  queue_.async([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->roster_.forgetAll();
    self->rememberedChanged();
    self->onRoster(self->roster_);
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

void LinkHost::reportRoster() { onRoster(roster_); }

}  // namespace corvel::capture
