/*
 * Checks the segmenter with synthetic noise of chosen levels and restartCut with hand-made word
 * lists. The segmenter tests feed runs of frames through the push helper, which numbers them, so
 * an expected event names the exact frame that causes it. Because the segmenter keeps its floor
 * and run counts between calls, the order of the runs within a test matters.
 */
#include "src/platform/speech/utterance_segmenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace corvel::platform {
namespace {

using Event = UtteranceSegmenter::Event;

// Gaussian noise with a standard deviation of 10^(db/20) has a mean square of 10^(db/10), so
// levelDb gives about `db`: -20 means a deviation of 0.1. With 160 samples the level still wobbles
// by a fraction of a decibel.
std::vector<float> frameAt(double db, unsigned seed = 1) {
  std::vector<float> frame(160);
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, static_cast<float>(std::pow(10.0, db / 20.0)));
  for (auto& v : frame) v = noise(rng);
  return frame;
}

// Pushes `count` frames at `db`; the frame indices (from `first`) of each event.
std::vector<std::pair<int, Event>> push(UtteranceSegmenter& s, int count, double db, int first) {
  std::vector<std::pair<int, Event>> events;
  for (int i = 0; i < count; ++i) {
    // Seeding with the frame index makes neighbouring frames differ while a rerun gets the same
    // input.
    const auto e = s.push(frameAt(db, static_cast<unsigned>(first + i)));
    if (e != Event::none) events.emplace_back(first + i, e);
  }
  return events;
}

TEST(UtteranceSegmenter, SpeechOverRoomNoiseBeginsAndEndsUtterances) {
  UtteranceSegmenter s;
  EXPECT_TRUE(push(s, 100, -60, 0).empty());
  // Begins on the third loud frame.
  EXPECT_EQ(push(s, 200, -25, 100), (std::vector<std::pair<int, Event>>{{102, Event::begin}}));
  EXPECT_TRUE(s.inUtterance());
  // A short pause (a comma) does not end it; half a second does.
  EXPECT_TRUE(push(s, 30, -60, 300).empty());
  EXPECT_TRUE(push(s, 50, -25, 330).empty());
  // Frame 380 is the first quiet one, so the fiftieth, which ends the utterance, is 429. The
  // earlier pause of 30 frames does not count, as the loud frames after it set the quiet run back
  // to 0.
  EXPECT_EQ(push(s, 60, -60, 380), (std::vector<std::pair<int, Event>>{{429, Event::end}}));
  EXPECT_FALSE(s.inUtterance());
}

TEST(UtteranceSegmenter, LongSpeechDoesNotLiftTheFloorOverItself) {
  UtteranceSegmenter s;
  push(s, 50, -60, 0);
  push(s, 3, -30, 50);
  // If the floor rose by 0.02 dB a frame during speech, it would climb from -60 to -45 in 750
  // frames, and speech at -30 would stop being 15 dB above it.
  ASSERT_TRUE(s.inUtterance());
  // A minute of steady speech stays one utterance.
  EXPECT_TRUE(push(s, 6000, -30, 53).empty());
}

TEST(UtteranceSegmenter, QuietOrLevelInputNeverBegins) {
  struct Case {
    const char* name;
    double db;
  };
  // Silence and hiss stay under the -55 dB minimum. The hum is loud enough, but its first frame
  // sets the floor to the hum's own level, so it does not get 15 dB above it.
  for (const Case c : {Case{"digital silence", -200}, Case{"faint hiss", -70}, Case{"steady hum", -20}}) {
    SCOPED_TRACE(c.name);
    UtteranceSegmenter s;
    EXPECT_TRUE(push(s, 500, c.db, 0).empty());
  }
  // Quieter than the absolute minimum, even far above a silent floor.
  UtteranceSegmenter s;
  push(s, 20, -200, 0);
  EXPECT_TRUE(push(s, 20, -60, 20).empty());
}

HeardSegment word(const char* w, int from, int to) { return {w, from, to, false, 0.9f}; }
HeardSegment filler(const char* w, int from, int to) { return {w, from, to, true, 1.0f}; }

TEST(RestartCut, KeepsSureWordsAndReplaysFromJustAfterThem) {
  struct Case {
    const char* name;
    std::vector<HeardSegment> segments;
    int frames;
    RestartCut expected;
  };
  const std::vector<Case> cases = {
      {"the last word may be cut off",
       {filler("<s>", 0, 9), word("welcome", 10, 60), filler("<sil>", 61, 70), word("back", 71, 85),
        word("to", 86, 109)},
       110,
       {4, 86}},
      {"a word ending inside the guard is unsure too",
       {filler("<s>", 0, 9), word("one", 10, 40), word("two", 41, 85), word("three", 86, 99)},
       100,
       {2, 41}},
      {"silence after the last sure word is replayed",
       {word("one", 0, 50), filler("<sil>", 51, 80), word("two", 81, 99)},
       100,
       {1, 51}},
      {"no word: everything is final",
       {filler("<s>", 0, 20), filler("<sil>", 21, 99)},
       100,
       {2, 100}},
      {"the replay would be too long: everything is final",
       {word("one", 0, 10), word("twoooo", 11, 99)},
       100,
       {2, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For 100 frames, words ending at frame 80 or later are unsure and a cut before frame 40 is
    // refused; for 110 frames the limits are 90 and 45. In the first case "back" ends at 85 and
    // stays, so four segments are final and decoding restarts at 86.
    const RestartCut cut = restartCut(c.segments, c.frames, 20, c.frames / 2 - 10);
    EXPECT_EQ(cut.finalSegments, c.expected.finalSegments);
    EXPECT_EQ(cut.cutFrame, c.expected.cutFrame);
  }
}

}  // namespace
}  // namespace corvel::platform
