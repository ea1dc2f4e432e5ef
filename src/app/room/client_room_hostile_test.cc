// The client room under hostile load, two processes on loopback: the
// recording machine (corvel_room_host_probe: the real application model,
// client room, link host and internet host, with the studio's own timings)
// and, in this process, attackers on raw connections from addresses of their
// own (127.0.1.x, one per machine they play) beside real viewers: one on the
// same network that joins by link with the passcode, one over the internet
// through the test's realtime service and rendezvous server, and, where the
// pairing line is attacked, one that pairs with the code the host shows.
//
// Each attack starts before the viewers and runs while they join. While it
// runs, the same-network viewer is admitted within 10 s and the internet
// viewer within 20 s, the host's main loop never goes more than 100 ms
// without a turn beyond its own wait for a processor (and a late wake-up
// by the machine from its wait between passes), and its memory
// grows less than 20 MB; once the attackers leave, its connections and
// descriptors are back where they were (testing/hostile_studio.h).
#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "src/app/room/testing/hostile_studio.h"
#include "src/capture/link/link_host_budget.h"
#include "src/core/link/room_lines.h"

namespace corvel::app::testing::hostile {
namespace client_room_hostile_test {

using testing::HostProbe;

// ---- The measure of the main loop ----------------------------------------------------------------------

// A job of the host's own that holds its main loop is seen as what it is:
// by the processor time one pass took, and by the wall clock, and beyond
// the main thread's own wait for a processor.
TEST(ClientRoomHostile, AJobThatHoldsTheMainLoopIsSeen) {
  Studio studio;
  ASSERT_TRUE(studio.ok);
  auto& host = studio.host;
  for (const double ms : {150.0, 400.0}) {
    host.resetHealth();
    host.process.write("hold " + std::to_string(ms));
    ASSERT_TRUE(host.freshHealth(4));
    std::fprintf(stderr, "held %.0f ms: longest pass %.1f ms of processor, gap %.0f ms, a waiting control %.0f ms\n",
                 ms, host.health.worstBusy, host.health.worstWallStall, host.health.worstControl);
    EXPECT_GE(host.health.worstBusy, ms);
    EXPECT_GE(host.health.worstWallStall, ms);
    EXPECT_GE(host.health.worstStall, ms) << "it waited for a processor " << host.health.worstControl << " ms of it";
  }
}

// Busy processes crowding two of the machine's processors, as many as a
// laptop that is also compiling would put on all of them (twice its
// processors): each spins until the load ends, and none outlives the test.
// Only those two processors are crowded, and `crowd` puts the process the
// test measures on them, so it meets the whole load while the tests that
// run beside this one keep the rest of the machine.
class BusyMachine {
 public:
  BusyMachine() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ::sched_getaffinity(0, sizeof allowed, &allowed);
    CPU_ZERO(&crowded_);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &crowded_);
        ++taken;
      }
    }
    const long processors = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    for (long i = 0; i < 2 * processors; ++i) {
      const pid_t child = ::fork();
      if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::sched_setaffinity(0, sizeof crowded_, &crowded_);
        volatile unsigned long spins = 0;
        for (;;) spins = spins + 1;
      }
      if (child > 0) children_.push_back(child);
    }
  }
  ~BusyMachine() {
    for (const pid_t child : children_) ::kill(child, SIGKILL);
    for (const pid_t child : children_) ::waitpid(child, nullptr, 0);
  }
  BusyMachine(const BusyMachine&) = delete;
  BusyMachine& operator=(const BusyMachine&) = delete;
  // Puts the thread `tid` (a process's main thread has its process's id)
  // on the crowded processors.
  bool crowd(pid_t tid) const { return ::sched_setaffinity(tid, sizeof crowded_, &crowded_) == 0; }
  std::size_t size() const { return children_.size(); }

 private:
  cpu_set_t crowded_;
  std::vector<pid_t> children_;
};

// A job that holds the main loop is seen in full on a crowded machine,
// whether it spins, waits for a lock another thread holds or sleeps: only
// the main thread's own wait for a processor is the machine's share of the
// gap, never how late some other thread was meanwhile (a loop that waits
// uses no processor, so anything else late at that time would hide it).
TEST(ClientRoomHostile, AJobThatSpinsBlocksOrSleepsOnTheMainLoopIsSeenOnABusyMachine) {
  Studio studio;
  ASSERT_TRUE(studio.ok);
  auto& host = studio.host;
  BusyMachine load;
  ASSERT_GT(load.size(), 0u);
  ASSERT_TRUE(load.crowd(host.process.pid()));
  const struct {
    const char* command;
    double ms;
  } holds[] = {{"hold", 150}, {"block", 150}, {"sleep", 150}, {"hold", 400}, {"block", 400}, {"sleep", 400}};
  for (const auto& hold : holds) {
    host.resetHealth();
    host.process.write(std::string(hold.command) + " " + std::to_string(hold.ms));
    // Reports this process had not read yet may still come from before the
    // hold: the one that holds it shows a gap of at least its length by the
    // wall clock, whatever else is taken off.
    ASSERT_TRUE(host.until([&] { return host.health.worstWallStall >= hold.ms; }, 30)) << hold.command;
    ASSERT_TRUE(host.freshHealth(2));
    std::fprintf(stderr, "%s %.0f ms beside %zu busy processes: gap %.0f ms, of it waiting for a processor %.0f ms, "
                 "stall %.0f ms\n", hold.command, hold.ms, load.size(), host.health.worstWallStall,
                 host.health.worstControl, host.health.worstStall);
    EXPECT_GE(host.health.worstWallStall, hold.ms) << hold.command;
    EXPECT_GE(host.health.worstStall, hold.ms)
        << hold.command << " " << hold.ms << " ms: " << host.health.worstControl << " ms of a " << host.health.worstWallStall
        << " ms gap were taken off as the machine's";
  }
}

// A loop that has done its jobs and is woken late from its wait between
// passes (as a virtual machine whose host does not run its processor leaves
// it) is late by the wall clock, but not by anything the room did: that is
// the machine's, while a job that sleeps as long is the room's, beside it.
TEST(ClientRoomHostile, ALoopTheMachineWakesLateIsTheMachinesAndAJobThatSleepsIsNot) {
  Studio studio;
  ASSERT_TRUE(studio.ok);
  auto& host = studio.host;
  for (const double ms : {150.0, 400.0}) {
    host.resetHealth();
    host.process.write("oversleep " + std::to_string(ms));
    ASSERT_TRUE(host.until([&] { return host.health.worstWallStall >= ms; }, 30));
    ASSERT_TRUE(host.freshHealth(2));
    std::fprintf(stderr, "woken %.0f ms late: gap %.0f ms, woken late %.0f ms, stall %.0f ms\n", ms,
                 host.health.worstWallStall, host.health.worstIdle, host.health.worstStall);
    EXPECT_GE(host.health.worstIdle, ms);
    EXPECT_LT(host.health.worstStall, kStallMs) << "a late wake-up of " << ms << " ms was taken as the room's";

    host.resetHealth();
    host.process.write("sleep " + std::to_string(ms));
    ASSERT_TRUE(host.until([&] { return host.health.worstWallStall >= ms; }, 30));
    ASSERT_TRUE(host.freshHealth(2));
    EXPECT_GE(host.health.worstStall, ms) << "a job that slept " << ms << " ms was taken as the machine's (woken late "
                                          << host.health.worstIdle << " ms)";
  }
}

// ---- Strangers that hold connections -----------------------------------------------------------

// Silent strangers that start first and come back as soon as they are sent
// away, in several shapes: many per address up to the per-address cap
// (sixteen machines of four), more machines than the room takes strangers,
// and fewer machines trying more than their cap.
TEST(ClientRoomHostile, SilentStrangersThatStartFirstNeitherRefuseNorSlowTheRoom) {
  const struct {
    const char* shape;
    int machines;
    int each;
  } shapes[] = {{"16 machines x 4", 16, 4}, {"100 machines x 1", 100, 1}, {"4 machines x 20", 4, 20}};
  for (const auto& shape : shapes) {
    Studio studio;
    ASSERT_TRUE(studio.ok);
    auto& host = studio.host;
    Attackers attackers;
    studio.attackStarts();
    for (int m = 0; m < shape.machines; ++m) {
      attackers.add([port = host.port, m, each = shape.each](const auto& stop) { silentStrangers(stop, port, m, each); });
    }
    // They hold the room's waiting connections before anyone else comes.
    // (Four from each machine at most; sixty-four in all.)
    const int held = std::min(64, shape.machines * std::min(shape.each, 4));
    ASSERT_TRUE(host.until([&] { return host.health.connections >= held - 2; }, 30))
        << shape.shape << ": " << host.health.connections << " connections";
    studio.attackRuns(10);
    studio.expectServesDuring(shape.shape);
    attackers.end();
    studio.expectBackToBaseline(shape.shape);
  }
}

// Slow-loris: a frame sent a byte a second, before the hello and after it,
// from eight machines that start again whenever they are cut off. Each
// connection is closed at its deadline (10 s) and the room serves meanwhile.
TEST(ClientRoomHostile, AByteASecondKeepsNoConnectionOpenPastItsDeadline) {
  Studio studio;
  ASSERT_TRUE(studio.ok);
  auto& host = studio.host;
  Attackers attackers;
  Endings beforeHello;
  Endings afterHello;
  studio.attackStarts();
  for (int m = 0; m < 8; ++m) {
    for (const bool saidHello : {false, true}) {
      auto& endings = saidHello ? afterHello : beforeHello;
      attackers.add([&endings, port = host.port, m, saidHello](const std::atomic<bool>& stop) {
        int n = 0;
        while (!stop) {
          SourceClient c(machine(m), port);
          if (saidHello) c.send(M{strangerHello(strangerID(m, ++n))});
          // A hello that never ends: its header promises more than comes.
          core::Bytes frame = core::Framing::encode(M{strangerHello(strangerID(m, ++n))});
          const auto start = Clock::now();
          std::size_t at = 0;
          while (!stop && !c.closed(1000ms)) c.send(core::Bytes{frame[at++ % frame.size()]});
          if (!stop) endings.add(secondsSince(start));
        }
      });
    }
  }
  ASSERT_TRUE(host.until([&] { return host.health.connections >= 16; }, 30));
  studio.expectServesDuring("slow-loris");
  // Every one of them is cut off, the ones that said hello first too.
  EXPECT_TRUE(host.until([&] { return beforeHello.count() >= 8 && afterHello.count() >= 8; }, 60))
      << beforeHello.count() << " cut off before their hello, " << afterHello.count() << " after it";
  attackers.end();
  // The deadline is 10 s; a second for the byte in flight and one for a busy machine.
  EXPECT_LE(beforeHello.worst(), 12.0);
  EXPECT_LE(afterHello.worst(), 12.0);
  RecordProperty("slowLorisWorstSeconds", std::to_string(std::max(beforeHello.worst(), afterHello.worst())));
  studio.expectBackToBaseline("slow-loris");
}

// ---- Strangers that make the host work ------------------------------------------------------------

// Strangers that said hello and then send "rename" frames as fast as the
// host reads them, from four machines, coming back when closed: nothing of
// it reaches the main thread, and the host's memory stays where it was.
TEST(ClientRoomHostile, RenamesBeforeAdmissionReachNeitherTheMainThreadNorTheHeap) {
  Studio studio;
  ASSERT_TRUE(studio.ok);
  auto& host = studio.host;
  Attackers attackers;
  std::atomic<int> renames{0};
  studio.attackStarts();
  for (int m = 0; m < 4; ++m) {
    attackers.add([&renames, port = host.port, m](const auto& stop) { renamingStranger(stop, port, m, &renames); });
  }
  ASSERT_TRUE(host.until([&] { return renames > 1000; }, 30));
  studio.attackRuns(20);
  studio.expectServesDuring("renames");
  attackers.end();
  studio.expectBackToBaseline("renames");
}

// ---- Admitted viewers that do not read ----------------------------------------------------------

// A viewer admitted with the passcode floods "chatSend" and never reads: it
// is held to a person's pace (the lines the operator sees grow by a burst
// and two a second at most) and its unread echoes do not fill the host.
TEST(ClientRoomHostile, AnAdmittedViewerFloodingTheChatWithoutReadingIsHeldToAPersonsPace) {
  Studio studio;
  ASSERT_TRUE(studio.ok);
  auto& host = studio.host;
  std::atomic<bool> in{false};
  std::atomic<int> sent{0};
  Attackers attackers;
  studio.attackStarts();
  attackers.add([&, port = host.port, room = host.room, passcode = *host.passcode](const std::atomic<bool>& stop) {
    auto flooder = admitWithPasscode(machine(0), port, room, passcode, strangerID(0, 1));
    if (!flooder) return;
    in = true;
    const std::string text(400, 'z');
    while (!stop && !flooder->session->closed(0ms)) {
      flooder->session->send(M{M::ChatSend{text + std::to_string(++sent), std::nullopt}});
    }
  });
  ASSERT_TRUE(host.until([&] { return in.load(); }, 30));
  const auto start = Clock::now();
  ASSERT_TRUE(host.until([&] { return sent > 2000; }, 30));
  studio.attackRuns(20);
  studio.expectServesDuring("chat flood");
  const double seconds = secondsSince(start);
  std::size_t fromFlooder = 0;
  for (const auto& line : host.chat) fromFlooder += line.rfind("Mallory|", 0) == 0 ? 1 : 0;
  EXPECT_LE(fromFlooder, 8 + static_cast<std::size_t>(2 * seconds) + 2) << "in " << seconds << " s";
  attackers.end();
  studio.expectBackToBaseline("chat flood");
}

// A viewer admitted with the passcode opens its video connection and never
// reads it while the studio's microphones play (twenty times real time, so
// the sound comes at twenty times its rate): the host keeps a few hundred
// milliseconds of it for that viewer, not all of it.
TEST(ClientRoomHostile, AVideoConnectionThatNeverReadsDoesNotFillTheHost) {
  Studio studio;
  ASSERT_TRUE(studio.ok);
  auto& host = studio.host;
  std::atomic<bool> watching{false};
  Attackers attackers;
  attackers.add([&, port = host.port, room = host.room, passcode = *host.passcode](const auto& stop) {
    unreadVideo(stop, port, room, passcode, 0, &watching);
  });
  ASSERT_TRUE(host.until([&] { return watching.load(); }, 30));
  // Long enough for unbounded queues to show: at twenty times real time the
  // sound alone is about a megabyte a second.
  studio.attackStarts();
  host.until([] { return false; }, 30);
  EXPECT_LT(host.health.mostRssKB - studio.baseline.rssKB, kGrowthKB) << "memory grew that much (kB)";
  studio.expectServesDuring("unread video");
  attackers.end();
  studio.expectBackToBaseline("unread video");
}

// ---- The pairing line ---------------------------------------------------------------------------------

// Eight strangers from two clean machines say hello and then nothing; a
// real viewer that pairs behind them is told its place, cannot send a code
// before it is asked, and is asked once each machine's first stranger has
// let its turn pass (the studio's time to answer each), not after every
// stranger's.
TEST(ClientRoomHostile, SilentStrangersAheadOfARealViewerLetItBeAskedSoon) {
  Studio studio;
  ASSERT_TRUE(studio.ok);
  auto& host = studio.host;
  std::vector<std::unique_ptr<SourceClient>> silent;
  studio.attackStarts();
  for (int m = 0; m < 2; ++m) {
    for (int i = 0; i < 4; ++i) {
      silent.push_back(std::make_unique<SourceClient>(machine(m), host.port));
      silent.back()->send(M{strangerHello(strangerID(m, i))});
    }
  }
  ASSERT_TRUE(host.until([&] { return host["request"] != "-" && host["request"] != ""; }, 20));
  LanViewer pat("Pat");
  ASSERT_TRUE(host.until([&] { return pat.is(LKind::browsing); }, 30));
  const auto arrived = Clock::now();
  pat.found(host.info());
  pat.room->joinClientRoom("Pat", host.info());
  ASSERT_TRUE(host.until([&] { return pat.is(LKind::needsCode); }, 20));
  // Behind them it is told its place, and a code typed now is not sent.
  ASSERT_TRUE(host.until([&] { return pat.v().state->place.has_value(); }, 5));
  EXPECT_GE(*pat.v().state->place, 1);
  pat.room->pair("0000");
  EXPECT_EQ(pat.v().message.get(), core::RoomLines::notYourTurnText("Studio"));
  // Linked viewers and internet viewers are not held up by the line.
  studio.expectServesDuring("silent strangers in the pairing line");
  ASSERT_TRUE(host.until([&] { return host["asking"] == "Pat"; }, 70))
      << "asked only after " << secondsSince(arrived) << " s";
  const double asked = secondsSince(arrived);
  EXPECT_LT(asked, 2 * corvel::capture::LinkHostBudget{}.askedCode + 10);
  RecordProperty("askedAfterSeconds", std::to_string(asked));
  ASSERT_TRUE(host.until([&] { return pat.v().state->isAsked(); }, 10));
  EXPECT_FALSE(pat.v().message.get());
  pat.room->pair(host["request"]);
  EXPECT_TRUE(host.until([&] { return pat.connected(); }, 10));
  pat.room->leaveClientRoom();
  silent.clear();
  studio.expectBackToBaseline("silent strangers in the pairing line");
}

// Strangers from two hundred machines say hello, twenty a second, and hold
// their connections, so the host must keep making room in the pairing line.
// A viewer that pairs with the code the host shows is never the one that
// makes room for newer strangers: it waits its turn, moves up as the
// machines ahead of it come back, is asked within about two strangers'
// turns after that, and gets in.
TEST(ClientRoomHostile, StrangersChurningThroughThePairingLineNeverDisplaceAViewerWaitingItsTurn) {
  Studio studio;
  ASSERT_TRUE(studio.ok);
  auto& host = studio.host;
  Attackers attackers;
  std::atomic<int> hellos{0};
  studio.attackStarts();
  attackers.add([&hellos, port = host.port](const std::atomic<bool>& stop) {
    churningStrangers(stop, port, 50ms, &hellos);
  });
  // The room's waiting connections are all taken, and strangers come on.
  ASSERT_TRUE(host.until([&] { return host.health.connections >= 60 && hellos > 400; }, 60));
  LanViewer pat("Pat");
  ASSERT_TRUE(host.until([&] { return pat.is(LKind::browsing); }, 30));
  const auto arrived = Clock::now();
  pat.found(host.info());
  pat.room->joinClientRoom("Pat", host.info());
  ASSERT_TRUE(host.until([&] { return pat.is(LKind::needsCode); }, 20));
  int displaced = 0;
  bool wasWaiting = true;
  std::int64_t firstPlace = -1;
  std::int64_t lastPlace = -1;
  const bool asked = host.until(
      [&] {
        // A viewer sent away from the line reconnects, and joins it again at its end.
        const bool waiting = pat.is(LKind::needsCode);
        if (wasWaiting && !waiting) ++displaced;
        wasWaiting = waiting;
        if (waiting && pat.v().state->place) {
          lastPlace = *pat.v().state->place;
          if (firstPlace < 0) firstPlace = lastPlace;
        }
        return host["asking"] == "Pat";
      },
      90);
  const double askedAfter = secondsSince(arrived);
  std::fprintf(stderr,
               "pairing churn: asked after %.1f s, displaced %d times, first told place %lld, last %lld, %d hellos\n",
               askedAfter, displaced, static_cast<long long>(firstPlace), static_cast<long long>(lastPlace),
               hellos.load());
  RecordProperty("askedAfterSeconds", std::to_string(askedAfter));
  EXPECT_EQ(displaced, 0);
  ASSERT_TRUE(asked) << "not asked in " << askedAfter << " s";
  // The machines ahead of it come back within one round of all two hundred
  // (ten seconds), each taking its own earlier place at the end of the
  // line; then the stranger being asked and the one first behind it have
  // their turns (the studio's time to answer each); and a few seconds for
  // the viewer's own steps.
  EXPECT_LT(askedAfter, 200 / 20.0 + 2 * corvel::capture::LinkHostBudget{}.askedCode + 5);
  ASSERT_TRUE(host.until([&] { return pat.v().state->isAsked(); }, 10));
  pat.room->pair(host["request"]);
  EXPECT_TRUE(host.until([&] { return pat.connected(); }, kSameNetworkSeconds));
  pat.room->leaveClientRoom();
  ASSERT_TRUE(host.until([&] { return host["admitted"] == "0"; }, 60));
  studio.expectServesDuring("pairing churn");
  attackers.end();
  studio.expectBackToBaseline("pairing churn");
}

// Guessers on eight machines answer every request for a code with a wrong
// one and come back when turned away, so wrong codes wait at the head of
// the line to be counted; a real viewer on another machine that comes while
// they run is asked within seconds and gets in with the code.
TEST(ClientRoomHostile, GuessersHoldingCodesDoNotFreezeTheLineForARealViewer) {
  Studio studio;
  ASSERT_TRUE(studio.ok);
  auto& host = studio.host;
  Attackers attackers;
  std::atomic<int> wrongCodes{0};
  studio.attackStarts();
  for (int m = 0; m < 8; ++m) {
    attackers.add([&wrongCodes, port = host.port, m](const std::atomic<bool>& stop) {
      int n = 0;
      while (!stop) {
        SourceClient c(machine(m), port);
        c.send(M{strangerHello(strangerID(m, ++n))});
        while (!stop) {
          auto message = c.next({M::Kind::pairRequired, M::Kind::refused}, 200ms);
          if (!message) {
            if (c.closed(0ms)) break;
            continue;
          }
          if (message->kind() == M::Kind::refused) {
            const auto reason = std::get<M::Refused>(message->value).reason;
            if (reason == core::RefuseReason::wrongCode) ++wrongCodes;
            if (reason == core::RefuseReason::tooManyTries) std::this_thread::sleep_for(500ms);
            break;
          }
          const auto& required = std::get<M::PairRequired>(message->value);
          if (!required.waitingForRecording && !required.place) c.send(M{M::Pair{"x", std::nullopt}});
        }
        if (!stop) std::this_thread::sleep_for(20ms);
      }
    });
  }
  // The free codes are used up and the host has begun to space them.
  ASSERT_TRUE(host.until([&] { return host["guessing"] == "1"; }, 60));
  host.until([] { return false; }, 5);
  LanViewer rea("Rea");
  ASSERT_TRUE(host.until([&] { return rea.is(LKind::browsing); }, 30));
  const auto arrived = Clock::now();
  rea.found(host.info());
  rea.room->joinClientRoom("Rea", host.info());
  ASSERT_TRUE(host.until([&] { return host["asking"] == "Rea"; }, kSameNetworkSeconds))
      << "not asked in " << secondsSince(arrived) << " s";
  ASSERT_TRUE(host.until([&] { return rea.v().state->isAsked(); }, 5));
  rea.room->pair(host["request"]);
  EXPECT_TRUE(host.until([&] { return rea.connected(); }, kSameNetworkSeconds));
  RecordProperty("admittedAfterSeconds", std::to_string(secondsSince(arrived)));
  rea.room->leaveClientRoom();
  // Gone before the others come, so that their leaving is told apart from hers.
  ASSERT_TRUE(host.until([&] { return host["admitted"] == "0"; }, 60));
  studio.expectServesDuring("guessers");
  attackers.end();
  studio.expectBackToBaseline("guessers");
}

// ---- All at once ------------------------------------------------------------------------------------

// Silent strangers, slow-loris bytes, renames and an unread video
// connection at once, from their own machines.
TEST(ClientRoomHostile, EveryAttackAtOnceLeavesTheRoomOpen) {
  Studio studio;
  ASSERT_TRUE(studio.ok);
  auto& host = studio.host;
  Attackers attackers;
  studio.attackStarts();
  for (int m = 0; m < 12; ++m) {
    attackers.add([port = host.port, m](const auto& stop) { silentStrangers(stop, port, m, 4); });
  }
  for (int m = 12; m < 16; ++m) {
    attackers.add([port = host.port, m](const auto& stop) { renamingStranger(stop, port, m); });
  }
  for (int m = 16; m < 20; ++m) {
    attackers.add([port = host.port, m](const std::atomic<bool>& stop) {
      while (!stop) {
        SourceClient c(machine(m), port);
        const auto frame = core::Framing::encode(M{strangerHello(strangerID(m, 1))});
        std::size_t at = 0;
        while (!stop && !c.closed(1000ms)) c.send(core::Bytes{frame[at++ % frame.size()]});
      }
    });
  }
  attackers.add([port = host.port, room = host.room, passcode = *host.passcode](const auto& stop) {
    unreadVideo(stop, port, room, passcode, 20);
  });
  ASSERT_TRUE(host.until([&] { return host.health.connections >= 56; }, 30));
  studio.attackRuns(20);
  studio.expectServesDuring("every attack at once");
  attackers.end();
  studio.expectBackToBaseline("every attack at once");
}

}  // namespace client_room_hostile_test
}  // namespace corvel::app::testing::hostile
