/*
 * Runs the channel against real loopback sockets and checks which events it reports, and in what
 * order, when a connection ends, is refused or is closed early. The channel is started and closed
 * on a client queue, while its events land in a locked recorder that the test thread waits on.
 */
#include "src/capture/link/nw_link_channel.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "src/platform/net/tcp_listener.h"

namespace corvel::capture {
namespace {

using EventKind = LinkChannelEvent::Kind;

// The handler keeps a bare pointer to this recorder, so each test declares it before the channel,
// which is then destroyed first.
struct Events {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<EventKind> kinds;
  core::Bytes data;

  LinkChannel::Events handler() {
    return [this](LinkChannelEvent e) {
      std::lock_guard lock(mutex);
      kinds.push_back(e.kind);
      data.insert(data.end(), e.data.begin(), e.data.end());
      cv.notify_all();
    };
  }
  // Searches everything recorded so far, so an event that came before the call counts too. Gives
  // false after ten seconds instead of hanging the test.
  bool waitFor(EventKind kind) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10),
                       [&] { return std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); });
  }
};

// A listener that writes `reply` to each connection and closes it.
struct Server {
  // Declared first so that it is destroyed last, after the listener and the connections that run
  // on it.
  base::DispatchQueue queue{"server"};
  platform::TcpListener listener{0};
  std::vector<std::unique_ptr<platform::TcpConnection>> accepted;
  std::uint16_t port = 0;

  explicit Server(std::string reply) {
    std::promise<void> ready;
    listener.setStateHandler([&](platform::TcpListener::State s, auto) {
      if (s == platform::TcpListener::State::ready) ready.set_value();
    });
    listener.setNewConnectionHandler([this, reply](std::unique_ptr<platform::TcpConnection> c) {
      c->start(queue);
      auto* raw = c.get();
      // Cancelling from the send's completion keeps the close behind the reply. The bare pointer
      // stays good after the move below, since `accepted` owns the connection from then on.
      raw->send(platform::share(core::Bytes(reply.begin(), reply.end())), [raw](auto) { raw->cancel(); });
      accepted.push_back(std::move(c));
    });
    listener.start(queue);
    // Port 0 lets the system choose, so the real port is read only once the listener is ready.
    ready.get_future().wait();
    port = *queue.sync([this] { return listener.port(); });
  }
  ~Server() {
    // Runs on the server's queue because the connection handler fills `accepted` there.
    queue.sync([this] {
      accepted.clear();
      listener.cancel();
    });
  }
};

TEST(NWLinkChannel, BytesThatCameWithTheEndArriveBeforeClosed) {
  Server server("hello");
  base::DispatchQueue queue("client");
  Events events;
  auto channel = NWLinkChannel::connect({"127.0.0.1", server.port});
  queue.sync([&] { channel->start(queue, events.handler()); });
  ASSERT_TRUE(events.waitFor(EventKind::closed));
  queue.sync([&] {
    channel->close();  // after the end: nothing more
  });
  queue.sync([] {});
  std::lock_guard lock(events.mutex);
  // Checks the ends of the list, not the whole of it, because TCP may deliver the five bytes in
  // more than one event.
  EXPECT_EQ(events.kinds.front(), EventKind::ready);
  EXPECT_EQ(events.kinds.back(), EventKind::closed);
  EXPECT_EQ(std::count(events.kinds.begin(), events.kinds.end(), EventKind::closed), 1);
  EXPECT_EQ(std::string(events.data.begin(), events.data.end()), "hello");
  EXPECT_EQ(channel->binding(), core::ChannelBinding::lan());
}

TEST(NWLinkChannel, ARefusedConnectionFailsWithoutReadyAndCloseAddsNothing) {
  std::uint16_t port;
  { port = Server("").port; }  // nobody listens there any more
  base::DispatchQueue queue("client");
  Events events;
  auto channel = NWLinkChannel::connect({"127.0.0.1", port});
  queue.sync([&] { channel->start(queue, events.handler()); });
  ASSERT_TRUE(events.waitFor(EventKind::failed));
  queue.sync([&] { channel->close(); });
  queue.sync([] {});
  std::lock_guard lock(events.mutex);
  // The whole list is compared, so a closed event caused by close() after the failure would show
  // up here.
  EXPECT_EQ(events.kinds, std::vector<EventKind>{EventKind::failed});
}

TEST(NWLinkChannel, CloseBeforeReadyIsClosed) {
  Server server("");
  base::DispatchQueue queue("client");
  Events events;
  auto channel = NWLinkChannel::connect({"127.0.0.1", server.port});
  queue.sync([&] {
    channel->start(queue, events.handler());
    // Closing in the same block as the start leaves no room on the queue for a ready event in
    // between.
    channel->close();
  });
  ASSERT_TRUE(events.waitFor(EventKind::closed));
  std::lock_guard lock(events.mutex);
  EXPECT_EQ(events.kinds, std::vector<EventKind>{EventKind::closed});
}

}  // namespace
}  // namespace corvel::capture
