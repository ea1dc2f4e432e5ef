#include "src/app/ui/single_instance.h"

#include <thread>

#include <QTest>
#include <gtest/gtest.h>

namespace corvel::ui {
namespace {

std::string uniqueName() { return "corvel-test-" + std::to_string(getpid()) + "-" + std::to_string(std::rand()); }

TEST(SingleInstanceTest, ASecondStartHandsItsLinksToTheRunningOne) {
  const std::string name = uniqueName();
  SingleInstance running(name);
  std::vector<std::vector<std::string>> received;
  ASSERT_TRUE(running.listen([&](const std::vector<std::string>& args) { received.push_back(args); }));

  bool handed = false;
  std::thread second([&] {
    SingleInstance other(name);
    handed = other.handOff({"corvel://join/ABCDEFGHJKLMNPQR#p=123456", "corvel://join/SECONDROOMLINK12"}, 5000);
  });
  QTRY_VERIFY_WITH_TIMEOUT(!received.empty(), 10000);
  second.join();
  EXPECT_TRUE(handed);
  EXPECT_EQ(received[0], (std::vector<std::string>{"corvel://join/ABCDEFGHJKLMNPQR#p=123456",
                                                   "corvel://join/SECONDROOMLINK12"}));

  // A start without links only asks the running one to come forward.
  std::thread third([&] { SingleInstance(name).handOff({}, 5000); });
  QTRY_VERIFY_WITH_TIMEOUT(received.size() == 2, 10000);
  third.join();
  EXPECT_TRUE(received[1].empty());
}

TEST(SingleInstanceTest, WithNoRunningInstanceNothingTakesTheHandOff) {
  SingleInstance alone(uniqueName());
  EXPECT_FALSE(alone.handOff({"corvel://join/ABCDEFGHJKLMNPQR"}, 200));
}

}  // namespace
}  // namespace corvel::ui
