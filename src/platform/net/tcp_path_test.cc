// What the kernel says of a connection's path, on a path of the test's own
// that takes a quarter second each way, to a peer with a small receive
// buffer that reads only when the test lets it: the round trip, what the
// peer took, and a peer that reads nothing seen by the window it offers
// (less than a segment) and the time that window held sending back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <atomic>
#include <future>
#include <thread>
#include <vector>
#include <string>

#include "src/platform/net/tcp_connection.h"
#include "src/platform/net/tcp_listener.h"
#include "src/platform/net/testing/impaired_path.h"

namespace corvel::platform {
namespace tcp_path_test {

using std::chrono_literals::operator""ms;

// A connection across the path, from the side that accepted it: a
// listener on the test's queue, the connection it took, and a raw peer
// connected to the path's address (with `receiveBytes` of buffer where
// given), once the kernel says something of the path.
struct AcrossThePath {
  explicit AcrossThePath(const std::string& address, int receiveBytes = 0) {
    std::promise<void> listening;
    listener.setStateHandler([&](TcpListener::State s, auto) {
      if (s == TcpListener::State::ready) listening.set_value();
    });
    listener.setNewConnectionHandler([this](std::unique_ptr<TcpConnection> c) {
      accepted = std::move(c);
      accepted->start(queue);
    });
    listener.start(queue);
    listening.get_future().wait();
    queue.sync([&] { listener.setStateHandler(nullptr); });
    port = *queue.sync([&] { return listener.port(); });
    peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBytes > 0) ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &receiveBytes, sizeof receiveBytes);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    if (::connect(peer, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
    for (int i = 0; i < 100 && !look(); ++i) std::this_thread::sleep_for(50ms);
    connected = look().has_value();
  }
  ~AcrossThePath() {
    if (peer >= 0) ::close(peer);
    queue.sync([&] {
      accepted.reset();
      listener.cancel();
    });
  }
  AcrossThePath(const AcrossThePath&) = delete;
  AcrossThePath& operator=(const AcrossThePath&) = delete;

  std::optional<TcpConnection::Path> look() {
    return queue.sync([&] { return accepted ? accepted->path() : std::nullopt; });
  }

  base::DispatchQueue queue{"test"};
  TcpListener listener{0};
  std::unique_ptr<TcpConnection> accepted;  // touched on the queue only
  std::uint16_t port = 0;
  int peer = -1;
  bool connected = false;  // and the kernel says something of the path
};

TEST(TcpConnectionPath, SaysTheRoundTripWhatThePeerTookAndWhenItReadsNothing) {
  testing::ImpairedPath path("127.0.3.1", {0.25, 0, 0, 1});
  ASSERT_TRUE(path.ok()) << path.error();
  AcrossThePath p(path.address(), 4096);
  ASSERT_TRUE(p.connected) << "the kernel says nothing of the path";

  // Far more than the peer's buffer holds; it reads nothing yet.
  constexpr std::size_t kSent = 64 * 1024;
  p.queue.sync([&] { p.accepted->send(share(core::Bytes(kSent, 7)), [](auto) {}); });
  std::this_thread::sleep_for(3000ms);
  const auto full = p.look();
  ASSERT_TRUE(full);
  EXPECT_GE(full->roundTrip, 0.5);
  EXPECT_LT(full->roundTrip, 0.75);
  EXPECT_GT(full->segment, 500u);
  EXPECT_LE(full->segment, 1500u) << "the path's segments are an Ethernet frame's";
  EXPECT_LT(full->peerWindow, full->segment) << "a peer that reads nothing offers less than a segment";
  EXPECT_GT(full->bytesTaken, 0u);
  EXPECT_LT(full->bytesTaken, kSent);
  std::this_thread::sleep_for(2000ms);
  const auto later = p.look();
  ASSERT_TRUE(later);
  // Two seconds more of a closed window held sending back two seconds more.
  EXPECT_GE(later->heldByPeer - full->heldByPeer, 1.5);
  EXPECT_LT(later->bytesTaken - full->bytesTaken, full->segment);

  // Once it reads, it takes everything, and its window opens a segment or more.
  std::vector<std::uint8_t> buffer(65536);
  std::size_t read = 0;
  while (read < kSent) {
    const ssize_t n = ::recv(p.peer, buffer.data(), buffer.size(), 0);
    ASSERT_GT(n, 0);
    read += static_cast<std::size_t>(n);
  }
  std::this_thread::sleep_for(1000ms);
  const auto taken = p.look();
  ASSERT_TRUE(taken);
  EXPECT_GE(taken->peerWindow, taken->segment);
  EXPECT_GE(taken->bytesTaken, kSent);
}

// The kernel keeps to its pacing rate only for a congestion control that
// asks it to: the path says a rate for BBR and none for Reno, each the
// default of the test's own network namespace as the connection is made.
TEST(TcpConnectionPath, SaysAPacingRateOnlyWhereTheKernelPaces) {
  testing::ImpairedPath path("127.0.3.1", {0.05, 0, 0, 1});
  ASSERT_TRUE(path.ok()) << path.error();
  for (const std::string control : {"reno", "bbr"}) {
    SCOPED_TRACE(control);
    {
      std::ofstream chosen("/proc/sys/net/ipv4/tcp_congestion_control");
      chosen << control;
      chosen.close();
      if (!chosen) {
        ADD_FAILURE() << "the network namespace refuses " << control << " (is its module loaded?)";
        continue;
      }
    }
    AcrossThePath p(path.address());
    ASSERT_TRUE(p.connected) << "the kernel says nothing of the path";
    p.queue.sync([&] { p.accepted->send(share(core::Bytes(64 * 1024, 7)), [](auto) {}); });
    std::vector<std::uint8_t> buffer(65536);
    for (std::size_t read = 0; read < 64 * 1024;) {
      const ssize_t n = ::recv(p.peer, buffer.data(), buffer.size(), 0);
      ASSERT_GT(n, 0);
      read += static_cast<std::size_t>(n);
    }
    const auto seen = p.look();
    ASSERT_TRUE(seen);
    if (control == "bbr") {
      EXPECT_GT(seen->pacingRate, 0u);
    } else {
      EXPECT_EQ(seen->pacingRate, 0u);
    }
  }
}

// The congestion control of the connection this machine accepted on
// `port`, as the kernel lists it (ss); empty where none is listed.
std::string controlAt(std::uint16_t port) {
  const std::string command = "ss -tinH state established '( sport = :" + std::to_string(port) + " )'";
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return {};
  std::string listed;
  char chunk[512];
  while (std::fgets(chunk, sizeof chunk, out) != nullptr) listed += chunk;
  ::pclose(out);
  std::istringstream words(listed);
  for (std::string word; words >> word;) {
    if (word == "bbr" || word == "cubic" || word == "reno") return word;
  }
  return {};
}

// A live stream of 50 small writes a second across a path with a round trip
// of a second and a half, under the namespace's default BBR: the longest
// the peer went without a write (seconds), from `settled` seconds on, and
// the connection's congestion control as the stream ended. Its owner asks
// for the window to be kept over `keep` segments once the stream has run a
// round trip.
struct Stream {
  double longestWait = 0;
  bool kept = false;
  std::string control;
  std::optional<TcpConnection::Path> path;
};
Stream streamAcross(const std::string& address, std::uint32_t keep, double seconds, double settled) {
  Stream got;
  AcrossThePath p(address);
  if (!p.connected) {
    ADD_FAILURE() << "the kernel says nothing of the path";
    return got;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::vector<std::uint8_t> buffer(65536);
    std::size_t read = 0;
    double last = -1;
    while (!stop) {
      pollfd ready{p.peer, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(p.peer, buffer.data(), buffer.size(), 0);
      if (n <= 0) return;
      const std::size_t before = read / 1000;
      read += static_cast<std::size_t>(n);
      if (read / 1000 == before) continue;
      const double now = since();
      if (last >= settled) got.longestWait = std::max(got.longestWait, now - last);
      last = now;
    }
  });
  auto next = std::chrono::steady_clock::now();
  bool asked = false;
  while (since() < seconds) {
    if (!asked && since() >= 2) {
      asked = true;
      got.kept = p.queue.sync([&] { return p.accepted->keepWindowOver(keep); });
    }
    p.queue.sync([&] { p.accepted->send(share(core::Bytes(1000, 7)), [](auto) {}); });
    next += 20ms;
    std::this_thread::sleep_until(next);
  }
  got.control = controlAt(p.port);
  got.path = p.look();
  stop = true;
  reader.join();
  return got;
}

// BBR drains its window to four segments for a round trip or more every ten
// seconds or so to measure the path: a stream that keeps 75 segments in
// flight stops for that long. One whose owner asks for its window to be
// kept over them goes over to CUBIC and never stops from then on (and the
// kernel goes on pacing it); asking for no more than BBR's drained window
// leaves BBR as it was. The two streams run at once over one path.
TEST(TcpConnectionPath, AWindowKeptOverALongPathsStreamNeverDrains) {
  testing::ImpairedPath path("127.0.3.1", {0.75, 0, 0, 1});
  ASSERT_TRUE(path.ok()) << path.error();
  {
    std::ofstream chosen("/proc/sys/net/ipv4/tcp_congestion_control");
    chosen << "bbr";
    chosen.close();
    ASSERT_TRUE(chosen) << "the network namespace refuses BBR (is its module loaded?)";
  }
  // By `kSettled` a window kept has grown to the stream's.
  constexpr double kSeconds = 40, kSettled = 8;
  auto left = std::async(std::launch::async, [&] { return streamAcross(path.address(), 4, kSeconds, kSettled); });
  const auto kept = streamAcross(path.address(), 75, kSeconds, kSettled);
  const auto drained = left.get();
  std::fprintf(stderr, "asked for 4 segments: %s, the stream waited %.2f s at most; for 75: %s, %.2f s at most\n",
               drained.control.c_str(), drained.longestWait, kept.control.c_str(), kept.longestWait);
  EXPECT_TRUE(drained.kept);
  EXPECT_EQ(drained.control, "bbr");
  EXPECT_TRUE(kept.kept);
  EXPECT_EQ(kept.control, "cubic");
  EXPECT_LT(kept.longestWait, 0.5);
  ASSERT_TRUE(kept.path);
  EXPECT_GT(kept.path->pacingRate, 0u) << "the kernel paces a connection that once had BBR";
}

// A window kept over a stream goes back to the congestion control it
// replaced when its owner lets it drain (the path proved lossy), and only
// then: one never kept has nothing to go back to, nor has one let go.
TEST(TcpConnectionPath, AWindowLetDrainGoesBackToBbr) {
  testing::ImpairedPath path("127.0.3.1", {0, 0, 0, 1});
  ASSERT_TRUE(path.ok()) << path.error();
  {
    std::ofstream chosen("/proc/sys/net/ipv4/tcp_congestion_control");
    chosen << "bbr";
    chosen.close();
    ASSERT_TRUE(chosen) << "the network namespace refuses BBR (is its module loaded?)";
  }
  AcrossThePath p(path.address());
  ASSERT_TRUE(p.connected);
  EXPECT_FALSE(p.queue.sync([&] { return p.accepted->letWindowDrain(); })) << "no window was kept";
  EXPECT_EQ(controlAt(p.port), "bbr");
  EXPECT_TRUE(p.queue.sync([&] { return p.accepted->keepWindowOver(75); }));
  EXPECT_EQ(controlAt(p.port), "cubic");
  EXPECT_TRUE(p.queue.sync([&] { return p.accepted->letWindowDrain(); }));
  EXPECT_EQ(controlAt(p.port), "bbr");
  EXPECT_FALSE(p.queue.sync([&] { return p.accepted->letWindowDrain(); })) << "the window was let go already";
  EXPECT_EQ(controlAt(p.port), "bbr");
}

// This machine's sockets on `address`:`port` that are not listening, as
// the kernel lists them (an IPv4 address, or one mapped into IPv6 where the
// listener takes both): hex address and port as the kernel writes them.
int socketsAt(const std::string& address, std::uint16_t port) {
  in_addr a{};
  inet_pton(AF_INET, address.c_str(), &a);
  char local[32];
  std::snprintf(local, sizeof local, "%08X:%04X", a.s_addr, port);
  const std::string ending = local;
  int n = 0;
  for (const char* list : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream table(list);
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, from, to, state;
      fields >> slot >> from >> to >> state;
      if (from.size() >= ending.size() && from.compare(from.size() - ending.size(), ending.size(), ending) == 0 &&
          state != "0A") {
        ++n;
      }
    }
  }
  return n;
}

// A connection whose waits between retransmissions are bounded keeps the
// kernel's long give-up while it is open (an outage its owner rides out),
// but once its owner closes it, it goes the kernel's way for a closed
// connection: a peer that stops acknowledging leaves nothing resending for
// a quarter of an hour, however often it connects and is closed again.
TEST(TcpConnectionPath, AConnectionItsOwnerClosesGoesSoonWhateverItsPeerAcknowledges) {
  testing::ImpairedPath path("127.0.3.1", {0, 1.0, 1.0, 1});
  ASSERT_TRUE(path.ok()) << path.error();
  path.losing(false);
  AcrossThePath p(path.address());
  ASSERT_TRUE(p.connected) << "no connection";
  if (!p.queue.sync([&] { return p.accepted->limitRetransmitWait(1); })) {
    GTEST_SKIP() << "needs Linux 6.15: the kernel refuses TCP_RTO_MAX_MS";
  }
  // The peer acknowledges nothing from now on, and the owner has sent.
  path.losing(true);
  p.queue.sync([&] { p.accepted->send(share(core::Bytes(16 * 1024, 7)), [](auto) {}); });
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(socketsAt(path.address(), p.port), 1);
  p.queue.sync([&] { p.accepted.reset(); });
  const auto closed = std::chrono::steady_clock::now();
  while (socketsAt(path.address(), p.port) > 0 && std::chrono::steady_clock::now() - closed < std::chrono::seconds(60)) {
    std::this_thread::sleep_for(100ms);
  }
  const double lasted = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
  std::fprintf(stderr, "the closed connection was gone %.1f s after its owner closed it\n", lasted);
  EXPECT_EQ(socketsAt(path.address(), p.port), 0) << "the closed connection still resends after 60 s";
}

}  // namespace tcp_path_test
}  // namespace corvel::platform
