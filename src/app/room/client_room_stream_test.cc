// An internet viewer's past sessions through the real client room: the
// recording machine is a link host with the real stream manager behind a
// loopback gateway that admits viewers the way the internet road does, on
// sessions written by the recording road's writers; the viewer is the full
// application model with its ClientRoom, joined by link over the internet.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "src/app/flows/video_flow.h"
#include "src/app/room/client_room.h"
#include "src/app/room/testing/room_test_support.h"
#include "src/capture/playback/testing/loopback_room.h"
#include "src/core/link/room_lines.h"
#include "src/core/session/session.h"

namespace corvel::app {
namespace {

using LKind = capture::LinkClientState::Kind;
using capture::testing::LoopbackRoom;

// The nice values of this process's threads named `name`.
std::vector<int> niceOfThreads(const std::string& name) {
  std::vector<int> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string threadName;
    std::getline(comm, threadName);
    if (threadName != name) continue;
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // After the name in parentheses: state and fields 4 to 19, the nice value last.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 19 && rest >> field; ++i) {
      if (i == 19) found.push_back(std::stoi(field));
    }
  }
  return found;
}

double uptime() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A viewer of `host` that joins over the internet (its gateway).
struct InternetViewer : testing::RoomViewer {
  InternetViewer(LoopbackRoom& host, std::uint16_t port, const std::string& name = "Ada")
      : RoomViewer(platform::FakeDiscovery::make(), name,
                   [&](ClientRoom::Options& o) { o.makeInternetJoin = host.joins(port); }) {
    settings.set("clientRoom.forceInternet", true);
  }
  bool join() {
    room->joinByLink(LoopbackRoom::room, std::string(LoopbackRoom::passcode));
    return pump([&] { return connected() && !v().sessions->empty(); });
  }
  bool pump(const std::function<bool()>& done, double seconds = 30) {
    return base::MainThread::runUntil(done, std::chrono::duration<double>(seconds));
  }
  core::SessionEntry entry(const std::string& folder) {
    for (const auto& e : v().sessions.get()) {
      if (e.folder == folder) return e;
    }
    return core::SessionEntry{folder, folder, 0, false, {}};
  }
  const std::optional<core::ViewerStream>& stream() { return v().streaming.get(); }
  // The host's latest report matches.
  bool reported(const std::function<bool(const core::PlayState&)>& match) {
    return pump([&] { return stream() && stream()->state() && match(*stream()->state()); });
  }
  bool showsFolder(const std::string& folder) {
    const auto* f = std::get_if<core::ViewerFeed::Folder>(&v().feed->showing());
    return f && f->name == folder;
  }
  bool showsLive() { return std::holds_alternative<core::ViewerFeed::Live>(v().feed->showing()); }
};

TEST(ClientRoomStream, AnInternetViewerPlaysSeeksChangesTheRateAndGoesBackToLive) {
  LoopbackRoom host;
  capture::testing::writeSession(host.sessions, "Interview", 8, true);
  const auto port = host.startHost();
  InternetViewer ada(host, port);
  ASSERT_TRUE(ada.join());
  ASSERT_TRUE(ada.v().overInternet.get());

  ada.room->openRoomSession(ada.entry("Interview"));
  ASSERT_TRUE(ada.stream()) << "over the internet an uncached session is streamed";
  EXPECT_FALSE(ada.v().notice.get());
  EXPECT_TRUE(ada.showsFolder("Interview"));
  EXPECT_EQ(ada.model->phase()->kind, AppModel::Phase::Kind::stopped);
  EXPECT_FALSE(ada.model->videoActive().get());
  EXPECT_FALSE(ada.v().downloading.get()) << "nothing is downloaded over the internet";
  // The host's copy of the session fills the screen; its pictures reach the playback hub.
  ASSERT_TRUE(ada.pump([&] { return ada.model->session().get()->title().get() == "Interview"; }));
  EXPECT_TRUE(ada.model->session().get()->isCompleted().get());
  ASSERT_TRUE(ada.pump([&] { return ada.model->video().playbackHub().frame().has_value(); }));
  // The length comes with the host's first state, which pictures may overtake.
  ASSERT_TRUE(ada.pump([&] { return ada.stream() && ada.stream()->duration() > 0; }));
  EXPECT_DOUBLE_EQ(ada.stream()->duration(), 8);

  // Play: the model's own control reaches the host, and the playhead moves.
  ada.model->togglePlay();
  EXPECT_TRUE(ada.model->isPlaying().get()) << "the playhead answers before the host confirms";
  ASSERT_TRUE(ada.reported([](const core::PlayState& s) { return s.playing && s.position > 0.5; }));
  ASSERT_TRUE(ada.pump([&] { return ada.model->playhead().get() > 0.5; }));
  // The host's player paces the viewer's sound in real time: on a machine
  // busy with other programs a player below them in priority falls seconds
  // behind, and the viewer hears seconds of silence.
  const auto players = niceOfThreads("past-player");
  ASSERT_FALSE(players.empty());
  for (const int nice : players) EXPECT_LE(nice, getpriority(PRIO_PROCESS, 0)) << "a player runs below the program";

  // Seek: at once on screen, then from the host.
  ada.model->seek(5);
  EXPECT_NEAR(ada.model->playhead().get(), 5, 0.1);
  ASSERT_TRUE(ada.reported([](const core::PlayState& s) { return s.position >= 5 && s.position < 7.5; }));

  // Rates: each one confirmed by the host, the playhead following it.
  for (const double rate : {1.5, 2.0}) {
    ada.model->seek(1);
    ada.model->setPlaybackRate(rate);
    ASSERT_TRUE(ada.reported([&](const core::PlayState& s) { return s.rate == rate && s.playing; })) << rate;
    EXPECT_DOUBLE_EQ(ada.stream()->rate(), rate);
    const double from = ada.model->playhead().get();
    ASSERT_TRUE(ada.pump([&] { return ada.model->playhead().get() > from + 0.3; })) << rate;
  }

  // Pause holds the playhead.
  ada.model->togglePlay();
  ASSERT_TRUE(ada.reported([](const core::PlayState& s) { return !s.playing; }));
  EXPECT_FALSE(ada.model->isPlaying().get());
  const double held = ada.model->playhead().get();
  ada.pump([] { return false; }, 0.5);
  EXPECT_DOUBLE_EQ(ada.model->playhead().get(), held);

  // Back to live ends the stream and shows the live session again.
  ada.room->returnToLive();
  EXPECT_FALSE(ada.stream());
  EXPECT_FALSE(ada.model->streamsPast());
  EXPECT_TRUE(ada.showsLive());
  EXPECT_FALSE(ada.model->video().playbackHub().frame());
  EXPECT_TRUE(ada.model->videoActive().get());
  EXPECT_FALSE(ada.v().notice.get());
}

// A host without the streaming service does not offer it, and the viewer
// says so instead of asking.
TEST(ClientRoomStream, AHostThatCannotStreamGetsTheUpdateNoticeAndNoRequest) {
  LoopbackRoom host;
  capture::testing::writeSession(host.sessions, "Interview", 4, false);
  const auto port = host.startHost(false);
  InternetViewer ada(host, port);
  ASSERT_TRUE(ada.join());
  EXPECT_FALSE(ada.v().link->canStreamPast());
  ada.room->openRoomSession(ada.entry("Interview"));
  EXPECT_FALSE(ada.stream());
  EXPECT_EQ(ada.v().notice.get(), std::string(core::RoomLines::pastNeedsUpdateText));
  EXPECT_TRUE(ada.showsLive());
  EXPECT_FALSE(ada.v().downloading.get());
}

// What the host refuses comes back as the reason's notice, and the viewer
// is live again.
TEST(ClientRoomStream, TheHostsRefusalsReturnTheViewerToLiveWithTheirReason) {
  LoopbackRoom host;
  capture::testing::writeSession(host.sessions, "Whole", 3, false);
  capture::testing::writeSession(host.sessions, "Damaged", 3, false);
  std::ofstream(host.sessions / "Damaged" / "audio.m4a") << "no sound in here";
  capture::testing::writeSession(host.sessions, "Unfinished", 3, false, false);
  capture::testing::writeSession(host.sessions, "Lost", 3, false);
  const auto port = host.startHost();
  InternetViewer ada(host, port);
  ASSERT_TRUE(ada.join());
  // Gone from the host after the list was sent.
  std::filesystem::remove(host.sessions / "Lost" / "session.json");
  host.host->setRecording(true);

  struct Case {
    std::string folder;
    std::string notice;
  };
  const std::vector<Case> cases{
      {"Lost", "That session isn't on the recording computer anymore."},
      {"Unfinished", "That session can't be played: its recording isn't there."},
      {"Damaged", "That session can't be played: its recording isn't there."},
  };
  for (const auto& c : cases) {
    ada.v().notice.set(std::nullopt);
    ada.room->openRoomSession(ada.entry(c.folder));
    ASSERT_TRUE(ada.stream()) << c.folder;
    // Damaged media is found when the player reads it.
    ada.model->togglePlay();
    ASSERT_TRUE(ada.pump([&] { return !ada.stream(); })) << c.folder;
    EXPECT_EQ(ada.v().notice.get(), c.notice) << c.folder;
    EXPECT_TRUE(ada.showsLive()) << c.folder;
  }
  // A whole session still plays while the host records.
  ada.room->openRoomSession(ada.entry("Whole"));
  ASSERT_TRUE(ada.reported([](const core::PlayState&) { return true; }));
  EXPECT_TRUE(ada.showsFolder("Whole"));
}

TEST(ClientRoomStream, TheStreamFollowsItsLinkEndsForANewHostAndIgnoresAReplacedLink) {
  LoopbackRoom host;
  capture::testing::writeSession(host.sessions, "Interview", 8, false);
  const auto port = host.startHost();
  InternetViewer ada(host, port);
  ASSERT_TRUE(ada.join());
  ada.room->openRoomSession(ada.entry("Interview"));
  ada.model->togglePlay();
  ASSERT_TRUE(ada.reported([](const core::PlayState& s) { return s.playing && s.position >= 1; }));

  // A lost connection keeps the session on screen, holds the playhead and
  // resumes there, playing, when the link comes back.
  host.cutConnections();
  ASSERT_TRUE(ada.pump([&] { return ada.stream() && ada.stream()->reopensOnConnect(); }));
  EXPECT_TRUE(ada.showsFolder("Interview"));
  const double held = ada.stream()->position(uptime());
  EXPECT_NEAR(ada.stream()->position(uptime() + 3), held, 1e-9);
  ASSERT_TRUE(ada.pump([&] { return ada.connected() && ada.stream() && ada.stream()->isOpen(); }));
  ASSERT_TRUE(ada.reported([&](const core::PlayState& s) { return s.playing && s.position >= held - 0.05; }));
  EXPECT_FALSE(ada.v().notice.get());

  // Events still coming from a link that was replaced do nothing.
  const auto old = ada.v().link;
  ada.room->leaveClientRoom();
  EXPECT_FALSE(ada.stream()) << "leaving ends the stream";
  ASSERT_TRUE(ada.join());
  ada.room->openRoomSession(ada.entry("Interview"));
  ASSERT_TRUE(ada.reported([](const core::PlayState&) { return true; }));
  ASSERT_NE(old, ada.v().link);
  core::PlayState bogus = *ada.stream()->state();
  bogus.position = 7.5;
  bogus.id += 100;
  old->onPlayState(bogus);
  old->onPlayStopped("Interview", core::PlayStop::notFound);
  old->onState(capture::LinkClientState{});
  ada.pump([] { return false; }, 0.3);
  ASSERT_TRUE(ada.stream());
  EXPECT_NE(ada.stream()->state()->position, 7.5);
  EXPECT_FALSE(ada.v().notice.get());
  EXPECT_TRUE(ada.connected());

  // Joining another host ends the stream.
  capture::LinkHostInfo other{"Other", platform::NetEndpoint{"127.0.0.1", 9}, "hash"};
  ada.room->joinClientRoom("Ada", other);
  EXPECT_FALSE(ada.stream());
  EXPECT_TRUE(ada.showsLive());
}

// Without the internet forced, a join by link looks on the local network
// first; when the room's host is not found there within five seconds the
// search gives up, says so, and the join goes over the internet, where the
// host streams.
TEST(ClientRoomStream, AJoinByLinkGivesUpTheLocalSearchAfterFiveSecondsAndStreamsOverTheInternet) {
  LoopbackRoom host;
  capture::testing::writeSession(host.sessions, "Interview", 4, false);
  const auto port = host.startHost();
  InternetViewer ada(host, port);
  ada.settings.set("clientRoom.forceInternet", false);
  ASSERT_TRUE(ada.pump([&] { return ada.is(LKind::browsing); }));
  const auto started = std::chrono::steady_clock::now();
  ada.room->joinByLink(LoopbackRoom::room, std::string(LoopbackRoom::passcode));
  ada.pump([] { return false; }, 3);
  ASSERT_TRUE(ada.v().linkJoin.get());
  EXPECT_FALSE(ada.v().linkJoin.get()->notFoundYet) << "still looking on the local network";
  EXPECT_FALSE(ada.v().overInternet.get());
  ASSERT_TRUE(ada.pump([&] { return ada.v().overInternet.get(); }));
  EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 5 - 0.05);
  ASSERT_TRUE(ada.pump([&] { return ada.connected() && !ada.v().sessions->empty(); }));
  EXPECT_FALSE(ada.v().linkJoin.get()) << "connected: the join is over";
  ada.room->openRoomSession(ada.entry("Interview"));
  ASSERT_TRUE(ada.reported([](const core::PlayState&) { return true; }));
}

}  // namespace
}  // namespace corvel::app
