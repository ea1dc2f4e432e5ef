/*
 * Runs the in-process discovery, the real Avahi one and the computer name lookup against known
 * input. Deliveries arrive on other threads, so the callbacks of Results and Reports store them
 * under a mutex and wake the test, which waits for a condition with a time limit. The Avahi tests
 * work against a sandbox and are skipped where it cannot be set up. The last tests follow the
 * responder through a ResponderMonitor.
 */
#include "src/platform/net/discovery.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "src/platform/net/computer_name.h"
#include "src/platform/net/testing/avahi_sandbox.h"

namespace corvel::platform {
namespace {

// The latest result set a browse delivered.
struct Results {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<FoundService> list;
  int deliveries = 0;

  // The callback keeps a plain pointer to this object, so the browse must be gone and its queue
  // done before the Results are destroyed.
  Discovery::Found callback() {
    return [this](std::vector<FoundService> found) {
      std::lock_guard lock(mutex);
      list = std::move(found);
      ++deliveries;
      changed.notify_all();
    };
  }
  // The condition is checked before the first wait, so a set that came earlier counts too. It sees
  // only the newest set, as each delivery replaces the list. False means the time ran out.
  bool waitFor(const std::function<bool(const std::vector<FoundService>&)>& done, int seconds = 10) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return done(list); });
  }
};

bool hasName(const std::vector<FoundService>& list, const std::string& name) {
  for (const auto& s : list) {
    if (s.name == name) return true;
  }
  return false;
}

TEST(FakeDiscovery, BrowsesWhatItAdvertisesUntilTheAdvertisementGoes) {
  auto discovery = FakeDiscovery::make();
  base::DispatchQueue queue("browse");
  Results results;
  auto browse = discovery->browse("_corvel._tcp", queue, results.callback());
  auto ad = discovery->advertise({"Studio", "_corvel._tcp", 4000, TxtRecord{{"rh", "0011"}}});
  auto other = discovery->advertise({"Beacon", "_corvelsync._tcp", 4001, std::nullopt});
  // Two services are advertised, but "Beacon" has another type and must not appear, so the set
  // settles at one.
  ASSERT_TRUE(results.waitFor([](const auto& l) { return l.size() == 1; }));
  {
    std::lock_guard lock(results.mutex);
    EXPECT_EQ(results.list[0], (FoundService{"Studio", {"127.0.0.1", 4000}, TxtRecord{{"rh", "0011"}}}));
  }
  auto twin = discovery->advertise({"Studio", "_corvel._tcp", 4002, std::nullopt});
  // The twin wants a name and type already taken; numbering starts at 2.
  ASSERT_TRUE(results.waitFor([](const auto& l) { return hasName(l, "Studio #2"); }));
  ad.reset();
  twin.reset();
  // "Beacon" is still advertised at this point; the set is empty because it covers one type only.
  ASSERT_TRUE(results.waitFor([](const auto& l) { return l.empty(); }));
  // results is declared after queue and so destroyed before it, while the callback points into it.
  // Hence the browse is dropped and the queue passed through once before leaving.
  browse.reset();
  queue.sync([] {});
}

TEST(ComputerName, ThePrettyNameWinsOverTheHostName) {
  const auto file = std::filesystem::temp_directory_path() / ("machine-info-" + std::to_string(getpid()));
  {
    std::ofstream out(file);
    // In the file the value stands in double quotes with a backslash before each inner quote.
    // Reading it back must drop both and keep the apostrophe, after skipping the CHASSIS line.
    out << "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ann's \\\"Studio\\\" Mac\"\n";
  }
  EXPECT_EQ(computerName(file), "Ann's \"Studio\" Mac");
  {
    std::ofstream out(file);
    // An empty value is no name, so the lookup must go on to the host name.
    out << "PRETTY_HOSTNAME=\n";
  }
  // Without a pretty name the system's host name stands.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  // For an empty name or "localhost" computerName returns none, so there is nothing to compare.
  if (std::string(host) != "localhost" && host[0] != 0) {
    EXPECT_EQ(computerName(file), std::string(host));
  }
  std::filesystem::remove(file);
}

// The real daemon: what we advertise, avahi-browse sees with its TXT record,
// and our browse finds it resolved to an address, and loses it again.
TEST(AvahiDiscovery, AdvertisesAndBrowsesThroughThePrivateDaemon) {
  testing::AvahiSandbox sandbox;
  if (!sandbox.ok()) {
    GTEST_SKIP() << "needs Avahi: " << sandbox.error();
  }
  auto discovery = avahiDiscovery();
  base::DispatchQueue queue("browse");
  Results results;
  auto browse = discovery->browse("_corvel._tcp", queue, results.callback());
  auto ad = discovery->advertise({"Studio Mac", "_corvel._tcp", 4321, TxtRecord{{"rh", "a1b2c3d4e5f60718"}}});
  auto plain = discovery->advertise({"Plain Mac", "_corvel._tcp", 4322, std::nullopt});

  const auto seen = sandbox.browse("_corvel._tcp", "Studio Mac");
  // The loop's checks would pass on an empty list, so the match itself is recorded and checked as
  // well.
  bool found = false;
  for (const auto& s : seen) {
    if (s.name != "Studio Mac") continue;
    found = true;
    EXPECT_EQ(s.port, 4321);
    EXPECT_EQ(s.txt, "\"rh=a1b2c3d4e5f60718\"");
  }
  EXPECT_TRUE(found);

  // Both names must be in the same set, since a delivery replaces the one before.
  ASSERT_TRUE(results.waitFor([](const auto& l) { return hasName(l, "Studio Mac") && hasName(l, "Plain Mac"); },
                              20));
  {
    std::lock_guard lock(results.mutex);
    for (const auto& s : results.list) {
      if (s.name == "Studio Mac") {
        EXPECT_EQ(s.endpoint.port, 4321);
        EXPECT_EQ(s.endpoint.host, "127.0.0.1");
        ASSERT_TRUE(s.txt.has_value());
        EXPECT_EQ(s.txt->at("rh"), "a1b2c3d4e5f60718");
      }
    }
  }
  ad.reset();
  // "Plain Mac" is still advertised, so the wait is for one name to go, not for an empty set.
  ASSERT_TRUE(results.waitFor([](const auto& l) { return !hasName(l, "Studio Mac"); }, 20));
  browse.reset();
  plain.reset();
  queue.sync([] {});
}

// What a responder monitor has reported, in order.
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> seen;

  std::function<void(bool)> callback() {
    return [this](bool running) {
      std::lock_guard lock(mutex);
      seen.push_back(running);
      changed.notify_all();
    };
  }
  // Looks at the newest report only, so an earlier equal one does not count. The empty check comes
  // first because back() needs an element.
  bool waitForLast(bool running, int seconds = 20) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(seconds),
                            [&] { return !seen.empty() && seen.back() == running; });
  }
};

// Without a daemon, the responder is reported missing (a browse meanwhile
// finds nothing, and waits); once it starts, it is reported there and the
// browse finds what is advertised.
TEST(AvahiDiscovery, TellsWhenTheResponderIsMissingAndWhenItComes) {
  testing::AvahiSandbox sandbox(false);
  if (!sandbox.ok()) {
    GTEST_SKIP() << "needs Avahi: " << sandbox.error();
  }
  Reports reports;
  auto discovery = avahiDiscovery();
  ResponderMonitor monitor(discovery, reports.callback());
  // The daemon may start only after this report; otherwise the first one could already be true and
  // the sequence checked below would differ.
  ASSERT_TRUE(reports.waitForLast(false, 10));
  base::DispatchQueue queue("browse");
  Results results;
  auto browse = discovery->browse("_corvel._tcp", queue, results.callback());
  ASSERT_TRUE(sandbox.startDaemon()) << sandbox.error();
  ASSERT_TRUE(reports.waitForLast(true));
  auto ad = discovery->advertise({"Late Mac", "_corvel._tcp", 4323, std::nullopt});
  EXPECT_TRUE(results.waitFor([](const auto& l) { return hasName(l, "Late Mac"); }, 20));
  {
    std::lock_guard lock(reports.mutex);
    // The client passes through several states while the daemon comes up, but only a change of
    // presence is reported, so there is exactly one true.
    EXPECT_EQ(reports.seen, (std::vector<bool>{false, true}));
  }
  ad.reset();
  browse.reset();
  queue.sync([] {});
}

// No system bus at all (none running, or not reachable from here): there is
// no daemon to wait for, and the monitor says so at once.
TEST(AvahiDiscovery, WithoutASystemBusTheResponderIsMissing) {
  const auto nowhere = std::filesystem::temp_directory_path() / ("no-bus-" + std::to_string(getpid()));
  const std::string address = "unix:path=" + nowhere.string();
  // Must be set before the monitor makes its discovery, because the address is read when
  // connecting to the bus.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  Reports reports;
  {
    // Given no discovery, the monitor makes the Avahi one itself. The inner scope ends it before
    // the variable is unset.
    ResponderMonitor monitor(nullptr, reports.callback());
    ASSERT_TRUE(reports.waitForLast(false, 10));
  }
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  std::lock_guard lock(reports.mutex);
  // With no client there are no state changes, so the watch's first report stays the only one.
  EXPECT_EQ(reports.seen, std::vector<bool>{false});
}

// The stand-in needs no responder: it is there.
TEST(FakeDiscovery, ItsResponderIsAlwaysThere) {
  Reports reports;
  // FakeDiscovery does not override watchResponder, so this exercises the default of Discovery.
  ResponderMonitor monitor(FakeDiscovery::make(), reports.callback());
  EXPECT_TRUE(reports.waitForLast(true, 10));
}

}  // namespace
}  // namespace corvel::platform
