/*
 * Plays the fixture movies through a FileVideoBackend and checks the device list, the host times
 * of frames and sound, looping, vanish and restore, refused uids and the choice by environment.
 * Each test copies the movies into a temporary folder of its own. The tests that play collect the
 * callbacks in a Delivered, wait for a frame count or a loss instead of sleeping, and stop the
 * stream before they read the results under the lock.
 */
#include "src/platform/video/file_video_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "src/base/main_thread.h"
#include "src/core/testing/temp_folder.h"
#include "src/core/testing/tool_runner.h"
#include "src/platform/audio/audio_backend.h"
#include "src/platform/video/testing/video_fixtures.h"

namespace corvel::platform {
namespace {

using testing::MultiviewFixture;
using testing::multiviewFixture;

// A folder holding the fixture (with and without sound) and a file that is no movie.
struct Devices {
  core::testing::TempFolder folder;
  Devices() {
    std::filesystem::copy_file(multiviewFixture().movie, folder.path / "multiview.mov");
    std::filesystem::copy_file(multiviewFixture().silent, folder.path / "silent.mov");
    core::testing::writeText(folder.path / "notes.txt", "not a movie");
  }
};

// What a stream delivered, kept under a lock.
struct Delivered {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<double> frameHosts;
  std::vector<std::pair<double, std::uint32_t>> audio;  // host, frames
  int channels = 0;
  std::vector<std::string> losses;

  // The handlers hold a plain pointer to this object, so a Delivered must outlive its stream; the
  // tests declare it before the stream for that reason.
  VideoCaptureHandlers handlers() {
    VideoCaptureHandlers h;
    h.onFrame = [this](const VideoFrame& frame, double host) {
      EXPECT_EQ(frame.width, MultiviewFixture::width);
      EXPECT_EQ(frame.height, MultiviewFixture::height);
      std::lock_guard guard(lock);
      frameHosts.push_back(host);
      changed.notify_all();
    };
    // Sound wakes no waiter: waitFor is notified by frames and losses.
    h.onAudio = [this](const VideoAudioBlock& block) {
      std::lock_guard guard(lock);
      audio.emplace_back(block.hostTime, block.frames);
      channels = block.channels;
    };
    h.onStoppedByItself = [this](const std::string& why) {
      std::lock_guard guard(lock);
      losses.push_back(why);
      changed.notify_all();
    };
    return h;
  }

  // `done` runs with the lock held, so it reads the fields directly and must not lock again. False
  // means 30 seconds passed without it coming true.
  bool waitFor(const std::function<bool()>& done) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(30), done);
  }
};

TEST(FileVideoBackend, ListsEveryMovieWithItsFormatAndSound) {
  Devices d;
  FileVideoBackend backend(d.folder.path);
  const auto devices = backend.devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].uid, "multiview.mov");
  EXPECT_EQ(devices[0].name, "multiview");
  EXPECT_TRUE(devices[0].hasAudio);
  EXPECT_FALSE(devices[1].hasAudio);
  ASSERT_EQ(devices[0].formats.size(), 1u);
  const auto& format = devices[0].formats[0];
  EXPECT_EQ(format.width, 640);
  EXPECT_EQ(format.height, 360);
  ASSERT_EQ(format.frameRateRanges.size(), 1u);
  // Lowest rate, highest rate and the frame duration as a fraction: 1/30 s for 30 frames a second.
  EXPECT_EQ(format.frameRateRanges[0], (FrameRateRange{30, 30, {1, 30}}));

  // One file named directly is one device.
  EXPECT_EQ(FileVideoBackend(d.folder.path / "silent.mov").devices().size(), 1u);
  EXPECT_TRUE(FileVideoBackend(d.folder.path / "missing").devices().empty());
}

TEST(FileVideoBackend, PlaysFramesAndSoundOnOneHostClock) {
  Devices d;
  // With `hold` the count stays at the 300 frames of one pass, so the exact size check below can
  // work; looping would run past it.
  FileVideoBackend backend(d.folder.path, {.speed = 0, .atEnd = FileVideoOptions::AtEnd::hold});
  Delivered got;
  // Read before the stream opens, so the first frame's host time cannot be smaller.
  const double before = hostTimeNow();
  auto stream = backend.openCapture("multiview.mov", {}, got.handlers());
  EXPECT_TRUE(stream->hasAudio());
  ASSERT_TRUE(backend.waitForFrames("multiview.mov", 300, std::chrono::seconds(30)));
  stream->stop();
  std::lock_guard guard(got.lock);
  ASSERT_EQ(got.frameHosts.size(), 300u);
  const double start = got.frameHosts[0];
  EXPECT_GE(start, before);
  // Frame 299 is due 299 / 30 = 9.967 s after the first, although speed 0 delivers it much sooner.
  for (std::size_t k = 0; k < got.frameHosts.size(); ++k) EXPECT_NEAR(got.frameHosts[k] - start, k / 30.0, 1e-3);
  // Sound blocks follow each other on the same clock, from the same start.
  ASSERT_FALSE(got.audio.empty());
  EXPECT_EQ(got.channels, 1);
  // Each block should begin where the one before ended: 1024 frames at 48000 Hz last 21.3 ms.
  // `expected` restarts from the real host time, so small errors do not add up, and after the loop
  // it is the end of the sound.
  double expected = start;
  for (const auto& [host, frames] : got.audio) {
    EXPECT_NEAR(host, expected, 1e-3);
    expected = host + frames / 48000.0;
  }
  EXPECT_NEAR(expected - start, MultiviewFixture::seconds, 0.05);
  EXPECT_TRUE(got.losses.empty());
}

TEST(FileVideoBackend, LoopsWithHostTimesThatKeepGoing) {
  Devices d;
  FileVideoBackend backend(d.folder.path, {.speed = 0, .atEnd = FileVideoOptions::AtEnd::loop});
  Delivered got;
  auto stream = backend.openCapture("silent.mov", {}, got.handlers());
  EXPECT_FALSE(stream->hasAudio());
  // 320 frames reach 20 into the second pass.
  ASSERT_TRUE(backend.waitForFrames("silent.mov", 320, std::chrono::seconds(30)));
  stream->stop();
  std::lock_guard guard(got.lock);
  ASSERT_GE(got.frameHosts.size(), 320u);
  // The seam between passes: without the added pass length, frame 300 would fall back to the start
  // time.
  EXPECT_NEAR(got.frameHosts[300] - got.frameHosts[299], 1.0 / 30, 1e-3);
  EXPECT_TRUE(got.audio.empty());
}

TEST(FileVideoBackend, AVanishedDeviceStopsItsStreamsAndTellsWatchers) {
  // Watchers are told through the main thread's queue, which runUntil below works off on this
  // thread; `changes` therefore needs no lock.
  base::MainThread::markCurrentThreadAsMain();
  Devices d;
  FileVideoBackend backend(d.folder.path, {.speed = 1, .atEnd = FileVideoOptions::AtEnd::loop});
  int changes = 0;
  auto watch = backend.watchDevices([&] { ++changes; });
  Delivered got;
  auto stream = backend.openCapture("multiview.mov", {}, got.handlers());
  ASSERT_TRUE(backend.waitForFrames("multiview.mov", 2, std::chrono::seconds(30)));
  backend.vanish("multiview.mov");
  ASSERT_TRUE(got.waitFor([&] { return !got.losses.empty(); }));
  EXPECT_TRUE(base::MainThread::runUntil([&] { return changes == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(backend.devices().size(), 1u);
  try {
    backend.openCapture("multiview.mov", {}, {});
    ADD_FAILURE() << "opened a vanished device";
  } catch (const VideoDeviceError& e) {
    EXPECT_EQ(e.kind(), VideoDeviceError::Kind::noSuchDevice);
  }
  stream->stop();
  backend.restore("multiview.mov");
  EXPECT_EQ(backend.devices().size(), 2u);
  std::lock_guard guard(got.lock);
  // Still one loss: the explicit stop() after the vanishing reports nothing more.
  EXPECT_EQ(got.losses.size(), 1u);
}

TEST(FileVideoBackend, RefusesWhatIsNoDevice) {
  Devices d;
  FileVideoBackend backend(d.folder.path);
  // A file that is absent, one that is no movie, an empty uid and a path instead of a listed name.
  for (const char* uid : {"missing.mov", "notes.txt", "", "../multiview.mov"}) {
    try {
      backend.openCapture(uid, {}, {});
      ADD_FAILURE() << uid << " opened";
    } catch (const VideoDeviceError&) {
    }
  }
}

TEST(VideoBackend, TheEnvironmentChoosesTheFileBackedDevices) {
  Devices d;
  ::setenv(kVideoFileVariable, (d.folder.path / "silent.mov").c_str(), 1);
  ::setenv(kVideoFileSpeedVariable, "4", 1);
  // The variables are needed just for this call and are unset right after, so tests later in the
  // same process do not see them.
  auto backend = VideoBackend::fromEnvironment();
  ::unsetenv(kVideoFileVariable);
  ::unsetenv(kVideoFileSpeedVariable);
  ASSERT_NE(dynamic_cast<FileVideoBackend*>(backend.get()), nullptr);
  const auto devices = backend->devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].uid, "silent.mov");
}

}  // namespace
}  // namespace corvel::platform
