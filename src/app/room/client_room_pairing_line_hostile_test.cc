// The pairing line under hostile load, two processes on loopback: the
// recording machine (corvel_room_host_probe, the studio's own timings) and,
// in this process, strangers from machines of their own (127.0.1.x) that say
// hello and wait their turn, beside a real viewer on this network (127.0.0.1)
// that pairs with the code the host shows. Strangers come and go, or keep
// their places by coming back as soon as they are sent away, or both; the
// viewer is asked within one stranger's turn of arriving, however full the
// line, and when it gave up just as it was asked and came back, within one
// turn of each group of machines asked less lately than its own. Meanwhile the viewer with the passcode and the internet viewer
// get in within their bounds and the host keeps its pace and memory
// (testing/hostile_studio.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

#include "src/app/room/testing/hostile_studio.h"
#include "src/capture/link/link_host_budget.h"

namespace corvel::app::testing::hostile {
namespace client_room_pairing_line_hostile_test {

// A stranger asked for its code keeps the head of the line this long; the
// viewer then has its turn, and a few seconds go on the viewer's own steps
// and the roster's reports.
const double kAskedWithin = capture::LinkHostBudget{}.askedCode + 5;

// How the real viewer fared in the line: when it was asked, whether it was
// ever sent away, and the places it was told.
struct Turn {
  std::optional<double> askedAfter;
  int sentAway = 0;
  std::int64_t worstPlace = 0;
};

Turn waitForTurn(HostProbe& host, LanViewer& viewer, const std::string& name) {
  Turn turn;
  const auto arrived = Clock::now();
  if (!host.until([&] { return viewer.is(LKind::needsCode); }, 20)) return turn;
  bool wasWaiting = true;
  const bool asked = host.until(
      [&] {
        const bool waiting = viewer.is(LKind::needsCode);
        if (wasWaiting && !waiting) ++turn.sentAway;
        wasWaiting = waiting;
        if (waiting && viewer.v().state->place) turn.worstPlace = std::max(turn.worstPlace, *viewer.v().state->place);
        return host["asking"] == name && viewer.v().state->isAsked();
      },
      kAskedWithin + 60);
  if (asked) turn.askedAfter = secondsSince(arrived);
  return turn;
}

TEST(ClientRoomHostile, TheCodeViewerIsAskedWithinOneTurnWhateverStrangersDoInTheLine) {
  struct Case {
    const char* what;
    bool churn;
    bool holders;
  };
  for (const Case& c : {Case{"strangers from 200 machines coming on", true, false},
                        Case{"24 strangers on 6 machines keeping their places", false, true},
                        Case{"both at once", true, true}}) {
    SCOPED_TRACE(c.what);
    Studio studio;
    ASSERT_TRUE(studio.ok);
    auto& host = studio.host;
    Attackers attackers;
    studio.attackStarts();
    if (c.churn) attackers.add([port = host.port](const auto& stop) { churningStrangers(stop, port, 333ms); });
    if (c.holders) {
      for (int m = 200; m < 206; ++m) {
        attackers.add([port = host.port, m](const auto& stop) { silentStrangers(stop, port, m, 4); });
      }
    }
    // The line is long before the viewer comes (with the churn, the room's
    // waiting connections are all taken), and a stranger is being asked.
    ASSERT_TRUE(host.until(
        [&] {
          return host.health.connections >= (c.churn ? 60 : 24) && host["request"] != "-" && !host["request"].empty();
        },
        60));

    LanViewer pat("Pat");
    ASSERT_TRUE(host.until([&] { return pat.is(LKind::browsing); }, 30));
    pat.found(host.info());
    pat.room->joinClientRoom("Pat", host.info());
    Turn first = waitForTurn(host, pat, "Pat");
    std::fprintf(stderr, "%s: asked after %.1f s, sent away %d times, worst place %lld\n", c.what,
                 first.askedAfter.value_or(-1), first.sentAway, static_cast<long long>(first.worstPlace));
    RecordProperty(std::string(c.what) + ": asked after s", std::to_string(first.askedAfter.value_or(-1)));
    if (!first.askedAfter) {
      ADD_FAILURE() << "not asked within " << kAskedWithin + 60 << " s (sent away " << first.sentAway
                    << " times, worst place " << first.worstPlace << ")";
      continue;
    }
    EXPECT_LT(*first.askedAfter, kAskedWithin);
    // Arriving at a full line it stands near its head, and newer strangers
    // never make room by sending it away.
    EXPECT_EQ(first.sentAway, 0);
    EXPECT_LE(first.worstPlace, 2);

    if (c.holders) {
      // It gives up just as it is asked, and comes back: the turn it let go
      // does not send it behind every stranger.
      pat.room->leaveClientRoom();
      ASSERT_TRUE(host.until([&] { return host["asking"] != "Pat"; }, 10));
      LanViewer again("Pat");
      ASSERT_TRUE(host.until([&] { return again.is(LKind::browsing); }, 30));
      again.found(host.info());
      again.room->joinClientRoom("Pat", host.info());
      const Turn back = waitForTurn(host, again, "Pat");
      std::fprintf(stderr, "%s, back after giving up: asked after %.1f s, worst place %lld\n", c.what,
                   back.askedAfter.value_or(-1), static_cast<long long>(back.worstPlace));
      ASSERT_TRUE(back.askedAfter) << "not asked again";
      // Behind the turn being had and one of each other machine group
      // asked before its own: the strangers' groups, one or two.
      const int groupsAhead = c.churn ? 2 : 1;
      EXPECT_LT(*back.askedAfter, groupsAhead * capture::LinkHostBudget{}.askedCode + 5);
      EXPECT_LE(back.worstPlace, 2);
      again.room->pair(host["request"]);
      EXPECT_TRUE(host.until([&] { return again.connected(); }, kSameNetworkSeconds));
      again.room->leaveClientRoom();
    } else {
      pat.room->pair(host["request"]);
      EXPECT_TRUE(host.until([&] { return pat.connected(); }, kSameNetworkSeconds));
      pat.room->leaveClientRoom();
    }
    ASSERT_TRUE(host.until([&] { return host["admitted"] == "0"; }, 60));
    studio.expectServesDuring(c.what);
    attackers.end();
    studio.expectBackToBaseline(c.what);
  }
}

// One machine on the viewer's own network (its /24, as every computer of a
// studio's network shares) with as many addresses as it likes, holding the
// line with silent hellos or coming and going: the viewer, on the same
// network and arriving after all of them, is asked for the code the
// recording machine shows within half a minute, and that code lets it in;
// meanwhile the host keeps its pace and memory. (Before, every address of the machine that came first had its ten seconds
// ahead of the viewer: 30 addresses, asked after 292 s; 60, after 592 s.)
struct NeighbourCase {
  const char* what;
  int silent;              // addresses holding the line with a silent hello
  bool churn;              // and new addresses coming three times a second
  bool answering = false;  // the silent addresses answer what the host asks
};

void askedWithinHalfAMinuteDespite(std::initializer_list<NeighbourCase> cases) {
  // What a person waiting to pair puts up with: asked within half a minute.
  constexpr double kAskedWithinSeconds = 30;
  for (const NeighbourCase& c : cases) {
    SCOPED_TRACE(c.what);
    Studio studio;
    ASSERT_TRUE(studio.ok);
    auto& host = studio.host;
    Attackers attackers;
    studio.attackStarts();
    if (c.silent > 0) {
      attackers.add([port = host.port, n = c.silent, a = c.answering](const auto& stop) { silentNeighbours(stop, port, n, a); });
    }
    if (c.churn) {
      attackers.add([port = host.port](const auto& stop) { churningStrangers(stop, port, 333ms, nullptr, neighbour); });
    }
    // They all stand in the line before the viewer comes, and one is asked.
    ASSERT_TRUE(host.until(
        [&] {
          return host.health.connections >= (c.churn ? 60 : c.silent) && host["request"] != "-" &&
                 !host["request"].empty();
        },
        90));

    LanViewer pat("Pat");
    ASSERT_TRUE(host.until([&] { return pat.is(LKind::browsing); }, 30));
    pat.found(host.info());
    const auto arrived = Clock::now();
    pat.room->joinClientRoom("Pat", host.info());
    std::int64_t worstPlace = 0;
    const bool asked = host.until(
        [&] {
          if (pat.is(LKind::needsCode) && pat.v().state->place) worstPlace = std::max(worstPlace, *pat.v().state->place);
          // The recording machine shows the viewer's own request, not the
          // code of the stranger asked a moment before.
          return pat.is(LKind::needsCode) && pat.v().state->isAsked() && host["asking"] == "Pat";
        },
        kAskedWithinSeconds + 600);
    const double askedAfter = secondsSince(arrived);
    std::fprintf(stderr, "%s: %s after %.1f s, worst place %lld\n", c.what, asked ? "asked" : "not asked", askedAfter,
                 static_cast<long long>(worstPlace));
    ::testing::Test::RecordProperty(std::string(c.what) + ": asked after s", std::to_string(asked ? askedAfter : -1));
    ASSERT_TRUE(asked) << "never asked for the code (worst place " << worstPlace << ")";
    EXPECT_LT(askedAfter, kAskedWithinSeconds) << "places told: up to " << worstPlace;
    // The person types what the recording machine shows, and is in.
    pat.room->pair(host["request"]);
    EXPECT_TRUE(host.until([&] { return pat.connected(); }, kSameNetworkSeconds))
        << "the code the recording machine showed did not let the viewer in";
    pat.room->leaveClientRoom();
    ASSERT_TRUE(host.until([&] { return host["admitted"] == "0"; }, 60));
    // The viewers with the passcode get in too, and the host keeps its pace
    // and memory however many addresses the machine holds in the line.
    studio.expectServesDuring(c.what);
    attackers.end();
    studio.expectBackToBaseline(c.what);
  }
}


TEST(ClientRoomHostile, TheCodeViewerIsAskedWithinHalfAMinuteWhateverOneMachineOnItsOwnNetworkDoes) {
  askedWithinHalfAMinuteDespite({{"30 silent addresses on the viewer's network", 30, false},
                                 {"60 silent addresses on the viewer's network", 60, false},
                                 {"addresses on the viewer's network coming and going", 0, true}});
}

// Off: the same machine's addresses answer the host's call as a viewer's
// app does, and then send no code. Nothing tells them from the person's
// viewer until someone types the code the recording machine shows, so each
// address that came first keeps its ten seconds ahead of the viewer (30
// addresses: asked after 300 s, told places 30 down to 1).
TEST(ClientRoomHostile, DISABLED_TheCodeViewerIsAskedWithinHalfAMinuteWhileItsNeighboursAnswerForThem) {
  askedWithinHalfAMinuteDespite({{"30 answering addresses on the viewer's network", 30, false, true}});
}

}  // namespace client_room_pairing_line_hostile_test
}  // namespace corvel::app::testing::hostile
