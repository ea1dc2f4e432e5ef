// Playback of an opened session through the application model on the
// file-backed null output: what the output was given is laid out on the
// host clock and compared with the programme file and with the playhead, at
// every rate, from the start and after seeks late in a long recording.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>

#include "src/app/app_model.h"
#include "src/app/testing/app_test_support.h"
#include "src/app/testing/marked_tone.h"
#include "src/core/session/session_store.h"
#include "src/core/testing/tool_runner.h"

namespace corvel::app {
namespace {

namespace fs = std::filesystem;
using testing::AppHarness;
using testing::HeardSound;
using testing::MarkedTone;
using testing::PlayheadLog;
using testing::waitFor;

constexpr double kShort = 8;
constexpr double kLong = 1200;  // twenty minutes

// The programme files, written once per machine.
const fs::path& recordings() {
  static const fs::path folder = core::testing::buildOnce("corvel-marked-tone-1", "long.m4a", [](const fs::path& at) {
    fs::create_directories(at);
    ASSERT_TRUE(MarkedTone::writeAac(at / "short.m4a", kShort));
    ASSERT_TRUE(MarkedTone::writeAac(at / "long.m4a", kLong));
  });
  return folder;
}

// A launched model showing a saved session whose programme is `audio`.
AppModel& openSessionWith(AppHarness& h, const fs::path& audio, double seconds) {
  auto& m = h.launch();
  const core::SessionStore store(h.root());
  const auto folder = store.newSessionFolder(base::Date::now());
  fs::copy_file(audio, folder / core::SessionStore::audioFile);
  core::SessionData data;
  data.duration = seconds;
  data.isCompleted = true;
  store.save(data, folder);
  m.openSession(folder);
  EXPECT_TRUE(m.hasPlayer());
  return m;
}

HeardSound heardSince(AppHarness& h, double since, double until = INFINITY) {
  return testing::heard(h.devices.backend->played(platform::FileAudioBackend::nullOutputUid),
                        h.devices.backend->options().outputLatency, since, until);
}

// The strongest frequency of `seconds` of sound from host time `t`.
double pitchAt(const HeardSound& sound, double t, double seconds) {
  const auto from = std::max<std::int64_t>(0, sound.at(t));
  const auto to = std::min<std::int64_t>(static_cast<std::int64_t>(sound.samples.size()),
                                         from + static_cast<std::int64_t>(seconds * MarkedTone::rate));
  if (to <= from) return 0;
  return testing::dominantFrequency(std::span<const float>(sound.samples).subspan(
      static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
}

// The pitch heard while the playhead crossed the middle of the file's
// second `second` (0.1 s of sound, well inside its tone at any rate).
double pitchOfSecond(const HeardSound& sound, const PlayheadLog& playhead, std::int64_t second) {
  const auto host = playhead.hostAt(static_cast<double>(second) + 0.55);
  return host ? pitchAt(sound, *host - 0.05, 0.1) : 0;
}

void expectInStep(const HeardSound& sound, const PlayheadLog& playhead, double rate, std::size_t atLeast) {
  const auto lags = testing::onsetLags(sound, playhead, rate);
  EXPECT_GE(lags.size(), atLeast) << "tone onsets heard at " << rate << "×";
  for (double lag : lags) EXPECT_LT(std::abs(lag), 0.02) << "sound against the playhead at " << rate << "×: " << lag;
}

TEST(AppModelPlayback, EachRatePlaysTheWholeFileInItsLengthOverTheRateWithThePitchKept) {
  AppHarness h;
  auto& m = openSessionWith(h, recordings() / "short.m4a", kShort);
  for (const double rate : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(rate);
    m.setPlaybackRate(rate);
    m.seek(0);
    PlayheadLog playhead(m);
    const double since = platform::hostTimeNow();
    m.togglePlay();
    ASSERT_TRUE(m.isPlaying().get());
    ASSERT_TRUE(waitFor([&] { return !m.isPlaying().get(); }, 60));
    EXPECT_NEAR(m.playhead().get(), kShort, 0.1);
    const auto sound = heardSince(h, since);
    ASSERT_FALSE(sound.samples.empty());
    // The sound ends with the file when its length over the rate has passed.
    // (The playhead's last change is clamped to the end: measured before it.)
    const auto one = playhead.hostAt(1);
    const auto nearEnd = playhead.hostAt(kShort - 0.5);
    ASSERT_TRUE(one && nearEnd);
    EXPECT_NEAR(*nearEnd - *one, (kShort - 1.5) / rate, 0.02);
    EXPECT_NEAR(sound.end(), *nearEnd + 0.5 / rate, 0.02);
    // Each second keeps its own pitch (a resampled one would be `rate` times higher).
    for (int second = 1; second < kShort; second += 3) {
      EXPECT_NEAR(pitchOfSecond(sound, playhead, second), MarkedTone::frequency(second), 11) << "second " << second;
    }
    expectInStep(sound, playhead, rate, static_cast<std::size_t>(kShort) - 2);
  }
}

TEST(AppModelPlayback, PlayAfterASeekLateInALongRecordingSoundsFromThatPlaceInStepWithThePlayhead) {
  AppHarness h;
  auto& m = openSessionWith(h, recordings() / "long.m4a", kLong);
  const double from = 1150.3;
  for (const double rate : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(rate);
    m.setPlaybackRate(rate);
    m.seek(from);
    PlayheadLog playhead(m);
    const double since = platform::hostTimeNow();
    m.togglePlay();
    ASSERT_TRUE(waitFor([&] { return m.playhead().get() >= from + 2.5 * rate; }, 60));
    m.togglePlay();
    const auto sound = heardSince(h, since);
    ASSERT_GT(sound.samples.size(), 48'000u);
    // The first sound is the file at the playhead of that moment.
    const auto place = playhead.at(sound.start);
    ASSERT_TRUE(place);
    EXPECT_GE(*place, from - 0.005);
    if (rate == 1.0) {
      const double window = 0.3;
      const auto reference = MarkedTone::samples(*place - window, 3 * window);
      const auto lag = testing::bestLag(
          std::span<const float>(sound.samples).first(static_cast<std::size_t>(window * MarkedTone::rate)), reference);
      EXPECT_NEAR(*place - window + static_cast<double>(lag) / MarkedTone::rate, *place, 0.005);
    }
    // What follows is the file's next seconds, at their own pitch.
    const auto next = static_cast<std::int64_t>(std::floor(*place)) + 1;
    EXPECT_NEAR(pitchOfSecond(sound, playhead, next), MarkedTone::frequency(next), 11);
    EXPECT_NEAR(pitchOfSecond(sound, playhead, next + 1), MarkedTone::frequency(next + 1), 11);
    expectInStep(sound, playhead, rate, 2);
  }
}

TEST(AppModelPlayback, ARateChangeOrASeekWhilePlayingCarriesOnFromThePlayhead) {
  AppHarness h;
  auto& m = openSessionWith(h, recordings() / "long.m4a", kLong);
  m.seek(1150.3);
  m.togglePlay();
  ASSERT_TRUE(waitFor([&] { return m.playhead().get() >= 1151.3; }, 60));

  PlayheadLog playhead(m);
  const double faster = platform::hostTimeNow();
  m.setPlaybackRate(2);
  ASSERT_TRUE(waitFor([&] { return m.playhead().get() >= 1153; }, 60));
  const double back = platform::hostTimeNow();
  m.seek(1100.3);
  ASSERT_TRUE(waitFor([&] { return m.isPlaying().get() && m.playhead().get() >= 1103.5; }, 60));
  m.togglePlay();

  // The new rate goes on from where the sound was, at the file's pitch.
  const auto sped = heardSince(h, faster, back);
  ASSERT_FALSE(sped.samples.empty());
  EXPECT_NEAR(pitchOfSecond(sped, playhead, 1152), MarkedTone::frequency(1152), 11);
  expectInStep(sped, playhead, 2, 1);
  // The seek is heard from its place, at 2× and in step.
  const auto sought = heardSince(h, back);
  ASSERT_FALSE(sought.samples.empty());
  EXPECT_GE(*playhead.at(sought.start), 1100.3 - 0.005);
  EXPECT_NEAR(pitchOfSecond(sought, playhead, 1101), MarkedTone::frequency(1101), 11);
  expectInStep(sought, playhead, 2, 4);
}

// The paths of the two tests above without their timing, for the
// sanitizers' runs, where the feeder may be starved and cut its late sound:
// the sound comes from the place asked for, never from before it, and the
// player stops where it is paused.

// Which second of the file, among the sixteen from `low` (whose tones all
// differ), the pitch of `seconds` of sound from host time `from` is, within 11 Hz.
std::optional<std::int64_t> secondHeard(const HeardSound& sound, double from, double seconds, std::int64_t low) {
  const double pitch = pitchAt(sound, from, seconds);
  for (std::int64_t second = low; second < low + 16; ++second) {
    if (std::abs(pitch - MarkedTone::frequency(second)) <= 11) return second;
  }
  return std::nullopt;
}

TEST(AppModelPlayback, PlayAfterASeekLateInALongRecordingPlaysFromThatPlace) {
  AppHarness h;
  auto& m = openSessionWith(h, recordings() / "long.m4a", kLong);
  const double from = 1150.3;
  for (const double rate : {1.0, 2.0}) {
    SCOPED_TRACE(rate);
    m.setPlaybackRate(rate);
    m.seek(from);
    const double since = platform::hostTimeNow();
    m.togglePlay();
    ASSERT_TRUE(waitFor([&] { return m.playhead().get() >= from + 2 * rate; }, 120));
    m.togglePlay();
    const double held = m.playhead().get();
    EXPECT_FALSE(m.isPlaying().get());
    const auto sound = heardSince(h, since);
    ASSERT_GT(sound.samples.size(), 4'800u);
    // The tone under the first sound is a second from the place on (the
    // first 0.1 s of the file's second 1150 is its silence).
    const auto first = secondHeard(sound, sound.start + 0.1 / rate, 0.1, 1144);
    ASSERT_TRUE(first) << pitchAt(sound, sound.start + 0.1 / rate, 0.1) << " Hz";
    EXPECT_GE(*first, 1150);
    EXPECT_LE(*first, 1151);
    EXPECT_DOUBLE_EQ(m.playhead().get(), held);
  }
}

TEST(AppModelPlayback, ARateChangeOrASeekWhilePlayingGoesOnFromThePlayhead) {
  AppHarness h;
  auto& m = openSessionWith(h, recordings() / "long.m4a", kLong);
  m.seek(1150.3);
  m.togglePlay();
  ASSERT_TRUE(waitFor([&] { return m.playhead().get() >= 1151.3; }, 120));
  const double faster = platform::hostTimeNow();
  m.setPlaybackRate(2);
  ASSERT_TRUE(waitFor([&] { return m.playhead().get() >= 1153.5; }, 120));
  const double back = platform::hostTimeNow();
  m.seek(1100.3);
  EXPECT_TRUE(m.isPlaying().get());
  ASSERT_TRUE(waitFor([&] { return m.playhead().get() >= 1103.5 && m.playhead().get() < 1150; }, 120));
  m.togglePlay();

  // After the rate change: the seconds past 1151.3, not the file again from 1150.
  const auto sped = heardSince(h, faster, back);
  ASSERT_GT(sped.samples.size(), 4'800u);
  const auto goesOn = secondHeard(sped, sped.start + 0.1, 0.1, 1145);
  ASSERT_TRUE(goesOn);
  EXPECT_GE(*goesOn, 1151);
  EXPECT_LE(*goesOn, 1153);
  // After the seek: from 1100.3 on, nothing of where it was (whose seconds
  // would be told as 1102 to 1105 here).
  const auto sought = heardSince(h, back);
  ASSERT_GT(sought.samples.size(), 4'800u);
  const auto fromSeek = secondHeard(sought, sought.start + 0.05, 0.1, 1098);
  ASSERT_TRUE(fromSeek) << pitchAt(sought, sought.start + 0.05, 0.1) << " Hz";
  EXPECT_GE(*fromSeek, 1100);
  EXPECT_LE(*fromSeek, 1101);
}

}  // namespace
}  // namespace corvel::app
