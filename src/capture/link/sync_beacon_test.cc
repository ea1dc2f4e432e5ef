/*
 * Checks over real loopback connections what the beacon's clients receive and when. One test
 * follows a line-up with a client that joins midway and another that joins after its end; the
 * other looks for the advertised service through a sandboxed Avahi daemon. Listener gathers lines
 * on a queue, while the test's thread waits for them on a condition variable.
 */
#include "src/capture/link/sync_beacon.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "src/platform/net/tcp_connection.h"
#include "src/platform/net/testing/avahi_sandbox.h"

namespace corvel::capture {
namespace {

using pop::SyncEvent;

// A client of the beacon: the lines it received.
class Listener {
 public:
  Listener(base::DispatchQueue& queue, std::uint16_t port)
      : queue_(queue), c_(std::make_unique<platform::TcpConnection>(platform::NetEndpoint{"127.0.0.1", port})) {
    queue_.sync([this] {
      c_->start(queue_);
      read();
    });
  }
  ~Listener() {
    // Done on the queue its handlers run on, so the connection is not destroyed in the middle of
    // one.
    queue_.sync([this] { c_.reset(); });
  }
  void send(const std::string& text) {
    queue_.sync([&] { c_->send(platform::share(core::Bytes(text.begin(), text.end())), [](auto) {}); });
  }
  // Gives false after ten seconds. Lines that came before the call count, and more than n is also
  // enough.
  bool waitLines(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return lines_.size() >= n; });
  }
  std::vector<SyncEvent> events() {
    std::lock_guard lock(mutex_);
    std::string all;
    // read() cut the newlines off, so they are put back before parsing.
    for (const auto& l : lines_) all += l + "\n";
    return SyncEvent::take(all);
  }

 private:
  void read() {
    c_->receive(65'536, [this](core::Bytes bytes, bool complete, auto error) {
      std::lock_guard lock(mutex_);
      buffer_.append(bytes.begin(), bytes.end());
      std::size_t at;
      // TCP keeps no line boundaries: if "a\nb" arrives, "a" becomes a line and "b" waits in the
      // buffer for its newline.
      while ((at = buffer_.find('\n')) != std::string::npos) {
        lines_.push_back(buffer_.substr(0, at));
        buffer_.erase(0, at + 1);
      }
      cv_.notify_all();
      // The next read is queued so that it starts after this handler has released mutex_; c_ may
      // be gone by then.
      if (!complete && !error) queue_.async([this] {
        if (c_) read();
      });
    });
  }
  base::DispatchQueue& queue_;
  std::unique_ptr<platform::TcpConnection> c_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string buffer_;
  std::vector<std::string> lines_;
};

TEST(SyncBeacon, LateClientsGetTheLineUpSoFarAndThenEveryEvent) {
  auto beacon = SyncBeacon::make("Studio", false);
  EXPECT_FALSE(beacon->port());
  beacon->start();
  while (!beacon->port()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  base::DispatchQueue queue("clients");
  beacon->send(SyncEvent::listening({"Cam A", "Cam B"}));
  beacon->send(SyncEvent::heard());
  // port() waits for the queue, so both events are already in the history and reach this client by
  // replay.
  Listener late(queue, *beacon->port());
  ASSERT_TRUE(late.waitLines(2));
  late.send("ignored by the beacon\n");
  beacon->send(SyncEvent::camera("Cam A"));
  ASSERT_TRUE(late.waitLines(3));
  EXPECT_EQ(late.events(), (std::vector<SyncEvent>{SyncEvent::listening({"Cam A", "Cam B"}), SyncEvent::heard(),
                                                   SyncEvent::camera("Cam A")}));
  beacon->send(SyncEvent::done());
  ASSERT_TRUE(late.waitLines(4));
  // After the line-up ended, a new client hears nothing until the next event.
  Listener after(queue, *beacon->port());
  // Whether the client is accepted before or after this event, it gets exactly one line: live in
  // the first case, by replay of the cleared history in the second.
  beacon->send(SyncEvent::listening({}));
  ASSERT_TRUE(after.waitLines(1));
  EXPECT_EQ(after.events(), (std::vector<SyncEvent>{SyncEvent::listening({})}));
  const auto port = beacon->port();
  beacon->stop();
  EXPECT_EQ(beacon->port(), port);  // kept after stop
}

TEST(SyncBeacon, IsAdvertisedThroughThePrivateDaemon) {
  platform::testing::AvahiSandbox sandbox;
  if (!sandbox.ok()) {
    GTEST_SKIP() << "needs Avahi: " << sandbox.error();
  }
  auto beacon = SyncBeacon::make("Studio Mac", true);
  beacon->start();
  while (!beacon->port()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto seen = sandbox.browse("_corvelsync._tcp", "Studio Mac");
  // Without this flag, an empty browse result would pass, since the loop would check nothing.
  bool found = false;
  for (const auto& s : seen) {
    if (s.name != "Studio Mac") continue;
    found = true;
    EXPECT_EQ(s.port, *beacon->port());
    EXPECT_TRUE(s.txt.empty()) << s.txt;  // no TXT record
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace corvel::capture
