#include "src/capture/internet/web_rtc_join.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "src/base/log.h"
#include "src/core/internet/signal_topic.h"

namespace corvel::capture {

namespace {
using core::Signal;
using Kind = core::Signal::Kind;

// An offer's stated lifetime, kept between a second (so a stranger's offer
// cannot make the join knock as fast as it posts) and the connect timeout
// (the longest the join waits on any offer).
double offerLifetime(const Signal& offer, double connectTimeout) {
  return std::clamp(*offer.ttl, std::min(1.0, connectTimeout), connectTimeout);
}
}  // namespace

std::shared_ptr<WebRtcJoin> WebRtcJoin::make(std::string room, std::shared_ptr<SignalSocket> socket, IceFetch iceFetch,
                                             Timing timing) {
  auto join = std::shared_ptr<WebRtcJoin>(new WebRtcJoin(std::move(room), socket, std::move(iceFetch), timing));
  std::weak_ptr<WebRtcJoin> weak = join;
  socket->onSignal = [weak](const Signal& signal) {
    if (auto self = weak.lock()) self->async([signal](WebRtcJoin& j) { j.received(signal); });
  };
  socket->onState = [weak](SignalSocket::State state) {
    if (auto self = weak.lock()) self->async([state](WebRtcJoin& j) { j.socketState(state); });
  };
  return join;
}

std::function<std::shared_ptr<InternetJoin>(const std::string&)> WebRtcJoin::factory(
    const base::SettingsStore& settings) {
  return [&settings](const std::string& room) -> std::shared_ptr<InternetJoin> {
    auto service = InternetService::fromSettings(settings);
    if (!service) {
      base::log::warning("internet-join", InternetService::notConfigured);
      return nullptr;
    }
    auto socket = SignalSocket::make(core::SignalTopic::name(room), platform::makeWebSocketTransport(),
                                     service->realtimeURL());
    return make(room, std::move(socket), [endpoint = service->iceEndpoint()] { return IceConfig::fetchAnswer(endpoint); });
  };
}

WebRtcJoin::WebRtcJoin(std::string room, std::shared_ptr<SignalSocket> socket, IceFetch iceFetch, Timing timing)
    : room_(std::move(room)), socket_(std::move(socket)), iceFetch_(std::move(iceFetch)), timing_(timing) {
  knockedAt_ = now();
}

WebRtcJoin::~WebRtcJoin() {
  if (peer_) peer_->close();
}

double WebRtcJoin::now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void WebRtcJoin::async(std::function<void(WebRtcJoin&)> body) {
  std::weak_ptr<WebRtcJoin> weak = weak_from_this();
  queue_.async([weak, body = std::move(body)] {
    if (auto self = weak.lock()) body(*self);
  });
}

WebRtcJoin::Task WebRtcJoin::after(double seconds, std::function<void(WebRtcJoin&)> body) {
  auto task = std::make_shared<bool>(true);
  std::weak_ptr<WebRtcJoin> weak = weak_from_this();
  queue_.after(std::chrono::duration<double>(std::max(0.0, seconds)), [weak, task, body = std::move(body)] {
    auto self = weak.lock();
    if (self && *task) {
      *task = false;
      body(*self);
    }
  });
  return task;
}

void WebRtcJoin::cancel(Task& task) {
  if (task) *task = false;
  task.reset();
}

int WebRtcJoin::rank(core::RefuseReason reason) {
  switch (reason) {
    case core::RefuseReason::wrongPasscode: return 0;
    case core::RefuseReason::wrongLink: return 2;
    case core::RefuseReason::passcodeRequired: return 3;
    case core::RefuseReason::tooManyTries: return 4;
    default: return 1;
  }
}

void WebRtcJoin::start(std::function<void(Result)> ready) {
  async([ready = std::move(ready)](WebRtcJoin& j) {
    if (j.running_ || j.settled_) return;
    j.running_ = true;
    j.ready_ = ready;
    j.socket_->start();
    j.refresh();
  });
}

void WebRtcJoin::accept(const crypto::SessionKey& key) {
  async([key](WebRtcJoin& j) {
    if (!j.running_ || !j.checking_ || !j.peer_) return;
    j.checking_ = false;
    j.ready_ = nullptr;
    j.seal_.emplace(key, crypto::SignalRole::viewer);
    j.peer_->acceptMedia();
    if (j.joined_) {
      for (const auto& w : j.waiting_) {
        Signal bye(Kind::bye, j.id_, w.host);
        j.socket_->send(j.knockKey_ ? j.knockKey_->sign(bye, offerKey(w.offer)) : bye);
      }
    }
    j.waiting_.clear();
  });
}

void WebRtcJoin::reject(std::optional<core::RefuseReason> reason) {
  async([reason](WebRtcJoin& j) {
    if (!j.running_ || !j.checking_ || !j.hostID_) return;
    j.checking_ = false;
    j.settled_ = false;
    j.rejected_.insert(*j.hostID_);
    // Anyone on the room's topic can answer a knock, and a host that could
    // not prove the passcode may be such a stranger as well as the room's
    // host with another passcode: its refusal ends nothing while the room's
    // host may still answer. Each such exchange told its other end whether
    // its passcode was the viewer's, a guess the room's host never counts,
    // so a host gets one in all and the join a few.
    const bool unproven = reason == core::RefuseReason::wrongPasscode;
    if (unproven) {
      j.unproven_.insert(*j.hostID_);
      ++j.failedProofs_;
    }
    if (reason) j.note(*reason);
    j.byeToHost();
    j.dropPeer(true);
    j.tryNextOrWait(unproven);
  });
}

void WebRtcJoin::close() {
  // The owner lets go of the join as soon as it has closed it, and the bye is
  // how the host learns the viewer left (the peer's own close may never
  // reach it): the join holds itself until the bye has had its second.
  queue_.async([self = shared_from_this()] {
    WebRtcJoin& j = *self;
    if (!j.running_ && !j.settled_) return;
    j.running_ = false;
    j.settled_ = true;
    j.ready_ = nullptr;
    cancel(j.refreshTimer_);
    if (j.knocked_ && j.joined_) j.byeToHost();
    j.dropPeer(false);
    j.queue_.after(std::chrono::seconds(1), [self] { self->socket_->stop(); });
  });
}

void WebRtcJoin::refresh() {
  std::weak_ptr<WebRtcJoin> weak = weak_from_this();
  std::thread([weak, fetch = iceFetch_] {
    auto config = fetch();
    if (auto self = weak.lock()) self->async([config](WebRtcJoin& j) { j.fetched(config); });
  }).detach();
}

void WebRtcJoin::fetched(std::optional<IceConfig> fetchedConfig) {
  if (!running_) return;
  const bool first = !config_.has_value();
  config_ = keepOrFallBack(fetchedConfig, config_);
  if (peer_) peer_->updateConfig(*config_, false);
  if (first && !settled_) knock();
  cancel(refreshTimer_);
  refreshTimer_ = after(timing_.refreshInterval, [](WebRtcJoin& j) { j.refresh(); });
}

void WebRtcJoin::socketState(SignalSocket::State state) {
  joined_ = state == SignalSocket::State::joined;
  if (joined_ && knockWaiting_ && running_ && !settled_) {
    knockWaiting_ = false;
    sendKnock();
  }
}

void WebRtcJoin::knock() {
  if (!running_ || settled_) return;
  if (knocked_ && joined_) byeToHost();
  dropPeer(false);
  id_ = base::Uuid::random();
  // One key for every knock of the join: the host sees a viewer coming back
  // in a key that knocked before, which a stranger making a key for each
  // knock never shows.
  if (!knockKey_) knockKey_.emplace();
  knocked_ = true;
  knockedAt_ = now();
  if (joined_) {
    knockWaiting_ = false;
    sendKnock();
  } else {
    knockWaiting_ = true;
  }
  knockAgainLater();
}

void WebRtcJoin::sendKnock() {
  Signal knock(Kind::knock, id_);
  if (!knockKey_) {
    socket_->send(std::move(knock));
    return;
  }
  knock.key = knockKey_->publicKey();
  knockExchange_.reset();
  if (passcode && !passcode->empty()) {
    knockExchange_.emplace(*passcode, room_, crypto::PasscodeCheck::knockBinding(knockKey_->publicKey()));
    knock.share = knockExchange_->start().share;
    knock.sid = knockExchange_->start().sid;
  }
  socket_->send(knockKey_->sign(knock));
}

// Each proof sent is one guess for its receiver, which may be a stranger
// posing as a host: a host gets one from the join, and the join gives as
// many in all as it gives hosts' link exchanges.
void WebRtcJoin::challenged(const Signal& signal) {
  if (!knockExchange_ || !knockKey_ || !signal.share || seal_) return;
  if (provenTo_.count(signal.from) || provenTo_.size() >= maxHosts) return;
  auto tag = knockExchange_->proveFirst(*signal.share);
  if (!tag) return;
  provenTo_.insert(signal.from);
  Signal proof(Kind::proof, id_, signal.from);
  proof.tag = std::move(*tag);
  socket_->send(knockKey_->sign(proof));
}

void WebRtcJoin::knockAgainLater() {
  cancel(knockTimer_);
  knockTimer_ = after(knockedAt_ + timing_.answerTimeout - now(), [](WebRtcJoin& j) {
    if (!j.running_ || j.settled_ || j.peer_) return;
    // Every host that answered this knock, in all the time a host is given
    // to answer, was turned away: the room's host among them.
    if (j.refusal_) {
      j.finish(InternetJoinError{InternetJoinError::Kind::refused, *j.refusal_});
      return;
    }
    j.report();
    j.knock();
  });
}

void WebRtcJoin::report() {
  if (!ready_) return;
  ready_(InternetJoinError{sawMismatch_ ? InternetJoinError::Kind::hostMayBeOld : InternetJoinError::Kind::noAnswer, {}});
}

void WebRtcJoin::send(Signal signal) {
  if (seal_) {
    auto sealed = seal_->seal(signal);
    if (!sealed) return;
    socket_->send(std::move(*sealed));
    return;
  }
  // Signed for the offer it answers, so it answers no other.
  socket_->send(knockKey_ ? knockKey_->sign(signal, offerKey(offer_)) : std::move(signal));
}

core::ByteView WebRtcJoin::offerKey(const std::optional<Signal>& offer) {
  if (!offer || !offer->key) return {};
  return *offer->key;
}

void WebRtcJoin::byeToHost() {
  if (joined_) send(Signal(Kind::bye, id_, hostID_));
}

void WebRtcJoin::received(const Signal& signal) {
  if (!running_) return;
  if (settled_ && !peer_) return;
  if (!signal.to || *signal.to != id_ || signal.from == id_) return;
  if (peer_ && hostID_ && signal.from == *hostID_) {
    fromHost(signal);
    return;
  }
  if (seal_) return;
  if (rejected_.count(signal.from) || unproven_.count(signal.from)) return;
  switch (signal.kind) {
    case Kind::challenge:
      if (signal.v == Signal::version) challenged(signal);
      return;
    case Kind::offer: {
      if (signal.v != Signal::version || !signal.sdp) return;
      if (!peer_ && !settled_ && config_) {
        auto entry = take(signal.from);
        answer(signal, now(), *config_, entry ? entry->candidates : std::vector<Signal>{});
      } else {
        keep(signal);
      }
      return;
    }
    case Kind::candidate:
      keep(signal);
      return;
    case Kind::bye:
      // A host whose offer carried a key is let go only by its own word.
      std::erase_if(waiting_, [&](const Waiting& w) {
        return w.host == signal.from && (!w.offer || !w.offer->key || fromOfferer(signal, w.offer));
      });
      return;
    case Kind::refused:
      // Only a hint for the progress report: an unsealed refusal may be forged.
      if (signal.meansOtherVersion()) sawMismatch_ = true;
      return;
    default:
      return;
  }
}

void WebRtcJoin::keep(const Signal& signal) {
  auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.host == signal.from; });
  if (it == waiting_.end()) {
    if (waiting_.size() >= maxHosts) return;
    waiting_.push_back(Waiting{signal.from, std::nullopt, 0, {}});
    it = waiting_.end() - 1;
  }
  if (signal.kind == Kind::candidate) {
    if (it->candidates.size() < maxCandidates) it->candidates.push_back(signal);
  } else if (signal.kind == Kind::offer) {
    it->offer = signal;
    it->offerAt = now();
  }
}

std::optional<WebRtcJoin::Waiting> WebRtcJoin::take(const base::Uuid& host) {
  auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.host == host; });
  if (it == waiting_.end()) return std::nullopt;
  Waiting w = std::move(*it);
  waiting_.erase(it);
  return w;
}

bool WebRtcJoin::answerNext() {
  if (!config_) return false;
  // An offer its host no longer waits on would only be answered into the void.
  std::erase_if(waiting_, [&](const Waiting& w) { return w.offer && expired(*w.offer, w.offerAt); });
  auto it = std::find_if(waiting_.begin(), waiting_.end(), [](const Waiting& w) { return w.offer.has_value(); });
  if (it == waiting_.end()) return false;
  Waiting w = std::move(*it);
  waiting_.erase(it);
  answer(*w.offer, w.offerAt, *config_, std::move(w.candidates));
  return true;
}

bool WebRtcJoin::expired(const Signal& offer, double offerAt) const {
  return offer.ttl && now() - offerAt >= offerLifetime(offer, timing_.connectTimeout);
}

bool WebRtcJoin::fromOfferer(const Signal& signal, const std::optional<Signal>& offer) const {
  return offer && offer->key && crypto::AttemptKey::verify(signal, *offer->key);
}

// No answer came of the offer: its host has let it go by now (it said how
// long it would wait), or the offer was one no answer could be made to. That
// says nothing of the relay: the join tries the next host or knocks again.
void WebRtcJoin::unanswerable() {
  base::log::warning("internet-join", "An offer couldn't be answered.");
  byeToHost();
  dropPeer(true);
  if (!answerNext()) {
    report();
    knock();
  }
}

void WebRtcJoin::answer(const Signal& offer, double offerAt, const IceConfig& config, std::vector<Signal> candidates) {
  cancel(knockTimer_);
  cancel(offerTimer_);
  hostID_ = offer.from;
  offer_ = offer;
  if (offer.key) {
    std::erase_if(candidates, [&](const Signal& c) { return !fromOfferer(c, offer_); });
  }
  auto peer = InternetPeer::make(InternetPeer::Role::viewer, config, false);
  peer_ = peer;
  peer->session()->setTap(tap ? std::function<void(const core::Bytes&)>(tap) : nullptr);
  hasAnswered_ = false;
  bareCandidates_ = candidates.size();
  startConnectTimer(peer);
  if (offer.ttl) {
    std::weak_ptr<InternetPeer> weakOffered = peer;
    const double left = offerLifetime(offer, timing_.connectTimeout) - (now() - offerAt);
    offerTimer_ = after(left, [weakOffered](WebRtcJoin& j) {
      auto p = weakOffered.lock();
      if (p && p == j.peer_ && !j.settled_ && !j.hasAnswered_) j.unanswerable();
    });
  }
  std::weak_ptr<WebRtcJoin> weak = weak_from_this();
  std::weak_ptr<InternetPeer> weakPeer = peer;
  const base::Uuid me = id_;
  const base::Uuid host = offer.from;
  peer->onSignal = [weak, weakPeer, me, host](Kind kind, std::optional<std::string> sdp,
                                              std::optional<core::IceCandidate> candidate) {
    auto self = weak.lock();
    if (!self) return;
    self->async([weakPeer, me, host, kind, sdp, candidate](WebRtcJoin& j) {
      auto p = weakPeer.lock();
      if (!p || p != j.peer_) return;
      j.send(Signal(kind, me, host, Signal::version, sdp, candidate));
      if (kind == Kind::answer && p == j.peer_ && !j.settled_) {
        j.hasAnswered_ = true;
        cancel(j.offerTimer_);
        j.startConnectTimer(p);
      }
    });
  };
  peer->onState = [weak, weakPeer](platform::RtcIceConnectionState state) {
    auto self = weak.lock();
    if (!self) return;
    self->async([weakPeer, state](WebRtcJoin& j) {
      if (auto p = weakPeer.lock()) j.iceChanged(state, p);
    });
  };
  if (onFrame) {
    peer->onFrame = [forward = onFrame](SharedPixelBuffer frame) { forward(std::move(frame)); };
  }
  peer->onPlaybackAudio = onPlaybackAudio;
  peer->handle(offer);
  for (const auto& c : candidates) peer->handle(c);
}

void WebRtcJoin::startConnectTimer(const std::shared_ptr<InternetPeer>& peer) {
  cancel(connectTimer_);
  std::weak_ptr<InternetPeer> weakPeer = peer;
  connectTimer_ = after(timing_.connectTimeout, [weakPeer](WebRtcJoin& j) {
    auto p = weakPeer.lock();
    if (!p || p != j.peer_ || j.settled_) return;
    if (j.hasAnswered_) {
      j.notConnected();
    } else {
      j.unanswerable();
    }
  });
}

void WebRtcJoin::iceChanged(platform::RtcIceConnectionState state, const std::shared_ptr<InternetPeer>& peer) {
  if (peer != peer_ || settled_) return;
  using S = platform::RtcIceConnectionState;
  if (state == S::connected || state == S::completed) {
    cancel(connectTimer_);
    finish(std::shared_ptr<LinkChannel>(peer->session()));
  } else if (state == S::failed) {
    // Only a connection that failed after our answer went out can be the
    // network's doing.
    if (hasAnswered_) {
      notConnected();
    } else {
      unanswerable();
    }
  }
}

void WebRtcJoin::notConnected() {
  byeToHost();
  dropPeer(true);
  if (answerNext()) return;
  if (!config_ || config_->relay) {
    report();
    knock();
    return;
  }
  base::log::warning("internet-join", "The internet connection didn't come up and the relay is off.");
  finish(InternetJoinError{InternetJoinError::Kind::relayOff, {}});
}

void WebRtcJoin::finish(Result result) {
  if (settled_) return;
  settled_ = true;
  cancel(knockTimer_);
  auto ready = ready_;
  if (std::holds_alternative<InternetJoinError>(result)) {
    ready_ = nullptr;
  } else {
    checking_ = true;
  }
  if (ready) ready(std::move(result));
}

void WebRtcJoin::note(core::RefuseReason reason) {
  if (reason == core::RefuseReason::protocolMismatch) sawMismatch_ = true;
  if (!refusal_ || rank(reason) > rank(*refusal_)) refusal_ = reason;
}

void WebRtcJoin::tryNextOrWait(bool afterUnproven) {
  if (failedProofs_ >= maxHosts) {
    finish(InternetJoinError{InternetJoinError::Kind::refused, refusal_.value_or(core::RefuseReason::wrongPasscode)});
    return;
  }
  if (answerNext()) return;
  // The room's host may have answered this knock while another was tried
  // (its offer ran out meanwhile) or be slow to: a new knock asks it again,
  // and the hosts turned away are not heard again. Without an answer in a
  // host's whole time to answer, the refusal stands.
  if (afterUnproven) {
    knock();
    return;
  }
  knockAgainLater();
}

void WebRtcJoin::dropPeer(bool keepingOthers) {
  cancel(knockTimer_);
  cancel(connectTimer_);
  cancel(offerTimer_);
  if (peer_) peer_->close();
  peer_.reset();
  hostID_.reset();
  offer_.reset();
  hasAnswered_ = false;
  bareCandidates_ = 0;
  checking_ = false;
  seal_.reset();
  reOffer_.reset();
  reOfferCandidates_.clear();
  if (!keepingOthers) {
    waiting_.clear();
    rejected_.clear();
    sawMismatch_ = false;
  }
}

void WebRtcJoin::fromHost(const Signal& signal) {
  if (!peer_) return;
  if (seal_ && !seal_->open(signal)) return;
  switch (signal.kind) {
    case Kind::offer:
      if (settled_ && seal_ && signal.v == Signal::version && signal.sdp) renew(signal);
      return;
    case Kind::candidate:
      // Before the proof anyone can send candidates in the host's name: a
      // host whose offer carried a key signs its own, and a host gathers a
      // handful, so more than the budget are a stranger's.
      if (!seal_ && offer_ && offer_->key && !fromOfferer(signal, offer_)) {
        log_.warning("Ignored candidates in the host's name that it didn't sign.");
        return;
      }
      if (!seal_ && ++bareCandidates_ > maxCandidates) {
        log_.warning("Ignored unsealed candidates past what a host sends.");
        return;
      }
      if (!reOffer_) {
        peer_->handle(signal);
      } else {
        reOfferCandidates_.push_back(signal);
      }
      return;
    case Kind::bye:
      // Until the host has proven the passcode anyone on the topic can say
      // bye in its name, unless its offer carried a key: then its own bye,
      // signed, means it let the attempt go (its offer ran out, or it gave up
      // on the connection), and the join moves on at once rather than
      // waiting out the connect timer and blaming the relay. Once accepted
      // only its sealed bye gets here.
      if (!seal_) {
        if (!fromOfferer(signal, offer_)) {
          log_.warning("Ignored a bye that wasn't sealed by the host being joined.");
          return;
        }
        if (settled_) return;  // the caller is checking the channel, which ends by itself
        dropPeer(true);
        if (!answerNext()) knock();
        return;
      }
      dropPeer(false);
      return;
    case Kind::refused:
      if (signal.meansOtherVersion()) sawMismatch_ = true;
      return;
    default:
      return;
  }
}

void WebRtcJoin::renew(const Signal& offer) {
  const bool waiting = reOffer_.has_value();
  reOffer_ = offer;
  if (waiting) return;
  std::weak_ptr<WebRtcJoin> weak = weak_from_this();
  std::thread([weak, fetch = iceFetch_] {
    auto config = fetch();
    if (auto self = weak.lock()) self->async([config](WebRtcJoin& j) { j.renewed(config); });
  }).detach();
}

void WebRtcJoin::renewed(std::optional<IceConfig> fetchedConfig) {
  if (!reOffer_) return;
  auto offer = std::move(*reOffer_);
  reOffer_.reset();
  auto candidates = std::move(reOfferCandidates_);
  reOfferCandidates_.clear();
  if (!running_ || !peer_) return;
  config_ = keepOrFallBack(fetchedConfig, config_);
  peer_->updateConfig(*config_, false);
  peer_->handle(offer);
  for (const auto& c : candidates) peer_->handle(c);
}

}  // namespace corvel::capture
