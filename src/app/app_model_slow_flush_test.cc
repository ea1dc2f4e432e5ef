// A disk that takes writes at once but takes seconds to make them durable
// (each flush of a file or folder slowed, writes left alone): the window's
// thread never waits on a flush, from the recording through Stop, the
// read-back's end, the summary, notes, New Session and Quit, nor at the
// next start's Restore; and what is told saved is on the disk.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "build_paths.h"
#include "src/app/app_model.h"
#include "src/app/testing/app_test_support.h"
#include "src/app/testing/camera_on_a_disk.h"
#include "src/app/testing/read_back.h"
#include "src/base/main_thread.h"
#include "src/app/flows/video_flow.h"
#include "src/app/notes/improved_transcript.h"
#include "src/capture/testing/capture_test_support.h"
#include "src/capture/testing/small_disk.h"
#include "src/capture/testing/video_test_support.h"
#include "src/platform/video/testing/video_fixtures.h"

namespace corvel::app::slow_flush_test {
namespace {

using capture::testing::SmallDisk;
using testing::AppHarness;
using testing::CameraOnADisk;
using testing::savedSession;
using testing::waitFor;
using Clock = std::chrono::steady_clock;
using Kind = AppModel::Phase::Kind;

// A flush on the slowed disk takes this much longer.
constexpr int kFlushMs = 3000;
// The longest the main loop may go without a turn by its own jobs' doing.
constexpr double kHeldBoundMs = 250;

// How long, in ms, the calling thread has been ready to run without a
// processor (the scheduler's own account); 0 where the kernel keeps none.
double waitedForAProcessorMs() {
  std::ifstream in("/proc/thread-self/schedstat");
  unsigned long long ran = 0, waited = 0;
  return in >> ran >> waited ? static_cast<double>(waited) / 1e6 : 0.0;
}

// Turns the main loop as the window's event loop does, a pass at a time,
// and notes for each of the operator's paths the longest its jobs held the
// loop: a pass's wall time less the main thread's wait for a processor in
// it (what a crowded machine adds, which no job of ours causes).
class LoopHolds {
 public:
  // The path the passes from now on count for.
  void path(const std::string& name) {
    path_ = name;
    worst_.emplace(name, 0.0);
  }

  // Runs the posted jobs until `done()` or `seconds` have passed.
  bool pumpUntil(const std::function<bool()>& done, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      if (done()) return true;
      measured([] { base::MainThread::runPending(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  void pumpFor(double seconds) { pumpUntil([] { return false; }, seconds); }

  // One of the operator's actions on the main thread (a click), measured
  // as a pass.
  void act(const std::function<void()>& action) { measured(action); }

  const std::map<std::string, double>& worst() const { return worst_; }
  std::string table() const {
    std::string out;
    for (const auto& [name, ms] : worst_) {
      char line[160];
      const auto cpu = worstProcessor_.find(name);
      std::snprintf(line, sizeof line, "  %-28s %8.1f ms (%.1f ms of it running)\n", name.c_str(), ms,
                    cpu == worstProcessor_.end() ? 0.0 : cpu->second);
      out += line;
    }
    return out;
  }

 private:
  void measured(const std::function<void()>& work) {
    const double queued = waitedForAProcessorMs();
    const double ran = processorMs();
    const auto at = Clock::now();
    work();
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - at).count();
    const double held = wall - std::min(wall, waitedForAProcessorMs() - queued);
    auto& worst = worst_[path_];
    if (held > worst) {
      worst = held;
      worstProcessor_[path_] = processorMs() - ran;
    }
  }
  static double processorMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  }

  std::string path_ = "start";
  std::map<std::string, double> worst_;
  std::map<std::string, double> worstProcessor_;  // the main thread's processor time in that pass
};

void expectNoPathHeld(const LoopHolds& holds) {
  std::printf("the longest the main loop went without a turn:\n%s",
              holds.table().c_str());
  for (const auto& [name, ms] : holds.worst()) {
    ::testing::Test::RecordProperty("heldMs " + name, std::to_string(ms));
    EXPECT_LT(ms, kHeldBoundMs) << name << ": the main loop went " << ms << " ms without a turn";
  }
}

// How long, in seconds, an fsync of a new file in `folder` takes: the test
// shows nothing unless the disk is slow to flush.
double oneFlush(const std::filesystem::path& folder) {
  const auto file = folder / ".flush-probe";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  const auto at = Clock::now();
  ::fsync(fd);
  const double took = std::chrono::duration<double>(Clock::now() - at).count();
  ::close(fd);
  std::filesystem::remove(file);
  return took;
}

bool idle(const AppModel& m) {
  return m.phase()->kind == Kind::stopped && !m.isBusyStartingOrStopping() && !m.checkingFiles().get() &&
         !m.improveStatus().get();
}

// From the recording to Quit with every flush slowed by seconds: no path of
// the operator's waits on one, and the stopped session, once the window
// says so, is complete on the disk with the note and mark made meanwhile.
TEST(AppModelOnASlowFlushingDisk, NoPathFromRecordingToQuitWaitsOnAFlush) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("200m", CORVEL_SLOW_WRITE_SHIM);
  ASSERT_TRUE(SmallDisk::slowSyncs(0)) << "the slow-write shim is not loaded";
  CameraOnADisk d("flush");
  auto& m = d.start();
  const auto folder = *m.folder().get();
  ASSERT_TRUE(d.h.recordUntil(2));
  SmallDisk::slowSyncs(kFlushMs);
  SmallDisk::slowNames(kFlushMs / 10);
  ASSERT_GT(oneFlush(folder), kFlushMs / 1000.0) << "the disk is not slow to flush: the test shows nothing";

  LoopHolds holds;
  holds.path("recording, autosaves");
  holds.pumpFor(11);  // two autosaves at least
  holds.path("note and mark");
  holds.act([&] { m.addNote("A slow disk's note"); });
  holds.act([&] { m.markTake(core::TakeMark::Kind::new_); });
  holds.pumpFor(1);

  holds.path("Stop");
  holds.act([&] { m.stopRecording(); });
  ASSERT_TRUE(holds.pumpUntil([&] { return m.phase()->kind == Kind::stopped && !m.isBusyStartingOrStopping(); }, 120))
      << "the files were never written";
  holds.path("the check's end, summary");
  ASSERT_TRUE(holds.pumpUntil([&] { return idle(m); }, 180)) << "the files were never checked";
  holds.pumpFor(2 * kFlushMs / 1000.0 + 2);  // what the check's end set off
  // The improvement after the check ran, and kept the live words first.
  EXPECT_TRUE(std::filesystem::exists(folder / ImprovedTranscript::liveCopyName));

  holds.path("note after the check");
  holds.act([&] { m.addNote("A note once stopped"); });
  holds.pumpFor(2);

  holds.path("New Session");
  holds.act([&] { m.newSession(); });
  holds.pumpFor(2 * kFlushMs / 1000.0 + 2);
  ASSERT_NE(m.folder().get(), std::optional(folder)) << "New Session left the stopped session shown";

  holds.path("Quit");
  bool quit = false;
  holds.act([&] { quit = m.finishBeforeQuit([&] { quit = true; }); });
  ASSERT_TRUE(holds.pumpUntil([&] { return quit; }, 60)) << "Quit never went on";
  expectNoPathHeld(holds);

  // Told saved: on the disk, the note and mark made while the disk was slow included.
  SmallDisk::slowSyncs(0);
  SmallDisk::slowNames(0);
  m.flushSaves();
  const auto saved = savedSession(folder);
  EXPECT_TRUE(saved.isCompleted);
  const auto has = [&](const std::string& text) {
    return std::any_of(saved.notes.begin(), saved.notes.end(), [&](const core::Note& n) { return n.text == text; });
  };
  EXPECT_TRUE(has("A slow disk's note"));
  EXPECT_TRUE(has("A note once stopped"));
  EXPECT_FALSE(saved.takes.empty());
}

// Quit during the read-back of a recording on that disk, Wait chosen: the
// quit goes on once the check is over and every save has reached the disk,
// and never holds the window while it waits for them.
TEST(AppModelOnASlowFlushingDisk, QuitDuringTheCheckWaitsForTheSavesWithoutHoldingTheWindow) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("200m", CORVEL_SLOW_WRITE_SHIM);
  ASSERT_TRUE(SmallDisk::slowSyncs(0)) << "the slow-write shim is not loaded";
  CameraOnADisk d("quit");
  auto& m = d.start();
  const auto folder = *m.folder().get();
  ASSERT_TRUE(d.h.recordUntil(4));
  SmallDisk::slowSyncs(kFlushMs);
  ASSERT_GT(oneFlush(folder), kFlushMs / 1000.0) << "the disk is not slow to flush: the test shows nothing";

  LoopHolds holds;
  holds.path("Stop");
  holds.act([&] { m.stopRecording(); });
  holds.pumpUntil([&] { return m.phase()->kind == Kind::stopped; }, 60);
  holds.path("Quit, Wait");
  d.h.prompts->alertAnswers = {0, 0, 0};  // Wait, each time it is asked
  bool quit = false;
  holds.act([&] { quit = m.finishBeforeQuit([&] { quit = true; }); });
  ASSERT_TRUE(holds.pumpUntil([&] { return quit; }, 180)) << "Quit never went on";
  expectNoPathHeld(holds);
  // The quit went on only with everything on the disk: the session read
  // back and saved as complete.
  EXPECT_TRUE(savedSession(folder).isCompleted) << "the quit went on before the check's save was on the disk";
}

bool holdsNote(const std::filesystem::path& folder, const std::string& text) {
  try {
    const auto saved = savedSession(folder);
    return std::any_of(saved.notes.begin(), saved.notes.end(), [&](const core::Note& n) { return n.text == text; });
  } catch (const std::exception&) {
    return false;
  }
}

// A note made just before Quit, on that disk, with nothing else to wait
// for: the quit goes on only once the note is on the disk (the program
// ends within seconds of it, and a save still on its way then is lost),
// asking when that takes long, and never holds the window meanwhile.
TEST(AppModelOnASlowFlushingDisk, QuitRightAfterANoteGoesOnOnlyOnceTheNoteIsOnTheDisk) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("200m", CORVEL_SLOW_WRITE_SHIM);
  ASSERT_TRUE(SmallDisk::slowSyncs(0)) << "the slow-write shim is not loaded";
  CameraOnADisk d("note");
  auto& m = d.start();
  const auto folder = *m.folder().get();
  ASSERT_TRUE(d.h.recordUntil(3));
  ASSERT_TRUE(d.h.stopAndWait(120));
  ASSERT_TRUE(waitFor([&] { return idle(m); }, 60));
  waitFor([] { return false; }, 1);
  for (const int ms : {kFlushMs, kFlushMs / 10}) {
    SCOPED_TRACE("flushes " + std::to_string(ms) + " ms slower");
    SmallDisk::slowSyncs(ms);
    const std::string text = "Written just before Quit, flushes " + std::to_string(ms) + " ms slower";
    LoopHolds holds;
    holds.path("note, Quit");
    d.h.prompts->alertAnswers = {0, 0, 0};  // Wait, each time it is asked
    d.h.prompts->alerts.clear();
    bool quit = false, onTheDisk = false;
    holds.act([&] { m.addNote(text); });
    holds.act([&] {
      if (m.finishBeforeQuit([&] {
            quit = true;
            onTheDisk = holdsNote(folder, text);
          })) {
        quit = true;
        onTheDisk = holdsNote(folder, text);
      }
    });
    ASSERT_TRUE(holds.pumpUntil([&] { return quit; }, 60)) << "Quit never went on";
    expectNoPathHeld(holds);
    EXPECT_TRUE(onTheDisk) << "Quit went on with the note not yet on the disk";
    if (ms < 1000) {
      EXPECT_TRUE(d.h.prompts->alerts.empty()) << "asked about a save that takes a moment";
    }
  }
  SmallDisk::slowSyncs(0);
}

// A recording with the camera is killed; the next start, on a disk slow to
// flush, asks whether to restore it, and Restore never holds the window
// while the restored session reaches the disk; once restored, it is there.
TEST(AppModelOnASlowFlushingDisk, RestoreAtTheNextStartNeverWaitsOnAFlush) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("200m", CORVEL_SLOW_WRITE_SHIM);
  ASSERT_TRUE(SmallDisk::slowSyncs(0)) << "the slow-write shim is not loaded";
  std::optional<base::SettingsStore> settings;  // outlives the model
  AppHarness h({.speed = 1, .atEnd = platform::FileAudioOptions::AtEnd::loop});
  const auto sessions = SmallDisk::root() / "restore";
  std::filesystem::create_directories(sessions);
  std::filesystem::create_symlink(sessions, h.root());
  const auto& movie = platform::testing::multiviewFixture().movie;
  ::setenv("CORVEL_VIDEO_FILE", movie.c_str(), 1);
  const auto settingsFile = h.folder.path / "probe-settings.json";
  base::SettingsStore(settingsFile).set(VideoFlow::deviceKey, movie.filename().string());
  capture::testing::ChildProcess probe({CORVEL_APP_RECORD_PROBE, "--devices", h.devices.folder.path.string(), "--root",
                                        h.root().string(), "--settings", settingsFile.string()});
  std::string line;
  std::filesystem::path folder;
  double clock = 0;
  while (probe.readLine(line)) {
    if (line.rfind("folder ", 0) == 0) folder = line.substr(7, line.size() - 8);
    if (std::sscanf(line.c_str(), "clock %lf", &clock) == 1 && clock >= 8) break;
  }
  ASSERT_FALSE(folder.empty()) << "the probe never recorded";
  ASSERT_TRUE(waitFor([&] {
    probe.readLine(line);
    try {
      return savedSession(folder).duration >= 5;
    } catch (const std::exception&) {
      return false;
    }
  }, 30));
  const int status = probe.kill();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  SmallDisk::slowSyncs(kFlushMs);
  SmallDisk::slowNames(kFlushMs / 10);
  ASSERT_GT(oneFlush(sessions), kFlushMs / 1000.0) << "the disk is not slow to flush: the test shows nothing";
  h.prompts->alertAnswers.push_back(0);  // Restore
  settings.emplace(settingsFile);
  // The model is made and launched before the window shows: what is
  // measured is what the window's loop does from there.
  auto options = h.options();
  options.settings = &*settings;
  h.model = std::make_unique<AppModel>(options);
  h.model->launch();
  auto& m = *h.model;
  LoopHolds holds;
  holds.path("launch, Restore");
  ASSERT_TRUE(holds.pumpUntil([&] { return m.launchFinished() && !h.prompts->alerts.empty(); }, 60))
      << "the next start offered nothing to restore";
  ASSERT_TRUE(holds.pumpUntil([&] { return m.folder().get() == folder && m.phase()->kind == Kind::stopped; }, 60))
      << "the killed session was not restored";
  holds.pumpFor(3 * kFlushMs / 1000.0 + 2);  // what the restore set off
  holds.path("note on the restored session");
  holds.act([&] { m.addNote("A note after the restore"); });
  holds.pumpFor(2);
  expectNoPathHeld(holds);

  SmallDisk::slowSyncs(0);
  SmallDisk::slowNames(0);
  m.flushSaves();
  const auto restored = savedSession(folder);
  EXPECT_GE(restored.duration, 5);
  EXPECT_TRUE(std::any_of(restored.notes.begin(), restored.notes.end(),
                          [](const core::Note& n) { return n.text == "A note after the restore"; }));
  h.model.reset();
  base::MainThread::runPending();
}

}  // namespace
}  // namespace corvel::app::slow_flush_test
