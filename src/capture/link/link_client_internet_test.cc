// The viewer's link client over an internet join, with stand-ins for the
// internet transport: the join hands the client one session channel over
// loopback TCP (to a real link host, or to one that answers the knock and
// never proves the passcode) and passes on pictures as the WebRTC renderer
// does; the playout hands the claimed owner the received sound as the
// audio device does. Whoever answers a knock gets as far as the passcode
// exchange, and no further: its pictures and sound reach the viewer only
// once it has proven the passcode.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "src/capture/link/link_client.h"
#include "src/capture/link/link_host.h"
#include "src/capture/link/nw_link_channel.h"
#include "src/core/testing/temp_folder.h"
#include "src/platform/net/tcp_listener.h"

namespace corvel::capture {
namespace link_client_internet_test {

using namespace std::chrono_literals;
using Kind = LinkClientState::Kind;

constexpr const char* kJoinRoom = "RoomAbcdEfgh1234";
constexpr const char* kJoinPasscode = "123456";

// The join: one session channel to the given loopback port.
class StandInJoin final : public InternetJoin {
 public:
  explicit StandInJoin(std::uint16_t port) : port_(port) {}
  void start(std::function<void(Result)> ready) override {
    ready(std::shared_ptr<LinkChannel>(NWLinkChannel::connect(platform::NetEndpoint{"127.0.0.1", port_})));
  }
  void accept(const crypto::SessionKey&) override { accepted = true; }
  void reject(std::optional<core::RefuseReason>) override {}
  void close() override {}
  std::atomic<bool> accepted{false};

 private:
  std::uint16_t port_;
};

// What the viewer's callbacks saw; they may outlive the test's frame, so
// they share it.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<LinkClientState> state;
  std::shared_ptr<StandInJoin> join;
  std::function<void(std::vector<float>)> playoutOwner;
  int claims = 0;
  int frames = 0;
  int heard = 0;

  template <class F>
  void update(F f) {
    {
      std::lock_guard lock(mutex);
      f(*this);
    }
    changed.notify_all();
  }
  template <class P>
  bool wait(P predicate, std::chrono::seconds timeout = 30s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return predicate(*this); });
  }
};

// A viewer that watches live before it joins, as the application does.
struct Viewer {
  explicit Viewer(std::uint16_t port) {
    client = LinkClient::make(base::Uuid::random(), "Vi", "Mac", nullptr);
    client->keys = std::make_shared<MemoryViewerKeys>();
    std::weak_ptr<Seen> weak = seen;
    client->makeInternetJoin = [weak, port](const std::string&) -> std::shared_ptr<InternetJoin> {
      auto join = std::make_shared<StandInJoin>(port);
      if (auto s = weak.lock()) s->update([&](Seen& v) { v.join = join; });
      return join;
    };
    client->claimPlayout = [weak](std::function<void(std::vector<float>)> owner) {
      if (auto s = weak.lock()) {
        s->update([&](Seen& v) {
          v.playoutOwner = std::move(owner);
          ++v.claims;
        });
      }
      return base::Uuid::random();
    };
    client->releasePlayout = [weak](const base::Uuid&) {
      if (auto s = weak.lock()) s->update([](Seen& v) { v.playoutOwner = nullptr; });
    };
    client->onState = [weak](const LinkClientState& state) {
      if (auto s = weak.lock()) s->update([&](Seen& v) { v.state = state; });
    };
    client->setOnLiveAudio(heardInto(seen));
    client->watchVideo(true, [weak](SharedPixelBuffer) {
      if (auto s = weak.lock()) s->update([](Seen& v) { ++v.frames; });
    });
    client->connect(std::string(kJoinRoom), std::string(kJoinPasscode));
  }
  ~Viewer() { client.reset(); }

  static std::function<void(const std::vector<float>&)> heardInto(const std::shared_ptr<Seen>& seen) {
    return [weak = std::weak_ptr<Seen>(seen)](const std::vector<float>&) {
      if (auto s = weak.lock()) s->update([](Seen& v) { ++v.heard; });
    };
  }

  // The far end's picture and sound as the transport would hand them on.
  void farEndPlays(int times) {
    // Waiting for the client's queue orders its writes (the join's frame
    // callback among them) before the reads here.
    client->state();
    std::shared_ptr<StandInJoin> join;
    {
      std::lock_guard lock(seen->mutex);
      join = seen->join;
    }
    ASSERT_TRUE(join);
    for (int i = 0; i < times; ++i) {
      if (join->onFrame) join->onFrame(PixelBuffer::make(PixelBuffer::Format::bgra, 64, 36));
      std::function<void(std::vector<float>)> owner;
      {
        std::lock_guard lock(seen->mutex);
        owner = seen->playoutOwner;
      }
      if (owner) owner(std::vector<float>(240, 0.5f));
    }
    // The sound hops onto the client's queue: let it get there.
    client->state();
  }

  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  std::shared_ptr<LinkClient> client;
};

// Answers the knock and keeps the channel, reading what the viewer sends,
// and never answers the passcode exchange.
struct SilentHost {
  SilentHost() {
    queue.sync([this] {
      listener = std::make_unique<platform::TcpListener>(0);
      listener->setNewConnectionHandler([this](std::unique_ptr<platform::TcpConnection> c) {
        c->start(queue);
        read(*c);
        connections.push_back(std::move(c));
      });
      listener->start(queue);
    });
    while (!queue.sync([this] { return listener->port(); })) std::this_thread::sleep_for(5ms);
    port = *queue.sync([this] { return listener->port(); });
  }
  ~SilentHost() {
    queue.sync([this] {
      for (auto& c : connections) c->cancel();
      connections.clear();
      listener.reset();
    });
  }
  void read(platform::TcpConnection& c) {
    c.receive(65'536, [this, &c](core::Bytes content, bool complete, std::optional<std::error_code> error) {
      if (!content.empty()) heard.set_value_once();
      if (!complete && !error) read(c);
    });
  }
  struct Once {
    std::promise<void> promise;
    std::once_flag flag;
    void set_value_once() {
      std::call_once(flag, [this] { promise.set_value(); });
    }
  };

  base::DispatchQueue queue{"silent-host"};
  std::unique_ptr<platform::TcpListener> listener;
  std::vector<std::unique_ptr<platform::TcpConnection>> connections;
  Once heard;
  std::uint16_t port = 0;
};

// A real link host with the room's passcode, taking loopback connections
// as internet peers.
struct ProvingHost {
  ProvingHost() {
    LinkHost::Options o;
    o.discovery = platform::FakeDiscovery::make();
    o.advertise = false;
    o.access = core::RoomAccess{kJoinRoom, std::string(kJoinPasscode)};
    host = LinkHost::make(o);
    host->start();
    std::promise<std::uint16_t> ready;
    queue.sync([&] {
      listener = std::make_unique<platform::TcpListener>(0);
      auto* l = listener.get();
      listener->setStateHandler([&ready, l](platform::TcpListener::State s, auto) {
        if (s == platform::TcpListener::State::ready) ready.set_value(*l->port());
      });
      listener->setNewConnectionHandler([this](std::unique_ptr<platform::TcpConnection> c) {
        host->accept(NWLinkChannel::make(std::move(c)), true, LinkHost::InternetHooks{});
      });
      listener->start(queue);
    });
    port = ready.get_future().get();
  }
  ~ProvingHost() {
    queue.sync([this] { listener.reset(); });
    host.reset();
  }

  base::DispatchQueue queue{"proving-host"};
  std::shared_ptr<LinkHost> host;
  std::unique_ptr<platform::TcpListener> listener;
  std::uint16_t port = 0;
};

TEST(LinkClientInternet, AHostThatNeverProvesThePasscodeGetsNoPictureOrSoundThrough) {
  SilentHost rogue;
  Viewer viewer(rogue.port);
  // The passcode exchange has begun: the rogue holds a live channel.
  ASSERT_EQ(rogue.heard.promise.get_future().wait_for(30s), std::future_status::ready);
  viewer.farEndPlays(20);
  std::lock_guard lock(viewer.seen->mutex);
  EXPECT_EQ(viewer.seen->frames, 0);
  EXPECT_EQ(viewer.seen->heard, 0);
  EXPECT_EQ(viewer.seen->claims, 0) << "the room's sound was claimed for an unproven host";
  ASSERT_TRUE(viewer.seen->state);
  EXPECT_EQ(viewer.seen->state->kind, Kind::connecting);
  EXPECT_FALSE(viewer.seen->join->accepted);
}

TEST(LinkClientInternet, AHostThatProvesThePasscodeIsSeenAndHeard) {
  ProvingHost host;
  Viewer viewer(host.port);
  ASSERT_TRUE(viewer.seen->wait([](const Seen& s) { return s.state && s.state->kind == Kind::connected; }));
  viewer.farEndPlays(3);
  std::lock_guard lock(viewer.seen->mutex);
  EXPECT_TRUE(viewer.seen->join->accepted);
  EXPECT_EQ(viewer.seen->claims, 1);
  EXPECT_EQ(viewer.seen->frames, 3);
  EXPECT_EQ(viewer.seen->heard, 3);
}

// The application swaps the live-sound handler on its own thread (watching
// live again, a past stream that silences it) while the link's queue hands
// sound to it.
TEST(LinkClientInternet, TheLiveSoundHandlerIsSwappedWhileSoundArrives) {
  ProvingHost host;
  Viewer viewer(host.port);
  ASSERT_TRUE(viewer.seen->wait([](const Seen& s) { return s.state && s.state->kind == Kind::connected; }));
  std::function<void(std::vector<float>)> owner;
  {
    std::lock_guard lock(viewer.seen->mutex);
    owner = viewer.seen->playoutOwner;
  }
  ASSERT_TRUE(owner);
  std::atomic<bool> done{false};
  std::thread device([&] {
    while (!done) {
      owner(std::vector<float>(240, 0.25f));
      // The device's pace, roughly: a block every few milliseconds.
      std::this_thread::sleep_for(1ms);
    }
  });
  auto silent = std::make_shared<Seen>();
  for (int i = 0; i < 300; ++i) {
    viewer.client->setOnLiveAudio(i % 2 ? Viewer::heardInto(silent) : [](const std::vector<float>&) {});
  }
  viewer.client->setOnLiveAudio(Viewer::heardInto(viewer.seen));
  const int before = [&] {
    std::lock_guard lock(viewer.seen->mutex);
    return viewer.seen->heard;
  }();
  EXPECT_TRUE(viewer.seen->wait([&](const Seen& s) { return s.heard > before + 10; }));
  done = true;
  device.join();
}

}  // namespace link_client_internet_test
}  // namespace corvel::capture
