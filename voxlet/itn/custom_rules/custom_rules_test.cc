/*
 * Checks replacement, removal and key matching through the public functions. The rule list is
 * shared by the whole process, so the fixture empties it before and after each test.
 */
#include "voxlet/itn/custom_rules/custom_rules.h"

#include <gtest/gtest.h>

namespace voxlet::itn::custom_rules {
namespace {

class CustomRules : public ::testing::Test {
 protected:
  void SetUp() override { clear_rules(); }
  void TearDown() override { clear_rules(); }
};

TEST_F(CustomRules, AddingAnExistingKeyReplacesInPlace) {
  add_rule("Hello", "HI");
  add_rule("other", "x");
  add_rule("hello", "Hi there");
  EXPECT_EQ(rule_count(), 2u);
  EXPECT_EQ(parse("HELLO"), "Hi there");
  EXPECT_TRUE(remove_rule("HELLO"));
  EXPECT_FALSE(remove_rule("HELLO"));
  EXPECT_EQ(rule_count(), 1u);
  EXPECT_EQ(parse("other"), "x");
  clear_rules();
  EXPECT_EQ(rule_count(), 0u);
  EXPECT_EQ(parse("other"), std::nullopt);
}

TEST_F(CustomRules, KeysAreFullyLowerCasedButNotTrimmed) {
  add_rule("ÉCOLE", "school");
  EXPECT_EQ(parse("école"), "school");
  EXPECT_EQ(parse("  École\t"), "school");
  add_rule(" padded ", "p");
  // parse trims the span but the stored key keeps its spaces, so neither spelling matches;
  // remove_rule does not trim and still finds it.
  EXPECT_EQ(parse("padded"), std::nullopt);
  EXPECT_EQ(parse(" padded "), std::nullopt);
  EXPECT_TRUE(remove_rule(" PADDED "));
  add_rule("İstanbul", "IST");  // lower case "i̇stanbul" is longer than the key typed
  EXPECT_EQ(parse("İSTANBUL"), "IST");
  EXPECT_FALSE(remove_rule("missing"));
  // The "école" and "İstanbul" rules remain.
  EXPECT_EQ(rule_count(), 2u);
}

}  // namespace
}  // namespace voxlet::itn::custom_rules
