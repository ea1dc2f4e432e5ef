// The signalling client for one room topic on the hosted realtime service
// (Phoenix channels over one websocket): it joins the channel "realtime:" +
// topic, keeps it alive with heartbeats, reconnects after a fixed backoff,
// broadcasts outgoing signals under the event "signal" and hands incoming
// ones to its owner. Every frame and signal from the websocket is read by
// the fuzzed decoders only; anything they refuse is logged and dropped.
//
// The public operations only schedule work on the socket's serial queue
// "signal-socket"; onSignal and onState are called there. Owners set both
// callbacks once, before start(). Releasing the socket closes its transport.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/base/dispatch_queue.h"
#include "src/core/internet/phoenix_frame.h"
#include "src/core/internet/signal.h"
#include "src/platform/net/web_socket_transport.h"

namespace corvel::capture {

class SignalSocket final : public std::enable_shared_from_this<SignalSocket> {
 public:
  enum class State { connecting, joined, retrying };

  static std::shared_ptr<SignalSocket> make(std::string topic, std::shared_ptr<platform::WebSocketTransport> transport,
                                            std::string url, double heartbeatInterval = 25, double joinTimeout = 10,
                                            std::vector<double> backoff = {1, 2, 4, 8, 15});
  ~SignalSocket();
  SignalSocket(const SignalSocket&) = delete;
  SignalSocket& operator=(const SignalSocket&) = delete;

  std::function<void(const core::Signal&)> onSignal = [](const core::Signal&) {};
  std::function<void(State)> onState = [](State) {};

  void start();
  void stop();
  void setTopic(std::string name);
  void send(core::Signal signal);

  static constexpr std::size_t maxQueued = 64;

 private:
  SignalSocket(std::string topic, std::shared_ptr<platform::WebSocketTransport> transport, std::string url,
               double heartbeatInterval, double joinTimeout, std::vector<double> backoff);
  using Task = std::shared_ptr<bool>;
  Task after(double seconds, std::function<void(SignalSocket&)> body);
  static void cancel(Task& task);

  void connect();
  void handle(const platform::WebSocketEvent& event, int connection);
  void joined();
  void transmit(const core::Signal& signal);
  void scheduleHeartbeat();
  void lostConnection();
  void cancelTimers();
  void sendFrame(const core::PhoenixFrame& frame);
  std::string nextRef();
  void announce(State state);

  base::DispatchQueue queue_{"signal-socket"};
  std::string phoenixTopic_;
  std::shared_ptr<platform::WebSocketTransport> transport_;
  double heartbeatInterval_;
  double joinTimeout_;
  std::vector<double> backoff_;
  std::string url_;
  bool running_ = false;
  State state_ = State::connecting;
  int connection_ = 0;
  std::int64_t refCounter_ = 0;
  std::optional<std::string> joinRef_;
  std::optional<std::string> pendingHeartbeat_;
  std::size_t failures_ = 0;
  std::deque<core::Signal> queued_;
  Task heartbeatTimer_;
  Task retryTimer_;
  Task joinTimer_;
};

std::string_view toString(SignalSocket::State state);

}  // namespace corvel::capture
