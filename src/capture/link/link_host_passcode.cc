// LinkHost: the passcode lines. One prover at a time per side (same network,
// internet), the next held back by the roster's wrong-passcode spacing, a
// line wait and a proof deadline, every failed proof counted.
#include <algorithm>

#include "src/capture/link/link_host_peer.h"

namespace corvel::capture {

using M = core::LinkMessage;
using core::RefuseReason;

LinkHost::PasscodeLine& LinkHost::line(bool overInternet) {
  return overInternet ? *internetLine_ : *sameNetworkLine_;
}

void LinkHost::passcodeCheck(const core::PakeStart& start, const PeerPtr& peer) {
  const core::PasscodeNeed need = roster_.passcodeNeed(start);
  if (need.refusal) {
    refuse(peer, *need.refusal);
    return;
  }
  peer->check = std::make_pair(start, need.passcode.value_or(""));
  peer->phase = Phase::inLine;
  auto& l = line(peer->overInternet);
  l.waiting.push_back(peer);
  peer->checkTimer = after(options_.lineWait, peer, [this](const PeerPtr& p) {
    if (p->phase == Phase::inLine) refuse(p, RefuseReason::tooManyTries);
  });
  advance(l);
  if (peer->phase == Phase::inLine && !peer->isClosed) {
    peer->toldInLine = true;
    if (peer->overInternet && peer->internet && peer->internet->inLine) peer->internet->inLine(true);
  }
}

void LinkHost::advance(PasscodeLine& l) {
  if (stopped_ || l.current) return;
  if (l.waiting.empty()) return;
  cancel(l.wake);
  const double now = options_.clock();
  const auto next = roster_.nextProofAllowed(l.overInternet);
  if (!next) {
    PeerPtr peer = l.waiting.front();
    l.waiting.pop_front();
    takeTurn(peer, l);
    return;
  }
  const bool overInternet = l.overInternet;
  l.wake = after(std::max(0.0, *next - now), [overInternet](LinkHost& self) {
    auto& l = self.line(overInternet);
    l.wake.reset();
    self.advance(l);
  });
}

void LinkHost::takeTurn(const PeerPtr& peer, PasscodeLine& l) {
  cancel(peer->checkTimer);
  if (peer->toldInLine && peer->overInternet && peer->internet && peer->internet->inLine) {
    peer->internet->inLine(false);
  }
  const auto binding = peer->channel->binding();
  if (peer->check && binding) {
    if (auto answer = crypto::HostExchange::answer(peer->check->first, peer->check->second, *binding)) {
      peer->check.reset();
      peer->expected = Peer::Expected{answer->expected, answer->key};
      peer->phase = Phase::proving;
      l.current = peer;
      send(M{answer->reply}, peer);
      if (!peer->isClosed) {
        peer->checkTimer = after(options_.proofTimeout, peer, [this](const PeerPtr& p) {
          if (p->phase == Phase::proving) refuse(p, RefuseReason::wrongPasscode);
        });
      }
      return;
    }
  }
  if (!peer->isClosed) {
    markClosed(peer);
    peer->channel->close();
  }
  advance(l);
}

void LinkHost::confirmed(const core::Bytes& tag, const PeerPtr& peer) {
  if (!peer->expected) return;
  if (crypto::HostExchange::confirms(tag, peer->expected->tag)) {
    cancel(peer->checkTimer);
    const crypto::SessionKey key = peer->expected->key;
    peer->expected.reset();
    peer->phase = Phase::proven;
    auto& l = line(peer->overInternet);
    if (l.current == peer) l.current.reset();
    if (peer->overInternet && peer->internet && peer->internet->proven) peer->internet->proven(key);
    // The session hello must follow soon.
    armHelloDeadline(peer);
    advance(l);
  } else {
    refuse(peer, RefuseReason::wrongPasscode);
  }
}

void LinkHost::leaveLine(const PeerPtr& peer) {
  cancel(peer->checkTimer);
  auto& l = line(peer->overInternet);
  auto& waiting = l.waiting;
  waiting.erase(std::remove(waiting.begin(), waiting.end(), peer), waiting.end());
  if (l.current == peer) {
    l.current.reset();
    if (!stopped_) {
      roster_.proofFailed(l.overInternet);
      reportRoster();
      recheckGuessing();
      advance(l);
    }
  }
}

void LinkHost::recheckGuessing() {
  cancel(guessingRecheck_);
  if (stopped_) return;
  const auto when = roster_.guessingRecheck();
  if (!when) return;
  guessingRecheck_ = after(std::max(0.0, *when - options_.clock()) + 0.01, [](LinkHost& self) {
    self.reportRoster();
    self.recheckGuessing();
  });
}

}  // namespace corvel::capture
