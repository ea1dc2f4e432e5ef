/*
 * Sends a line-up's events to TCP clients, using one serial queue in place of locks. start() sets
 * up the listener, whose ready state records the port and advertises it; each new connection goes
 * to accept(), which replays history_ where due and begins watching for its end. send() extends
 * history_ and writes to the connections in the same turn of the queue, so a client joining midway
 * gets an event by replay or live, not twice. Callbacks hold the beacon weakly, so a waiting one
 * does not keep it alive.
 */
#include "src/capture/link/sync_beacon.h"

namespace corvel::capture {

using platform::TcpConnection;

// The beacon has to be owned by a shared_ptr, because start(), send() and stop() call
// shared_from_this(). The constructor is private, so make_shared could not reach it.
std::shared_ptr<SyncBeacon> SyncBeacon::make(std::string name, bool advertise,
                                             std::shared_ptr<platform::Discovery> discovery) {
  return std::shared_ptr<SyncBeacon>(new SyncBeacon(std::move(name), advertise, std::move(discovery)));
}

SyncBeacon::SyncBeacon(std::string name, bool advertise, std::shared_ptr<platform::Discovery> discovery)
    : name_(std::move(name)), advertise_(advertise), discovery_(std::move(discovery)) {}

SyncBeacon::~SyncBeacon() {
  auto teardown = [this] {
    advertisement_.reset();
    if (listener_) listener_->cancel();
    listener_.reset();
    for (auto& [key, c] : connections_) c->cancel();
    connections_.clear();
  };
  // A callback that locked its weak pointer may drop the last reference on the queue itself, where
  // sync() would wait for its own turn to end. In that case the teardown runs directly.
  if (queue_.isCurrent()) {
    teardown();
  } else {
    queue_.sync(teardown);
  }
}

std::optional<std::uint16_t> SyncBeacon::port() {
  return queue_.sync([this] { return readyPort_; });
}

void SyncBeacon::start() {
  // Port 0 lets the system choose a free port, so the number is known only once the listener is
  // ready; until then port() is empty.
  auto listener = std::make_unique<platform::TcpListener>(0);
  std::weak_ptr<SyncBeacon> weak = shared_from_this();
  platform::TcpListener* raw = listener.get();
  listener->setStateHandler([weak, raw](platform::TcpListener::State state, auto) {
    auto self = weak.lock();
    if (!self || state != platform::TcpListener::State::ready) return;
    self->readyPort_ = raw->port();
    if (self->advertise_ && self->readyPort_) {
      // The Avahi client is made only when it is needed, so a beacon that does not advertise never
      // asks for it.
      if (!self->discovery_) self->discovery_ = platform::avahiDiscovery();
      self->advertisement_ = self->discovery_->advertise(
          platform::ServiceRecord{self->name_, std::string(pop::SyncEvent::serviceType), *self->readyPort_, std::nullopt});
    }
  });
  listener->setNewConnectionHandler([weak](std::unique_ptr<TcpConnection> connection) {
    if (auto self = weak.lock()) self->accept(std::move(connection));
  });
  // This has to be sync(), as the block takes the local listener by reference.
  queue_.sync([&] {
    listener_ = std::move(listener);
    listener_->start(queue_);
  });
}

void SyncBeacon::accept(std::unique_ptr<TcpConnection> connection) {
  TcpConnection* raw = connection.get();
  connections_[raw] = std::move(connection);
  std::weak_ptr<SyncBeacon> weak = shared_from_this();
  raw->setStateHandler([weak, raw](TcpConnection::State state, auto) {
    auto self = weak.lock();
    if (!self) return;
    if (state == TcpConnection::State::failed || state == TcpConnection::State::cancelled) self->remove(raw);
  });
  raw->start(queue_);
  // A line-up in progress is replayed; a finished one is not.
  if (!history_.empty() && history_.back().kind != pop::SyncEvent::Kind::done &&
      history_.back().kind != pop::SyncEvent::Kind::stopped) {
    for (const auto& event : history_) {
      try {
        // An event that cannot be written as a line is left out and the rest still go; send()
        // keeps such events in the history.
        const std::string line = event.line();
        raw->send(platform::share(core::Bytes(line.begin(), line.end())), [](auto) {});
      } catch (const std::exception&) {
      }
    }
  }
  watchForClose(raw);
}

// Each receive() delivers once, so the handler asks again until the end or an error. The 1024 only
// limits one read.
void SyncBeacon::watchForClose(TcpConnection* connection) {
  std::weak_ptr<SyncBeacon> weak = shared_from_this();
  connection->receive(1024, [weak, connection](core::Bytes, bool complete, std::optional<std::error_code> error) {
    auto self = weak.lock();
    // The handler holds a bare pointer, so it looks it up in the map before using it: remove() or
    // stop() may have taken the connection out meanwhile.
    if (!self || !self->connections_.count(connection)) return;
    if (complete || error) {
      auto owned = std::move(self->connections_[connection]);
      self->connections_.erase(connection);
      owned->cancel();
      return;
    }
    self->watchForClose(connection);
  });
}

void SyncBeacon::remove(TcpConnection* connection) {
  auto it = connections_.find(connection);
  if (it == connections_.end()) return;
  // Dropped after this turn of the queue: its own handler is running now.
  auto owned = std::shared_ptr<TcpConnection>(std::move(it->second));
  connections_.erase(it);
  // The empty block exists only to hold the last reference until its turn.
  queue_.async([owned] {});
}

void SyncBeacon::send(pop::SyncEvent event) {
  std::weak_ptr<SyncBeacon> weak = shared_from_this();
  queue_.async([weak, event = std::move(event)] {
    auto self = weak.lock();
    if (!self) return;
    // A new line-up starts from an empty history. After done or stopped the old events stay, but
    // accept() sees the last kind and does not replay them.
    if (event.kind == pop::SyncEvent::Kind::listening) self->history_.clear();
    // Recorded before the line is made, so even an event that fails to encode counts as the latest
    // when accept() looks at the last kind.
    self->history_.push_back(event);
    std::string line;
    try {
      line = event.line();
    } catch (const std::exception&) {
      return;
    }
    const auto bytes = platform::share(core::Bytes(line.begin(), line.end()));
    for (auto& [key, c] : self->connections_) c->send(bytes, [](auto) {});
  });
}

// Being queued, this takes its turn after events sent earlier from the same thread. The port and
// the history are left as they are.
void SyncBeacon::stop() {
  std::weak_ptr<SyncBeacon> weak = shared_from_this();
  queue_.async([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->advertisement_.reset();
    if (self->listener_) self->listener_->cancel();
    self->listener_.reset();
    for (auto& [key, c] : self->connections_) c->cancel();
    // Their cancellations are reported after this turn; keep them until then.
    auto closing = std::make_shared<decltype(self->connections_)>(std::move(self->connections_));
    // A map that was moved from has no guaranteed content, and watchForClose() relies on finding
    // nothing here.
    self->connections_.clear();
    self->queue_.async([closing] {});
  });
}

}  // namespace corvel::capture
