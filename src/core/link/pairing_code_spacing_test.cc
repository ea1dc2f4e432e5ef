#include "src/core/link/pairing_code_spacing.h"

#include <gtest/gtest.h>

#include <cmath>

#include "src/core/link/room_lines.h"
#include "src/core/link/roster.h"

namespace corvel::core {
namespace {

// A guesser at full speed: it tries a code the moment the throttle lets it,
// each try a fresh code with one chance in 10,000. Over a week its chance must
// stay below even, whether it uses one address or a new one for every try.
TEST(PairingCodeSpacingTest, AGuesserAtFullSpeedHasLessThanAnEvenChanceInAWeek) {
  for (const bool newAddressEachTry : {false, true}) {
    PairingCodeSpacing spacing;
    const double week = 7 * 24 * 3600.0;
    double now = 0;
    int tries = 0;
    while (now < week) {
      const std::string address = newAddressEachTry ? "10.0.0." + std::to_string(tries) : "10.0.0.7";
      if (auto next = spacing.nextTry(address, now)) {
        now = *next;
        continue;
      }
      spacing.wrong(address, now);
      ++tries;
      now += 0.001;  // the answer itself takes a moment
    }
    const double chance = 1 - std::pow(1 - 1e-4, tries);
    EXPECT_LT(chance, 0.5) << tries << " tries, new address each: " << newAddressEachTry;
    EXPECT_GT(tries, 1000);  // spaced, not shut
  }
}

TEST(PairingCodeSpacingTest, OneMistypeWaitsSecondsAndOnlyForItsOwnAddress) {
  PairingCodeSpacing spacing;
  EXPECT_EQ(spacing.nextTry("a", 100), std::nullopt);
  spacing.wrong("a", 100);
  EXPECT_EQ(spacing.nextTry("a", 101), 103);
  EXPECT_EQ(spacing.nextTry("a", 103), std::nullopt);
  EXPECT_EQ(spacing.nextTry("b", 101), std::nullopt);
  EXPECT_EQ(spacing.wrongCount(101), 1);
  // A clock that went back holds nobody back.
  EXPECT_EQ(spacing.nextTry("a", 50), std::nullopt);
}

TEST(PairingCodeSpacingTest, OnceCrowdedEveryAddressWaitsAfterTheLatestWrongCode) {
  PairingCodeSpacing spacing({1, 60, 3, 3600});
  spacing.wrong("a", 0);
  spacing.wrong("b", 1);
  EXPECT_EQ(spacing.nextTry("c", 2), std::nullopt);
  spacing.wrong("c", 2);
  EXPECT_EQ(spacing.nextTry("d", 3), 62);
  EXPECT_EQ(spacing.nextTry("c", 62), std::nullopt);
  // The window forgets: an hour after the first two, the count is below the bound again.
  spacing.wrong("c", 62);
  EXPECT_EQ(spacing.wrongCount(3601.5), 2);
  EXPECT_EQ(spacing.nextTry("d", 3601.5), std::nullopt);
  EXPECT_EQ(spacing.firstExpiry(3601.5), 3602);
}

// What an address earned itself is told apart from the wait that everyone's
// wrong codes impose once crowded: a stranger from an address that guessed
// nothing may stand in the line while the codes are being spaced.
TEST(PairingCodeSpacingTest, AnAddressOwnWaitCountsOnlyItsOwnWrongCodes) {
  PairingCodeSpacing spacing({1, 60, 3, 3600});
  for (double t : {0.0, 1.0, 2.0}) spacing.wrong("a", t);
  EXPECT_EQ(spacing.nextTry("b", 3), 62);
  EXPECT_EQ(spacing.ownNextTry("b", 3), std::nullopt);
  EXPECT_EQ(spacing.ownNextTry("a", 3), 62);
  EXPECT_EQ(spacing.wrongCount("a", 3), 3);
  EXPECT_EQ(spacing.wrongCount("b", 3), 0);
  spacing.wrong("b", 10);
  EXPECT_EQ(spacing.ownNextTry("b", 11), 70);
  EXPECT_EQ(spacing.ownNextTry("a", 11), 62);
  EXPECT_EQ(spacing.wrongCount("a", 3600.5), 2);
}

TEST(PairingCodeSpacingTest, TheRecordingMachineIsToldWhileCodesAreRefused) {
  double now = 0;
  Roster roster({}, Roster::randomCode, [&] { return now; }, 10, 3600, {1, 60, 3, 3600});
  for (int i = 0; i < 2; ++i) roster.codeFailed("10.0.0.9");
  EXPECT_EQ(RoomLines::guessing(roster), std::nullopt);
  roster.codeFailed("10.0.0.9");
  EXPECT_EQ(roster.wrongCodesInLastHour(), 3);
  EXPECT_EQ(RoomLines::guessing(roster), std::string(RoomLines::codeGuessingText));
  EXPECT_EQ(roster.guessingRecheck(), 3600);
  now = 3600;
  EXPECT_EQ(RoomLines::guessing(roster), std::nullopt);
  EXPECT_EQ(roster.guessingRecheck(), std::nullopt);
}

}  // namespace
}  // namespace corvel::core
