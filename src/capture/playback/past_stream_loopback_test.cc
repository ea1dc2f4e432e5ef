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

std::vector<float> halved(const std::vector<float>& s) {
  std::vector<float> out(s.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = (s[2 * i] + s[2 * i + 1]) * 0.5f;
  return out;
}

// The latest generation of sound heard, once it holds `seconds` at 24 kHz.
std::vector<float> heard(LoopbackRoom& room, double seconds) {
  EXPECT_TRUE(room.pump([&] { return room.sound->latest().size() >= static_cast<std::size_t>(seconds * 24'000); }));
  return room.sound->latest();
}

// Sound heard from session time `from` matches the file there.
void expectSoundOf(const std::vector<float>& got, const std::vector<float>& file48k, double from) {
  const auto reference = halved(file48k);
  ASSERT_GT(got.size(), 14'400u);
  const std::vector<float> window(got.begin() + 2400, got.begin() + 14'400);
  double peak = 0;
  const auto start = static_cast<std::size_t>(from * 24'000) + 2400;
  EXPECT_EQ(testing::bestLag(window, reference, start, 600, &peak), -codecDelay());
  EXPECT_GT(peak, 0.8);
  EXPECT_NEAR(testing::rmsDb(got, 2400, 14'400), testing::rmsDb(reference, start, start + 12'000), 1.0);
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
  expectSoundOf(heard(room, 1.0), noise.sound, 0);
  // Pictures at the full pace: one per 1/15 s of play clock, stamped in order.
  ASSERT_TRUE(room.pump([&] { return room.pictures >= 20; }));
  {
    auto& output = *room.outputs.back();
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
  expectSoundOf(heard(room, 0.7), noise.sound, 2.0);

  // Rates, on a session of steady tones: the stretched sound keeps its level.
  room.viewer->streamRoomSession(room.entry("tones"));
  ASSERT_TRUE(room.pump([&] { return room.shown && room.shown->folder == "tones" && room.viewer->streaming()->state(); }));
  room.viewer->streamToggle();
  ASSERT_TRUE(room.waitState([](const core::PlayState& s) { return s.playing && s.folder == "tones"; }));
  for (double rate : {1.5, 2.0}) {
    room.viewer->streamRate(rate);
    ASSERT_TRUE(room.waitState([rate](const core::PlayState& s) { return s.rate == rate && s.playing; })) << rate;
    const auto generation = room.sound->generations();
    ASSERT_TRUE(room.pump([&] { return room.sound->generations() > generation; }));
    const auto got = heard(room, 0.4);
    EXPECT_NEAR(testing::rmsDb(got, 2400, 9600), testing::rmsDb(tones.sound), 1.0) << rate;
    EXPECT_EQ(room.viewer->streaming()->rate(), rate);
  }
  // A rate between the offered ones is taken to the nearest: 0.5 plays at 1.
  room.viewer->streamRate(0.5);
  ASSERT_TRUE(room.waitState([](const core::PlayState& s) { return s.rate == 1.0; }));
  EXPECT_TRUE(room.notices.empty());
  EXPECT_EQ(room.returns, 0);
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
  room.pump([] { return false; }, 0.3);  // let the client's request spacing pass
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
