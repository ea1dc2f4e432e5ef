/*
 * Checks the meters' size, colours and link to the display beat. The first test sets levels
 * directly; the others show meters over a scripted model and call DisplayTicker::beat() themselves
 * instead of waiting for the timer. One of them takes its levels from an audio input that plays a
 * WAV file. The ticker is shared by the whole process, so a meter still on screen from an earlier
 * test would keep it running and fail the last one.
 */
#include "src/app/ui/controls/level_meter.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "src/app/ui/controls/strip_meter.h"
#include "src/app/ui/controls/testing/controls_fixture.h"
#include "src/capture/audio_input.h"
#include "src/core/testing/temp_folder.h"
#include "src/platform/audio/file_audio_backend.h"
#include "src/platform/audio/testing/audio_fixtures.h"

namespace corvel::ui {
namespace {

using testing::ScriptedControlsModel;
using testing::Shown;

TEST(LevelMeterTest, BarWidthAndColourBands) {
  struct Case {
    float level;
    bool onRed;
    double width;  // of a 60-pixel meter
    QColor colour;
  };
  const QColor white(Qt::white);
  // The limits themselves belong to the lower band: 0.6 is still sage and 0.85 still gold. A level
  // of 1.4 fills the 60 pixels and no more, and on red the bar is white at 0.95 just as at 0.3.
  for (const Case& c : {Case{0.0f, false, 0, Theme::color(ThemeColor::sage)},
                        Case{0.5f, false, 30, Theme::color(ThemeColor::sage)},
                        Case{0.6f, false, 36, Theme::color(ThemeColor::sage)},
                        Case{0.85f, false, 51, Theme::color(ThemeColor::gold)},
                        Case{0.86f, false, 51.6, Theme::color(ThemeColor::red)},
                        Case{1.4f, false, 60, Theme::color(ThemeColor::red)},
                        Case{0.95f, true, 57, white}, Case{0.3f, true, 18, white}}) {
    SCOPED_TRACE(c.level);
    LevelMeter meter(c.level, c.onRed);
    meter.resize(60, 5);
    // The level is a float, so 0.86 times 60 is not exactly 51.6; the tolerance takes up the
    // difference.
    EXPECT_NEAR(meter.barWidth(), c.width, 1e-4);
    EXPECT_EQ(meter.barColor(), c.colour);
    EXPECT_EQ(meter.toolTip(), "Input level");
  }
}

TEST(LevelMeterTest, StripMeterReadsItsChannelOnTheDisplayBeat) {
  struct Case {
    std::optional<int> channel;
    bool muted;
    float level;
    double height;  // of a 64-pixel meter
    QColor colour;
  };
  const QColor grey(0x8E, 0x8E, 0x93);
  // A strip without a channel stays at height 0 although the source reports 0.9. A muted one keeps
  // its height, 0.9 × 64 = 57.6, but turns grey. A level of 1.7 stops at the full 64 pixels.
  for (const Case& c : {Case{std::nullopt, false, 0.9f, 0, Theme::color(ThemeColor::sage)},
                        Case{0, true, 0.9f, 57.6, grey}, Case{0, false, 0.85f, 54.4, Theme::color(ThemeColor::gold)},
                        Case{0, false, 0.851f, 54.464, Theme::color(ThemeColor::red)},
                        Case{0, false, 0.6f, 38.4, Theme::color(ThemeColor::sage)},
                        Case{0, false, 1.7f, 64, Theme::color(ThemeColor::red)}}) {
    SCOPED_TRACE(c.level);
    ScriptedControlsModel model;
    model.editStrip(0, [&](core::ChannelStrip& s) {
      s.channel = c.channel;
      s.isMuted = c.muted;
    });
    float level = 0;
    model.stripLevelSource = [&](int) { return level; };
    Shown<StripMeter> shown(QSize(6, 64), model, 0);
    // The meter came on screen while the source still gave 0, so this new value has to wait for
    // the beat below.
    level = c.level;
    EXPECT_EQ(shown.view->level(), 0.0f) << "nothing moves between beats";
    DisplayTicker::shared().beat();
    EXPECT_NEAR(shown.view->fillHeight(), c.height, 1e-3);
    EXPECT_EQ(shown.view->fillColor(), c.colour);
  }
}

// The meters follow a real input: a file-backed device with a loud first
// channel and a silent second, read by the capture core and shown on the beat.
TEST(LevelMeterTest, MetersFollowTheLevelsOfAFileBackedInput) {
  core::testing::TempFolder folder;
  // Two seconds at 48 kHz: a 440 Hz tone with a peak of 0.8 on the first channel, silence on the
  // second.
  std::vector<float> loud(96000), quiet(96000, 0.0f);
  for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = static_cast<float>(0.8 * std::sin(2 * M_PI * 440 * i / 48000.0));
  platform::testing::writeFloatWav(folder.path / "mics.wav", {loud, quiet}, 48000);
  auto backend = std::make_shared<platform::FileAudioBackend>(folder.path, platform::FileAudioOptions{.speed = 1});
  // The file backend is made current before the input starts, and cleared at the end so that it
  // does not carry over into later tests.
  platform::AudioBackend::setCurrent(backend);
  capture::AudioInput input;
  input.start(capture::AudioDevice{0, "mics.wav", "mics"});

  ScriptedControlsModel model;
  model.levelSource = [&] { return input.level(); };
  // Gives 0 for a strip without a channel and for a channel the input has not reported yet; the
  // list of levels may still be too short when the meters first appear.
  model.stripLevelSource = [&](int strip) {
    const auto levels = input.channelLevels();
    const auto channel = model.stripsValue.get()[static_cast<std::size_t>(strip)].channel;
    return channel && static_cast<std::size_t>(*channel) < levels.size() ? levels[static_cast<std::size_t>(*channel)] : 0.0f;
  };
  model.editStrip(0, [](core::ChannelStrip& s) { s.channel = 0; });
  model.editStrip(1, [](core::ChannelStrip& s) { s.channel = 1; });
  Shown<LiveLevelMeter> live(QSize(60, 5), model, false);
  Shown<StripMeter> loudStrip(QSize(6, 64), model, 0);
  Shown<StripMeter> quietStrip(QSize(6, 64), model, 1);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Sound arrives in its own time, so the test polls until both channels exist and the first has
  // reached 0.2. The deadline turns a device that stays silent into a failure instead of an
  // endless loop.
  while (input.channelLevels().size() < 2 || input.channelLevels()[0] < 0.2f) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the device delivered no sound";
    testing::settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One beat brings all three meters up to date with what the input reports now.
  DisplayTicker::shared().beat();
  EXPECT_GT(live.view->level(), 0.2f);
  EXPECT_GT(loudStrip.view->level(), 0.2f);
  EXPECT_EQ(quietStrip.view->level(), 0.0f);
  input.stop();
  platform::AudioBackend::setCurrent(nullptr);
}

TEST(LevelMeterTest, TheBeatRunsOnlyWhileAMeterIsOnScreen) {
  ScriptedControlsModel model;
  {
    Shown<LiveLevelMeter> shown(QSize(60, 5), model, false);
    EXPECT_TRUE(DisplayTicker::shared().isRunning());
  }
  DisplayTicker::shared().beat();  // the first beat without a listener stops the timer
  EXPECT_FALSE(DisplayTicker::shared().isRunning());
}

}  // namespace
}  // namespace corvel::ui
