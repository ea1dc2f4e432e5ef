// The viewer's side of joining a room over the internet. Made for one room
// with a signal socket bound to the room's topic, it knocks (under a fresh
// signalling identity every 15 s while nobody answers), answers one host's
// offer at a time with a viewer-role InternetPeer (other hosts' offers are
// held: 8 hosts, 64 candidates each), and once the peer's ICE connection is
// up hands its session channel to the caller, who runs the link protocol's
// hello and passcode exchange over it and then accepts the host (every later
// signal with it is sealed with the exchange's key, and only now are its
// picture and sound let through) or rejects it (the next held host is
// answered, or the join knocks again; the refusal is reported once no host
// that has not been turned away answers in a host's time to answer).
//
// Signals from the websocket are outside input: a refusal signal never ends
// a join (anyone can post one to the room's channel); only the caller's
// verdict over the authenticated session channel does. Until a host is
// accepted the attempt is bound by one-time keys instead: each knock carries
// a key of its own, with which the join signs its answer, candidates and
// byes, and it takes a host's candidates and bye only when signed with the
// key that host's offer carried. A host's offer says how long it waits for
// the answer: an answer not made by then (a slow first start of the WebRTC
// stack) is given up and the join knocks again, and a host's signed bye
// ends the attempt at once; neither is the relay's fault, so neither ends
// the join as relayOff. All state lives on the serial queue
// "internet-join"; `ready` is called there.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "src/base/dispatch_queue.h"
#include "src/base/uuid.h"
#include "src/capture/internet/ice_config.h"
#include "src/capture/internet/internet_peer.h"
#include "src/capture/internet/quiet_log.h"
#include "src/capture/internet/signal_socket.h"
#include "src/capture/link/internet_join.h"
#include "src/link_crypto/attempt_key.h"
#include "src/link_crypto/signal_seal.h"

namespace corvel::base {
class SettingsStore;
}

namespace corvel::capture {

class WebRtcJoin final : public InternetJoin, public std::enable_shared_from_this<WebRtcJoin> {
 public:
  // None when the rendezvous server could not give an answer.
  using IceFetch = std::function<std::optional<IceConfig>()>;

  struct Timing {
    double answerTimeout = 15;
    double connectTimeout = 20;
    double refreshInterval = 480;
  };

  static std::shared_ptr<WebRtcJoin> make(std::string room, std::shared_ptr<SignalSocket> socket, IceFetch iceFetch,
                                          Timing timing);
  static std::shared_ptr<WebRtcJoin> make(std::string room, std::shared_ptr<SignalSocket> socket, IceFetch iceFetch) {
    return make(std::move(room), std::move(socket), std::move(iceFetch), Timing());
  }
  ~WebRtcJoin() override;

  // The link client's join factory in production: joins through the
  // deployment's services (TLS websocket, HTTPS rendezvous). While the
  // settings lack them it makes no join and logs that internet joining is
  // not configured.
  static std::function<std::shared_ptr<InternetJoin>(const std::string& room)> factory(
      const base::SettingsStore& settings);

  // Observer of the bytes on the session channel; set before start().
  std::function<void(const core::Bytes&)> tap;

  void start(std::function<void(Result)> ready) override;
  void accept(const crypto::SessionKey& key) override;
  void reject(std::optional<core::RefuseReason> reason) override;
  void close() override;

  static constexpr std::size_t maxHosts = 8;
  static constexpr std::size_t maxCandidates = 64;
  static int rank(core::RefuseReason reason);

 private:
  struct Waiting {
    base::Uuid host;
    std::optional<core::Signal> offer;
    double offerAt = 0;  // when the offer came: its lifetime counts from then
    std::vector<core::Signal> candidates;
  };
  using Task = std::shared_ptr<bool>;

  WebRtcJoin(std::string room, std::shared_ptr<SignalSocket> socket, IceFetch iceFetch, Timing timing);
  void async(std::function<void(WebRtcJoin&)> body);
  Task after(double seconds, std::function<void(WebRtcJoin&)> body);
  static void cancel(Task& task);
  double now() const;

  void refresh();
  void fetched(std::optional<IceConfig> config);
  void socketState(SignalSocket::State state);
  void knock();
  void knockAgainLater();
  void sendKnock();
  void report();
  void send(core::Signal signal);
  void byeToHost();
  void received(const core::Signal& signal);
  void keep(const core::Signal& signal);
  std::optional<Waiting> take(const base::Uuid& host);
  bool answerNext();
  void answer(const core::Signal& offer, double offerAt, const IceConfig& config,
              std::vector<core::Signal> candidates);
  bool expired(const core::Signal& offer, double offerAt) const;
  void unanswerable();
  bool fromOfferer(const core::Signal& signal, const std::optional<core::Signal>& offer) const;
  void startConnectTimer(const std::shared_ptr<InternetPeer>& peer);
  void iceChanged(platform::RtcIceConnectionState state, const std::shared_ptr<InternetPeer>& peer);
  void notConnected();
  void finish(Result result);
  void note(core::RefuseReason reason);
  void tryNextOrWait(bool afterUnproven);
  void dropPeer(bool keepingOthers);
  void fromHost(const core::Signal& signal);
  void renew(const core::Signal& offer);
  void renewed(std::optional<IceConfig> config);

  base::DispatchQueue queue_{"internet-join"};
  std::string room_;
  std::shared_ptr<SignalSocket> socket_;
  IceFetch iceFetch_;
  Timing timing_;
  bool running_ = false;
  std::function<void(Result)> ready_;
  base::Uuid id_ = base::Uuid::random();
  bool knocked_ = false;
  double knockedAt_;
  bool joined_ = false;
  bool knockWaiting_ = false;
  bool hasAnswered_ = false;
  std::size_t bareCandidates_ = 0;  // from the host being answered, before acceptance
  std::optional<base::Uuid> hostID_;
  std::shared_ptr<InternetPeer> peer_;
  std::vector<Waiting> waiting_;
  std::set<base::Uuid> rejected_;
  // Of the whole join: the hosts that could not prove the passcode, never
  // answered again, and how many there were.
  std::set<base::Uuid> unproven_;
  std::size_t failedProofs_ = 0;
  std::optional<core::RefuseReason> refusal_;  // the highest-ranked of the join
  bool sawMismatch_ = false;
  std::optional<IceConfig> config_;
  Task knockTimer_, connectTimer_, refreshTimer_, offerTimer_;
  std::optional<crypto::AttemptKey> knockKey_;  // of this join: signs each of its knocks
  std::optional<crypto::ViewerExchange> knockExchange_;  // opened by the current knock
  std::set<base::Uuid> provenTo_;  // the hosts this join sent a proof
  void challenged(const core::Signal& signal);
  // The key an offer announced, which names it in what answers it; empty for none.
  static core::ByteView offerKey(const std::optional<core::Signal>& offer);
  std::optional<core::Signal> offer_;           // of the host being answered
  bool settled_ = false;
  bool checking_ = false;
  std::optional<crypto::SignalSeal> seal_;
  std::optional<core::Signal> reOffer_;
  std::vector<core::Signal> reOfferCandidates_;
  QuietLog log_{"internet-join"};
};

}  // namespace corvel::capture
