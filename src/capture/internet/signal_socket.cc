/*
 * Keeps one channel joined by running a small state machine on a serial queue, to which the public
 * calls and the transport's events are posted. Connecting sends a join; its accepted reply flushes
 * the waiting signals and starts the heartbeats, while a refusal, timeout, closure or unanswered
 * heartbeat leads to a delayed new attempt. The connection number rises with each attempt and each
 * teardown, so events and timers of an earlier connection are recognised and ignored. Posted work
 * holds only weak references, so it never keeps the socket alive.
 */
#include "src/capture/internet/signal_socket.h"

#include "src/base/log.h"
#include "src/core/internet/phoenix_frame.h"
#include "src/core/internet/signal_topic.h"

namespace corvel::capture {

std::string_view toString(SignalSocket::State state) {
  switch (state) {
    case SignalSocket::State::connecting: return "connecting";
    case SignalSocket::State::joined: return "joined";
    case SignalSocket::State::retrying: return "retrying";
  }
  return "connecting";
}

std::shared_ptr<SignalSocket> SignalSocket::make(std::string topic,
                                                 std::shared_ptr<platform::WebSocketTransport> transport,
                                                 std::string url, double heartbeatInterval, double joinTimeout,
                                                 std::vector<double> backoff) {
  // The constructor is private, so make_shared cannot reach it; the object must be owned by a
  // shared_ptr for weak_from_this() to work.
  return std::shared_ptr<SignalSocket>(new SignalSocket(std::move(topic), std::move(transport), std::move(url),
                                                        heartbeatInterval, joinTimeout, std::move(backoff)));
}

// An empty backoff becomes a single 15 second delay, because lostConnection() indexes with size()
// - 1, which would wrap round for an empty vector.
SignalSocket::SignalSocket(std::string topic, std::shared_ptr<platform::WebSocketTransport> transport,
                           std::string url, double heartbeatInterval, double joinTimeout, std::vector<double> backoff)
    : phoenixTopic_("realtime:" + topic),
      transport_(std::move(transport)),
      heartbeatInterval_(heartbeatInterval),
      joinTimeout_(joinTimeout),
      backoff_(backoff.empty() ? std::vector<double>{15} : std::move(backoff)),
      url_(std::move(url)) {}

SignalSocket::~SignalSocket() {
  if (transport_) transport_->close();
}

// The returned flag is the handle for cancelling: the delayed closure stays in the queue and does
// nothing if the flag is false when it runs. The flag is a plain bool because it is set and read
// on the queue only, so call this from there.
SignalSocket::Task SignalSocket::after(double seconds, std::function<void(SignalSocket&)> body) {
  auto task = std::make_shared<bool>(true);
  std::weak_ptr<SignalSocket> weak = weak_from_this();
  queue_.after(std::chrono::duration<double>(seconds), [weak, task, body = std::move(body)] {
    auto self = weak.lock();
    if (self && *task) {
      *task = false;
      body(*self);
    }
  });
  return task;
}

void SignalSocket::cancel(Task& task) {
  if (task) *task = false;
  task.reset();
}

void SignalSocket::start() {
  std::weak_ptr<SignalSocket> weak = weak_from_this();
  queue_.async([weak] {
    auto self = weak.lock();
    if (!self || self->running_) return;
    self->running_ = true;
    self->connect();
  });
}

void SignalSocket::stop() {
  std::weak_ptr<SignalSocket> weak = weak_from_this();
  queue_.async([weak] {
    auto self = weak.lock();
    if (!self || !self->running_) return;
    self->running_ = false;
    // Raised before the transport closes, so the closed event this may cause is stale and does not
    // start a retry.
    ++self->connection_;
    self->cancelTimers();
    self->transport_->close();
    self->queued_.clear();
    // Set directly rather than through announce(): the owner asked for the stop and gets no
    // onState call.
    self->state_ = State::connecting;
    self->joinRef_.reset();
    self->pendingHeartbeat_.reset();
    self->failures_ = 0;
  });
}

void SignalSocket::setTopic(std::string name) {
  std::weak_ptr<SignalSocket> weak = weak_from_this();
  queue_.async([weak, name = std::move(name)] {
    auto self = weak.lock();
    if (!self) return;
    const std::string topic = "realtime:" + name;
    // Setting the current topic again must not interrupt a working connection.
    if (topic == self->phoenixTopic_) return;
    self->phoenixTopic_ = topic;
    // Signals still waiting were meant for the old topic and must not reach the new one. When the
    // socket is not running, the new name is simply kept for the next start().
    self->queued_.clear();
    if (!self->running_) return;
    ++self->connection_;
    self->cancelTimers();
    self->transport_->close();
    self->failures_ = 0;
    if (self->state_ != State::connecting) self->announce(State::connecting);
    self->connect();
  });
}

void SignalSocket::send(core::Signal signal) {
  std::weak_ptr<SignalSocket> weak = weak_from_this();
  queue_.async([weak, signal = std::move(signal)] {
    auto self = weak.lock();
    if (!self || !self->running_) return;
    if (self->state_ == State::joined) {
      self->transmit(signal);
      return;
    }
    // Before the join, signals wait in order. At the limit of 64 the oldest gives way: a 65th
    // signal pushes out the first.
    self->queued_.push_back(signal);
    while (self->queued_.size() > maxQueued) self->queued_.pop_front();
  });
}

void SignalSocket::announce(State state) {
  state_ = state;
  onState(state);
}

// Joins, broadcasts and heartbeats share one counter that is never reset, so a late reply to an
// earlier request cannot match a newer one.
std::string SignalSocket::nextRef() { return std::to_string(++refCounter_); }

void SignalSocket::sendFrame(const core::PhoenixFrame& frame) {
  core::Bytes bytes;
  try {
    bytes = frame.encoded();
  } catch (const std::exception&) {
    return;
  }
  transport_->send(std::string(bytes.begin(), bytes.end()));
}

void SignalSocket::connect() {
  retryTimer_.reset();
  // The number is captured by the event callback and the join timer below, tying both to this
  // attempt.
  const int n = ++connection_;
  pendingHeartbeat_.reset();
  std::weak_ptr<SignalSocket> weak = weak_from_this();
  transport_->connect(url_, [weak, n](platform::WebSocketEvent event) {
    auto self = weak.lock();
    if (!self) return;
    // Events hop to the serial queue before touching any state. As connect() itself runs there,
    // none is handled until joinRef_ is set.
    self->queue_.async([weak, n, event = std::move(event)] {
      if (auto self = weak.lock()) self->handle(event, n);
    });
  });
  joinRef_ = nextRef();
  sendFrame(core::PhoenixFrame{core::PhoenixFrame::Join{phoenixTopic_, *joinRef_}});
  cancel(joinTimer_);
  // Covers a service that accepts the connection but never answers the join.
  joinTimer_ = after(joinTimeout_, [n](SignalSocket& self) {
    if (self.running_ && self.connection_ == n && self.state_ != State::joined) self.lostConnection();
  });
}

void SignalSocket::handle(const platform::WebSocketEvent& event, int connection) {
  if (!running_ || connection != connection_) return;
  if (event.kind == platform::WebSocketEvent::Kind::closed) {
    lostConnection();
    return;
  }
  const auto frame = core::PhoenixFrame::decode(
      core::ByteView(reinterpret_cast<const std::uint8_t*>(event.text.data()), event.text.size()));
  if (const auto* reply = std::get_if<core::PhoenixFrame::Reply>(&frame.value)) {
    if (reply->topic == phoenixTopic_ && joinRef_ && reply->ref == *joinRef_) {
      if (reply->ok) {
        joined();
      } else {
        // A refused join is treated like a dropped connection, with the same backoff.
        lostConnection();
      }
    } else if (reply->topic == "phoenix" && pendingHeartbeat_ && reply->ref == *pendingHeartbeat_) {
      pendingHeartbeat_.reset();
    }
  } else if (const auto* b = std::get_if<core::PhoenixFrame::Broadcast>(&frame.value)) {
    if (b->topic != phoenixTopic_ || b->event != core::SignalTopic::event) return;
    auto signal = core::Signal::decode(b->payload);
    if (!signal) {
      base::log::warning("signal-socket", "Dropped a broadcast that is not a signal.");
      return;
    }
    onSignal(*signal);
  } else if (const auto* closed = std::get_if<core::PhoenixFrame::ChannelClosed>(&frame.value)) {
    if (closed->topic == phoenixTopic_) lostConnection();
  } else if (std::holds_alternative<core::PhoenixFrame::Other>(frame.value)) {
    base::log::warning("signal-socket", "Dropped a frame that is not one of the channel's.");
  }
}

void SignalSocket::joined() {
  cancel(joinTimer_);
  // A repeated join reply must not announce the state or start the heartbeats again.
  if (state_ == State::joined) return;
  failures_ = 0;
  announce(State::joined);
  // Flushed after the announcement but within the same queue task, so a send() made from onState
  // is posted behind these and the order holds.
  auto waiting = std::move(queued_);
  queued_.clear();
  for (const auto& s : waiting) transmit(s);
  scheduleHeartbeat();
}

void SignalSocket::transmit(const core::Signal& signal) {
  core::Bytes payload;
  try {
    payload = signal.encoded();
  } catch (const std::exception&) {
    return;
  }
  sendFrame(core::PhoenixFrame{core::PhoenixFrame::Broadcast{phoenixTopic_, nextRef(),
                                                             std::string(core::SignalTopic::event), payload}});
}

// Each beat checks the one before it. With 25 seconds, a beat sent at 25 and still unanswered at
// 50 ends the connection, so a silent loss is noticed within about two intervals.
void SignalSocket::scheduleHeartbeat() {
  const int n = connection_;
  cancel(heartbeatTimer_);
  heartbeatTimer_ = after(heartbeatInterval_, [n](SignalSocket& self) {
    if (!self.running_ || self.connection_ != n) return;
    if (self.pendingHeartbeat_) {
      self.lostConnection();
      return;
    }
    self.pendingHeartbeat_ = self.nextRef();
    self.sendFrame(core::PhoenixFrame{core::PhoenixFrame::Heartbeat{*self.pendingHeartbeat_}});
    self.scheduleHeartbeat();
  });
}

// Only the first failure of an outage announces retrying. With the delays 1, 2, 4, 8, 15 the first
// failure waits 1 second, the fifth 15, and later ones stay at 15 until a join succeeds and resets
// failures_.
void SignalSocket::lostConnection() {
  ++connection_;
  cancelTimers();
  transport_->close();
  if (state_ != State::retrying) announce(State::retrying);
  const double delay = backoff_[std::min(failures_, backoff_.size() - 1)];
  ++failures_;
  retryTimer_ = after(delay, [](SignalSocket& self) {
    if (self.running_) self.connect();
  });
}

void SignalSocket::cancelTimers() {
  cancel(heartbeatTimer_);
  cancel(retryTimer_);
  cancel(joinTimer_);
}

}  // namespace corvel::capture
