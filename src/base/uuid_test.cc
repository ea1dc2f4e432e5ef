/*
 * Checks that identifiers survive the trip between text and bytes, that near misses of the
 * canonical form are refused, and that random ones are version 4 and do not repeat.
 */
#include "src/base/uuid.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace corvel::base {
namespace {

TEST(Uuid, ReadsEitherCaseAndWritesUpperCase) {
  const auto lower = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  const auto upper = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  ASSERT_TRUE(lower && upper);
  EXPECT_EQ(*lower, *upper);
  EXPECT_EQ(lower->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

TEST(Uuid, RefusesAnythingButTheCanonicalForm) {
  // The last three keep the right length of 36, so they get past the size check and must fail on a
  // digit or a dash.
  for (const char* text : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
                           "E621E1F8-C36C-495A-93FC-0C247A3E6E5", "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF",
                           "G621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F8-C36C4-95A-93FC-0C247A3E6E5F",
                           "E621E1F8 C36C 495A 93FC 0C247A3E6E5F"}) {
    EXPECT_FALSE(Uuid::parse(text)) << text;
  }
}

TEST(Uuid, RandomIdsAreVersionFourAndDistinct) {
  std::unordered_set<Uuid> seen;
  for (int i = 0; i < 1000; ++i) {
    const Uuid u = Uuid::random();
    // Index 14 opens the third group, which is the high half of byte 6.
    EXPECT_EQ(u.string()[14], '4');
    EXPECT_TRUE(seen.insert(u).second);
    EXPECT_EQ(Uuid::parse(u.string()), u);
  }
}

}  // namespace
}  // namespace corvel::base
