#include "voxlet/diarizer/speaker_cache_selection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace voxlet {
namespace speaker_cache_selection_test {

using namespace SpeakerCacheSelection;
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(SpeakerCacheSelectionTest, BoostsPreferEarlierFramesOnTies) {
  // One speaker, five frames; frame 3 cannot represent it.
  std::vector<float> scores = {1, 2, 2, -kInf, 2};
  boostTopKScores(scores, 5, 1, 2, 10.0f);
  EXPECT_EQ(scores, (std::vector<float>{1, 12, 12, -kInf, 2}));
  boostTopKScores(scores, 5, 1, 9, 1.0f);  // fewer candidates than k: all of them
  EXPECT_EQ(scores, (std::vector<float>{2, 13, 13, -kInf, 3}));
  boostTopKScores(scores, 5, 1, 0, 100.0f);
  EXPECT_EQ(scores[0], 2.0f);
}

TEST(SpeakerCacheSelectionTest, LowScoresAreDisabledOnlyForConfidentSpeakers) {
  // Two speakers: speaker 0 has two confident positive frames, speaker 1 none.
  const std::vector<float> preds = {0.9f, 0.6f, 0.9f, 0.6f, 0.9f, 0.4f};
  std::vector<float> scores = {1.0f, -1.0f, 2.0f, -2.0f, -0.5f, 3.0f};
  disableLowScores(preds, scores, 3, 2, 2);
  EXPECT_EQ(scores, (std::vector<float>{1.0f, -1.0f, 2.0f, -2.0f, -kInf, -kInf}));
}

TEST(SpeakerCacheSelectionTest, SelectionIsGroupedBySpeakerInTimeOrder) {
  // Two speakers, four frames, the last one an appended silence row.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> scores = {5, 1, 3, 3, 4, -kInf, kInf, kInf};
  auto top = topKIndices(scores, 4, 2, 6, 99999, 1);
  // Ranked: both silence rows, 5 (s0 f0), 4 (s0 f2), then 3 (s0 f1) ahead of 3 (s1 f1): lower speaker first.
  EXPECT_EQ(top.indices, (std::vector<int64_t>{0, 1, 2, 0, 1, 0}));
  EXPECT_EQ(top.isDisabled, (std::vector<bool>{false, false, false, true, false, true}));
  // With room for five, the tie at 3 goes to speaker 0.
  top = topKIndices(scores, 4, 2, 5, 99999, 1);
  EXPECT_EQ(top.indices, (std::vector<int64_t>{0, 1, 2, 0, 0}));
  EXPECT_EQ(top.isDisabled, (std::vector<bool>{false, false, false, true, true}));
  auto withNaN = topKIndices(std::vector<float>{nan, 2, 1, 1}, 2, 2, 4, 99999, 0);
  EXPECT_EQ(withNaN.isDisabled, (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(withNaN.indices, (std::vector<int64_t>{1, 0, 1, 0}));
  EXPECT_TRUE(topKIndices(scores, 4, 2, 0, 99999, 1).indices.empty());
}

}  // namespace speaker_cache_selection_test
}  // namespace voxlet
