// The client room under hostile load from viewers it has admitted, and from
// viewers that vanish: the recording machine as a process of its own
// (testing/hostile_studio.h), viewers admitted with the passcode that flood
// notes or send frames far larger than anything a person writes, viewers
// whose process stops or is killed without a word, and a viewer whose video
// connection reads slowly. While each runs, real viewers get in within
// their bounds, the host's main loop keeps its turns and its memory stays
// where it was; afterwards the host is back to its baseline.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "src/app/room/testing/hostile_studio.h"
#include "src/capture/link/testing/peer_process.h"
#include "src/capture/link/testing/slow_media_reader.h"

namespace corvel::app::testing::hostile {
namespace client_room_admitted_hostile_test {

using capture::testing::PeerProcess;

// How many notes a flooder from machine `m` got into the session.
std::size_t notesOf(const testing::HostProbe& host, const std::string& author = "Mallory") {
  std::size_t n = 0;
  for (const auto& line : host.notes) n += line.rfind(author + "|", 0) == 0 ? 1 : 0;
  return n;
}

// ---- Notes ------------------------------------------------------------------------------------------

// A viewer admitted with the passcode adds notes as fast as the network takes
// them (twenty thousand, then more), and edits its own note as fast again,
// into the session the studio has just recorded: a burst and then two a
// second reach the session, the main loop keeps its turns and the memory
// stays put.
TEST(ClientRoomHostile, NoteFloodsFromAnAdmittedViewerAreHeldToAPersonsPace) {
  Studio studio(1);
  ASSERT_TRUE(studio.ok);
  auto& host = studio.host;
  ASSERT_TRUE(studio.recordedSession());
  std::atomic<bool> in{false};
  std::atomic<int> sent{0};
  Attackers attackers;
  studio.attackStarts();
  attackers.add([&, port = host.port, room = host.room, passcode = *host.passcode](const std::atomic<bool>& stop) {
    auto flooder = admitWithPasscode(machine(0), port, room, passcode, strangerID(0, 1));
    if (!flooder) return;
    in = true;
    const base::Uuid own = base::Uuid::random();
    flooder->session->send(M{M::AddNote{core::NoteRequest(own, "mine", 1)}});
    for (int i = 0; i < 20'000 && !stop && !flooder->session->closed(0ms); ++i) {
      flooder->session->send(M{M::AddNote{core::NoteRequest(base::Uuid::random(), "flood " + std::to_string(i), 1)}});
      ++sent;
    }
    while (!stop && !flooder->session->closed(0ms)) {
      flooder->session->send(M{M::EditNote{core::NoteRequest(own, "edit " + std::to_string(++sent), 1)}});
    }
  });
  ASSERT_TRUE(host.until([&] { return in.load(); }, 30));
  const auto start = Clock::now();
  ASSERT_TRUE(host.until([&] { return sent > 20'000; }, 60));
  studio.attackRuns(10);
  studio.expectServesDuring("note flood");
  const double seconds = secondsSince(start);
  EXPECT_LE(notesOf(host), 8 + static_cast<std::size_t>(2 * seconds) + 2) << "in " << seconds << " s";
  EXPECT_GE(notesOf(host), 1u);
  attackers.end();
  studio.expectBackToBaseline("note flood");
}

// ---- Frames larger than a person writes ---------------------------------------------------------

// Viewers admitted with the passcode send a note, a chat line and a name of
// 60 MiB, and one announces a 64 MiB frame, sends a few bytes of it and
// stops: each is cut off at the frame's header, at once, and none of it
// reaches the host's memory or holds up the others.
TEST(ClientRoomHostile, FramesFarLargerThanAPersonWritesAreCutOffAtTheirHeader) {
  Studio studio(1);
  ASSERT_TRUE(studio.ok);
  auto& host = studio.host;
  ASSERT_TRUE(studio.recordedSession());
  const std::string huge(60u << 20, 'x');
  const struct {
    const char* kind;
    core::Bytes frame;
  } attacks[] = {
      {"note", core::Framing::encode(M{M::AddNote{core::NoteRequest(base::Uuid::random(), huge, 1)}})},
      {"chat line", core::Framing::encode(M{M::ChatSend{huge}})},
      {"name", core::Framing::encode(M{M::Rename{huge}})},
      {"announced and stopped", [] {
         core::Bytes frame = core::Framing::encode(M{M::ChatSend{"hi"}});
         const std::uint32_t n = core::Framing::maxFrame;
         frame[0] = static_cast<std::uint8_t>(n >> 24);
         frame[1] = static_cast<std::uint8_t>(n >> 16);
         frame[2] = static_cast<std::uint8_t>(n >> 8);
         frame[3] = static_cast<std::uint8_t>(n);
         return frame;
       }()},
  };
  Attackers attackers;
  Endings endings;
  std::atomic<int> admitted{0};
  studio.attackStarts();
  int m = 0;
  for (const auto& attack : attacks) {
    attackers.add([&, kind = attack.kind, frame = &attack.frame, m = m++, port = host.port, room = host.room,
                   passcode = *host.passcode](const std::atomic<bool>& stop) {
      int n = 0;
      while (!stop) {
        auto viewer = admitWithPasscode(machine(m), port, room, passcode, strangerID(m, ++n));
        if (!viewer) continue;
        ++admitted;
        const auto start = Clock::now();
        viewer->session->send(*frame);
        if (viewer->session->closed(10'000ms)) {
          endings.add(secondsSince(start));
        } else {
          ADD_FAILURE() << "a " << kind << " kept its connection";
        }
        std::this_thread::sleep_for(500ms);
      }
    });
  }
  ASSERT_TRUE(host.until([&] { return admitted >= 8; }, 60));
  studio.expectServesDuring("huge frames");
  attackers.end();
  EXPECT_GE(endings.count(), 8u);
  // Sending 60 MiB over loopback takes a moment; the host reads none of it.
  EXPECT_LT(endings.worst(), 3.0);
  EXPECT_EQ(notesOf(host), 0u);
  studio.expectBackToBaseline("huge frames");
}

// ---- Viewers that vanish ----------------------------------------------------------------------------

// Eight viewers on this network fill the room's seats with the passcode,
// and then their processes stop (their connections stay open, unread, with
// no end and no reset) while the operator chats every five seconds. They are
// let go within about half a minute, and a new viewer with the passcode gets
// a seat instead of "full".
TEST(ClientRoomHostile, ViewersWhoseProcessStopsAreLetGoAndTheirSeatsFreed) {
  Studio studio;
  ASSERT_TRUE(studio.ok);
  auto& host = studio.host;
  std::vector<std::unique_ptr<PeerProcess>> viewers;
  for (int i = 0; i < core::Roster::capacity; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "CCCCCCCC-0000-4000-8000-%012d", i);
    viewers.push_back(std::make_unique<PeerProcess>(std::vector<std::string>{
        CORVEL_LINK_PEER_TOOL, "viewer", "--id", id, "--endpoint", "127.0.0.1:" + std::to_string(host.port), "--room",
        host.room, "--passcode", *host.passcode, "--name", "Stopped " + std::to_string(i)}));
  }
  ASSERT_TRUE(host.until([&] { return host["admitted"] == std::to_string(core::Roster::capacity); }, 60))
      << host["admitted"] << " admitted";
  studio.attackStarts();
  for (auto& v : viewers) ::kill(v->pid(), SIGSTOP);
  const auto stopped = Clock::now();
  // The operator keeps talking to them.
  int chats = 0;
  const bool gone = host.until(
      [&] {
        if (secondsSince(stopped) > 5 * (chats + 1)) host.process.write("chat still there? " + std::to_string(++chats));
        return host["admitted"] == "0";
      },
      60);
  const double letGo = secondsSince(stopped);
  std::fprintf(stderr, "stopped viewers let go after %.1f s\n", letGo);
  RecordProperty("stoppedViewersLetGoSeconds", std::to_string(letGo));
  EXPECT_TRUE(gone) << host["admitted"] << " still admitted after " << letGo << " s";
  EXPECT_LE(letGo, 35.0);
  studio.expectServesDuring("stopped viewers");
  for (auto& v : viewers) ::kill(v->pid(), SIGKILL);
  viewers.clear();
  studio.expectBackToBaseline("stopped viewers");
}

// An internet viewer's process is killed while it watches: no bye, no close
// of its data channel. The host lets it go within about half a minute, with
// its WebRTC peer.
TEST(ClientRoomHostile, AnInternetViewerWhoseProcessIsKilledIsLetGoWithItsPeer) {
  Studio studio;
  ASSERT_TRUE(studio.ok);
  auto& host = studio.host;
  auto viewer = std::make_unique<PeerProcess>(std::vector<std::string>{
      CORVEL_INTERNET_PEER_TOOL, "viewer", "--realtime", studio.realtime.url(), "--rendezvous",
      studio.rendezvous.endpoint(), "--room", host.room, "--passcode", *host.passcode, "--watch"});
  ASSERT_TRUE(viewer->waitForPrefix("state connected", std::chrono::seconds(60)));
  ASSERT_TRUE(host.until([&] { return host["admitted"] == "1" && host.health.peers == studio.baseline.peers + 1; }, 30))
      << "admitted " << host["admitted"] << ", peers " << host.health.peers;
  ::kill(viewer->pid(), SIGKILL);
  const auto killed = Clock::now();
  const bool gone =
      host.until([&] { return host["admitted"] == "0" && host.health.peers == studio.baseline.peers; }, 60);
  const double letGo = secondsSince(killed);
  std::fprintf(stderr, "killed internet viewer let go after %.1f s\n", letGo);
  RecordProperty("killedInternetViewerLetGoSeconds", std::to_string(letGo));
  EXPECT_TRUE(gone) << "admitted " << host["admitted"] << ", peers " << host.health.peers << " after " << letGo << " s";
  EXPECT_LE(letGo, 40.0);
  viewer.reset();
  studio.expectBackToBaseline("killed internet viewer");
}

// The studio's process stops while a viewer on this network follows it: the
// viewer notices within about half a minute and tries again; once the studio
// goes on, the viewer is back in.
TEST(ClientRoomHostile, AViewerNoticesAStudioThatStopsAndComesBackWhenItGoesOn) {
  Studio studio;
  ASSERT_TRUE(studio.ok);
  auto& host = studio.host;
  LanViewer lan("Lan");
  ASSERT_TRUE(host.until([&] { return lan.is(LKind::browsing); }, 30));
  lan.room->joinByLink(host.room, host.passcode);
  lan.found(host.info());
  ASSERT_TRUE(host.until([&] { return lan.connected(); }, kSameNetworkSeconds));
  // The studio's first question follows its welcome; a moment for it to arrive.
  host.until([] { return false; }, 1);
  ::kill(host.process.pid(), SIGSTOP);
  const auto stopped = Clock::now();
  const bool noticed = testing::waitFor([&] { return lan.is(LKind::reconnecting); }, 60);
  const double after = secondsSince(stopped);
  ::kill(host.process.pid(), SIGCONT);
  EXPECT_TRUE(noticed) << "still " << static_cast<int>(lan.v().state->kind) << " after " << after << " s";
  EXPECT_LE(after, 35.0);
  RecordProperty("stoppedStudioNoticedSeconds", std::to_string(after));
  EXPECT_TRUE(host.until([&] { return lan.connected(); }, 60));
  lan.room->leaveClientRoom();
  EXPECT_TRUE(host.until([&] { return host["admitted"] == "0"; }, 60));
}

// ---- A slow video reader ----------------------------------------------------------------------------

// A viewer admitted with the passcode reads its video connection at 32 kB a
// second while the studio's microphones play (twenty times real time, so
// the sound alone comes at about a megabyte a second): it hears the newest
// sound, never more than about a second late, however long it listens.
TEST(ClientRoomHostile, ASlowVideoReaderStaysNearLive) {
  Studio studio;
  ASSERT_TRUE(studio.ok);
  auto& host = studio.host;
  auto viewer = admitWithPasscode(machine(0), host.port, host.room, *host.passcode, strangerID(0, 1));
  ASSERT_TRUE(viewer && viewer->welcome.videoToken);
  studio.attackStarts();
  capture::testing::SlowMediaReader media(machine(0), host.port, strangerID(0, 1), viewer->welcome, 16 * 1024,
                                          32 * 1024);
  double worstLate = 0;
  const auto start = Clock::now();
  while (secondsSince(start) < 30) {
    host.until([] { return false; }, 0.25);
    // The session connection answers the host's questions, as a viewer's does.
    while (viewer->session->next({M::Kind::challenge}, 0ms)) viewer->session->send(M{M::Proof{}});
    if (secondsSince(start) > 5) worstLate = std::max(worstLate, media.lastLateness());
  }
  std::fprintf(stderr, "slow video reader: %d sound packets, worst lateness %.2f s, read %.0f bytes/s\n",
               media.soundPackets(), worstLate, media.readRate());
  RecordProperty("slowReaderWorstLatenessSeconds", std::to_string(worstLate));
  EXPECT_GT(media.soundPackets(), 50);
  // The viewer's path carried what it was asked to, so the lateness is the
  // studio's, not a reader that a busy machine held back.
  EXPECT_GT(media.readRate(), 0.9 * 32 * 1024);
  EXPECT_LT(worstLate, 1.5);
  EXPECT_FALSE(media.closed());
  studio.expectServesDuring("slow video reader");
  viewer.reset();
  studio.expectBackToBaseline("slow video reader");
}

}  // namespace client_room_admitted_hostile_test
}  // namespace corvel::app::testing::hostile
