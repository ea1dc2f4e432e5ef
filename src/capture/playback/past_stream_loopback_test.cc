// A recording machine and a viewer over loopback: the viewer streams
// sessions written by the recording road's writers, plays, pauses, seeks and
// changes the rate, and what it hears and sees is checked against the
// files: the sound's cross-correlation peak sits at the codec's own delay
// with the level within 1 dB, pictures come at the pace of the rules, and
// sessions that cannot be played end with a notice instead of a stuck player.
#include <gtest/gtest.h>

#include <opus/opus.h>

#include <fstream>

#include "src/capture/playback/testing/loopback_room.h"
#include "src/capture/playback/testing/recording_output.h"

namespace corvel::capture {
namespace {

using testing::LoopbackRoom;

// Opus's look-ahead at 24 kHz: the one shift the viewer's sound has.
int codecDelay() {
  int error = 0;
  OpusEncoder* opus = opus_encoder_create(48'000, 1, OPUS_APPLICATION_AUDIO, &error);
  opus_int32 lookahead = 0;
  opus_encoder_ctl(opus, OPUS_GET_LOOKAHEAD(&lookahead));
  opus_encoder_destroy(opus);
  return lookahead / 2;
}

std::vector<float> halvedSamples(const std::vector<float>& s) {
  std::vector<float> out(s.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = (s[2 * i] + s[2 * i + 1]) * 0.5f;
  return out;
}

// The newest generation of sound heard, once it holds a run of `seconds`
// that follows on in the file, with where in the file that run begins: a
// player starved of the processor restarts its sound just before the
// playhead, and what is checked is the sound between such restarts.
struct Heard {
  std::vector<float> samples;  // from the start of the run, at 24 kHz
  double from = 0;             // session time of the run's first sample
};

Heard heard(LoopbackRoom& room, double seconds, double rate = 1) {
  Heard h;
  EXPECT_TRUE(room.pump([&] {
    const auto output = room.output();
    if (!output) return false;
    const auto run = output->longestRun(rate);
    const auto all = room.sound->latest();
    const std::size_t start = run.first * 480;
    if (run.count * 0.02 < seconds || all.size() < start + static_cast<std::size_t>(seconds * 24'000)) return false;
    h.samples.assign(all.begin() + static_cast<std::ptrdiff_t>(start),
                     all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), start + run.count * 480)));
    h.from = run.mediaTime;
    return true;
  }));
  return h;
}

// Sound heard matches the file where the run began.
void expectSoundOf(const Heard& got, const std::vector<float>& file48k) {
  const auto reference = halvedSamples(file48k);
  ASSERT_GE(got.samples.size(), 9600u);
  // Past the first 50 ms, where a restart's codec state settles.
  const std::vector<float> window(got.samples.begin() + 1200, got.samples.begin() + 9600);
  double peak = 0;
  const auto start = static_cast<std::size_t>(std::lround(got.from * 24'000)) + 1200;
  // To the sample, give or take the half sample of a place between two 24 kHz samples.
  EXPECT_NEAR(testing::bestLag(window, reference, start, 600, &peak), -codecDelay(), 1);
  EXPECT_GT(peak, 0.8);
  EXPECT_NEAR(testing::rmsDb(window), testing::rmsDb(reference, start, start + window.size()), 1.0);
}

TEST(PastStreamLoopback, PlayPauseSeekAndRatesSoundAndLookLikeTheFiles) {
  LoopbackRoom room;
  const auto noise = testing::writeSession(room.sessions, "noise", 4, true);
  const auto tones = testing::writeSession(room.sessions, "tones", 4, false, true, testing::tones(4 * 48'000, 0.2f));
  ASSERT_TRUE(room.start());

  room.viewer->streamRoomSession(room.entry("noise"));
  ASSERT_TRUE(room.pump([&] { return room.shown && room.viewer->streaming()->state(); }));
  EXPECT_EQ(room.shown->folder, "noise");
  EXPECT_DOUBLE_EQ(room.viewer->streaming()->duration(), 4);

  // Play from the start.
  room.viewer->streamToggle();
  ASSERT_TRUE(room.waitState([](const core::PlayState& s) { return s.playing; }));
  const auto first = heard(room, 0.4);
  EXPECT_LT(first.from, 1.0);
  expectSoundOf(first, noise.sound);
  // Pictures at the full pace: one per 1/15 s of play clock, stamped in order.
  ASSERT_TRUE(room.pump([&] { return room.pictures >= 20; }));
  {
    auto& output = *room.output();
    std::lock_guard lock(output.mutex);
    ASSERT_GE(output.stamps.size(), 20u);
    const double span = static_cast<double>(output.stamps.back() - output.stamps.front()) / 1e9;
    EXPECT_TRUE(std::is_sorted(output.stamps.begin(), output.stamps.end()));
    EXPECT_LE(static_cast<double>(output.stamps.size() - 1), span * 15 + 3);
    EXPECT_GE(static_cast<double>(output.stamps.size() - 1), span * 15 * 0.5);
  }

  // Pause holds the playhead.
  room.viewer->streamToggle();
  ASSERT_TRUE(room.waitState([](const core::PlayState& s) { return !s.playing; }));
  const double held = room.lastState()->position;
  EXPECT_NEAR(room.viewer->streaming()->position(testing::monotonic() + 5), held, 1e-9);

  // Seek, then play: the sound starts where the file has it.
  room.viewer->streamSeek(2.0);
  ASSERT_TRUE(room.waitState([](const core::PlayState& s) { return s.position == 2.0 && !s.playing; }));
  const auto before = room.sound->generations();
  room.viewer->streamToggle();
  ASSERT_TRUE(room.waitState([](const core::PlayState& s) { return s.playing; }));
  ASSERT_TRUE(room.pump([&] { return room.sound->generations() > before; }));
  const auto sought = heard(room, 0.4);
  EXPECT_GE(sought.from, 2.0);
  expectSoundOf(sought, noise.sound);

  // Rates, on a session of steady tones: the stretched sound keeps its level.
  room.viewer->streamRoomSession(room.entry("tones"));
  ASSERT_TRUE(room.pump([&] { return room.shown && room.shown->folder == "tones" && room.viewer->streaming()->state(); }));
  room.viewer->streamToggle();
  ASSERT_TRUE(room.waitState([](const core::PlayState& s) { return s.playing && s.folder == "tones"; }));
  for (double rate : {1.5, 2.0}) {
    const auto generation = room.sound->generations();
    room.viewer->streamRate(rate);
    ASSERT_TRUE(room.waitState([rate](const core::PlayState& s) { return s.rate == rate && s.playing; })) << rate;
    ASSERT_TRUE(room.pump([&] { return room.sound->generations() > generation; }));
    const auto got = heard(room, 0.4, rate);
    // Past the stretch's first 0.1 s.
    EXPECT_NEAR(testing::rmsDb(got.samples, 2400, 9600), testing::rmsDb(tones.sound), 1.0) << rate;
    EXPECT_EQ(room.viewer->streaming()->rate(), rate);
  }
  // A rate between the offered ones is taken to the nearest: 0.5 plays at 1.
  room.viewer->streamRate(0.5);
  ASSERT_TRUE(room.waitState([](const core::PlayState& s) { return s.rate == 1.0; }));
  EXPECT_TRUE(room.notices.empty());
  EXPECT_EQ(room.returns, 0);
}

// The same controls at whatever pace the host can keep (the sanitizers'
// runs starve it): each generation of sound the host sends starts at the
// place its state gives, pictures come, and the viewer follows the rates.
TEST(PastStreamLoopback, PlayPauseSeekAndRatesStartTheirSoundWhereTheStateSays) {
  LoopbackRoom room;
  testing::writeSession(room.sessions, "noise", 8, true);
  ASSERT_TRUE(room.start());
  room.viewer->streamRoomSession(room.entry("noise"));
  ASSERT_TRUE(room.pump([&] { return room.shown && room.viewer->streaming()->state(); }));
  // The media time of the first sound frame of a generation.
  const auto firstOf = [&](std::int64_t id) -> std::optional<double> {
    const auto output = room.output();
    if (!output) return std::nullopt;
    std::lock_guard lock(output->mutex);
    for (const auto& [generation, time] : output->frames) {
      if (generation == static_cast<std::uint32_t>(id)) return time;
    }
    return std::nullopt;
  };
  const auto started = [&](const std::function<bool(const core::PlayState&)>& match) -> std::optional<core::PlayState> {
    if (!room.waitState(match)) return std::nullopt;
    const auto state = *room.lastState();
    if (!room.pump([&] { return firstOf(state.id).has_value(); })) return std::nullopt;
    return state;
  };

  room.viewer->streamToggle();
  const auto play = started([](const core::PlayState& s) { return s.playing; });
  ASSERT_TRUE(play);
  EXPECT_DOUBLE_EQ(*firstOf(play->id), 0);
  ASSERT_TRUE(room.pump([&] { return room.pictures >= 3; }));

  room.viewer->streamToggle();
  ASSERT_TRUE(room.waitState([](const core::PlayState& s) { return !s.playing; }));
  const double held = room.lastState()->position;
  EXPECT_NEAR(room.viewer->streaming()->position(testing::monotonic() + 5), held, 1e-9);

  room.viewer->streamSeek(2.0);
  ASSERT_TRUE(room.waitState([](const core::PlayState& s) { return s.position == 2.0 && !s.playing; }));
  room.viewer->streamToggle();
  const auto sought = started([](const core::PlayState& s) { return s.playing; });
  ASSERT_TRUE(sought);
  EXPECT_DOUBLE_EQ(*firstOf(sought->id), 2.0);

  for (double rate : {1.5, 2.0}) {
    const double before = room.lastState()->position;
    room.viewer->streamRate(rate);
    const auto faster = started([rate](const core::PlayState& s) { return s.rate == rate && s.playing; });
    ASSERT_TRUE(faster) << rate;
    // From where the sound was, not again from an earlier place.
    EXPECT_GE(*firstOf(faster->id), before - 1e-9) << rate;
    EXPECT_LE(*firstOf(faster->id), faster->position + 1e-9) << rate;
    EXPECT_EQ(room.viewer->streaming()->rate(), rate);
  }
  EXPECT_TRUE(room.notices.empty());
  EXPECT_EQ(room.returns, 0);
}

TEST(PastStreamLoopback, ALostConnectionHoldsThePlaceAndTheStreamResumesThereWhenItReturns) {
  LoopbackRoom room;
  const auto noise = testing::writeSession(room.sessions, "noise", 8, false);
  ASSERT_TRUE(room.start());
  room.viewer->streamRoomSession(room.entry("noise"));
  ASSERT_TRUE(room.pump([&] { return room.shown && room.viewer->streaming()->state(); }));
  room.viewer->streamToggle();
  ASSERT_TRUE(room.waitState([](const core::PlayState& s) { return s.playing && s.position >= 1.0; }));

  room.cutConnections();
  ASSERT_TRUE(room.pump([&] { return room.viewer->streaming() && room.viewer->streaming()->reopensOnConnect(); }));
  // The session stays on screen and the playhead holds.
  EXPECT_EQ(room.returns, 0);
  const double held = room.viewer->streaming()->position(testing::monotonic());
  EXPECT_NEAR(room.viewer->streaming()->position(testing::monotonic() + 3), held, 1e-9);

  // Back again: the stream reopens where it was, playing.
  const auto generations = room.sound->generations();
  ASSERT_TRUE(room.pump([&] { return room.viewer->streaming() && room.viewer->streaming()->isOpen(); }));
  ASSERT_TRUE(room.waitState([&](const core::PlayState& s) { return s.playing && s.position >= held - 0.05; }));
  ASSERT_TRUE(room.pump([&] { return room.sound->generations() > generations; }));
  const auto resumed = heard(room, 0.4);
  EXPECT_NEAR(resumed.from, held, 0.5);
  expectSoundOf(resumed, noise.sound);
  EXPECT_EQ(room.returns, 0);
  EXPECT_TRUE(room.notices.empty());
}

TEST(PastStreamLoopback, BadPlacesAreHeldToTheSessionAndBrokenSessionsEndWithANotice) {
  LoopbackRoom room;
  testing::writeSession(room.sessions, "short", 2, false);
  testing::writeSession(room.sessions, "broken", 2, false);
  std::ofstream(room.sessions / "broken" / "audio.m4a") << "no sound in here";
  ASSERT_TRUE(room.start());

  room.viewer->streamRoomSession(room.entry("short"));
  ASSERT_TRUE(room.pump([&] { return room.viewer->streaming()->state().has_value(); }));
  // Straight through the link client, past the viewer's own clamping.
  room.client->controlPast(-5.0, false, 1);
  ASSERT_TRUE(room.waitState([](const core::PlayState& s) { return s.id >= 1 && s.position == 0; }));
  room.client->controlPast(1e9, true, 1);
  ASSERT_TRUE(room.waitState([](const core::PlayState& s) { return s.ended; }));
  EXPECT_DOUBLE_EQ(room.lastState()->position, 2.0);
  EXPECT_FALSE(room.lastState()->playing);

  // Sound that cannot be read: the viewer is told and goes back to live.
  room.viewer->streamRoomSession(room.entry("broken"));
  ASSERT_TRUE(room.pump([&] { return room.viewer->streaming() && room.viewer->streaming()->state().has_value(); }));
  room.viewer->streamToggle();
  ASSERT_TRUE(room.pump([&] { return !room.viewer->streamsPast(); }));
  ASSERT_EQ(room.notices.size(), 1u);
  EXPECT_EQ(room.notices[0], "That session can't be played: its recording isn't there.");
  EXPECT_EQ(room.returns, 1);
}

}  // namespace
}  // namespace corvel::capture
