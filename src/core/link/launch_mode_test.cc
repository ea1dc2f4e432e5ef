/*
 * Checks the launch decisions as plain input and output pairs: the raw texts in both directions,
 * the precedence among the launch inputs, the route of an opened link and the internet fallback.
 * There is no fixture or shared state, so the tests can run in any order.
 */
#include "src/core/link/launch_mode.h"

#include <gtest/gtest.h>

namespace corvel::core {
namespace {

TEST(LaunchModeTest, RawValuesRoundTripAndOtherTextGivesNoMode) {
  EXPECT_EQ(rawValue(AppMode::cast), "cast");
  EXPECT_EQ(rawValue(AppMode::view), "view");
  EXPECT_EQ(fromRawValue<AppMode>("cast"), AppMode::cast);
  EXPECT_EQ(fromRawValue<AppMode>("view"), AppMode::view);
  // Matching is exact, so a change of case or a leading space is enough to lose the mode.
  for (const char* other : {"", "Cast", "VIEW", "rora", " view", "host"}) {
    EXPECT_EQ(fromRawValue<AppMode>(other), std::nullopt) << other;
  }
}

TEST(LaunchModeTest, Decide) {
  const auto cast = AppMode::cast;
  const auto view = AppMode::view;
  const struct {
    bool forced;
    std::optional<AppMode> saved;
    bool option;
    bool pending;
    std::optional<AppMode> mode;
  } cases[] = {
      {true, cast, true, false, view},            // forced viewer beats Option and the saved mode
      {false, cast, true, true, view},            // a pending join beats Option
      {false, cast, true, false, std::nullopt},   // Option: the user chooses
      {false, std::nullopt, false, false, std::nullopt},
      {false, cast, false, false, cast},
      {false, view, false, false, view},
      {false, fromRawValue<AppMode>("kast"), false, false, std::nullopt},  // an unreadable saved text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LaunchChoice::decide(c.forced, c.saved, c.option, c.pending), c.mode);
  }
}

TEST(LaunchModeTest, RouteOfAnOpenedJoinLink) {
  EXPECT_EQ(LinkRouting::route(std::nullopt, false), LinkRoute::openViewer);
  // With no mode open the recording flag makes no difference.
  EXPECT_EQ(LinkRouting::route(std::nullopt, true), LinkRoute::openViewer);
  EXPECT_EQ(LinkRouting::route(AppMode::view, true), LinkRoute::joinNow);
  EXPECT_EQ(LinkRouting::route(AppMode::cast, true), LinkRoute::waitForStop);
  EXPECT_EQ(LinkRouting::route(AppMode::cast, false), LinkRoute::offerSwitchToViewer);
}

TEST(LaunchModeTest, FallBackToInternetOnlyWhileLookingAndIdle) {
  // Walks all eight combinations of the three flags. Only 1, looking alone, may fall back; 3 (also
  // attached) and 5 (also connecting) must not.
  for (int bits = 0; bits < 8; ++bits) {
    const bool looking = bits & 1, attached = bits & 2, connecting = bits & 4;
    EXPECT_EQ(LinkRouting::fallBackToInternet(looking, attached, connecting), bits == 1) << bits;
  }
}

}  // namespace
}  // namespace corvel::core
