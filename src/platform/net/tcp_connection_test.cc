/*
 * Drives TcpConnection and TcpListener over real loopback sockets. Callbacks run on a
 * DispatchQueue and leave what they see in a Recorder or a promise, while the test thread waits
 * there for the outcome. Objects whose handlers capture a test's locals are ended inside a sync on
 * their queue, so no callback is midway through those locals when the test leaves.
 */
#include "src/platform/net/tcp_connection.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "src/platform/net/tcp_listener.h"

namespace corvel::platform {
namespace {

using State = TcpConnection::State;

// Collects what a connection reports on its queue, for the test thread.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<State> states;
  core::Bytes bytes;
  bool ended = false;

  void state(State s) {
    std::lock_guard lock(mutex);
    states.push_back(s);
    changed.notify_all();
  }
  // False after ten seconds without success. The predicate runs with the mutex held, so it reads
  // the fields directly and must not lock the mutex itself.
  bool waitFor(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), done);
  }
};

// Arms one receive at a time, the next from inside the handler of the last, until the peer ends or
// an error comes. Arming under the lock works because receive() never calls its handler inline; if
// it did, the same thread would lock the mutex twice. Both references must outlive the reading.
void readAll(TcpConnection& c, Recorder& r) {
  c.receive(65536, [&c, &r](core::Bytes bytes, bool complete, std::optional<std::error_code> error) {
    std::lock_guard lock(r.mutex);
    r.bytes.insert(r.bytes.end(), bytes.begin(), bytes.end());
    if (complete || error) {
      r.ended = true;
    } else {
      readAll(c, r);
    }
    r.changed.notify_all();
  });
}

TEST(TcpConnection, RefusedConnectionFailsOnceWithoutReady) {
  std::uint16_t port;
  {
    base::DispatchQueue q("probe");
    TcpListener probe;  // a port that was free a moment ago and now has nobody
    std::promise<void> ready;
    probe.setStateHandler([&](TcpListener::State s, auto) {
      if (s == TcpListener::State::ready) ready.set_value();
    });
    probe.start(q);
    ready.get_future().wait();
    // Read before cancel(), which makes port() empty again.
    port = *q.sync([&] { return probe.port(); });
    q.sync([&] { probe.cancel(); });
  }
  base::DispatchQueue queue("test");
  Recorder r;
  auto c = std::make_unique<TcpConnection>(NetEndpoint{"127.0.0.1", port});
  c->setStateHandler([&](State s, auto) { r.state(s); });
  c->start(queue);
  ASSERT_TRUE(r.waitFor([&] { return !r.states.empty() && r.states.back() == State::failed; }));
  // The destructor clears the state handler, so no cancelled entry follows failed.
  queue.sync([&] { c.reset(); });
  EXPECT_EQ(r.states, (std::vector<State>{State::preparing, State::failed}));
}

TEST(TcpConnection, CarriesBytesBothWaysAndReportsTheEnd) {
  base::DispatchQueue queue("test");
  TcpListener listener(0);
  std::unique_ptr<TcpConnection> accepted;  // touched on the queue only
  Recorder server;
  Recorder client;
  listener.setNewConnectionHandler([&](std::unique_ptr<TcpConnection> c) {
    accepted = std::move(c);
    accepted->setStateHandler([&](State s, auto) { server.state(s); });
    accepted->start(queue);
    // start() has only posted its work, so this receive is parked as pending and armed once the
    // connection is ready.
    readAll(*accepted, server);
  });
  listener.start(queue);
  ASSERT_TRUE(queue.sync([&] { return listener.port().has_value(); }) ||
              client.waitFor([&] { return queue.sync([&] { return listener.port().has_value(); }); }));
  const auto port = *queue.sync([&] { return listener.port(); });

  auto c = std::make_unique<TcpConnection>(NetEndpoint{"127.0.0.1", port});
  c->setStateHandler([&](State s, auto) { client.state(s); });
  queue.sync([&] { c->start(queue); });
  ASSERT_TRUE(client.waitFor([&] { return !client.states.empty() && client.states.back() == State::ready; }));
  EXPECT_EQ(c->remote().port, port);

  // Sends keep their order, and each completes once.
  std::promise<int> sent;
  queue.sync([&] {
    auto count = std::make_shared<int>(0);
    for (int i = 0; i < 3; ++i) {
      c->send(share(core::Bytes{static_cast<std::uint8_t>('a' + i)}), [count, &sent](auto error) {
        EXPECT_FALSE(error);
        if (++*count == 3) sent.set_value(*count);
      });
    }
  });
  EXPECT_EQ(sent.get_future().get(), 3);
  // All three sends have completed, so closing drops none of them and the server reads the end
  // after the last byte.
  queue.sync([&] { c->cancel(); });
  ASSERT_TRUE(server.waitFor([&] { return server.ended; }));
  EXPECT_EQ(server.bytes, (core::Bytes{'a', 'b', 'c'}));
  ASSERT_TRUE(client.waitFor([&] { return client.states.back() == State::cancelled; }));
  EXPECT_EQ(accepted->remote().host, "127.0.0.1");
  queue.sync([&] {
    accepted.reset();
    c.reset();
    listener.cancel();
  });
}

TEST(TcpListener, APortInUseIsAnErrorAtOnce) {
  base::DispatchQueue queue("test");
  TcpListener first(0);
  std::promise<void> ready;
  first.setStateHandler([&](TcpListener::State s, auto) {
    if (s == TcpListener::State::ready) ready.set_value();
  });
  first.start(queue);
  ready.get_future().wait();
  const auto port = *queue.sync([&] { return first.port(); });
  // The first listener still holds the port, and a busy port gets no IPv4 retry, so the
  // constructor itself throws.
  EXPECT_THROW(TcpListener second(port), std::system_error);
  queue.sync([&] { first.cancel(); });
}

}  // namespace
}  // namespace corvel::platform
