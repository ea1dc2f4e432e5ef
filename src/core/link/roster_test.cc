/*
 * Drives a Roster by direct calls and checks the decisions it returns, with no network or timers.
 * A test sends hellos, then moves the line on with pair, passTurn, disconnect or the recording
 * calls, and compares each decision and follow-up list with exact values. Calls within a test
 * build on each other, so their order matters: codes are numbered as they are made, and a wrong
 * number means one was made too early or too often. The four flags after each hello are, in order:
 * a recording runs, over the internet, passcode proven, pairing key proven.
 */
#include "src/core/link/roster.h"

#include <gtest/gtest.h>

#include <regex>

#include "src/core/testing/ids.h"

namespace corvel::core {
namespace roster_test {

using D = JoinDecision;

using corvel::core::testing::idOf;

// These equal idOf(1) to idOf(3), so a test that uses both forms means the same viewers: in the
// capacity test idOf(3) is C.
const base::Uuid A = idOf(1), B = idOf(2), C = idOf(3);
const std::string kRosterRoom = "AbCdEfGhIjKlMnOp";

// Without a room the hello takes the pairing path; with one it claims the link path. The defaults
// give a hello of the current version with a valid name, so a test states just what it varies.
Hello hello(const base::Uuid& id, std::optional<std::string> room = std::nullopt, std::string name = "Vi",
            std::int64_t version = Roster::protocolVersion) {
  return Hello{id, std::move(name), "Vi's Mac", Channel::session, version, std::move(room), std::nullopt, true};
}

// A roster with numbered codes ("c1", "c2", …) and a clock the test moves.
struct Fixture {
  // Both lambdas below hold the address of this fixture and use `now` and `codes` through it. A
  // copied or moved Fixture would hold a roster that still reads the first one, so each test makes
  // its own in place.
  double now = 1000;
  int codes = 0;
  // Starts with nobody remembered, spaces wrong passcodes by 10 seconds and counts them over 3600.
  // The code counter rises when the roster asks for a code, not when a viewer joins the line.
  Roster roster{{}, [this] { return "c" + std::to_string(++codes); }, [this] { return now; }, 10, 3600};
};

// The version is checked before the room: the first case has both wrong and reports the version.
// Every case passes a proven pairing key, which lifts none of these refusals.
TEST(RosterTest, HelloRefusalsComeInOrderAndLeaveTheRosterAlone) {
  Fixture f;
  f.roster.setAccess(RoomAccess{kRosterRoom, "123456"});
  const struct {
    Hello hello;
    bool overInternet;
    bool proven;
    RefuseReason reason;
  } cases[] = {
      {hello(A, "wrong", "Vi", 3), false, true, RefuseReason::protocolMismatch},
      {hello(A, kRosterRoom, "Vi", 4), false, true, RefuseReason::protocolMismatch},
      {hello(A, std::nullopt, "Vi", 4), false, false, RefuseReason::protocolMismatch},
      {hello(A, "wrongRoomAbcdef"), false, true, RefuseReason::wrongLink},
      {hello(A), true, true, RefuseReason::wrongLink},  // over the internet without a room
      {hello(A, kRosterRoom), false, false, RefuseReason::passcodeRequired},
      {hello(A, kRosterRoom), true, false, RefuseReason::passcodeRequired},
  };
  // One roster serves all the cases, so an entry left behind by a refused hello shows up at once
  // in the check for an empty list.
  for (const auto& c : cases) {
    EXPECT_EQ(f.roster.hello(c.hello, false, c.overInternet, c.proven, true), D::refuse(c.reason));
    EXPECT_TRUE(f.roster.viewers().empty());
  }
  // With no access set no room name can match, and even a proven passcode does not help.
  Fixture closed;  // no link at all
  EXPECT_EQ(closed.roster.hello(hello(A, kRosterRoom), false, false, true, true), D::refuse(RefuseReason::wrongLink));
}

// The first hello has every proof but names no room, which over the internet is decisive. The
// second drops the passcode proof and is admitted by the pairing key alone, hence viaLink stays
// false.
TEST(RosterTest, InternetViewersNeedTheLinkEvenWhenRemembered) {
  Roster roster({A});
  EXPECT_EQ(roster.hello(hello(A), false, true, true, true), D::refuse(RefuseReason::wrongLink));
  EXPECT_EQ(roster.hello(hello(A), true, false, false, true), D::admit());  // same network: no code, even while recording
  EXPECT_FALSE(roster.viewers()[0].viaLink);
}

// An id is no credential: without the proof of its pairing key a remembered
// viewer stands in the pairing line like anyone, and pairing again keeps it
// remembered.
TEST(RosterTest, ARememberedIdWithoutItsKeyPairsLikeAStranger) {
  // The fixture's own roster remembers nobody, so it is replaced by one that knows A. The new
  // lambdas refer to `f`, which keeps the code numbers and the clock under the test's control.
  Fixture f;
  f.roster = Roster({A}, [&f] { return "c" + std::to_string(++f.codes); }, [&f] { return f.now; }, 10, 3600);
  EXPECT_EQ(f.roster.hello(hello(A), false, false, false, false), D::askCode("c1"));
  EXPECT_TRUE(f.roster.admitted().empty());
  // The recording flag comes with each hello and counts for that viewer's decision: B is told to
  // wait while A stays in the line and can still type its code.
  EXPECT_EQ(f.roster.hello(hello(B), true, false, false, false), D::wait());
  EXPECT_EQ(f.roster.pair(A, "c1").first, D::admit());
  EXPECT_TRUE(f.roster.remembered().contains(A));
  f.roster.disconnect(A);
  EXPECT_EQ(f.roster.hello(hello(A), true, false, false, true), D::admit());
}

TEST(RosterTest, ProvenLinkViewersAreAdmittedAtOnceEvenWhileRecording) {
  Fixture f;
  f.roster.setAccess(RoomAccess{kRosterRoom, "123456"});
  EXPECT_EQ(f.roster.hello(hello(A, kRosterRoom), true, true, true, true), D::admit());
  const Viewer& v = f.roster.viewers().at(0);
  EXPECT_TRUE(v.viaLink);
  EXPECT_TRUE(v.overInternet);
  EXPECT_TRUE(v.isConnected);
  EXPECT_EQ(f.roster.admitted(), std::set<base::Uuid>{A});
}

// Nine remembered viewers compete for eight seats, all admitted by key so that no pairing line
// gets in the way.
TEST(RosterTest, CapacityCountsConnectedViewersOnly) {
  Roster roster({A, B, C, idOf(4), idOf(5), idOf(6), idOf(7), idOf(8), idOf(9)});
  for (std::uint8_t i = 1; i <= 8; ++i) ASSERT_EQ(roster.hello(hello(idOf(i)), false, false, false, true), D::admit());
  EXPECT_EQ(roster.hello(hello(idOf(9)), false, false, false, true), D::refuse(RefuseReason::full));
  // A repeated hello from a seated viewer must not count as a ninth, or a viewer that says hello
  // again in a full room would be turned out.
  EXPECT_EQ(roster.hello(hello(idOf(3)), false, false, false, true), D::admit());  // already connected
  roster.disconnect(idOf(8));
  EXPECT_EQ(roster.hello(hello(idOf(9)), false, false, false, true), D::admit());
  // Leaving gives the seat up for good: 9 took it, so 8 is refused although it was there first. It
  // stays listed as disconnected, which makes nine entries with eight connected.
  EXPECT_EQ(roster.hello(hello(idOf(8)), false, false, false, true), D::refuse(RefuseReason::full));
  EXPECT_EQ(roster.viewers().size(), 9u);
}

// Standing in the pairing line takes no seat: eight strangers waiting for
// their codes keep nobody with the link out, and a right code that comes when
// every seat is taken is turned away as full, not seated as a ninth.
TEST(RosterTest, ViewersInThePairingLineTakeNoSeat) {
  Fixture f;
  f.roster.setAccess(RoomAccess{kRosterRoom, std::nullopt});
  // The first of the eight is asked and the others are queued, so the check is for anything but a
  // refusal.
  for (std::uint8_t i = 1; i <= 8; ++i) ASSERT_NE(f.roster.hello(hello(idOf(i)), false, false, false, false).kind, D::Kind::refuse);
  EXPECT_EQ(f.roster.hello(hello(idOf(20), kRosterRoom), false, true, true, false), D::admit());
  for (std::uint8_t i = 21; i <= 27; ++i) ASSERT_EQ(f.roster.hello(hello(idOf(i), kRosterRoom), false, true, true, false), D::admit());
  EXPECT_EQ(f.roster.admitted().size(), 8u);
  // With every seat taken a newcomer is refused straight away instead of joining the line. Those
  // already in the line keep their places.
  EXPECT_EQ(f.roster.hello(hello(idOf(9)), false, false, false, false), D::refuse(RefuseReason::full));
  EXPECT_EQ(f.roster.pair(idOf(1), "c1").first, D::refuse(RefuseReason::full));
  EXPECT_EQ(f.roster.pending()->id, idOf(1));  // still asked, in its place
  // One free seat is enough, and the code refused as full a moment ago is still good.
  f.roster.disconnect(idOf(20));
  EXPECT_EQ(f.roster.pair(idOf(1), "c1").first, D::admit());
}

// The line starts as 1, 2, 3, 4, 5 and the order given is 5, 1, 3. Viewer 1 stays at the head, 5
// and 3 follow as named, then 2 and 4 in their old order. Viewer 5 gets "c2" although it joined
// last, because a code is made when a viewer is first asked.
TEST(RosterTest, ArrangingTheLineKeepsTheAskedViewerAndPutsTheUnnamedLast) {
  Fixture f;
  for (std::uint8_t i = 1; i <= 5; ++i) f.roster.hello(hello(idOf(i)), false, false, false, false);
  ASSERT_TRUE(f.roster.isAsked(idOf(1)));
  EXPECT_FALSE(f.roster.isAsked(idOf(2)));
  // The asked viewer named too, and one not named at all: neither moves ahead.
  f.roster.arrangeLine({idOf(5), idOf(1), idOf(3)});
  EXPECT_EQ(f.roster.queue(), (std::vector<base::Uuid>{idOf(1), idOf(5), idOf(3), idOf(2), idOf(4)}));
  // The next asked is the first of the arranged line.
  EXPECT_EQ(f.roster.disconnect(idOf(1)), (Roster::FollowUps{{idOf(5), D::askCode("c2")}}));
}

// A viewer that lets its turn pass goes to the end of the line with its
// code, the next is asked, and a code from it now is not its turn's; when
// its turn comes again it is asked with the same code. Alone in the line it
// is asked again at once. Nobody else's turn passes in its name.
TEST(RosterTest, ALetPassTurnGoesToTheEndOfTheLineWithItsCode) {
  Fixture f;
  for (std::uint8_t i = 1; i <= 3; ++i) f.roster.hello(hello(idOf(i)), false, false, false, false);
  // Viewer 2 is not the one asked, so nothing moves and no follow-up is sent.
  EXPECT_TRUE(f.roster.passTurn(idOf(2)).empty());
  EXPECT_EQ(f.roster.passTurn(idOf(1)), (Roster::FollowUps{{idOf(2), D::askCode("c2")}, {idOf(1), D::queued()}}));
  EXPECT_EQ(f.roster.queue(), (std::vector<base::Uuid>{idOf(2), idOf(3), idOf(1)}));
  // The code is the right one for viewer 1, but viewer 2 is being asked, so it counts as wrong.
  // Saying hello again does not win the turn back either.
  EXPECT_EQ(f.roster.pair(idOf(1), "c1").first, D::refuse(RefuseReason::wrongCode));
  EXPECT_EQ(f.roster.hello(hello(idOf(1)), false, false, false, false), D::queued());
  // The line goes from 2, 3, 1 to 3, 1, 2 and then to 1, 2, 3. Viewer 1 is asked with its kept
  // "c1"; a fresh code here would have been "c4".
  f.roster.passTurn(idOf(2));
  EXPECT_EQ(f.roster.passTurn(idOf(3)), (Roster::FollowUps{{idOf(1), D::askCode("c1")}, {idOf(3), D::queued()}}));
  EXPECT_EQ(f.roster.pair(idOf(1), "c1").first, D::admit());

  Fixture alone;
  alone.roster.hello(hello(A), false, false, false, false);
  EXPECT_EQ(alone.roster.passTurn(A), (Roster::FollowUps{{A, D::askCode("c1")}}));
  EXPECT_EQ(alone.roster.pending()->id, A);
}

// The shown name is the hello's name if valid, else the computer's name if valid, else "Viewer". A
// name of 41 characters is passed over, not cut. In the last case the 11 bytes of the joined emoji
// count as one character, so with 39 more it is exactly 40.
TEST(RosterTest, NamesAreTrimmedAndFallBack) {
  const std::string forty(40, 'n');
  const struct {
    std::string name, computer, shown;
  } cases[] = {
      {"  Ann \n", "Mac", "Ann"},
      {forty, "Mac", forty},
      {forty + "n", "Studio Mac", "Studio Mac"},
      {" ", " ", "Viewer"},
      {forty + "n", forty + "n", "Viewer"},
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB" + std::string(39, 'x'), "Mac",
       "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB" + std::string(39, 'x')},  // 40 characters, more bytes
  };
  // A is remembered and proves its key, so each fresh roster lists it at once. The computer name
  // is kept as sent, even when it is blank or too long to serve as the shown name.
  for (const auto& c : cases) {
    Roster roster({A});
    Hello h = hello(A);
    h.name = c.name;
    h.computer = c.computer;
    roster.hello(h, false, false, false, true);
    EXPECT_EQ(roster.viewers().at(0).name, c.shown) << c.name;
    EXPECT_EQ(roster.viewers().at(0).computer, c.computer);
  }
  Roster roster({A});
  roster.hello(hello(A), false, false, false, true);
  // A rename to an invalid name keeps the old one; there is no fallback to the computer name as in
  // a hello.
  roster.rename(A, "  ");
  EXPECT_EQ(roster.viewers()[0].name, "Vi");
  roster.rename(A, " Bo ");
  EXPECT_EQ(roster.viewers()[0].name, "Bo");
  roster.rename(B, "Nobody");  // no such viewer: nothing happens
  EXPECT_EQ(roster.viewers().size(), 1u);
}

TEST(RosterTest, PairingLineAsksTheFirstAndPromotesTheNext) {
  Fixture f;
  // The pairing key flag is true here and in many tests below, but A is not in the remembered set,
  // so it pairs all the same. Both are needed to skip the code.
  EXPECT_EQ(f.roster.hello(hello(A), false, false, false, true), D::askCode("c1"));
  EXPECT_EQ(f.roster.hello(hello(B), false, false, false, true), D::queued());
  // A second hello from a queued viewer repeats the answer and adds no second place in the line.
  EXPECT_EQ(f.roster.hello(hello(B), false, false, false, true), D::queued());
  EXPECT_EQ(f.roster.hello(hello(A), false, false, false, true), D::askCode("c1"));  // the same code again
  EXPECT_EQ(f.roster.pending()->id, A);
  EXPECT_TRUE(f.roster.admitted().empty());

  // Three ways to be wrong: the right code from a viewer not asked, another code from the one
  // asked, and the right code with a space before it, since codes are compared without trimming.
  EXPECT_EQ(f.roster.pair(B, "c1"), (std::pair{D::refuse(RefuseReason::wrongCode), Roster::FollowUps{}}));
  EXPECT_EQ(f.roster.pair(A, "c2"), (std::pair{D::refuse(RefuseReason::wrongCode), Roster::FollowUps{}}));
  EXPECT_EQ(f.roster.pair(A, " c1"), (std::pair{D::refuse(RefuseReason::wrongCode), Roster::FollowUps{}}));
  EXPECT_EQ(f.roster.hello(hello(A), false, false, false, true), D::askCode("c1"));  // code unchanged by wrong tries

  const auto [decision, next] = f.roster.pair(A, "c1");
  EXPECT_EQ(decision, D::admit());
  EXPECT_EQ(next, (Roster::FollowUps{{B, D::askCode("c2")}}));
  EXPECT_TRUE(f.roster.remembered().contains(A));
  EXPECT_EQ(f.roster.admitted(), std::set<base::Uuid>{A});
  EXPECT_EQ(f.roster.pending()->id, B);
  // pair() hands B's new turn straight to its caller. If it were also kept for takePromotions(), B
  // would be asked twice.
  EXPECT_EQ(f.roster.takePromotions(), Roster::FollowUps{});
}

// Uses the built-in code maker, not the numbered one. regex_match must cover the whole string, so
// a code such as 0042 has to keep its leading zeros.
TEST(RosterTest, CodesAreFourDigitsByDefault) {
  Roster roster;
  const JoinDecision d = roster.hello(hello(A), false, false, false, true);
  ASSERT_EQ(d.kind, JoinDecision::Kind::askCode);
  EXPECT_TRUE(std::regex_match(d.code, std::regex("[0-9]{4}"))) << d.code;
}

TEST(RosterTest, RecordingHoldsPairingUntilItStops) {
  Fixture f;
  EXPECT_EQ(f.roster.hello(hello(A), true, false, false, true), D::wait());
  EXPECT_EQ(f.roster.hello(hello(B), true, false, false, true), D::wait());
  // Repeating the hello leaves A at its place, once, as the waiting list below shows.
  EXPECT_EQ(f.roster.hello(hello(A), true, false, false, true), D::wait());
  EXPECT_EQ(f.roster.waiting(), (std::vector<base::Uuid>{A, B}));
  EXPECT_EQ(f.roster.recordingStopped(), (Roster::FollowUps{{A, D::askCode("c1")}, {B, D::queued()}}));
  EXPECT_TRUE(f.roster.waiting().empty());

  // A new recording moves the whole line back to waiting in the same order. Unlike a turn let
  // pass, this discards the codes, so A is asked with "c2" when the recording stops.
  EXPECT_EQ(f.roster.recordingStarted(), (Roster::FollowUps{{A, D::wait()}, {B, D::wait()}}));
  EXPECT_TRUE(f.roster.queue().empty());
  EXPECT_EQ(f.roster.hello(hello(A), true, false, false, true), D::wait());
  EXPECT_EQ(f.roster.pair(A, "c1").first, D::refuse(RefuseReason::wrongCode));  // the code was forgotten
  EXPECT_EQ(f.roster.recordingStopped(), (Roster::FollowUps{{A, D::askCode("c2")}, {B, D::queued()}}));
}

TEST(RosterTest, WaitersJoinBehindALineThatFormedMeanwhile) {
  Fixture f;
  f.roster.hello(hello(A), true, false, false, true);
  // B finds the line empty and is asked at once, though A has waited longer. When the recording
  // stops A goes behind it, and B gets no follow-up because nothing changed for it.
  f.roster.hello(hello(B), false, false, false, true);  // the owner says no recording runs for this one
  EXPECT_EQ(f.roster.recordingStopped(), (Roster::FollowUps{{A, D::queued()}}));
  EXPECT_EQ(f.roster.queue(), (std::vector<base::Uuid>{B, A}));
}

TEST(RosterTest, LeavingTheLine) {
  Fixture f;
  f.roster.hello(hello(A), false, false, false, true);
  f.roster.hello(hello(B), false, false, false, true);
  f.roster.hello(hello(C), false, false, false, true);
  // B was not at the head, so nobody's turn changes and there are no follow-ups. It had no code
  // yet, which is why C is asked with "c2" below.
  EXPECT_EQ(f.roster.cancel(B), Roster::FollowUps{});
  EXPECT_EQ(f.roster.disconnect(A), (Roster::FollowUps{{C, D::askCode("c2")}}));
  // Just C is left: a viewer that leaves the line without having been admitted is dropped from the
  // list, unlike an admitted one, which stays as disconnected.
  EXPECT_EQ(f.roster.viewers().size(), 1u);
  EXPECT_EQ(f.roster.remove(C), Roster::FollowUps{});
  EXPECT_TRUE(f.roster.viewers().empty());
  EXPECT_EQ(f.roster.pending(), std::nullopt);
  EXPECT_EQ(f.roster.cancel(A), Roster::FollowUps{});  // names nobody
  EXPECT_EQ(f.roster.disconnect(idOf(40)), Roster::FollowUps{});
}

TEST(RosterTest, DisconnectedViewersStayListed) {
  Roster roster({A});
  roster.hello(hello(A), false, false, false, true);
  roster.setActivity(A, ViewerActivity{ViewerActivity::WatchingLive{}});
  // Activity and streaming are set first so that the checks below prove the disconnect clears
  // them; otherwise a viewer that left would still be shown as watching.
  roster.setStreamsPast(A, true);
  EXPECT_EQ(roster.cancel(A), Roster::FollowUps{});  // not in the line: a cancel does nothing
  EXPECT_EQ(roster.disconnect(A), Roster::FollowUps{});
  const Viewer& v = roster.viewers().at(0);
  EXPECT_FALSE(v.isConnected);
  EXPECT_EQ(v.activity, ViewerActivity{});
  EXPECT_FALSE(v.streamsPast);
  EXPECT_TRUE(roster.admitted().empty());
  roster.remove(A);
  EXPECT_TRUE(roster.viewers().empty());
  EXPECT_FALSE(roster.remembered().contains(A));
  // Removal took A out of the remembered set, so even a proven key no longer admits it.
  EXPECT_EQ(roster.hello(hello(A), false, false, false, true).kind, JoinDecision::Kind::askCode);  // pairs again
}

TEST(RosterTest, ALinkHelloTakesAViewerOutOfTheLine) {
  Fixture f;
  f.roster.setAccess(RoomAccess{kRosterRoom, std::nullopt});
  f.roster.hello(hello(A), false, false, false, true);
  f.roster.hello(hello(B), false, false, false, true);
  // A was being asked, so its admission gives B the turn. hello() returns the decision for its own
  // viewer alone, so B's must be fetched with takePromotions() afterwards; taking it empties the
  // store.
  EXPECT_EQ(f.roster.hello(hello(A, kRosterRoom), false, false, true, true), D::admit());
  EXPECT_EQ(f.roster.takePromotions(), (Roster::FollowUps{{B, D::askCode("c2")}}));
  EXPECT_EQ(f.roster.takePromotions(), Roster::FollowUps{});
  EXPECT_EQ(f.roster.admitted(), std::set<base::Uuid>{A});
}

// Sets up one viewer of each sort: A by link and connected, B by link and gone, C paired. C is
// asked with "c1" because link admissions use up no code.
TEST(RosterTest, NewLinkDropsViewersOfTheOldOne) {
  Fixture f;
  f.roster.setAccess(RoomAccess{kRosterRoom, "111111"});
  f.roster.hello(hello(A, kRosterRoom), false, true, true, true);  // by link
  f.roster.hello(hello(B, kRosterRoom), false, false, true, true);  // by link, then gone
  f.roster.disconnect(B);
  f.roster.hello(hello(C), false, false, false, true);
  f.roster.pair(C, "c1");  // paired: remembered
  f.roster.proofFailed(true);
  ASSERT_EQ(f.roster.wrongPasscodesInLastHour(), 1);

  EXPECT_EQ(f.roster.setAccess(RoomAccess{kRosterRoom, "222222"}), std::vector<base::Uuid>{});
  EXPECT_EQ(f.roster.wrongPasscodesInLastHour(), 0);  // a new passcode forgets the wrong tries
  EXPECT_EQ(f.roster.viewers().size(), 3u);

  // The returned list names A alone, since B has no connection to close. Both leave the viewer
  // list, while C stays because it is remembered.
  EXPECT_EQ(f.roster.setAccess(RoomAccess{"OtherRoom1234567", "222222"}), std::vector<base::Uuid>{A});
  ASSERT_EQ(f.roster.viewers().size(), 1u);
  EXPECT_EQ(f.roster.viewers()[0].id, C);

  Fixture g;
  g.roster.setAccess(RoomAccess{kRosterRoom, std::nullopt});
  g.roster.hello(hello(A, kRosterRoom), false, false, true, true);
  EXPECT_EQ(g.roster.setAccess(std::nullopt), std::vector<base::Uuid>{A});  // closing the room
  EXPECT_TRUE(g.roster.viewers().empty());
}

// Only a real change of access clears the count: setting equal values keeps the one wrong try, and
// taking the passcode away resets it to 0.
TEST(RosterTest, SettingTheSameAccessKeepsTheWrongTries) {
  Fixture f;
  f.roster.setAccess(RoomAccess{kRosterRoom, "111111"});
  f.roster.proofFailed(false);
  f.roster.setAccess(RoomAccess{kRosterRoom, "111111"});
  EXPECT_EQ(f.roster.wrongPasscodesInLastHour(), 1);
  f.roster.setAccess(RoomAccess{kRosterRoom, std::nullopt});
  EXPECT_EQ(f.roster.wrongPasscodesInLastHour(), 0);
  f.roster.proofFailed(false);  // no passcode: nothing to guess
  EXPECT_EQ(f.roster.wrongPasscodesInLastHour(), 0);
}

// Follows one start message through changing access. An open room yields an empty passcode to
// prove, whether or not the start is marked blank; once the room has a passcode, a blank start is
// refused.
TEST(RosterTest, PasscodeNeed) {
  Fixture f;
  PakeStart start{Roster::protocolVersion, kRosterRoom, {}, {}, std::nullopt};
  EXPECT_EQ(f.roster.passcodeNeed(start), PasscodeNeed::refuse(RefuseReason::wrongLink));
  f.roster.setAccess(RoomAccess{kRosterRoom, std::nullopt});
  EXPECT_EQ(f.roster.passcodeNeed(start), PasscodeNeed::prove(""));
  start.blank = true;
  EXPECT_EQ(f.roster.passcodeNeed(start), PasscodeNeed::prove(""));
  f.roster.setAccess(RoomAccess{kRosterRoom, "123456"});
  EXPECT_EQ(f.roster.passcodeNeed(start), PasscodeNeed::refuse(RefuseReason::passcodeRequired));
  start.blank.reset();
  EXPECT_EQ(f.roster.passcodeNeed(start), PasscodeNeed::prove("123456"));
  // Version and room are both wrong now, and the version is reported, in the same order as for a
  // hello.
  start.protocolVersion = 3;
  start.room = "other";
  EXPECT_EQ(f.roster.passcodeNeed(start), PasscodeNeed::refuse(RefuseReason::protocolMismatch));
  EXPECT_EQ(f.roster.passcodeNeed("other", Roster::protocolVersion), PasscodeNeed::refuse(RefuseReason::wrongLink));
  EXPECT_EQ(f.roster.passcodeNeed(kRosterRoom, Roster::protocolVersion), PasscodeNeed::prove("123456"));
  // A viewer of the last version, whose live updates read differently.
  EXPECT_EQ(f.roster.passcodeNeed(kRosterRoom, 4), PasscodeNeed::refuse(RefuseReason::protocolMismatch));
}

// The wait is kept apart for each side, but the count for the alarm adds both sides together.
TEST(RosterTest, WrongPasscodesSpaceProversPerSideAndWarnAtTen) {
  Fixture f;
  f.roster.setAccess(RoomAccess{kRosterRoom, "123456"});
  f.roster.proofFailed(true);
  EXPECT_EQ(f.roster.nextProofAllowed(true), 1010);
  EXPECT_EQ(f.roster.nextProofAllowed(false), std::nullopt);
  // The wait ends at exactly 1010, the time announced, so a prover that comes back at that moment
  // is let in.
  f.now = 1010;
  EXPECT_EQ(f.roster.nextProofAllowed(true), std::nullopt);

  // Eight more tries at 1020 to 1090, four from each side. With the one at 1000 that makes nine,
  // one short of the alarm, so there is nothing to recheck yet.
  for (int i = 0; i < 8; ++i) {
    f.now += 10;
    f.roster.proofFailed(i % 2 == 0);
  }
  EXPECT_EQ(f.roster.wrongPasscodesInLastHour(), 9);
  EXPECT_FALSE(f.roster.someoneKeepsGuessing());
  EXPECT_EQ(f.roster.guessingRecheck(), std::nullopt);
  f.roster.proofFailed(false);
  EXPECT_TRUE(f.roster.someoneKeepsGuessing());
  EXPECT_EQ(f.roster.guessingRecheck(), 1000 + 3600);  // the oldest try leaves the window then
  // At 4600 the try made at 1000 is exactly 3600 old and no longer counts. Nine remain and the
  // alarm ends.
  f.now = 1000 + 3600;
  EXPECT_FALSE(f.roster.someoneKeepsGuessing());
}

TEST(RosterTest, AClockSteppedBackDoesNotLockProversOut) {
  // The throttles run on the monotonic clock; even if the clock they are
  // given jumps back an hour, the next proof is not held for that hour.
  Fixture f;
  f.roster.setAccess(RoomAccess{kRosterRoom, "123456"});
  f.roster.proofFailed(false);
  // The failed try at 1000 allows the next at 1010. With the clock now at -2600, holding to that
  // would mean a wait of 3610 seconds, so the old time must be dropped. A new failure then spaces
  // from the new time, to -2590.
  f.now -= 3600;
  EXPECT_EQ(f.roster.nextProofAllowed(false), std::nullopt);
  f.roster.proofFailed(false);
  EXPECT_EQ(f.roster.nextProofAllowed(false), f.now + 10);
  // The default clock is the monotonic one.
  Roster plain;
  plain.setAccess(RoomAccess{kRosterRoom, "123456"});
  // The failure happens between the two clock readings, so its time plus the default spacing of 10
  // must lie between each reading plus 10. A roster on another clock would fall outside these
  // bounds.
  const double before = monotonicSeconds();
  plain.proofFailed(true);
  const auto next = plain.nextProofAllowed(true);
  ASSERT_TRUE(next);
  EXPECT_GE(*next, before + 10);
  EXPECT_LE(*next, monotonicSeconds() + 10);
}

}  // namespace roster_test
}  // namespace corvel::core
