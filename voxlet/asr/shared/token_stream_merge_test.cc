#include "voxlet/asr/shared/token_stream_merge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace voxlet {
namespace {

using ::testing::ElementsAreArray;

TEST(MergeTokenStreamsTest, SplicesAtTheLongestSharedRun) {
  struct Case {
    std::vector<int64_t> prefix, suffix;
    int windowTokens, minMatch;
    std::vector<int64_t> merged;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, 32, 4, {1, 2, 3, 4, 5, 6, 7, 8}},
      {{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, 32, 5, {1, 2, 3, 4, 5, 6, 3, 4, 5, 6, 7, 8}},
      // A run of three is below four: plain concatenation.
      {{1, 2, 3, 4, 5, 6}, {4, 5, 6, 7, 8}, 32, 4, {1, 2, 3, 4, 5, 6, 4, 5, 6, 7, 8}},
      // Ids of the prefix after the run stay in place.
      {{1, 2, 3, 4, 9}, {1, 2, 3, 4, 5}, 32, 4, {1, 2, 3, 4, 9, 5}},
      {{1, 2, 3, 4, 9}, {2, 3, 4, 5, 6}, 32, 3, {1, 2, 3, 4, 9, 5, 6}},
      // Two runs of two: the one ending first in the tail wins (7 8 at head 0..1).
      {{7, 8, 5, 9, 10}, {7, 8, 1, 9, 10, 2}, 32, 2, {7, 8, 5, 9, 10, 1, 9, 10, 2}},
      // At the same tail end, the one ending first in the head wins.
      {{1, 5, 6}, {5, 6, 0, 5, 6, 7}, 32, 2, {1, 5, 6, 0, 5, 6, 7}},
      {{}, {1, 2}, 32, 4, {1, 2}},
      {{1, 2}, {}, 32, 4, {1, 2}},
      // Runs beyond the first `windowTokens` of the suffix are not searched.
      {{1, 2, 3}, {9, 9, 1, 2, 3, 4}, 2, 2, {1, 2, 3, 9, 9, 1, 2, 3, 4}},
      // Nor runs before the last `windowTokens` of the prefix.
      {{1, 2, 3, 9, 9}, {1, 2, 3, 4}, 2, 2, {1, 2, 3, 9, 9, 1, 2, 3, 4}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_THAT(mergeTokenStreams(c.prefix, c.suffix, c.windowTokens, c.minMatch), ElementsAreArray(c.merged))
        << "case " << i;
  }
}

TEST(DecodeSplittingSaturatedTest, SplitsUntilNothingSaturates) {
  // A stretch "holds" one id per 10 samples; the decoder takes at most 6.
  auto decode = [](size_t begin, size_t end) {
    WindowTokens t;
    for (size_t s = (begin + 9) / 10 * 10; s < end; s += 10) t.ids.push_back(static_cast<int64_t>(s / 10));
    if (t.ids.size() > 6) {
      t.ids.resize(6);
      t.saturated = true;
    }
    return t;
  };
  SaturationSplit split{40, 40, 32, 2};
  bool still = false;
  auto ids = decodeSplittingSaturated(0, 100, decode, split, still);
  EXPECT_FALSE(still);
  EXPECT_THAT(ids, ElementsAreArray({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

  still = false;
  SaturationSplit tooBig{80, 40, 32, 2};
  decodeSplittingSaturated(0, 100, decode, tooBig, still);
  EXPECT_TRUE(still);
}

}  // namespace
}  // namespace voxlet
