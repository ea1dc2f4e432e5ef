/*
 * Checks the lattice against an exhaustive search on small random matrices, then pins down
 * spotting, wildcard scoring and merging on hand-made rows. The later tests drive
 * CtcKeywordSpotter on ready log-probabilities, covering window clipping, term filters and
 * threshold relaxation. Expected hits read as score, first frame and one past the last token
 * frame.
 */
#include "voxlet/asr/vocabulary/ctc_dp_algorithm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "voxlet/asr/vocabulary/ctc_keyword_spotter.h"
#include "voxlet/asr/vocabulary/testing/ctc_fixtures.h"

namespace voxlet {
namespace ctc_dp_algorithm_test {

using testing::kCtcBlank;
using testing::peakedRow;
using testing::speak;

// The exhaustive search marks an impossible path with −∞ where the lattice uses kImpossible, so
// the random test compares such cells by threshold and not by value.
constexpr float kNegInf = -std::numeric_limits<float>::infinity();

// Empty models are enough here, since the methods under test take log-probabilities and run no
// inference.
CtcKeywordSpotter spotter(int64_t blank = kCtcBlank) { return CtcKeywordSpotter(CtcModels{}, blank); }

// The best alignment of `tokens` ending exactly at position `end`, by trying
// every start frame and every path through the expanded states.
float bruteForceBest(const CtcLogProbs& rows, const std::vector<int64_t>& tokens, int64_t blank, size_t end) {
  struct St {
    int kind;  // 0 blank, 1 token, 2 wildcard
    int64_t id;
  };
  // Rebuilds the blank, token, blank layout independently of expandedSequence, so a mistake in one
  // is not mirrored in the other.
  std::vector<St> states{{0, 0}};
  for (int64_t t : tokens) {
    states.push_back({t == -1 ? 2 : 1, t});
    states.push_back({0, 0});
  }
  // Follows the lattice's rules for ids outside the row: a blank there costs nothing and a token
  // there rules the path out.
  auto emission = [&](const St& s, const std::vector<float>& r) -> float {
    if (s.kind == 2) return 0;
    if (s.kind == 0) return blank >= 0 && blank < static_cast<int64_t>(r.size()) ? r[static_cast<size_t>(blank)] : 0;
    return s.id >= 0 && s.id < static_cast<int64_t>(r.size()) ? r[static_cast<size_t>(s.id)] : kNegInf;
  };
  // Gives the skip rule by target state: a token may follow a different token or a wildcard
  // directly, and a wildcard may follow a token, but equal neighbours must pass through the blank.
  auto skipOk = [&](size_t to) {
    if (to < 2) return false;
    const St& a = states[to - 2];
    const St& b = states[to];
    if (b.kind == 1) return !(a.kind == 1 && a.id == b.id);
    if (b.kind == 2) return a.kind != 2;
    return false;
  };
  const size_t last = states.size() - 1;
  float best = kNegInf;
  // Each call has already paid for the frames before `frame`. It stays, advances by one or skips
  // by two, and a path counts only if it stops in the last token or the final blank. The number of
  // paths can triple with every frame, so the matrices must stay small.
  std::function<void(size_t, size_t, float)> walk = [&](size_t frame, size_t state, float sum) {
    if (frame == end) {
      if (state == last || state == last - 1) best = std::max(best, sum);
      return;
    }
    for (size_t next : {state, state + 1, state + 2}) {
      if (next > last) continue;
      if (next == state + 2 && !skipOk(next)) continue;
      walk(frame + 1, next, sum + emission(states[next], rows[frame]));
    }
  };
  // The first frame of a path is charged to the first token directly, which matches the free
  // leading blank: frames before `start` add nothing to the sum.
  for (size_t start = 0; start < end; ++start) walk(start + 1, 1, emission(states[1], rows[start]));
  return best;
}

TEST(CtcDPAlgorithm, FinalColumnMatchesExhaustiveAlignmentOnRandomMatrices) {
  // The fixed seed repeats the same generator sequence on each run, so a reported trial number can
  // be reproduced.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-6.0f, 0.0f);
  for (int trial = 0; trial < 300; ++trial) {
    // Between 1 and 7 frames meet between 1 and 3 tokens, so some trials have fewer frames than
    // tokens and must come out impossible.
    const size_t T = 1 + rng() % 7, V = 4;
    CtcLogProbs rows(T, std::vector<float>(V));
    for (auto& r : rows)
      for (auto& x : r) x = value(rng);
    std::vector<int64_t> tokens;
    const size_t N = 1 + rng() % 3;
    // Repeats, wildcards and ids outside the row all occur.
    for (size_t i = 0; i < N; ++i) tokens.push_back(static_cast<int64_t>(rng() % 6) - 1);
    // Rows have 4 entries, so the blank id 9 used in every fifth trial lies outside them and
    // exercises free blanks. The id 3 lies inside and can also be drawn as a token.
    const int64_t blank = trial % 5 == 0 ? 9 : 3;
    const auto column = CtcDPAlgorithm::fillFinalColumn(rows, tokens, blank);
    const auto tables = CtcDPAlgorithm::fillDPTable(rows, tokens, blank);
    for (size_t end = 1; end <= T; ++end) {
      const float expected = bruteForceBest(rows, tokens, blank, end);
      const float got = column.score[end];
      // Exact equality is right here because both functions read the same lattice with the same
      // tie rule; only the brute-force sum may differ by rounding.
      EXPECT_EQ(tables.dp[end][N], got);
      if (expected == kNegInf)
        EXPECT_LE(got, CtcDPAlgorithm::kImpossibleThreshold) << "trial " << trial << " end " << end;
      else
        EXPECT_NEAR(got, expected, 1e-4) << "trial " << trial << " end " << end;
    }
  }
}

TEST(CtcDPAlgorithm, SpottingCases) {
  const int64_t blank = kCtcBlank;
  struct Case {
    const char* name;
    CtcLogProbs rows;
    std::vector<int64_t> tokens;
    float minScore;
    std::vector<CtcHit> hits;
  };
  // One token at frame 3; every other frame is a certain blank.
  CtcLogProbs single(6, peakedRow(blank));
  single[3] = peakedRow(5);
  // "5 5" needs a blank between the two fives; "5 6" may go straight on.
  CtcLogProbs doubled{peakedRow(5), peakedRow(5), peakedRow(blank), peakedRow(5), peakedRow(blank)};
  CtcLogProbs joined{peakedRow(blank), peakedRow(5), peakedRow(6), peakedRow(blank)};
  // The term twice, well apart.
  CtcLogProbs twice = speak({5, 6});
  for (const auto& r : speak({5, 6}, 4)) twice.push_back(r);
  // In "doubled letters" the first 5 holds frames 0 and 1, and the tie at 0 keeps start 0 rather
  // than 1. In "wildcard spans frames for free" the wildcard takes frames 2 and 3, and the last
  // position of the level stretch is reported, hence the end 4. In "two occurrences" the blanks
  // between the terms hold the first score level, yet its end stays 7.
  const Case cases[] = {
      {"single token", single, {5}, -15, {{0, 3, 4}}},
      {"doubled letters", doubled, {5, 5}, -15, {{0, 0, 4}}},
      {"different letters", joined, {5, 6}, -15, {{0, 1, 3}}},
      {"wildcard spans frames for free", joined, {5, -1}, -15, {{0, 1, 4}}},
      {"two occurrences", twice, {5, 6}, -15, {{0, 2, 7}, {0, 12, 17}}},
      {"too few frames", CtcLogProbs(1, peakedRow(5)), {5, 6}, -15, {}},
  };
  for (const auto& c : cases) {
    auto hits = CtcDPAlgorithm::ctcWordSpotMultiple(c.rows, c.tokens, c.minScore, true, blank);
    ASSERT_EQ(hits.size(), c.hits.size()) << c.name;
    for (size_t i = 0; i < hits.size(); ++i) {
      EXPECT_NEAR(hits[i].score, c.hits[i].score, 1e-3) << c.name;
      EXPECT_EQ(hits[i].startFrame, c.hits[i].startFrame) << c.name;
      EXPECT_EQ(hits[i].endFrame, c.hits[i].endFrame) << c.name;
    }
  }
  // Without the blank between them, two fives score as impossible.
  CtcLogProbs noGap{peakedRow(5), peakedRow(5)};
  // Two frames for two tokens pass the length check, but the compulsory blank needs a third. The
  // threshold of −1e30 is still far above the halved impossible marker, so no hit gets through.
  auto hits = CtcDPAlgorithm::ctcWordSpotMultiple(noGap, {5, 5}, -1e30f, false, blank);
  EXPECT_TRUE(hits.empty() || hits[0].score < -40);
}

TEST(CtcDPAlgorithm, WildcardScoreIsDividedByRealTokensOnly) {
  // Token 4 costs 1, the wildcard frame nothing, token 6 costs 3: (−1 − 3) / 2.
  CtcLogProbs m{std::vector<float>(30, -1.0f), std::vector<float>(30, -5.0f), std::vector<float>(30, -3.0f)};
  // Three frames hold the three tokens in just one way, at position 3, so there is a single hit.
  // Dividing by all three tokens would give −4/3 instead of −2.
  auto hits = CtcDPAlgorithm::ctcWordSpotMultiple(m, {4, -1, 6}, -100, true, kCtcBlank);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_FLOAT_EQ(hits[0].score, (-1.0f + -3.0f) / 2);
  EXPECT_EQ(CtcDPAlgorithm::nonWildcardCount({4, -1, 6}), 2);
}

TEST(CtcDPAlgorithm, TouchingHitsMergeKeepingTheBetterScoreAndTheLaterEnd) {
  // Two peaks of token 5 one frame apart: the second is weaker.
  CtcLogProbs rows{peakedRow(kCtcBlank), peakedRow(5), peakedRow(kCtcBlank), std::vector<float>(30, -50.0f),
                   peakedRow(kCtcBlank)};
  rows[3][5] = -1.0f;
  // At frame 3 a blank after the first 5 costs 0.5 and a fresh 5 costs 1. With the peaked rows
  // near 0, the second peak therefore continues the first placement at about −0.5.
  rows[3][kCtcBlank] = -0.5f;
  const auto unmerged = CtcDPAlgorithm::ctcWordSpotMultiple(rows, {5}, -15, false, kCtcBlank);
  const auto merged = CtcDPAlgorithm::ctcWordSpotMultiple(rows, {5}, -15, true, kCtcBlank);
  ASSERT_EQ(unmerged.size(), 2u);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].startFrame, unmerged[0].startFrame);
  EXPECT_EQ(merged[0].endFrame, std::max(unmerged[0].endFrame, unmerged[1].endFrame));
  EXPECT_FLOAT_EQ(merged[0].score, std::max(unmerged[0].score, unmerged[1].score));
}

TEST(CtcKeywordSpotter, ConstrainedSearchClipsItsWindow) {
  const auto s = spotter();
  const CtcLogProbs rows = speak({5, 6});  // 2 blanks, then 5 at 2-3, 6 at 5-6
  // The window −3 to 1000 is clipped to the 8 rows that exist.
  const CtcHit whole = s.ctcWordSpotConstrained(rows, {5, 6}, -3, 1000);
  EXPECT_NEAR(whole.score, 0, 1e-3);
  EXPECT_EQ(whole.startFrame, 2);
  EXPECT_EQ(whole.endFrame, 6);  // the earliest position of the best score
  const CtcHit empty = s.ctcWordSpotConstrained(rows, {5, 6}, 4, 4);
  EXPECT_EQ(empty.score, kNegInf);
  EXPECT_EQ(empty.startFrame, 4);
  EXPECT_EQ(empty.endFrame, 4);
  // A window holding only the 6 cannot place "5 6" without paying for it.
  const CtcHit partial = s.ctcWordSpotConstrained(rows, {5, 6}, 4, 8);
  EXPECT_LT(partial.score, -20);
  // A token the rows do not have cannot be placed at all.
  EXPECT_EQ(s.ctcWordSpotConstrained(rows, {99}, 0, 8).score, kNegInf);
}

TEST(CtcKeywordSpotter, VocabularySpottingThresholdsAndTermFilters) {
  const auto s = spotter();
  CustomVocabularyContext vocab;
  vocab.minTermLength = 5;
  vocab.terms.emplace_back("abcd", std::nullopt, std::nullopt, std::nullopt, std::vector<int64_t>{5, 6});
  vocab.terms.emplace_back("abcde", std::nullopt, std::nullopt, std::vector<int64_t>{5, 6});
  // The id list is present but empty, which must drop the term rather than fall back to the other
  // list.
  vocab.terms.emplace_back("empty", std::nullopt, std::nullopt, std::vector<int64_t>{5, 6}, std::vector<int64_t>{});
  const auto result = s.spotKeywordsFromLogProbs(speak({5, 6}), 0.08, vocab, std::nullopt);
  ASSERT_EQ(result.detections.size(), 1u);  // too short; tokenIds used; empty ctcTokenIds does not fall back
  EXPECT_EQ(result.detections[0].term.text, "abcde");
  EXPECT_DOUBLE_EQ(result.detections[0].startTime, 2 * 0.08);
  EXPECT_EQ(result.totalFrames, 8);

  // minScore −4 is relaxed by one per token beyond three.
  CustomVocabularyContext five;
  five.terms.emplace_back("fives", std::nullopt, std::nullopt, std::nullopt, std::vector<int64_t>{5, 6, 7, 8, 9});
  CtcLogProbs costly = speak({5, 6, 7, 8, 9});
  for (auto& r : costly) r[static_cast<size_t>(kCtcBlank)] = -60;  // blanks now cost the alignment
  // The whole-range search gives the same per-token score that spotting compares with its
  // threshold, so the two thresholds below can be set around it.
  const float perToken = s.ctcWordSpotConstrained(costly, {5, 6, 7, 8, 9}, 0, 100).score;
  ASSERT_LT(perToken, -4);
  ASSERT_GT(perToken, -100);
  // Five tokens are two beyond three, so the threshold drops by 2. perToken + 2.5 becomes perToken
  // + 0.5, just above the score, while perToken + 1.5 becomes perToken − 0.5, just below it.
  EXPECT_TRUE(s.spotKeywordsFromLogProbs(costly, 0.08, five, perToken + 2.5f).detections.empty());
  EXPECT_FALSE(s.spotKeywordsFromLogProbs(costly, 0.08, five, perToken + 1.5f).detections.empty());
  EXPECT_TRUE(s.spotKeywordsFromLogProbs({}, 0.08, five, std::nullopt).detections.empty());
}

}  // namespace ctc_dp_algorithm_test
}  // namespace voxlet
