/*
 * Pins the sentences RoomLines gives for refusals, places in line, activities, captions, the
 * guessing warning and stopped past streams. The text cases pass a plain value or a hand-built
 * Viewer and compare the result; the guessing case drives a real Roster on a clock the test moves
 * itself. Since nearly all sentences are spelled out here, a change of wording has to be repeated
 * in this place.
 */
#include "src/core/link/room_lines.h"

#include <gtest/gtest.h>

namespace corvel::core {
namespace {

// The Viewer initialiser goes by position, and streamsPast is first among the flags here but last
// there, so mind the order when adding a flag.
Viewer viewer(ViewerActivity activity, bool streamsPast = false, bool overInternet = false, bool inBrowser = false) {
  return Viewer{base::Uuid{}, "Vi", "Mac", std::move(activity), true, false, overInternet, inBrowser, streamsPast};
}

TEST(RoomLinesTest, RefusalTexts) {
  const struct {
    RefuseReason reason;
    std::string text;
  } cases[] = {
      {RefuseReason::full, "Corvel-Viewer is full"},
      {RefuseReason::wrongCode, "That code didn't match"},
      {RefuseReason::removed, "Studio removed this computer from Corvel-Viewer."},
      {RefuseReason::cancelled, "Studio didn't let this computer join."},
      {RefuseReason::protocolMismatch, "Update Corvel on both computers"},
      {RefuseReason::wrongLink, "This link doesn't work anymore. Ask for a new one."},
      {RefuseReason::passcodeRequired, "Studio needs a passcode"},
      {RefuseReason::wrongPasscode, "That passcode didn't match"},
      {RefuseReason::linkChanged, "The host made a new link. Ask for the new one."},
      {RefuseReason::tooManyTries, "Someone is trying a lot of wrong passcodes. Corvel keeps trying."},
  };
  for (const auto& c : cases) EXPECT_EQ(RoomLines::refusalText(c.reason, "Studio"), c.text);
  EXPECT_EQ(RoomLines::refusalText(RefuseReason::removed, ""), " removed this computer from Corvel-Viewer.");
}

// Ordinals as English writes them, by the number of viewers ahead.
TEST(RoomLinesTest, APlaceInLineIsAnEnglishOrdinal) {
  // The ordinal is that of ahead + 1. 11 to 13 take "th" despite their last digit, and so do 111
  // to 113, while 21, 101 and 1002 follow the last digit again.
  const struct {
    std::int64_t ahead;
    const char* text;
  } cases[] = {{0, "1st in line"},     {1, "2nd in line"},     {2, "3rd in line"},     {3, "4th in line"},
               {9, "10th in line"},    {10, "11th in line"},   {11, "12th in line"},   {12, "13th in line"},
               {20, "21st in line"},   {21, "22nd in line"},   {22, "23rd in line"},   {100, "101st in line"},
               {110, "111th in line"}, {111, "112th in line"}, {112, "113th in line"}, {1001, "1002nd in line"}};
  for (const auto& c : cases) EXPECT_EQ(RoomLines::placeText(c.ahead), c.text) << c.ahead;
  EXPECT_EQ(RoomLines::waitingTurnText(1, "Studio"), "2nd in line to join Studio");
}

TEST(RoomLinesTest, ActivityAndCaption) {
  using A = ViewerActivity;
  // Playing over the internet is mentioned only beside Viewing: a download or an idle viewer with
  // the same flag keeps its plain line.
  EXPECT_EQ(RoomLines::activityText(viewer(A{A::Viewing{"S1"}}, true)), "Viewing S1 \u00B7 playing over the internet");
  EXPECT_EQ(RoomLines::activityText(viewer(A{A::Downloading{"S1", 0}}, true)), "Downloading S1 \u2014 0 %");
  EXPECT_EQ(RoomLines::activityText(viewer(A{A::Viewing{"S1"}})), "Viewing S1");
  EXPECT_EQ(RoomLines::activityText(viewer(A{A::WatchingLive{}})), "Watching live");
  EXPECT_EQ(RoomLines::activityText(viewer(A{A::Idle{}}, true)), "Connected");

  // A browser viewer is captioned as over the internet even when its overInternet flag is false.
  EXPECT_EQ(RoomLines::caption(viewer(A{}, false, false, true)), "Over the internet \u00B7 in browser");
  EXPECT_EQ(RoomLines::caption(viewer(A{}, false, true, true)), "Over the internet \u00B7 in browser");
  EXPECT_EQ(RoomLines::caption(viewer(A{}, false, true, false)), "Over the internet");
  EXPECT_EQ(RoomLines::caption(viewer(A{})), std::nullopt);
}

TEST(RoomLinesTest, GuessingWarningClearsWhenOldTriesLeaveTheWindow) {
  // The roster reads this variable through the clock lambda, so assigning to it moves the roster's
  // time.
  double now = 0;
  Roster roster({}, Roster::randomCode, [&] { return now; }, 10, 3600);
  roster.setAccess(RoomAccess{"AbCdEfGhIjKlMnOp", "123456"});
  for (int i = 0; i < 10; ++i) {
    now = i * 10.0;
    // Tries 0, 3, 6 and 9 count as internet ones and the other six as same-network ones, so the
    // warning must come from the sum of both.
    roster.proofFailed(i % 3 == 0);
  }
  EXPECT_EQ(RoomLines::guessing(roster), "Someone keeps trying wrong passcodes. New Link stops them.");
  // The try made at 0 is now a full window old; the nine made at 10 to 90 remain, too few for the
  // warning.
  now = 3600;
  EXPECT_EQ(RoomLines::guessing(roster), std::nullopt);
}

TEST(RoomLinesTest, PastStopTexts) {
  // Compared with the constant itself, so this checks which text the reason picks, not its
  // wording.
  EXPECT_EQ(RoomLines::pastStopText(PlayStop::busy), std::string(RoomLines::pastBusyText));
  EXPECT_EQ(RoomLines::pastStopText(PlayStop::notFound), "That session isn't on the recording computer anymore.");
  EXPECT_EQ(RoomLines::pastStopText(PlayStop::unavailable), "That session can't be played: its recording isn't there.");
  EXPECT_EQ(RoomLines::pastStopText(PlayStop::idle), std::nullopt);
}

}  // namespace
}  // namespace corvel::core
