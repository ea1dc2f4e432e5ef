// The viewer's sound player on a recording output and a hand-driven clock:
// the lead before playout, the bound on what waits (oldest dropped first),
// muting, closing, volume and a failing output.
#include "src/app/room/viewer_sound.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "src/platform/audio/audio_backend.h"

namespace corvel::app {
namespace {

struct Output final : platform::PlaybackStream {
  struct Log {
    std::vector<std::vector<float>> blocks;
    int stops = 0;
  };
  explicit Output(std::shared_ptr<Log> log) : log(std::move(log)) {}
  double sampleRate() const override { return 24'000; }
  double presentationLatency() const override { return 0; }
  void schedule(std::span<const float> samples, std::optional<double>) override {
    log->blocks.emplace_back(samples.begin(), samples.end());
  }
  void stop() override { ++log->stops; }
  std::shared_ptr<Log> log;
};

struct Rig {
  explicit Rig(double lead) : sound(lead, [this] { return open(); }, [this] { return now; }) { sound.setMuted(false); }
  std::unique_ptr<platform::PlaybackStream> open() {
    ++opens;
    if (failOpen) return nullptr;
    return std::make_unique<Output>(log);
  }
  std::vector<float> block(double seconds, float value = 0.5f) {
    return std::vector<float>(static_cast<std::size_t>(seconds * 24'000 + 0.5), value);
  }
  double scheduledSeconds() const {
    double s = 0;
    for (const auto& b : log->blocks) s += b.size() / 24'000.0;
    return s;
  }
  std::shared_ptr<Output::Log> log = std::make_shared<Output::Log>();
  double now = 100;
  int opens = 0;
  bool failOpen = false;
  ViewerSound sound;
};

TEST(ViewerSound, StartsPlayingOnlyOnceTheLeadIsQueued) {
  for (const double lead : {0.1, 0.2}) {
    Rig rig(lead);
    rig.sound.play(rig.block(0.05));
    EXPECT_TRUE(rig.sound.isRunning());
    EXPECT_FALSE(rig.sound.isPlaying());
    EXPECT_TRUE(rig.log->blocks.empty());
    while (!rig.sound.isPlaying()) rig.sound.play(rig.block(0.05));
    EXPECT_NEAR(rig.scheduledSeconds(), lead, 1e-9);
    rig.sound.play({});  // an empty block does nothing
    EXPECT_NEAR(rig.sound.queued(), lead, 1e-9);
  }
}

// A stalled or late output must not let the delay grow: what waits stays
// within lead + 1 s, and it is the oldest sound that goes.
TEST(ViewerSound, ABurstKeepsTheNewestSoundWithinTheBound) {
  Rig rig(0.1);
  for (int i = 0; i < 100; ++i) rig.sound.play(rig.block(0.05, static_cast<float>(i)));
  EXPECT_LE(rig.sound.queued(), rig.sound.maxAhead() + 1e-9);
  EXPECT_GE(rig.sound.queued(), rig.sound.maxAhead() - 0.05 - 1e-9);
  // The output holds at most the lead; the newest block is still waiting.
  EXPECT_LE(rig.scheduledSeconds(), 0.1 + 0.05);
  rig.now += 10;  // the output has played all it had
  rig.sound.play(rig.block(0.05, 1000));
  std::vector<float> heard;
  for (const auto& b : rig.log->blocks) heard.push_back(b.front());
  EXPECT_EQ(heard.front(), 0);
  // After the first lead's worth only recent sound is heard: the oldest waiting went.
  EXPECT_EQ(std::count_if(heard.begin(), heard.end(), [](float x) { return x >= 10 && x < 75; }), 0);
  EXPECT_GT(heard.back(), 75);
}

TEST(ViewerSound, PlaysOutThenWaitsForANewLead) {
  Rig rig(0.1);
  rig.sound.play(rig.block(0.1));
  EXPECT_TRUE(rig.sound.isPlaying());
  rig.now += 1;
  rig.sound.play(rig.block(0.05));
  EXPECT_FALSE(rig.sound.isPlaying());
  EXPECT_EQ(rig.log->blocks.size(), 1u);
  rig.sound.play(rig.block(0.05));
  EXPECT_TRUE(rig.sound.isPlaying());
}

TEST(ViewerSound, MutingClosingAndVolume) {
  Rig rig(0.2);
  rig.sound.play(rig.block(0.3));
  ASSERT_TRUE(rig.sound.isPlaying());
  rig.sound.setMuted(true);
  EXPECT_FALSE(rig.sound.isRunning());
  EXPECT_EQ(rig.sound.queued(), 0);
  rig.sound.play(rig.block(0.3));
  EXPECT_FALSE(rig.sound.isRunning());
  rig.sound.setMuted(false);
  EXPECT_FALSE(rig.sound.isPlaying());

  rig.sound.close();
  rig.sound.play(rig.block(0.3));
  EXPECT_FALSE(rig.sound.isRunning());
  rig.sound.reopen();
  EXPECT_FALSE(rig.sound.isRunning());
  EXPECT_EQ(rig.sound.queued(), 0);

  rig.sound.setVolume(1.4);
  EXPECT_EQ(rig.sound.volume(), 1.0);
  rig.sound.setVolume(-0.2);
  EXPECT_EQ(rig.sound.volume(), 0.0);
  rig.sound.setVolume(0.5);
  const auto blocksBefore = rig.log->blocks.size();
  rig.sound.play(rig.block(0.3, 0.8f));
  ASSERT_GT(rig.log->blocks.size(), blocksBefore);
  EXPECT_FLOAT_EQ(rig.log->blocks.back().front(), 0.4f);
}

TEST(ViewerSound, AnOutputThatCannotOpenDropsTheBlockAndTriesAgain) {
  Rig rig(0.1);
  rig.failOpen = true;
  rig.sound.play(rig.block(0.2));
  EXPECT_FALSE(rig.sound.isRunning());
  rig.failOpen = false;
  rig.sound.play(rig.block(0.2));
  EXPECT_TRUE(rig.sound.isPlaying());
  EXPECT_EQ(rig.opens, 2);
}

}  // namespace
}  // namespace corvel::app
