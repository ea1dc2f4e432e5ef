// The session player over a real programme file whose opening (the whole
// index read) is held up: nothing the window's thread asks of the player
// waits for it.
#include "src/app/media_player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "src/app/testing/marked_tone.h"
#include "src/capture/playback/past_readers.h"
#include "src/capture/testing/capture_test_support.h"
#include "src/core/testing/temp_folder.h"
#include "src/platform/audio/file_audio_backend.h"

namespace corvel::app {
namespace {

// An opener that reads the index only once the test lets it. The player
// abandons its opener's thread, which may still be leaving the wait when the
// case that made it has ended: each opener keeps its gate alive.
struct HeldOpener {
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;
  int started = 0;

  bool waitStarted() {
    std::unique_lock hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(30), [&] { return started > 0; });
  }
  void release() {
    std::lock_guard hold(lock);
    released = true;
    changed.notify_all();
  }
};

AudioReaderOpener heldOpener(const std::shared_ptr<HeldOpener>& held) {
  return [held](const std::filesystem::path& file, double from, double rate) {
    {
      std::unique_lock hold(held->lock);
      ++held->started;
      held->changed.notify_all();
      held->changed.wait(hold, [&] { return held->released; });
    }
    return std::make_unique<capture::PastAudioReader>(file, from, rate);
  };
}

// Runs `step` on a thread of its own and tells whether it ended while the
// opener was still held (a generous deadline stands for "at once").
bool endsWhileHeld(const std::function<void()>& step) {
  auto done = std::async(std::launch::async, step);
  return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

TEST(AudioFilePlayer, NothingWaitsForTheFileToOpen) {
  core::testing::TempFolder folder;
  const auto file = folder.path / "audio.m4a";
  ASSERT_TRUE(testing::MarkedTone::writeAac(file, 3));
  capture::testing::FileDevices devices;  // a silent output for the feeder

  struct Case {
    const char* name;
    std::function<void(MediaPlayer&)> steps;
  };
  const std::vector<Case> cases = {
      {"let go at once", [](MediaPlayer&) {}},
      {"play, then pause",
       [](MediaPlayer& p) {
         p.play();
         p.pause();
       }},
      {"play, seek, then let go",
       [](MediaPlayer& p) {
         p.play();
         p.seek(1.0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto held = std::make_shared<HeldOpener>();
    auto player = makeAudioFilePlayer(file, std::string(platform::FileAudioBackend::nullOutputUid), heldOpener(held));
    ASSERT_TRUE(held->waitStarted());
    EXPECT_NEAR(player->duration(), 3, 0.1);
    const bool ended = endsWhileHeld([&] {
      c.steps(*player);
      player.reset();
    });
    held->release();
    EXPECT_TRUE(ended) << "the window's thread waited for the file's index";
  }
}

}  // namespace
}  // namespace corvel::app
