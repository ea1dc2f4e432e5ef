#include "src/app/sleep_watch.h"

#include <gtest/gtest.h>

#include "src/app/testing/app_test_support.h"
#include "src/core/testing/tool_runner.h"

namespace corvel::app {
namespace {

// A message bus of the test's own, gone with the object.
class PrivateBus {
 public:
  PrivateBus() : daemon_({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}) {
    std::string line;
    if (daemon_.readLine(line)) {
      while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
      address = line;
    }
  }
  // logind's signal, as it is sent before the machine sleeps (true) or after it wakes (false).
  void prepareForSleep(bool going) const {
    // Sent as a bus member (with --address the tool never joins the bus,
    // and the bus drops what it sends).
    core::testing::runTool("DBUS_SESSION_BUS_ADDRESS=" + core::testing::shellQuote(address) +
                           " gdbus emit --session --object-path /org/freedesktop/login1 --signal "
                           "org.freedesktop.login1.Manager.PrepareForSleep " +
                           (going ? "true" : "false"));
  }

  std::string address;

 private:
  capture::testing::ChildProcess daemon_;
};

TEST(SleepWatch, GoingToSleepIsToldOnTheMainThreadAndWakingIsNot) {
  base::MainThread::markCurrentThreadAsMain();
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty());
  int told = 0;
  SleepWatch watch([&] { ++told; }, bus.address);
  ASSERT_TRUE(watch.isWatching());
  bus.prepareForSleep(false);
  bus.prepareForSleep(true);
  EXPECT_TRUE(testing::waitFor([&] { return told == 1; }, 20));
  base::MainThread::runPending();
  EXPECT_EQ(told, 1);
  // A bus that is not there: nothing watched, nothing fails.
  SleepWatch none([] {}, "unix:path=/nonexistent/bus");
  EXPECT_FALSE(none.isWatching());
}

TEST(SleepWatch, SleepInterruptsARunningRecordingAndIsSaved) {
  PrivateBus bus;
  testing::AppHarness h;
  auto options = h.options();
  options.sleepBusAddress = bus.address;
  h.model = std::make_unique<AppModel>(options);
  auto& m = *h.model;
  m.launch();
  ASSERT_TRUE(testing::waitFor([&] { return m.launchFinished(); }));
  bus.prepareForSleep(true);  // while ready: nothing
  h.setUpStrips();
  ASSERT_TRUE(h.startAndWait());
  ASSERT_TRUE(h.recordUntil(2));
  bus.prepareForSleep(true);
  ASSERT_TRUE(testing::waitFor([&] { return m.phase()->kind == AppModel::Phase::Kind::interrupted; }, 20));
  m.flushSaves();
  const auto saved = core::SessionStore(h.root()).load(*m.folder().get());
  EXPECT_FALSE(saved.isCompleted);
  ASSERT_TRUE(h.stopAndWait());
}

}  // namespace
}  // namespace corvel::app
