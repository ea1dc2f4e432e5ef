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
  if (peer->overInternet && peer->internet && peer->internet->wrongAtKnock && peer->internet->wrongAtKnock()) {
    // Its viewer trusts only a reply it can check, so it is answered for a
    // passcode nobody holds: the check fails as a wrong passcode's does, and
    // the reply tells a guesser nothing about the room's passcode.
    if (const auto binding = peer->channel->binding()) {
      if (auto answer = crypto::HostExchange::answer(start, core::hexOf(crypto::PasscodeCheck::randomSid()), *binding)) {
        send(M{answer->reply}, peer);
      }
    }
    refuse(peer, RefuseReason::wrongPasscode);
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

void LinkHost::challengeKnock(core::PakeStart start, core::ChannelBinding binding,
                              std::function<void(std::optional<KnockChallenge>)> done) {
  std::weak_ptr<LinkHost> weak = shared_from_this();
  queue_.async([weak, start = std::move(start), binding = std::move(binding), done = std::move(done)] {
    auto self = weak.lock();
    if (!self || self->stopped_) return;
    const core::PasscodeNeed need = self->roster_.passcodeNeed(start);
    // Without a passcode anyone who knows the room proves the empty one:
    // such a proof tells the host nothing.
    if (!need.passcode || need.passcode->empty()) return done(std::nullopt);
    auto answer = crypto::HostExchange::answer(start, *need.passcode, binding);
    if (!answer) return done(std::nullopt);
    done(KnockChallenge{std::move(answer->reply.share), std::move(answer->expected), self->accessGeneration_});
  });
}

void LinkHost::judgeKnock(core::Bytes tag, KnockChallenge challenge,
                          std::function<void(std::optional<bool>, double)> done) {
  std::weak_ptr<LinkHost> weak = shared_from_this();
  queue_.async([weak, tag = std::move(tag), challenge = std::move(challenge), done = std::move(done)] {
    auto self = weak.lock();
    if (!self || self->stopped_) return;
    // A challenge for the access before a change proves nothing now.
    if (challenge.generation != self->accessGeneration_) return done(false, 0);
    // A verdict tells a guesser whether its passcode was right: it is given
    // only when the line could start a proof, and a wrong one spaces the next
    // as a wrong exchange on the line does, so knocks buy no more guesses.
    auto& l = *self->internetLine_;
    const double now = self->options_.clock();
    if (l.current) return done(std::nullopt, 0.5);
    if (const auto next = self->roster_.nextProofAllowed(true)) return done(std::nullopt, std::max(0.05, *next - now));
    if (crypto::HostExchange::confirms(tag, challenge.expected)) return done(true, 0);
    self->roster_.proofFailed(true);
    self->reportRoster();
    self->recheckGuessing();
    done(false, 0);
  });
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
