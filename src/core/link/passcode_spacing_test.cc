#include "src/core/link/passcode_spacing.h"

#include <gtest/gtest.h>

namespace corvel::core {
namespace {

TEST(PasscodeSpacingTest, NewSpacingHoldsNothingBack) {
  const PasscodeSpacing s;
  EXPECT_EQ(s.nextTry(0), std::nullopt);
  EXPECT_EQ(s.wrongCount(0), 0);
  EXPECT_EQ(s.firstExpiry(0), std::nullopt);
  EXPECT_EQ(PasscodeSpacing::interval, 10);
  EXPECT_EQ(PasscodeSpacing::window, 3600);
  EXPECT_EQ(PasscodeSpacing::alarmCount, 10);
}

TEST(PasscodeSpacingTest, NextTryWaitsOneIntervalAfterTheLatestWrongTry) {
  PasscodeSpacing s(10, 3600);
  s.wrong(1000);
  EXPECT_EQ(s.nextTry(1005), 1010);
  EXPECT_EQ(s.nextTry(1009.999), 1010);
  EXPECT_EQ(s.nextTry(1010), std::nullopt);
  s.wrong(1012);
  EXPECT_EQ(s.nextTry(1013), 1022);
  // After a quiet spell the first try is not delayed.
  EXPECT_EQ(s.nextTry(5000), std::nullopt);
}

TEST(PasscodeSpacingTest, ATimeBeforeTheLastWrongTryDoesNotHoldBack) {
  // The throttle runs on the monotonic clock; fed an earlier time anyway (a
  // clock set back by an hour) it must not hold provers back for the hour.
  PasscodeSpacing s(10, 3600);
  s.wrong(10000);
  EXPECT_EQ(s.nextTry(10000 - 3600), std::nullopt);
  EXPECT_EQ(s.nextTry(10000 - 0.5), std::nullopt);
  // The next wrong try spaces the one after it again.
  s.wrong(10000 - 3600);
  EXPECT_EQ(s.nextTry(10000 - 3595), 10000 - 3590);
}

TEST(PasscodeSpacingTest, MonotonicSecondsNeverGoBack) {
  const double a = monotonicSeconds();
  const double b = monotonicSeconds();
  EXPECT_LE(a, b);
  EXPECT_GT(a, 0);
}

TEST(PasscodeSpacingTest, WindowEdgeCountsAndPrunes) {
  PasscodeSpacing s(10, 3600);
  s.wrong(100);
  EXPECT_EQ(s.wrongCount(100 + 3599.999), 1);
  EXPECT_EQ(s.wrongCount(100 + 3600), 0);  // exactly a window old no longer counts
  s.wrong(100 + 3600);                     // ... and is pruned by the next wrong try
  PasscodeSpacing one(10, 3600);
  one.wrong(100 + 3600);
  EXPECT_EQ(s, one);
}

TEST(PasscodeSpacingTest, WrongTryAfterAQuietHourLeavesOnlyItself) {
  PasscodeSpacing s(10, 3600);
  for (int i = 0; i < 5; ++i) s.wrong(i * 20.0);
  s.wrong(80 + 3600 + 1);
  PasscodeSpacing one(10, 3600);
  one.wrong(80 + 3600 + 1);
  EXPECT_EQ(s, one);
  EXPECT_EQ(s.wrongCount(80 + 3600 + 1), 1);
}

TEST(PasscodeSpacingTest, FirstExpiryIsTheOldestCountingTryPlusTheWindow) {
  PasscodeSpacing s(10, 3600);
  s.wrong(0);
  s.wrong(50);
  EXPECT_EQ(s.firstExpiry(100), 3600);
  EXPECT_EQ(s.firstExpiry(3600), 3650);
  EXPECT_EQ(s.firstExpiry(3650), std::nullopt);
}

}  // namespace
}  // namespace corvel::core
