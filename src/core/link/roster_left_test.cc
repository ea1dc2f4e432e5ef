// Viewers that left the room stay in its list, but not every id ever seen:
// a viewer joining by link chooses its id and may bring a new one each time.
#include <gtest/gtest.h>

#include <algorithm>

#include "src/core/link/roster.h"

namespace corvel::core {
namespace roster_left_test {

base::Uuid viewerNumber(int n) {
  base::Uuid u;
  u.bytes[0] = 0xAB;
  u.bytes[14] = static_cast<std::uint8_t>(n >> 8);
  u.bytes[15] = static_cast<std::uint8_t>(n);
  return u;
}

// Hundreds of viewers come by link with new ids and leave, while others
// stay: the list keeps those in the room and the newest that left.
TEST(RosterLeftTest, TheListKeepsTheNewestThatLeftNotEveryIdSeen) {
  const std::string room = "AbCdEfGhIjKlMnOp";
  Roster roster;
  roster.setAccess(RoomAccess{room, "123456"});
  const auto comes = [&](int n) {
    return roster.hello(Hello{viewerNumber(n), "V" + std::to_string(n), "Mac", Channel::session, Roster::protocolVersion, room}, false,
                        false, true, false);
  };
  // Two stay in the room throughout.
  ASSERT_EQ(comes(1), JoinDecision::admit());
  ASSERT_EQ(comes(2), JoinDecision::admit());
  for (int n = 10; n < 510; ++n) {
    ASSERT_EQ(comes(n), JoinDecision::admit()) << n;
    roster.disconnect(viewerNumber(n));
  }
  const auto& viewers = roster.viewers();
  const auto left = std::count_if(viewers.begin(), viewers.end(), [](const Viewer& v) { return !v.isConnected; });
  EXPECT_EQ(static_cast<std::size_t>(left), Roster::keptDisconnected);
  EXPECT_EQ(roster.admitted(), (std::set<base::Uuid>{viewerNumber(1), viewerNumber(2)}));
  // The newest that left are the ones listed, and one coming back is decided afresh.
  for (int n = 510 - static_cast<int>(Roster::keptDisconnected); n < 510; ++n) {
    EXPECT_TRUE(std::any_of(viewers.begin(), viewers.end(), [&](const Viewer& v) { return v.id == viewerNumber(n); }))
        << n;
  }
  EXPECT_EQ(comes(10), JoinDecision::admit());
}

}  // namespace roster_left_test
}  // namespace corvel::core
