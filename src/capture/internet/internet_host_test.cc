// The host's signalling against the loopback realtime service, with scripted
// ICE answers and relay tests: knocks answered with offers (once the first
// configuration is known), version refusals, the relay cut-off, a failed
// refresh that keeps the last answer, and the reachability report.
#include "src/capture/internet/internet_host.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "src/capture/internet/testing/realtime_server.h"
#include "src/core/internet/signal_topic.h"
#include "src/platform/net/discovery.h"

namespace corvel::capture {
namespace internet_host_test {

using namespace std::chrono_literals;
using testing::RealtimeServer;
const std::string kRoom = "RoomAbcdEfgh1234";

struct Fixture {
  RealtimeServer realtime;
  // Recursive: the wait predicates count under the lock they already hold.
  std::recursive_mutex mutex;
  std::condition_variable_any changed;
  std::vector<core::Signal> sent;  // what the host broadcast
  std::vector<IceConfig> relays;
  std::vector<bool> reachable;
  std::atomic<bool> relayed{true};
  struct Script {
    std::mutex mutex;
    std::deque<std::optional<IceConfig>> answers;
    std::shared_future<void> gate;  // the fetches wait for it when set
  };
  std::shared_ptr<Script> script;
  std::shared_ptr<LinkHost> link;
  std::shared_ptr<InternetHost> host;

  explicit Fixture(std::deque<std::optional<IceConfig>> answers, double refresh = 480, double unreachable = 60,
                   double connectCap = 30) {
    platform::RtcFactory::shared().setLocalAddresses({"127.0.0.1"});
    realtime.onBroadcast([this](const std::string&, const std::string& payload) {
      auto s = core::Signal::decode(core::ByteView(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
      if (!s) return;
      std::lock_guard lock(mutex);
      sent.push_back(*s);
      changed.notify_all();
    });
    LinkHost::Options o;
    o.discovery = platform::FakeDiscovery::make();
    o.advertise = false;
    link = LinkHost::make(std::move(o));
    auto socket = SignalSocket::make(core::SignalTopic::name(kRoom), platform::makeWebSocketTransport(),
                                     realtime.url(), 25, 2, {0.05});
    InternetHost::Options options;
    options.refreshInterval = refresh;
    options.unreachableAfter = unreachable;
    options.connectCap = connectCap;
    options.pairIsRelay = [this](const base::Uuid&, const std::shared_ptr<InternetPeer>&, std::function<void(bool)> done) {
      done(relayed.load());
    };
    options.updatePeer = [](const std::shared_ptr<InternetPeer>&, const IceConfig&, bool) {};
    // The script outlives the fixture: a fetch may still run on its own
    // thread while the fixture goes.
    script = std::make_shared<Script>();
    script->answers = std::move(answers);
    host = InternetHost::make(link, kRoom, socket,
                              [script = script]() -> std::optional<IceConfig> {
                                std::shared_future<void> gate;
                                {
                                  std::lock_guard lock(script->mutex);
                                  gate = script->gate;
                                }
                                if (gate.valid()) gate.wait();
                                std::lock_guard lock(script->mutex);
                                if (script->answers.empty()) return std::nullopt;
                                auto a = script->answers.front();
                                script->answers.pop_front();
                                return a;
                              },
                              options);
    host->onRelay = [this](const IceConfig& c) {
      std::lock_guard lock(mutex);
      relays.push_back(c);
      changed.notify_all();
    };
    host->onReachable = [this](bool r) {
      std::lock_guard lock(mutex);
      reachable.push_back(r);
      changed.notify_all();
    };
  }
  ~Fixture() {
    // The server outlives what its observer writes to: the host's last
    // signals may still reach it while the fixture goes.
    realtime.onBroadcast(nullptr);
    host->stop();
    // Waits for the stop: nothing calls back into the fixture after it.
    host->peers();
    host.reset();
  }
  template <class P>
  bool wait(P p, std::chrono::seconds timeout = 20s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return p(); });
  }
  int count(core::Signal::Kind kind, const base::Uuid& to) {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count_if(sent.begin(), sent.end(), [&](const core::Signal& s) {
      return s.kind == kind && s.to && *s.to == to;
    }));
  }
  void post(const core::Signal& s) {
    const auto bytes = s.encoded();
    realtime.post("realtime:" + core::SignalTopic::name(kRoom), "signal", std::string(bytes.begin(), bytes.end()));
  }
  void waitJoined() {
    while (realtime.connections() < 1 || realtime.joins() < 1) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);
  }
};

IceConfig relayOn() { return IceConfig{{}, true, 3, false, std::nullopt, std::nullopt}; }
IceConfig relayOff() { return IceConfig{{}, false, 3, false, std::nullopt, std::nullopt}; }

TEST(InternetHost, AnswersKnocksWithOffersAndRefusesOtherVersionsOncePerMinute) {
  Fixture f({relayOn()});
  f.host->start();
  ASSERT_TRUE(f.wait([&] { return !f.relays.empty(); }));
  f.waitJoined();
  const auto viewer = base::Uuid::random();
  f.post(core::Signal(core::Signal::Kind::knock, viewer));
  ASSERT_TRUE(f.wait([&] { return f.count(core::Signal::Kind::offer, viewer) == 1; }));
  f.post(core::Signal(core::Signal::Kind::knock, viewer));  // a second knock starts nothing
  const auto old = base::Uuid::random();
  f.post(core::Signal(core::Signal::Kind::knock, old, std::nullopt, 3));
  f.post(core::Signal(core::Signal::Kind::knock, old, std::nullopt, 3));
  ASSERT_TRUE(f.wait([&] { return f.count(core::Signal::Kind::refused, old) == 1; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(f.count(core::Signal::Kind::refused, old), 1);
  EXPECT_EQ(f.count(core::Signal::Kind::offer, viewer), 1);
  EXPECT_EQ(f.count(core::Signal::Kind::offer, old), 0);
}

TEST(InternetHost, KnocksBeforeTheFirstConfigurationWaitForIt) {
  Fixture f({relayOff()});
  std::promise<void> release;
  {
    std::lock_guard lock(f.script->mutex);
    f.script->gate = release.get_future().share();
  }
  f.host->start();
  f.waitJoined();
  const auto viewer = base::Uuid::random();
  f.post(core::Signal(core::Signal::Kind::knock, viewer));
  // The knock has reached the host's socket while the fetch still waits.
  ASSERT_TRUE(f.wait([&] { return !f.sent.empty() || f.relays.empty(); }));
  EXPECT_TRUE(f.relays.empty());
  release.set_value();
  ASSERT_TRUE(f.wait([&] { return f.count(core::Signal::Kind::offer, viewer) == 1; }));
  EXPECT_EQ(f.relays.size(), 1u);
}

// Knocks cost nothing, so eight guessers knock under new ids as fast as they
// like. Here they have taken every place and more wait behind them when a
// viewer knocks once; the guessers keep knocking, and a peer that never
// connects is closed after its cap (1 s here). The viewer is answered when
// the first places free, before every knock that came after it.
TEST(InternetHost, AFloodOfKnocksQueuesBehindAViewerThatKnockedFirst) {
  Fixture f({relayOff()}, 480, 60, 1.0);
  std::promise<void> release;
  {
    std::lock_guard lock(f.script->mutex);
    f.script->gate = release.get_future().share();
  }
  f.host->start();
  f.waitJoined();
  const auto flood = [&](int n) {
    for (int i = 0; i < n; ++i) f.post(core::Signal(core::Signal::Kind::knock, base::Uuid::random()));
  };
  flood(InternetHost::maxPending + 4);
  const auto viewer = base::Uuid::random();
  f.post(core::Signal(core::Signal::Kind::knock, viewer));
  flood(8);
  // Whether the knocks reach the host before or after its configuration, they
  // reach it in this order.

  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  release.set_value();
  while (f.count(core::Signal::Kind::offer, viewer) == 0 && Clock::now() - started < 15s) {
    flood(8);
    std::this_thread::sleep_for(250ms);
  }
  const double waited = std::chrono::duration<double>(Clock::now() - started).count();
  RecordProperty("realViewerWaitSeconds", std::to_string(waited));
  ASSERT_EQ(f.count(core::Signal::Kind::offer, viewer), 1);
  EXPECT_LT(waited, 10.0);  // two rounds of places, about a second each
}

// With the relay turned off a relayed viewer is cut off with a bye; a
// refresh that fails keeps the relay on and cuts nobody.
TEST(InternetHost, TheRelayOffCutsRelayedViewersButAFailedRefreshKeepsTheLastAnswer) {
  Fixture f({relayOn(), std::nullopt, std::nullopt, relayOff()}, 0.4);
  f.host->start();
  ASSERT_TRUE(f.wait([&] { return !f.relays.empty(); }));
  // The refreshes after the first answer wait until the viewer has its
  // offer: the relay is still on when it knocks, however slow the machine.
  std::promise<void> release;
  {
    std::lock_guard lock(f.script->mutex);
    f.script->gate = release.get_future().share();
  }
  f.waitJoined();
  const auto viewer = base::Uuid::random();
  f.post(core::Signal(core::Signal::Kind::knock, viewer));
  ASSERT_TRUE(f.wait([&] { return f.count(core::Signal::Kind::offer, viewer) == 1; }));
  release.set_value();
  ASSERT_TRUE(f.wait([&] { return f.relays.size() >= 4; }));
  {
    std::lock_guard lock(f.mutex);
    EXPECT_TRUE(f.relays[1].relay);  // the failed refreshes kept the relay on
    EXPECT_TRUE(f.relays[2].relay);
    EXPECT_FALSE(f.relays[3].relay);
  }
  ASSERT_TRUE(f.wait([&] { return f.count(core::Signal::Kind::bye, viewer) == 1; }));
  EXPECT_EQ(f.host->peers().size(), 0u);
}

TEST(InternetHost, ReportsTheSignallingServiceLostAfterAWhileAndBackWhenJoined) {
  Fixture f({relayOff()}, 480, 0.5);
  f.host->start();
  f.waitJoined();
  f.realtime.refuseJoins(true);
  f.realtime.dropAll();
  ASSERT_TRUE(f.wait([&] { return f.reachable.size() == 1; }));
  EXPECT_FALSE(f.reachable[0]);
  f.realtime.refuseJoins(false);
  ASSERT_TRUE(f.wait([&] { return f.reachable.size() == 2; }));
  EXPECT_TRUE(f.reachable[1]);
}

}  // namespace internet_host_test
}  // namespace corvel::capture
