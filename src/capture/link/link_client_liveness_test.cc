// The viewer notices a host that is gone without a word: a host in this
// process, played on a plain socket, welcomes the viewer and then falls
// silent (its network gone, its process stopped), keeps asking, or never
// asks at all as hosts before the keep-alive did.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "src/base/log.h"
#include "src/capture/link/link_client.h"
#include "src/capture/link/link_host.h"
#include "src/capture/link/testing/peer_process.h"
#include "src/capture/link/viewer_keys.h"
#include "src/core/link/link_frame.h"
#include "src/platform/net/discovery.h"
#include "src/platform/net/testing/impaired_path.h"

namespace corvel::capture {
namespace link_client_liveness_test {

using M = core::LinkMessage;
using Kind = LinkClientState::Kind;
using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;
using Clock = std::chrono::steady_clock;

// A listening socket on a free loopback port, which it gives.
int listenOnLoopback(std::uint16_t* port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
  socklen_t length = sizeof at;
  ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at);
  ::listen(listener, 8);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
  *port = ntohs(at.sin_port);
  return listener;
}

// A host on a loopback port that welcomes the first viewer and then, every
// `askEvery` (0: never), asks it to answer, until `silentAfter` seconds have
// passed since the welcome (then it says nothing, and keeps the socket open).
class FakeHost {
 public:
  FakeHost(double askEvery, double silentAfter) {
    listener_ = listenOnLoopback(&port);
    thread_ = std::thread([this, askEvery, silentAfter] { serve(askEvery, silentAfter); });
  }
  ~FakeHost() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  int answers() const { return answers_; }

  std::uint16_t port = 0;

 private:
  void serve(double askEvery, double silentAfter) {
    pollfd p{listener_, POLLIN, 0};
    while (!stop_ && ::poll(&p, 1, 50) <= 0) {
    }
    if (stop_) return;
    const int fd = ::accept(listener_, nullptr, nullptr);
    core::FrameDecoder decoder;
    bool welcomed = false;
    auto welcomedAt = Clock::now();
    auto askedAt = Clock::now();
    const auto send = [fd](const M& m) {
      const auto bytes = core::Framing::encode(m);
      (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    };
    while (!stop_) {
      pollfd c{fd, POLLIN, 0};
      if (::poll(&c, 1, 20) > 0) {
        std::uint8_t buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        for (const auto& m : decoder.feed(core::ByteView(buffer, static_cast<std::size_t>(n)))) {
          if (m.kind() == M::Kind::hello && !welcomed) {
            send(M{M::Welcome{"Studio", std::nullopt, std::nullopt}});
            welcomed = true;
            welcomedAt = askedAt = Clock::now();
          } else if (m.kind() == M::Kind::proof) {
            ++answers_;
          }
        }
      }
      const double since = std::chrono::duration<double>(Clock::now() - welcomedAt).count();
      if (welcomed && askEvery > 0 && since < silentAfter &&
          std::chrono::duration<double>(Clock::now() - askedAt).count() >= askEvery) {
        askedAt = Clock::now();
        send(M{M::Challenge{{}, {}}});
      }
    }
    ::close(fd);
  }

  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> answers_{0};
  std::thread thread_;
};

// The viewer's states, in order, with when each came.
struct States {
  std::mutex lock;
  std::vector<std::pair<Kind, Clock::time_point>> seen;
  bool saw(Kind kind) {
    std::lock_guard guard(lock);
    return std::any_of(seen.begin(), seen.end(), [&](const auto& s) { return s.first == kind; });
  }
  std::optional<Clock::time_point> when(Kind kind) {
    std::lock_guard guard(lock);
    for (const auto& s : seen) {
      if (s.first == kind) return s.second;
    }
    return std::nullopt;
  }
};

// A viewer whose every state `states` records, with keys of its own.
std::shared_ptr<LinkClient> recordedViewer(States& states) {
  auto client = LinkClient::make(base::Uuid::random(), "Vi", "Mac", nullptr);
  client->keys = std::make_shared<MemoryViewerKeys>();
  client->onState = [&states](const LinkClientState& s) {
    std::lock_guard guard(states.lock);
    states.seen.emplace_back(s.kind, Clock::now());
  };
  return client;
}

std::shared_ptr<LinkClient> viewerOf(const FakeHost& host, States& states, double silence) {
  auto client = recordedViewer(states);
  client->silence = silence;
  client->connect(platform::NetEndpoint{"127.0.0.1", host.port}, std::nullopt, std::nullopt);
  return client;
}

bool within(double seconds, const std::function<bool()>& done);

// Disconnects and lets go of the viewer once it has said so, so that no
// report of it comes after `states` is gone.
void leave(std::shared_ptr<LinkClient>& viewer, States& states) {
  {
    std::lock_guard guard(states.lock);
    states.seen.clear();
  }
  viewer->disconnect();
  EXPECT_TRUE(within(10, [&] { return states.saw(Kind::disconnected); }));
  viewer.reset();
}

bool within(double seconds, const std::function<bool()>& done) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// A host that asks and then falls silent is given up once it has been quiet
// for the viewer's time; while it asks, the viewer answers and stays.
TEST(LinkClientLiveness, AHostThatFallsSilentIsGivenUpAndTriedAgain) {
  FakeHost host(0.2, 2.0);
  States states;
  auto viewer = viewerOf(host, states, 1.0);
  ASSERT_TRUE(within(5, [&] { return states.saw(Kind::connected); }));
  const auto connected = *states.when(Kind::connected);
  ASSERT_TRUE(within(10, [&] { return states.saw(Kind::reconnecting); })) << "the silent host was kept";
  const double after = std::chrono::duration<double>(*states.when(Kind::reconnecting) - connected).count();
  // Two seconds of questions, then one second of silence.
  EXPECT_GE(after, 2.8);
  EXPECT_LE(after, 4.5);
  EXPECT_GE(host.answers(), 5);
  leave(viewer, states);
}

// A host that never asks (one from before the keep-alive) is never given up
// for its silence.
TEST(LinkClientLiveness, AHostThatNeverAsksIsKept) {
  FakeHost host(0, 0);
  States states;
  auto viewer = viewerOf(host, states, 0.5);
  ASSERT_TRUE(within(5, [&] { return states.saw(Kind::connected); }));
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(states.saw(Kind::reconnecting));
  leave(viewer, states);
}

// The real host as a process of its own, stopped while the viewer follows
// it (its connection stays open, with no end and no reset): the viewer
// notices within its silence and tries again; once the host goes on, the
// viewer is back in.
TEST(LinkClientLiveness, AHostWhoseProcessStopsIsNoticedAndRejoinedWhenItGoesOn) {
  testing::PeerProcess host({CORVEL_LINK_PEER_TOOL, "host", "--room", "RoomAbcdEfgh1234", "--passcode", "123456"});
  const auto port = host.waitForPrefix("port ");
  ASSERT_TRUE(port);
  States states;
  auto client = recordedViewer(states);
  // The host asks every five seconds; a third more than that is silence.
  client->silence = 8;
  client->connect(platform::NetEndpoint{"127.0.0.1", static_cast<std::uint16_t>(std::stoi(port->substr(5)))},
                  std::string("RoomAbcdEfgh1234"), std::string("123456"));
  ASSERT_TRUE(within(10, [&] { return states.saw(Kind::connected); }));
  // The host's first question follows its welcome; a moment for it to
  // arrive (a host gone before it did is one the viewer cannot tell from a
  // host that never asks).
  std::this_thread::sleep_for(1s);
  ::kill(host.pid(), SIGSTOP);
  const auto stopped = Clock::now();
  const bool noticed = within(30, [&] { return states.saw(Kind::reconnecting); });
  const double after = std::chrono::duration<double>(Clock::now() - stopped).count();
  ::kill(host.pid(), SIGCONT);
  ASSERT_TRUE(noticed) << "the stopped host was kept for " << after << " s";
  EXPECT_LE(after, 8 + 8 / 5.0 + 1);
  {
    std::lock_guard guard(states.lock);
    states.seen.clear();
  }
  EXPECT_TRUE(within(30, [&] { return states.saw(Kind::connected); }));
  leave(client, states);
}

// A viewer whose path carries nothing for 15 s (its wireless drops out)
// and then comes back, the real host at the other end: neither end was
// silent for its whole allowance (each speaks every five seconds, and the
// outage is shorter than that allowance less five), so the viewer stays in
// without joining again and the host keeps it. Each end's word goes as soon
// as the path is back, not at the next of its waits that double (a line the
// viewer sent as the path went would otherwise wait 25 s).
TEST(LinkClientLiveness, AnOutageShorterThanEitherSilenceKeepsTheViewerIn) {
  platform::testing::ImpairedPath path("127.0.3.1", {0, 1.0, 1.0, 11});
  ASSERT_TRUE(path.ok()) << "no poor path: " << path.error();
  {
    // Where the kernel keeps doubling its waits, neither end can bound them.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0), bound = 1000, rtoMaxMs = 44;
    const bool bounds = ::setsockopt(probe, IPPROTO_TCP, rtoMaxMs, &bound, sizeof bound) == 0;
    ::close(probe);
    if (!bounds) {
      utsname system{};
      ::uname(&system);
      GTEST_SKIP() << "needs Linux 6.15: the kernel (" << system.release << ") refuses TCP_RTO_MAX_MS";
    }
  }
  path.losing(false);
  LinkHost::Options o;
  o.discovery = platform::FakeDiscovery::make();
  o.advertise = false;
  o.access = core::RoomAccess{"RoomAbcdEfgh1234", std::nullopt};
  auto host = LinkHost::make(o);
  host->start();
  ASSERT_TRUE(within(10, [&] { return host->port().has_value(); }));
  States states;
  auto client = recordedViewer(states);
  client->connect(platform::NetEndpoint{path.address(), *host->port()}, std::string("RoomAbcdEfgh1234"), std::nullopt);
  ASSERT_TRUE(within(10, [&] { return states.saw(Kind::connected); }));
  // Both ends have spoken since the welcome (a question, the viewer's own
  // word) before the path goes.
  std::this_thread::sleep_for(6s);
  path.losing(true);
  // What the viewer says as the path goes is lost, and waits to be sent
  // again from then on.
  EXPECT_TRUE(client->sendChat("Can you hear me?"));
  std::this_thread::sleep_for(15s);
  path.losing(false);
  std::this_thread::sleep_for(10s);
  EXPECT_FALSE(states.saw(Kind::reconnecting)) << "the viewer gave the host up, or was let go, and joined again";
  EXPECT_EQ(host->openConnections(), 1u) << "the host did not keep the viewer";
  EXPECT_GT(path.lost(), 0u);
  leave(client, states);
  host.reset();
}

// A host on a loopback port that welcomes a viewer on its session
// connection and closes each of its video connections as soon as their
// hello comes, as a host does with a viewer that cannot take even its sound.
class VideoClosingHost {
 public:
  VideoClosingHost() {
    listener_ = listenOnLoopback(&port);
    thread_ = std::thread([this] { serve(); });
  }
  ~VideoClosingHost() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  int videoHellos() const { return videoHellos_; }

  std::uint16_t port = 0;

 private:
  void serve() {
    std::vector<std::pair<int, core::FrameDecoder>> open;
    while (!stop_) {
      std::vector<pollfd> polled{{listener_, POLLIN, 0}};
      for (const auto& [fd, decoder] : open) polled.push_back({fd, POLLIN, 0});
      if (::poll(polled.data(), polled.size(), 20) <= 0) continue;
      if (polled[0].revents & POLLIN) open.emplace_back(::accept(listener_, nullptr, nullptr), core::FrameDecoder{});
      for (std::size_t i = 1; i < polled.size(); ++i) {
        if (!(polled[i].revents & (POLLIN | POLLHUP))) continue;
        auto& [fd, decoder] = open[i - 1];
        std::uint8_t buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        bool done = n <= 0;
        for (const auto& m : done ? std::vector<M>{} : decoder.feed(core::ByteView(buffer, static_cast<std::size_t>(n)))) {
          if (m.kind() != M::Kind::hello) continue;
          if (std::get<core::Hello>(m.value).channel == core::Channel::video) {
            ++videoHellos_;
            done = true;
          } else {
            M::Welcome welcome{"Studio", std::nullopt, std::nullopt};
            welcome.videoToken = core::Bytes(16, 7);
            const auto bytes = core::Framing::encode(M{welcome});
            (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
          }
        }
        if (done) {
          ::close(fd);
          fd = -1;
        }
      }
      std::erase_if(open, [](const auto& o) { return o.first < 0; });
    }
    for (const auto& [fd, decoder] : open) ::close(fd);
  }

  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> videoHellos_{0};
  std::thread thread_;
};

// The host closes the viewer's live picture and sound connection (it could
// not take even the sound): the viewer says so in its log, not silently,
// stays in the room, and opens the connection again a second later.
TEST(LinkClientLiveness, AVideoConnectionTheHostClosesIsToldAndOpenedAgain) {
  VideoClosingHost host;
  std::mutex lock;
  std::vector<std::string> lines;
  base::log::setSink([&](std::string_view category, std::string_view message) {
    std::lock_guard guard(lock);
    lines.push_back(std::string(category) + ": " + std::string(message));
  });
  States states;
  auto client = recordedViewer(states);
  client->watchVideo(true, [](SharedPixelBuffer) {});
  client->connect(platform::NetEndpoint{"127.0.0.1", host.port}, std::nullopt, std::nullopt);
  ASSERT_TRUE(within(10, [&] { return states.saw(Kind::connected); }));
  ASSERT_TRUE(within(10, [&] { return host.videoHellos() >= 2; })) << host.videoHellos() << " video hellos";
  EXPECT_FALSE(states.saw(Kind::reconnecting)) << "the session connection was let go";
  {
    std::lock_guard guard(lock);
    const auto told = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.rfind("link-client: ", 0) == 0 && line.find("The host closed the live picture and sound") != std::string::npos;
    });
    EXPECT_GE(told, 1) << "nothing in the viewer's log";
  }
  leave(client, states);
  base::log::setSink(nullptr);
}

}  // namespace link_client_liveness_test
}  // namespace corvel::capture
