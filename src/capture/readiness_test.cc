#include "src/capture/readiness.h"

#include <gtest/gtest.h>

namespace corvel::capture {
namespace {

TEST(Readiness, MicPermissionAsksOnlyWhileUndetermined) {
  using platform::AuthorizationStatus;
  struct Case {
    AuthorizationStatus status;
    bool userSays;
    bool answer;
    int asked;
  };
  const std::vector<Case> cases = {
      {AuthorizationStatus::authorized, false, true, 0},   {AuthorizationStatus::notDetermined, true, true, 1},
      {AuthorizationStatus::notDetermined, false, false, 1}, {AuthorizationStatus::denied, true, false, 0},
      {AuthorizationStatus::restricted, true, false, 0},
  };
  for (const auto& c : cases) {
    int asked = 0;
    EXPECT_EQ(Readiness::micPermission(c.status, [&] {
                ++asked;
                return c.userSays;
              }),
              c.answer);
    EXPECT_EQ(asked, c.asked);
  }
  EXPECT_TRUE(Readiness::micPermission()) << "this desktop does not gate microphones";
}

}  // namespace
}  // namespace corvel::capture
