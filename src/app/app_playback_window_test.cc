// Playback speed from the main window over the real application model: the
// timeline bar's speed menu and play button reach the model's player, and
// what the file-backed output is given keeps the file's pitch in the
// file's length over the rate.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

#include <filesystem>

#include "src/app/app_shell_model.h"
#include "src/app/app_views_install.h"
#include "src/app/testing/app_test_support.h"
#include "src/app/testing/marked_tone.h"
#include "src/app/testing/window_pictures.h"
#include "src/app/ui/main_window.h"
#include "src/app/ui/testing/scripted_shell_model.h"
#include "src/app/ui/testing/widget_lookup.h"
#include "src/app/ui/views/timeline_bar.h"
#include "src/core/link/playback_rules.h"
#include "src/core/session/session_store.h"

namespace corvel::app {
namespace {

namespace fs = std::filesystem;
using testing::MarkedTone;
using testing::pumpUntil;

// Drives the real window and model through a six-second tone file at rate 2, then compares host
// times and heard samples with the positions in the file.
TEST(AppPlaybackWindow, TwiceTheSpeedFromTheTimelineBarPlaysTheFileInHalfItsLengthAtItsPitch) {
  testing::AppHarness harness;
  ui::testing::MemoryKeyVault vault;
  AppShellModel* shell = nullptr;
  harness.settings.set("launchMode", std::string("cast"));
  ui::ShellOptions options;
  options.settings = &harness.settings;
  options.vault = &vault;
  options.reduceMotion = true;
  // Ownership goes to the caller with the returned pointer; shell only borrows the model, so it
  // must not be used once the window is gone.
  options.makeModel = [&](ui::Role role) {
    auto made = std::make_unique<AppShellModel>(role, harness.options());
    shell = made.get();
    return made;
  };
  installModelViews(options);
  auto window = std::make_unique<ui::MainWindow>(options);
  window->resize(1500, 900);
  window->show();
  // shell stays null until makeModel has run, so it is tested before the model is asked.
  ASSERT_TRUE(pumpUntil([&] { return shell && shell->model().launchFinished(); }));
  auto& model = shell->model();

  constexpr double seconds = 6;
  const core::SessionStore store(harness.root());
  const auto folder = store.newSessionFolder(base::Date::now());
  // The audio and the session data must both be in the folder before openSession reads it.
  ASSERT_TRUE(MarkedTone::writeAac(folder / core::SessionStore::audioFile, seconds));
  core::SessionData data;
  data.duration = seconds;
  data.isCompleted = true;
  store.save(data, folder);
  model.openSession(folder);
  ASSERT_TRUE(model.hasPlayer());

  auto* bar = ui::testing::findView<ui::TimelineBar>(window.get());
  ASSERT_NE(bar, nullptr);
  QAction* twice = ui::testing::item(bar->speedMenu()->menu(),
                                     QString::fromStdString(core::PlaybackRules::rateLabel(2)));
  ASSERT_NE(twice, nullptr);
  twice->trigger();
  EXPECT_EQ(model.playbackRate().get(), 2);
  // The button may become enabled only after events have run, and a click on a disabled button
  // does nothing.
  ASSERT_TRUE(pumpUntil([&] { return bar->playButton()->isEnabled(); }));

  testing::PlayheadLog playhead(model);
  // Taken before the click, so the start of the sound falls inside what is collected.
  const double since = platform::hostTimeNow();
  bar->playButton()->click();
  ASSERT_TRUE(model.isPlaying().get());
  ASSERT_TRUE(pumpUntil([&] { return !model.isPlaying().get(); }));
  const auto sound = testing::heard(harness.devices.backend->played(platform::FileAudioBackend::nullOutputUid),
                                    harness.devices.backend->options().outputLatency, since);
  ASSERT_FALSE(sound.samples.empty());
  // Half the file's length from second 1 to the end, the sound ending with it.
  const auto one = playhead.hostAt(1);
  const auto nearEnd = playhead.hostAt(seconds - 0.5);
  ASSERT_TRUE(one && nearEnd);
  // From 1 to 5.5 is 4.5 s of the file, which at twice the speed must take 2.25 s.
  EXPECT_NEAR(*nearEnd - *one, (seconds - 1.5) / 2, 0.02);
  // The half second of file left after nearEnd lasts 0.25 s at this rate.
  EXPECT_NEAR(sound.end(), *nearEnd + 0.25, 0.02);
  for (std::int64_t second : {1, 4}) {
    const auto host = playhead.hostAt(static_cast<double>(second) + 0.55);
    ASSERT_TRUE(host);
    // The window begins 0.05 s of host time before the mark, which is 0.1 s of file: for second 1,
    // mark 1.55, it begins at 1.45. A negative index is raised to 0 first, since the unsigned cast
    // would turn it into a huge one.
    const auto at = static_cast<std::size_t>(std::max<std::int64_t>(0, sound.at(*host - 0.05)));
    ASSERT_LT(at + 4800, sound.samples.size());
    // Merely reading the samples twice as fast would double the frequency and miss the tolerance
    // of 11.
    EXPECT_NEAR(testing::dominantFrequency(std::span<const float>(sound.samples).subspan(at, 4800)),
                MarkedTone::frequency(second), 11)
        << "second " << second;
  }

  // The window goes first, then the main-thread work and events still queued are run while the
  // harness and vault exist.
  window.reset();
  base::MainThread::runPending();
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace corvel::app
