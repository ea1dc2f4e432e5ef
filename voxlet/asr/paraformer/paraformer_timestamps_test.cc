#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "voxlet/asr/paraformer/paraformer_manager.h"
#include "voxlet/asr/paraformer/testing/scripted_paraformer.h"

namespace voxlet {
namespace {

using P = ParaformerManager;
using ::testing::ElementsAre;
using testing::cjkPiece;

TEST(ParaformerTimingRoutinesTest, FireIndices) {
  EXPECT_THAT(P::cifWoHiddenFireIndices({0.5f, 0.5f, 0.5f, 0.5f, 0.45f}, 0.9999f), ElementsAre(1, 3));
  // One index fires at most once; the sum keeps what is left.
  EXPECT_THAT(P::cifWoHiddenFireIndices({2.5f, 0.0f, 0.0f}, 0.9999f), ElementsAre(0, 1));
  // One, not the threshold, is taken off.
  EXPECT_THAT(P::cifWoHiddenFireIndices({0.9999f, 0.9999f}, 0.9999f), ElementsAre(0));
  EXPECT_TRUE(P::cifWoHiddenFireIndices({}, 0.9999f).empty());
}

TEST(ParaformerTimingRoutinesTest, EnvelopeSmoothingAndPercentile) {
  std::vector<float> audio(480, 0.0f);
  std::fill(audio.begin() + 160, audio.begin() + 320, 0.5f);
  EXPECT_THAT(P::energyEnvelope(audio, 16000, 0.01), ElementsAre(0.0f, 0.5f, 0.0f));
  audio.resize(479);  // the partial window at the end is left out
  EXPECT_THAT(P::energyEnvelope(audio, 16000, 0.01), ElementsAre(0.0f, 0.5f));
  EXPECT_TRUE(P::energyEnvelope(std::vector<float>(160, 1.0f), 16000, 0.01).empty());

  EXPECT_THAT(P::smooth({0, 3, 6, 3}, 3), ElementsAre(1.5f, 3.0f, 4.0f, 4.5f));
  EXPECT_THAT(P::smooth({0, 3, 6}, 3), ElementsAre(0, 3, 6));  // a window not smaller than the list
  EXPECT_THAT(P::smooth({0, 3, 6, 3}, 1), ElementsAre(0, 3, 6, 3));

  EXPECT_EQ(P::percentile({}, 0.5), 0.0f);
  EXPECT_EQ(P::percentile({5, 1, 3}, 0.5), 3.0f);
  EXPECT_EQ(P::percentile({5, 1, 3, 9}, 0.5), 3.0f);  // index 1.5 truncated
  EXPECT_EQ(P::percentile({5, 1, 3, 9}, 0.1), 1.0f);
  EXPECT_EQ(P::percentile({5, 1, 3, 9}, 2.0), 9.0f);
}

TEST(ParaformerTimingRoutinesTest, SubwordPiecesMerge) {
  auto segments = P::mergeTokenSpans({{"hel@@", 0.1, 0.2}, {"\u2581lo", 0.2, 0.35}, {"\u2581", 0.4, 0.5},
                                      {"\u2581", 0.5, 0.6}, {"a@@", 0.7, 0.8}, {"b@@", 0.8, 0.9}, {"c", 0.9, 1.0},
                                      {"end@@", -0.1, 1.2}});
  EXPECT_THAT(segments, ElementsAre(TimestampedSegment{0.1, 0.35, "hello"}, TimestampedSegment{0.7, 1.0, "abc"},
                                    TimestampedSegment{0.0, 1.2, "end"}));
}

class ParaformerTimestampsTest : public ::testing::Test {
 protected:
  // Logits whose argmax at position k is ids[k].
  static ml::MLMultiArrayPtr logitsFor(const std::vector<int>& ids) {
    auto logits = ml::MLMultiArray::make({1, 128, 1000}, ml::MLMultiArrayDataType::float32);
    for (size_t k = 0; k < ids.size(); ++k) logits->data<float>()[k * 1000 + static_cast<size_t>(ids[k])] = 1.0f;
    return logits;
  }
  // Constant background of 0.01 with bumps of `level` over whole 10 ms frames.
  static std::vector<float> background(double seconds, const std::vector<std::pair<int, int>>& bumps,
                                       float level = 0.04f) {
    std::vector<float> audio(static_cast<size_t>(seconds * 16000), 0.01f);
    for (auto [first, last] : bumps)
      std::fill(audio.begin() + first * 160, audio.begin() + (last + 1) * 160, level);
    return audio;
  }
  std::vector<TimestampedSegment> run(const std::vector<int>& ids, const std::vector<float>& alphas,
                                      const std::vector<float>& audio) {
    return manager.decodeWithTimestamps(*logitsFor(ids), static_cast<int>(ids.size()), alphas, audio);
  }
  P manager{testing::makeScriptedParaformer().models};
};

TEST_F(ParaformerTimestampsTest, NoPiecesOrTooFewFires) {
  EXPECT_TRUE(run({0, 1, 2, 3}, {0.5f, 0.5f}, std::vector<float>(8000, 0.0f)).empty());
  // Weights of zero: rescaled, only the tail fires, and one fire times nothing.
  EXPECT_TRUE(run({100, 101, 102, 103}, {0, 0, 0, 0}, std::vector<float>(8000, 0.0f)).empty());
}

// Weights of 0.5 repeated three times fire six times for four pieces; scaled
// to sum to five they fire at 2, 5, 7, 10 and 12 (0.04 … 0.24 s). The audio is
// silent, so the tokens are laid end to end, each at least 0.1 s, the last
// for at most 0.4 s since twice the middle gap (0.12 s) is not above that.
TEST_F(ParaformerTimestampsTest, RescaledFiresLaidEndToEnd) {
  auto segments = run({100, 101, 102, 103}, {0.5f, 0.5f, 0.5f, 0.5f}, std::vector<float>(16000, 0.0f));
  ASSERT_EQ(segments.size(), 4u);
  const double expected[4][2] = {{0.0, 0.1}, {0.1, 0.2}, {0.2, 0.3}, {0.3, 0.7}};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(segments[k].text, cjkPiece(100 + static_cast<int>(k)));
    EXPECT_NEAR(segments[k].startTime, expected[k][0], 1e-9) << k;
    EXPECT_NEAR(segments[k].endTime, expected[k][1], 1e-9) << k;
  }
}

TEST_F(ParaformerTimestampsTest, PiecesBeyondTheFiresAreDropped) {
  // Eight pieces; the scaled weights fire seven times, so six are timed.
  auto segments = run({100, 101, 102, 103, 104, 105, 106, 107}, {0.5f, 0.5f}, std::vector<float>(16000, 0.0f));
  EXPECT_EQ(segments.size(), 6u);
}

TEST_F(ParaformerTimestampsTest, ShortClipHasNoEnvelope) {
  auto segments = run({100, 101, 102, 103}, {0.5f, 0.5f, 0.5f, 0.5f}, std::vector<float>(160, 0.3f));
  ASSERT_EQ(segments.size(), 4u);
  for (const auto& s : segments) {
    EXPECT_LE(s.endTime, 0.01);
    EXPECT_GE(s.startTime, 0.0);
  }
  EXPECT_EQ(segments[0].startTime, 0.0);
}

// One piece fires at 0.06 s (weights 0.5, 0.5 scaled to two fires); with no
// gaps to measure, its length is the smaller of 0.6 s and what is left.
TEST_F(ParaformerTimestampsTest, SingleTokenAndLoudRuns) {
  auto alone = run({100}, {0.5f, 0.5f}, std::vector<float>(8000, 0.0f));
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_NEAR(alone[0].startTime, 0.0, 1e-9);
  EXPECT_NEAR(alone[0].endTime, 0.44, 1e-9);

  // A loud run of two frames (after smoothing) cannot place the token.
  auto twoFrames = run({100}, {0.5f, 0.5f}, background(0.5, {{20, 21}}));
  ASSERT_EQ(twoFrames.size(), 1u);
  EXPECT_NEAR(twoFrames[0].endTime, 0.44, 1e-9);

  // Three frames can.
  auto threeFrames = run({100}, {0.5f, 0.5f}, background(0.5, {{20, 22}}));
  ASSERT_EQ(threeFrames.size(), 1u);
  EXPECT_NEAR(threeFrames[0].startTime, 0.20, 1e-9);
  EXPECT_NEAR(threeFrames[0].endTime, 0.22, 1e-9);

  // Fired at 0.30 s (frame 30): two runs as far
  // from it on either side, and the earlier wins.
  auto tie = run({100}, {0, 0, 0, 0, 0.5f, 0.5f}, background(0.5, {{20, 22}, {38, 40}}));
  ASSERT_EQ(tie.size(), 1u);
  EXPECT_NEAR(tie[0].startTime, 0.20, 1e-9);
  EXPECT_NEAR(tie[0].endTime, 0.22, 1e-9);
}

}  // namespace
}  // namespace voxlet
