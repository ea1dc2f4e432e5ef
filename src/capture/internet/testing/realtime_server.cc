/*
 * Runs a websocket server on loopback whose connections join topics and have their broadcasts
 * passed on to the other members. Each connection is read one message at a time; handle() answers
 * joins and heartbeats and fans broadcasts out, and whatever goes out passes through write(),
 * which keeps one send in flight per connection. The connections and their topics belong to the
 * queue, so public methods that touch them enter it with sync(). The switches and counters are
 * atomics and a mutex guards the three hooks, because callers set them from other threads.
 */
#include "src/capture/internet/testing/realtime_server.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <mutex>
#include <set>

#include "src/base/dispatch_queue.h"
#include "src/capture/internet/testing/loopback_listener.h"
#include "src/core/internet/phoenix_frame.h"
#include "src/core/link/link_json.h"

namespace corvel::capture::testing {

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

core::ByteView view(const std::string& s) {
  return core::ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
std::string text(const core::Bytes& b) { return std::string(b.begin(), b.end()); }
}  // namespace

// Pending handlers hold a shared_ptr to this, so it can outlive the RealtimeServer that made it
// until the last of them has run.
struct RealtimeServer::Impl : std::enable_shared_from_this<RealtimeServer::Impl> {
  struct Conn : std::enable_shared_from_this<Conn> {
    explicit Conn(tcp::socket socket) : ws(std::move(socket)) {}
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    // The front message is the one being sent and must stay in place until its write completes;
    // the rest wait in order.
    std::deque<std::string> outbox;
    std::set<std::string> topics;
    // Set once by drop(). Handlers and timers that still hold the connection check it before they
    // read or write again.
    bool dead = false;
    std::size_t number = 0;  // the n-th connection the service took, from 0
  };

  base::DispatchQueue queue{"realtime-server"};
  tcp::acceptor acceptor{queue.context()};
  std::set<std::shared_ptr<Conn>> conns;
  std::atomic<bool> refuse{false};
  std::atomic<int> dropCount{0};
  std::atomic<int> joinCount{0};
  std::atomic<int> connCount{0};
  std::mutex observerMutex;
  std::function<void(const std::string&, const std::string&)> observer;
  std::function<std::string(const std::string&, const std::string&)> rewriter;
  std::function<double(std::size_t, std::size_t, const std::string&)> delayer;
  std::size_t accepted = 0;
  std::uint16_t port = 0;

  void listen() {
    // Waits until the port is bound, so port() and url() are valid as soon as the constructor
    // returns.
    queue.sync([&] { port = listenOnLoopback(acceptor); });
    accept();
  }

  void accept() {
    auto self = shared_from_this();
    acceptor.async_accept([self](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      auto c = std::make_shared<Conn>(std::move(socket));
      // Numbered before the websocket handshake, so a connection whose handshake fails still uses
      // up a number.
      c->number = self->accepted++;
      self->conns.insert(c);
      self->connCount = static_cast<int>(self->conns.size());
      c->ws.async_accept([self, c](beast::error_code ec) {
        if (ec) return self->drop(c);
        c->ws.text(true);
        self->read(c);
      });
      self->accept();
    });
  }

  void read(const std::shared_ptr<Conn>& c) {
    auto self = shared_from_this();
    c->ws.async_read(c->buffer, [self, c](beast::error_code ec, std::size_t) {
      if (ec) return self->drop(c);
      std::string message = beast::buffers_to_string(c->buffer.data());
      // async_read appends to the buffer, so without this the next message would arrive with this
      // one in front of it.
      c->buffer.consume(c->buffer.size());
      self->handle(c, message);
      if (!c->dead) self->read(c);
    });
  }

  void handle(const std::shared_ptr<Conn>& c, const std::string& message) {
    auto frame = core::PhoenixFrame::decode(view(message));
    // The clients' decoder has no use for joins; the service reads them itself.
    try {
      // If parsing throws, the frame decoded above stands.
      const auto json = core::linkjson::parse(message);
      const auto* event = json.is_object() ? core::linkjson::find(json, "event") : nullptr;
      if (event && event->is_string() && event->get<std::string>() == "phx_join") {
        const auto* topic = core::linkjson::find(json, "topic");
        const auto* ref = core::linkjson::find(json, "ref");
        if (topic && ref && topic->is_string() && ref->is_string()) {
          frame = core::PhoenixFrame{core::PhoenixFrame::Join{topic->get<std::string>(), ref->get<std::string>()}};
        }
      }
    } catch (const std::exception&) {
    }
    if (const auto* join = std::get_if<core::PhoenixFrame::Join>(&frame.value)) {
      ++joinCount;
      // Dropping comes before refusing, and the join is already counted: after dropJoins(2) the
      // first two joins lose their connections, the third is answered, and joins() has gone up by
      // 3.
      if (dropCount > 0) {
        --dropCount;
        drop(c);
        return;
      }
      const bool ok = !refuse;
      // A refused join records no membership, so broadcasts the connection then sends on the topic
      // are ignored unless an earlier join was accepted.
      if (ok) c->topics.insert(join->topic);
      write(c, text(core::PhoenixFrame{core::PhoenixFrame::Reply{join->topic, join->ref, ok}}.encoded()));
    } else if (const auto* hb = std::get_if<core::PhoenixFrame::Heartbeat>(&frame.value)) {
      write(c, text(core::PhoenixFrame{core::PhoenixFrame::Reply{"phoenix", hb->ref, true}}.encoded()));
    } else if (const auto* b = std::get_if<core::PhoenixFrame::Broadcast>(&frame.value)) {
      if (!c->topics.count(b->topic)) return;
      core::PhoenixFrame::Broadcast relayed = *b;
      std::function<double(std::size_t, std::size_t, const std::string&)> delay;
      {
        // The observer and rewriter run under the lock, so neither may call onBroadcast(),
        // rewrite() or delay(): the mutex is not recursive. The delayer is copied out and called
        // after the lock is released.
        std::lock_guard lock(observerMutex);
        if (observer) observer(b->topic, text(b->payload));
        if (rewriter) {
          const std::string changed = rewriter(b->topic, text(b->payload));
          relayed.payload = core::Bytes(changed.begin(), changed.end());
        }
        delay = delayer;
      }
      const std::string out = text(core::PhoenixFrame{relayed}.encoded());
      for (const auto& other : conns) {
        if (other == c || !other->topics.count(b->topic)) continue;
        const double seconds = delay ? delay(c->number, other->number, text(relayed.payload)) : 0;
        if (seconds <= 0) {
          write(other, out);
          continue;
        }
        // A delay of 0.25 becomes 250,000,000 ns. Each delivery has its own timer, so a later
        // broadcast with a shorter delay can overtake an earlier one.
        auto timer = std::make_shared<asio::steady_timer>(queue.context(), std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                                               std::chrono::duration<double>(seconds)));
        // The handler holds the timer because destroying it would cancel the wait.
        timer->async_wait([self = shared_from_this(), other, out, timer](beast::error_code ec) {
          if (!ec) self->write(other, out);
        });
      }
    }
  }

  void write(const std::shared_ptr<Conn>& c, std::string message) {
    if (c->dead) return;
    c->outbox.push_back(std::move(message));
    // A websocket stream allows one async_write at a time. With A in flight, B makes the size 2
    // and only queues; when A completes it is popped and writeNext() sends B.
    if (c->outbox.size() == 1) writeNext(c);
  }

  void writeNext(const std::shared_ptr<Conn>& c) {
    if (c->dead || c->outbox.empty()) return;
    auto self = shared_from_this();
    c->ws.async_write(asio::buffer(c->outbox.front()), [self, c](beast::error_code ec, std::size_t) {
      if (ec) return self->drop(c);
      c->outbox.pop_front();
      self->writeNext(c);
    });
  }

  // A failed read and a failed write can both report the same connection, so only the first call
  // acts. The socket is cut without a websocket close frame, which the client sees as a lost
  // connection.
  void drop(const std::shared_ptr<Conn>& c) {
    if (c->dead) return;
    c->dead = true;
    beast::error_code ignored;
    beast::get_lowest_layer(c->ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(c->ws).close();
    conns.erase(c);
    connCount = static_cast<int>(conns.size());
  }
};

RealtimeServer::RealtimeServer() : impl_(std::make_shared<Impl>()) { impl_->listen(); }

RealtimeServer::~RealtimeServer() {
  // Reads still in flight finish after this: none may call into the owner.
  {
    std::lock_guard lock(impl_->observerMutex);
    impl_->observer = nullptr;
    impl_->rewriter = nullptr;
    impl_->delayer = nullptr;
  }
  impl_->queue.sync([impl = impl_] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    // drop() erases from conns, so the loop walks a copy.
    auto conns = impl->conns;
    for (const auto& c : conns) impl->drop(c);
  });
}

std::uint16_t RealtimeServer::port() const { return impl_->port; }

std::string RealtimeServer::url() const {
  return "ws://127.0.0.1:" + std::to_string(impl_->port) + "/realtime/v1/websocket?vsn=1.0.0";
}

void RealtimeServer::refuseJoins(bool refuse) { impl_->refuse = refuse; }
// Replaces what is left of an earlier count rather than adding to it.
void RealtimeServer::dropJoins(int count) { impl_->dropCount = count; }

void RealtimeServer::dropAll() {
  impl_->queue.sync([impl = impl_] {
    auto conns = impl->conns;
    for (const auto& c : conns) impl->drop(c);
  });
}

// Goes straight to the members, so the observer, rewriter and delayer don't see it.
void RealtimeServer::post(const std::string& topic, const std::string& event, const std::string& payloadJson) {
  impl_->queue.sync([&, impl = impl_] {
    core::Bytes payload(payloadJson.begin(), payloadJson.end());
    const std::string out = text(core::PhoenixFrame{core::PhoenixFrame::Broadcast{topic, "", event, payload}}.encoded());
    for (const auto& c : impl->conns) {
      if (c->topics.count(topic)) impl->write(c, out);
    }
  });
}

void RealtimeServer::postRaw(const std::string& raw) {
  impl_->queue.sync([&, impl = impl_] {
    for (const auto& c : impl->conns) impl->write(c, raw);
  });
}

int RealtimeServer::joins() const { return impl_->joinCount; }
int RealtimeServer::connections() const { return impl_->connCount; }

void RealtimeServer::onBroadcast(std::function<void(const std::string&, const std::string&)> observer) {
  std::lock_guard lock(impl_->observerMutex);
  impl_->observer = std::move(observer);
}

void RealtimeServer::rewrite(std::function<std::string(const std::string&, const std::string&)> rewriter) {
  std::lock_guard lock(impl_->observerMutex);
  impl_->rewriter = std::move(rewriter);
}

void RealtimeServer::delay(std::function<double(std::size_t from, std::size_t to, const std::string& payload)> delayer) {
  std::lock_guard lock(impl_->observerMutex);
  impl_->delayer = std::move(delayer);
}

}  // namespace corvel::capture::testing
