#include "src/core/timing/panel_choice.h"

#include <gtest/gtest.h>

namespace corvel::core {
namespace {

using Levels = std::vector<std::optional<float>>;

TEST(LoudestMic, DecidesWhenASecondIsComplete) {
  LoudestMic m;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(m.feed(Levels{0.1f, 0.2f}, 0.25 * i, 0.25));
  EXPECT_EQ(m.feed(Levels{0.1f, 0.2f}, 0.75, 0.25), LoudestMic::Decision{1});

  LoudestMic b;
  const double dur = 4096.0 / 48000;
  for (int i = 0; i < 11; ++i) EXPECT_FALSE(b.feed(Levels{0.3f}, dur * i, dur)) << i;
  EXPECT_EQ(b.feed(Levels{0.3f}, dur * 11, dur), LoudestMic::Decision{0});
  // The thirteenth block opens the next window.
  for (int i = 12; i < 23; ++i) EXPECT_FALSE(b.feed(Levels{0.3f}, dur * i, dur)) << i;
  EXPECT_TRUE(b.feed(Levels{0.3f}, dur * 23, dur));
}

TEST(LoudestMic, AGapOrAChangedStripCountRestartsTheWindow) {
  LoudestMic m;
  m.feed(Levels{0.1f}, 0, 0.5);
  EXPECT_FALSE(m.feed(Levels{0.1f}, 0.56, 0.5));  // 0.06 s late: new window from 0.56
  EXPECT_EQ(m.feed(Levels{0.1f}, 1.06, 0.5), LoudestMic::Decision{0});
  m.feed(Levels{0.1f}, 1.56, 0.5);
  EXPECT_FALSE(m.feed(Levels{0.1f, 0.2f}, 2.06, 0.5));  // two strips now: afresh
  EXPECT_EQ(m.feed(Levels{0.1f, 0.2f}, 2.56, 0.5), LoudestMic::Decision{1});
}

TEST(LoudestMic, TiesSilenceAndMutedStrips) {
  LoudestMic m;
  EXPECT_EQ(m.feed(Levels{0.2f, 0.2f}, 0, 1.0), LoudestMic::Decision{0});
  EXPECT_EQ(m.feed(Levels{0.002f, 0.0029f}, 1, 1.0), LoudestMic::Decision{});
  EXPECT_EQ(m.feed(Levels{}, 2, 1.0), LoudestMic::Decision{});
  // Strip 1 is loudest all window but muted in its last block.
  m.feed(Levels{0.01f, 0.5f}, 3, 0.5);
  EXPECT_EQ(m.feed(Levels{0.01f, std::nullopt}, 3.5, 0.5), LoudestMic::Decision{0});
  // A strip absent for half the window is still divided by the whole.
  m.feed(Levels{0.1f, std::nullopt}, 4, 0.5);
  EXPECT_EQ(m.feed(Levels{0.1f, 0.15f}, 4.5, 0.5), LoudestMic::Decision{0});
}

TEST(PanelSwitcher, HoldsEachCut) {
  PanelSwitcher p;
  EXPECT_EQ(p.update(std::nullopt, 0), std::nullopt);
  EXPECT_EQ(p.update(1, 0), 1);
  EXPECT_EQ(p.update(2, 2.9), 1);
  EXPECT_EQ(p.update(std::nullopt, 2.95), 1);
  EXPECT_EQ(p.update(2, 3.0), 2);
  EXPECT_EQ(p.update(1, 4.0), 2);
  EXPECT_EQ(p.shown(), 2);
  // Jumping back allows a cut at once.
  EXPECT_EQ(p.update(1, 1.0), 1);
  EXPECT_EQ(p.update(2, 100), 2);
  EXPECT_EQ(p.update(1, 50), 1);
  p.reset();
  EXPECT_EQ(p.shown(), 1);
  EXPECT_EQ(p.update(2, 50.5), 2);
}

TEST(PanelSwitcher, WantingTheShownStripDoesNotRestartTheHold) {
  PanelSwitcher p;
  p.update(1, 0);
  p.update(1, 2.0);
  EXPECT_EQ(p.update(2, 3.0), 2);
}

}  // namespace
}  // namespace corvel::core
