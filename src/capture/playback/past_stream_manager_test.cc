// The stream manager on a host queue of the test's, with its clock and
// timers driven by the test and players that record what reaches them:
// opening and its refusals, spacing of opens and controls, slots and
// recording, idle release, resends, failures and connections that go.
#include "src/capture/playback/past_stream_manager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>

#include "src/capture/playback/testing/past_session_fixture.h"
#include "src/capture/playback/testing/recording_output.h"
#include "src/core/link/link_frame.h"
#include "src/core/testing/temp_folder.h"

namespace corvel::capture {
namespace {

namespace fs = std::filesystem;
using core::PlayControl;
using core::PlayStop;
using M = core::LinkMessage;

class FakePlayer final : public PastPlaying {
 public:
  void setOnState(std::function<void(const core::PlayState&)> f) override { onState = std::move(f); }
  void setOnFailed(std::function<void()> f) override { onFailed = std::move(f); }
  void apply(const PlayControl& c) override { controls.push_back(c); }
  void close() override { closed = true; }
  std::function<void(const core::PlayState&)> onState;
  std::function<void()> onFailed;
  std::vector<PlayControl> controls;
  bool closed = false;
};

// Everything a viewer was sent, in order; read and written on the host queue
// and by the test under the fixture's lock.
struct ViewerLog {
  std::vector<M> messages;
  int sessions = 0;
  int starts = 0;
  int stops = 0;
  std::vector<bool> streaming;
  bool hasOutput = true;
  bool followsLive = false;
  std::optional<PlayStop> stopped() const {
    for (const auto& m : messages) {
      if (const auto* s = std::get_if<M::PlayStopped>(&m.value)) return s->reason;
    }
    return std::nullopt;
  }
};

struct ManagerFixture {
  core::testing::TempFolder temp;
  base::DispatchQueue host{"test-host"};
  std::shared_ptr<PastStreamManager> manager;
  double clock = 1000;  // host queue only
  long skips = 0;
  int skipReads = 0;
  struct Due {
    double at;
    PastStreamManager::WorkItem item;
  };
  std::vector<Due> due;
  std::vector<std::shared_ptr<FakePlayer>> players;
  std::map<int, std::shared_ptr<ViewerLog>> viewers;
  std::mutex mutex;
  std::condition_variable changed;

  ManagerFixture() {
    testing::writeSession(temp.path, "one", 1, false);
    testing::writeSession(temp.path, "two", 1, false);
    testing::writeSession(temp.path, "unfinished", 1, false, false);
    fs::create_directories(temp.path / "noSound");
    fs::copy_file(temp.path / "one" / "session.json", temp.path / "noSound" / "session.json");
    host.sync([this] {
      manager = PastStreamManager::make(host);
      manager->setClock([this] { return clock; });
      manager->captureSkips = [this] {
        ++skipReads;
        return skips;
      };
      const auto schedule = [this](double seconds, PastStreamManager::WorkItem item) { due.push_back({clock + seconds, item}); };
      manager->scheduleOpen = schedule;
      manager->scheduleLater = schedule;
      manager->makePlayer = [this](const PastSource&, core::PastAudioFormat, std::shared_ptr<PastOutput>,
                                   PastStreamManager&) {
        auto p = std::make_shared<FakePlayer>();
        players.push_back(p);
        return p;
      };
      manager->setSessionsRoot(temp.path);
    });
  }
  ~ManagerFixture() {
    host.sync([this] { manager.reset(); });
  }

  // Moves the clock on, running what falls due, in order of time.
  void advance(double seconds) {
    host.sync([&] {
      const double until = clock + seconds;
      for (;;) {
        auto next = std::min_element(due.begin(), due.end(), [](const Due& a, const Due& b) { return a.at < b.at; });
        if (next == due.end() || next->at > until) break;
        auto d = *next;
        due.erase(next);
        clock = std::max(clock, d.at);
        if (!d.item->cancelled) d.item->run();
      }
      clock = until;
    });
  }

  PastStreams::Viewer viewer(int n) {
    auto log = viewers[n] = std::make_shared<ViewerLog>();
    PastStreams::Viewer v;
    v.start = [this, log]() -> std::shared_ptr<PastOutput> {
      notify([&] { ++log->starts; });
      return log->hasOutput ? std::make_shared<testing::RecordingOutput>() : nullptr;
    };
    v.stop = [this, log] { notify([&] { ++log->stops; }); };
    v.send = [this, log](const M& m) { notify([&] { log->messages.push_back(m); }); };
    v.sendEncoded = [this, log](platform::SharedBytes bytes) {
      core::FrameDecoder decoder;
      auto messages = decoder.feed(*bytes);
      notify([&] {
        for (auto& m : messages) {
          if (m.kind() == M::Kind::pastSession) ++log->sessions;
          log->messages.push_back(std::move(m));
        }
      });
    };
    v.followsLive = [log](const std::string&) { return log->followsLive; };
    v.streaming = [this, log](bool on) { notify([&] { log->streaming.push_back(on); }); };
    return v;
  }
  void notify(const std::function<void()>& change) {
    std::lock_guard lock(mutex);
    change();
    changed.notify_all();
  }
  bool waitFor(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), done);
  }
  // Opens on connection `key` for viewer `n` and waits until it has a player or a stop.
  void open(int key, const std::string& folder, int n, bool wait = true) {
    auto v = viewer(n);
    host.sync([&] { manager->open(keyOf(key), folder, core::PastAudioFormat::opus, v); });
    if (wait) settle(n);
  }
  void settle(int n) {
    auto log = viewers[n];
    EXPECT_TRUE(waitFor([&] { return !log->streaming.empty() || log->stopped(); }));
    host.sync([] {});
  }
  void control(int key, PlayControl c) { host.sync([&] { manager->control(keyOf(key), c); }); }
  static PastStreams::ViewerKey keyOf(int key) { return reinterpret_cast<PastStreams::ViewerKey>(static_cast<std::intptr_t>(key)); }
  std::size_t streams() {
    return host.sync([&] { return manager->streamCount(); });
  }
};

TEST(PastStreamManager, AStreamSendsTheSessionStartsAPlayerAndEndsCleanly) {
  ManagerFixture f;
  f.open(1, "one", 1);
  auto log = f.viewers[1];
  EXPECT_EQ(log->sessions, 1);
  EXPECT_EQ(log->starts, 1);
  EXPECT_EQ(log->streaming, std::vector<bool>{true});
  ASSERT_EQ(f.players.size(), 1u);
  // The player's states reach the viewer.
  f.host.sync([&] { f.players[0]->onState(core::PlayState{"one", 0, 0, false, 1, 1, false, {}}); });
  f.host.sync([] {});
  EXPECT_TRUE(f.waitFor([&] { return log->messages.back().kind() == M::Kind::playState; }));
  f.host.sync([&] { f.manager->close(ManagerFixture::keyOf(1)); });
  EXPECT_TRUE(f.players[0]->closed);
  EXPECT_EQ(log->stops, 1);
  EXPECT_EQ(log->streaming, (std::vector<bool>{true, false}));
  EXPECT_EQ(f.streams(), 0u);
  EXPECT_FALSE(log->stopped());  // a close is not answered
}

TEST(PastStreamManager, RefusalsReachTheViewerWithTheirReason) {
  struct Case {
    std::string folder;
    PlayStop reason;
  };
  ManagerFixture f;
  const std::vector<Case> cases{{"noSound", PlayStop::unavailable}, {"missing", PlayStop::notFound},
                                {"..", PlayStop::notFound}, {"", PlayStop::notFound}};
  int n = 0;
  for (const auto& c : cases) {
    f.open(100 + n, c.folder, n);
    EXPECT_EQ(f.viewers[n]->stopped(), c.reason) << c.folder;
    EXPECT_EQ(f.viewers[n]->starts, 0) << c.folder;
    ++n;
  }
  // The folder being recorded, at open and when recording into a streamed folder begins.
  f.host.sync([&] { f.manager->setRecordingFolder("two"); });
  f.open(200, "two", 20);
  EXPECT_EQ(f.viewers[20]->stopped(), PlayStop::unavailable);
  f.open(201, "one", 21);
  f.host.sync([&] { f.manager->setRecordingFolder("one"); });
  EXPECT_EQ(f.viewers[21]->stopped(), PlayStop::unavailable);
  EXPECT_TRUE(f.players.back()->closed);
  // A viewer without a media output gets the session, then unavailable.
  f.host.sync([&] { f.manager->setRecordingFolder(std::nullopt); });
  f.advance(2);
  f.viewers[22] = nullptr;
  auto v = f.viewer(22);
  f.viewers[22]->hasOutput = false;
  f.host.sync([&] { f.manager->open(ManagerFixture::keyOf(202), "two", core::PastAudioFormat::opus, v); });
  f.settle(22);
  EXPECT_EQ(f.viewers[22]->sessions, 1);
  EXPECT_EQ(f.viewers[22]->stopped(), PlayStop::unavailable);
  // No sessions root at all.
  f.host.sync([&] { f.manager->setSessionsRoot(std::nullopt); });
  f.open(203, "one", 23);
  EXPECT_EQ(f.viewers[23]->stopped(), PlayStop::notFound);
}

TEST(PastStreamManager, ASessionStillBeingRecordedIsNeverStreamedWhileRecording) {
  ManagerFixture f;
  f.host.sync([&] { f.manager->setRecording(true); });
  f.open(1, "unfinished", 1);
  EXPECT_EQ(f.viewers[1]->stopped(), PlayStop::unavailable);
  f.host.sync([&] { f.manager->setRecording(false); });
  // Not recording: a session left unfinished (by a crash, say) plays as it is...
  f.advance(2);
  f.open(1, "unfinished", 2);
  EXPECT_FALSE(f.viewers[2]->stopped());
  f.open(3, "one", 3);
  // ...until a recording starts, which could be writing it.
  f.host.sync([&] { f.manager->setRecording(true); });
  EXPECT_EQ(f.viewers[2]->stopped(), PlayStop::unavailable);
  EXPECT_FALSE(f.viewers[3]->stopped());
}

TEST(PastStreamManager, OpensOnOneConnectionStayASecondApartAndTheLastWins) {
  ManagerFixture f;
  f.open(1, "one", 1);
  f.advance(0.3);
  f.open(1, "two", 2, false);
  EXPECT_EQ(f.viewers[1]->stops, 1);  // the first ended at once, without a stop message
  EXPECT_FALSE(f.viewers[1]->stopped());
  f.advance(0.2);
  f.open(1, "one", 3, false);
  f.advance(0.49);
  EXPECT_EQ(f.streams(), 0u);
  f.advance(0.02);
  f.settle(3);
  EXPECT_EQ(f.viewers[2]->starts, 0);
  EXPECT_EQ(f.viewers[3]->starts, 1);
  // A control sent while the open waits is applied once the player exists,
  // keeping an earlier control's position.
  f.advance(0.1);
  f.open(1, "two", 4, false);
  f.control(1, PlayControl{5, 3.0, false, 1});
  f.control(1, PlayControl{6, std::nullopt, true, 1});
  f.advance(1);
  f.settle(4);
  f.host.sync([] {});
  ASSERT_EQ(f.players.back()->controls.size(), 1u);
  EXPECT_EQ(f.players.back()->controls[0], (PlayControl{6, 3.0, true, 1}));
  // 1.5 s after a start, the next one is at once.
  f.advance(1.5);
  f.open(1, "one", 5);
  EXPECT_EQ(f.viewers[5]->starts, 1);
}

TEST(PastStreamManager, ControlsReachThePlayerAtMostEveryHalfSecondAndBadOnesNever) {
  ManagerFixture f;
  f.open(1, "one", 1);
  auto& player = *f.players[0];
  f.control(1, PlayControl{1, 2.0, false, 1});
  for (int i = 2; i <= 4; ++i) {
    f.advance(0.1);
    f.control(1, PlayControl{i, std::nullopt, i % 2 == 0, 1.5});
  }
  EXPECT_EQ(player.controls.size(), 1u);
  f.advance(0.19);
  EXPECT_EQ(player.controls.size(), 1u);
  f.advance(0.02);
  ASSERT_EQ(player.controls.size(), 2u);
  EXPECT_EQ(player.controls[1], (PlayControl{4, std::nullopt, true, 1.5}));
  f.advance(2);
  const double nan = std::nan("");
  for (const auto& c : {PlayControl{5, 1.0, true, 0}, PlayControl{6, 1.0, true, -1}, PlayControl{7, 1.0, true, nan},
                        PlayControl{8, nan, true, 1}, PlayControl{-1, 1.0, true, 1},
                        PlayControl{0x1'0000'0000LL, 1.0, true, 1}}) {
    f.control(1, c);
  }
  f.advance(2);
  EXPECT_EQ(player.controls.size(), 2u);
}

TEST(PastStreamManager, SlotsAreFourAndTwoWhileRecording) {
  ManagerFixture f;
  for (int i = 1; i <= 5; ++i) f.open(i, i % 2 ? "one" : "two", i);
  EXPECT_EQ(f.viewers[5]->stopped(), PlayStop::busy);
  EXPECT_EQ(f.streams(), 4u);
  f.host.sync([&] { f.manager->setRecording(true); });
  EXPECT_FALSE(f.viewers[1]->stopped());
  EXPECT_FALSE(f.viewers[2]->stopped());
  EXPECT_EQ(f.viewers[3]->stopped(), PlayStop::busy);
  EXPECT_EQ(f.viewers[4]->stopped(), PlayStop::busy);
  f.open(6, "one", 6);
  EXPECT_EQ(f.viewers[6]->stopped(), PlayStop::busy);
}

TEST(PastStreamManager, FailuresIdlenessAndGoneConnections) {
  ManagerFixture f;
  f.open(1, "one", 1);
  f.open(2, "two", 2);
  // A failed player stops its stream; a failure of an ended stream's player reaches nobody.
  auto first = f.players[0];
  f.host.sync([&] { first->onFailed(); });
  f.host.sync([] {});
  EXPECT_TRUE(f.waitFor([&] { return f.viewers[1]->stopped().has_value(); }));
  EXPECT_EQ(f.viewers[1]->stopped(), PlayStop::unavailable);
  EXPECT_TRUE(first->closed);
  // Paused 600 s: idle at the next check; a playing control resets the count.
  f.advance(599);
  f.control(2, PlayControl{1, std::nullopt, true, 1});
  f.advance(1);
  EXPECT_FALSE(f.viewers[2]->stopped());
  f.control(2, PlayControl{2, std::nullopt, false, 1});
  f.advance(600.5);
  EXPECT_EQ(f.viewers[2]->stopped(), PlayStop::idle);
  // No stream, no check: the capture skips are not read.
  const int reads = f.host.sync([&] { return f.skipReads; });
  f.advance(10);
  EXPECT_EQ(f.host.sync([&] { return f.skipReads; }), reads);
  // A connection that goes takes its stream; a late state for it reaches nobody.
  f.advance(2);
  f.open(3, "one", 3);
  auto third = f.players.back();
  const auto sent = f.viewers[3]->messages.size();
  f.host.sync([&] { f.manager->gone(ManagerFixture::keyOf(3)); });
  EXPECT_TRUE(third->closed);
  f.host.sync([&] { third->onState(core::PlayState{}); });
  f.host.sync([] {});
  EXPECT_EQ(f.viewers[3]->messages.size(), sent);
}

TEST(PastStreamManager, PicturePaceFollowsCaptureSkips) {
  ManagerFixture f;
  f.open(1, "one", 1);
  EXPECT_EQ(f.manager->pace(), core::PicturePace::full);
  for (int i = 0; i < 14; ++i) {
    f.host.sync([&] { ++f.skips; });
    f.advance(0.5);
  }
  EXPECT_EQ(f.manager->pace(), core::PicturePace::held);
  f.advance(11);
  EXPECT_EQ(f.manager->pace(), core::PicturePace::reduced);
}

TEST(PastStreamManager, ChangedSessionsAreResentAtMostEveryTwoSeconds) {
  ManagerFixture f;
  f.open(1, "one", 1);
  f.open(2, "one", 2);
  f.host.sync([&] { f.viewers[2]->followsLive = true; });
  const auto sessions = [&] {
    f.host.sync([] {});
    std::lock_guard lock(f.mutex);
    return f.viewers[1]->sessions;
  };
  for (int i = 0; i < 3; ++i) {
    f.host.sync([&] { f.manager->fileChanged("one"); });
    f.advance(0.3);
  }
  EXPECT_TRUE(f.waitFor([&] { return f.viewers[1]->sessions == 2; }));
  f.advance(1.2);
  EXPECT_TRUE(f.waitFor([&] { return f.viewers[1]->sessions == 3; }));
  f.advance(5);
  EXPECT_EQ(sessions(), 3);
  EXPECT_EQ(f.viewers[2]->sessions, 1);  // only the first: it follows that session live since
  f.host.sync([&] { f.manager->fileChanged("two"); });  // nobody streams it
  f.advance(3);
  EXPECT_EQ(sessions(), 3);
}

}  // namespace
}  // namespace corvel::capture
