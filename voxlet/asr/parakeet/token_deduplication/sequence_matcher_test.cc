/*
 * Checks the three seam-matching searches on small integer sequences, with plain equality as the
 * matcher. Expected values are whole SequenceMatch records or index pairs, so the start positions
 * on both sides are pinned as well as the length. When nothing matches, the two run searches must
 * give nullopt and the subsequence search an empty list.
 */
#include "voxlet/asr/parakeet/token_deduplication/sequence_matcher.h"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

const auto eq = [](int a, int b) { return a == b; };
using V = std::vector<int>;

TEST(SequenceMatcherTest, SuffixPrefixPrefersTheLongestOverlap) {
  struct Case {
    V prev, cur;
    int64_t maxOverlap;
    std::optional<SequenceMatch> expected;
  };
  // In the third case the cap of 3 compares {2, 1, 2} with {1, 2, 1}, which fails, so the search
  // drops to length 2 and matches from index 2.
  const Case cases[] = {
      {{1, 2, 3, 4}, {3, 4, 5}, 5, SequenceMatch{2, 0, 2}},
      {{1, 2, 1, 2}, {1, 2, 1, 2, 9}, 10, SequenceMatch{0, 0, 4}},
      {{1, 2, 1, 2}, {1, 2, 1, 2, 9}, 3, SequenceMatch{2, 0, 2}},  // capped by maxOverlap
      {{1, 2, 3}, {3, 9}, 5, std::nullopt},                          // a single element is no overlap
      {{3}, {3, 4}, 5, std::nullopt},
      {{1, 2}, {1, 2}, 1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(c.prev, c.cur, c.maxOverlap, eq), c.expected);
}

TEST(SequenceMatcherTest, BoundedSubstringSearchesNearTheBoundary) {
  // Length 4 is tried first and fails; length 3 then matches from index 1 on both sides.
  EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(V{9, 1, 2, 3}, V{7, 1, 2, 3, 8}, 4, 20, eq),
            (SequenceMatch{1, 1, 3}));
  // The run starts past the boundary limit.
  EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(V{9, 1, 2, 3}, V{7, 7, 1, 2, 3}, 4, 2, eq), std::nullopt);
  // Only the last maxSearchLength previous elements are searched.
  EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(V{1, 2, 5, 6, 7}, V{1, 2, 9}, 3, 20, eq), std::nullopt);
  // Among equal lengths the earliest previous start wins.
  EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(V{4, 5, 4, 5}, V{4, 5}, 4, 20, eq), (SequenceMatch{0, 0, 2}));
}

TEST(SequenceMatcherTest, LongestCommonSubsequenceInIncreasingOrder) {
  auto m = SequenceMatcher::findLongestCommonSubsequence(V{1, 2, 3, 4, 5}, V{2, 9, 4, 5, 7}, eq);
  std::vector<std::pair<int64_t, int64_t>> pairs;
  for (const auto& s : m) {
    EXPECT_EQ(s.length, 1);
    pairs.emplace_back(s.leftStartIndex, s.rightStartIndex);
  }
  // The 3 on the left and the 9 on the right have no partner and are stepped over, so both index
  // columns jump by two there.
  EXPECT_EQ(pairs, (std::vector<std::pair<int64_t, int64_t>>{{1, 0}, {3, 2}, {4, 3}}));
  EXPECT_TRUE(SequenceMatcher::findLongestCommonSubsequence(V{1}, V{2}, eq).empty());
}

}  // namespace
}  // namespace voxlet
