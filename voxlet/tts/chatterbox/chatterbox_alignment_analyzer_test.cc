/*
 * Drives the analyzer with hand-made attention rows and checks the tracked position and the edited
 * logits. Most cases set position and frame count directly, which skips the walk through the text
 * that would otherwise be needed. Where several steps run and a forced stop is checked, the logits
 * are refilled before each step, so that the result shows that step's edits alone.
 */
#include "voxlet/tts/chatterbox/chatterbox_alignment_analyzer.h"

#include <gtest/gtest.h>

namespace voxlet::tts {
namespace {

using A = ChatterboxAlignmentAnalyzer;

// A row over `width` context positions with one peak at a context position.
std::vector<float> peakAt(int position, int width = 40, float value = 1.0f) {
  // A position outside the row gives a row of zeros.
  std::vector<float> row(width, 0.0f);
  if (position >= 0 && position < width) row[position] = value;
  return row;
}

// True only for the complete forced pattern: the stop holds kForce and every other entry kBan. The
// index must lie inside the logits.
bool forced(const std::vector<float>& logits, int eos) {
  for (size_t i = 0; i < logits.size(); ++i) {
    if (static_cast<int>(i) != eos && logits[i] != A::kBan) return false;
  }
  return logits[eos] == A::kForce;
}

// Context positions 10 and 12 are text columns 6 and 8, both beyond frame 0. The rows become all
// zero, so the peak falls to column 0, which is far enough from the end of ten columns to ban the
// stop.
TEST(ChatterboxAlignmentAnalyzerTest, FirstStepKeepsColumnZeroAndBansTheStop) {
  A a(4, 14, 9);
  std::vector<float> logits(12, 0.0f);
  a.step(logits, {peakAt(10), peakAt(12)}, 6561);
  EXPECT_EQ(a.alignment.size(), 2u);
  EXPECT_EQ(a.alignment[0][6], 0.0f);  // cut: only column 0 survives
  EXPECT_EQ(a.textPosition, 0);
  EXPECT_EQ(logits[9], A::kBan);
  EXPECT_EQ(a.currFramePos, 1);
}

TEST(ChatterboxAlignmentAnalyzerTest, PositionFollowsOnlyPlausibleJumps) {
  struct Case {
    int peak, expected;
  };
  // From position 10 the jumps are +6, +7, -3 and -4: both limits are accepted and one column past
  // either is ignored.
  for (const auto& c : {Case{16, 16}, Case{17, 10}, Case{7, 7}, Case{6, 10}}) {
    A a(0, 30, 0);
    a.textPosition = 10;
    // With 30 columns, frame 29 leaves the whole row uncut.
    a.currFramePos = 29;
    std::vector<float> logits(4, 0.0f);
    a.step(logits, {peakAt(c.peak, 30)}, std::nullopt);
    EXPECT_EQ(a.textPosition, c.expected) << c.peak;
  }
  A flat(0, 10, 0);
  flat.currFramePos = 9;
  flat.textPosition = 3;
  std::vector<float> logits(4, 0.0f);
  flat.step(logits, {std::vector<float>(10, 0.25f)}, std::nullopt);
  EXPECT_EQ(flat.textPosition, 0);  // all equal: the first column
}

// Five columns are below the minimum of six for the ban, so the stop's logit keeps its value.
TEST(ChatterboxAlignmentAnalyzerTest, ShortTextsAreNeverBanned) {
  A a(0, 5, 2);
  std::vector<float> logits(4, 1.0f);
  a.step(logits, {peakAt(0, 5)}, 6561);
  EXPECT_EQ(logits[2], 1.0f);
}

TEST(ChatterboxAlignmentAnalyzerTest, TokenRepetitionForcesTheStop) {
  struct Case {
    std::vector<int> tokens;
    bool forcedAtEnd;
  };
  // The second case ends in a pair but has only two tokens, one short of the three the rule needs.
  for (const auto& c : {Case{{6561, 17, 17}, true}, Case{{17, 17}, false}, Case{{17, 18, 17}, false}}) {
    A a(0, 5, 3);
    std::vector<float> logits(6, 0.0f);
    for (const int t : c.tokens) {
      logits.assign(6, 0.0f);
      a.step(logits, {peakAt(0, 5)}, t);
    }
    EXPECT_EQ(forced(logits, 3), c.forcedAtEnd) << c.tokens.size();
  }
}

TEST(ChatterboxAlignmentAnalyzerTest, RecordsTheLastEightTokens) {
  A a(0, 5, 0);
  std::vector<float> logits(2, 0.0f);
  for (int t = 0; t < 10; ++t) a.step(logits, {peakAt(0, 5)}, 100 + t);
  EXPECT_EQ(a.generatedTokens, (std::vector<int>{102, 103, 104, 105, 106, 107, 108, 109}));
}

TEST(ChatterboxAlignmentAnalyzerTest, LongTailForcesTheStopFiveRowsAfterCompletion) {
  // Text of 8 columns at context 2..9; attention walks one column a step and
  // stays on the last one.
  A a(2, 10, 0);
  std::vector<float> logits(3, 0.0f);
  a.step(logits, {peakAt(2), peakAt(2)}, 6561);
  int forcedAt = -1;
  for (int j = 1; j < 20 && forcedAt < 0; ++j) {
    logits.assign(3, 0.0f);
    a.step(logits, {peakAt(2 + std::min(j, 7))}, 1000 + j);
    // The completion row must be recorded in the same step that sets the flag.
    if (a.complete && !a.completedAt) FAIL();
    if (forced(logits, 0)) forcedAt = j;
  }
  // Complete at j = 5 (S - 3); column 7 has five rows at j = 11.
  EXPECT_EQ(a.completedAt, 7);
  EXPECT_EQ(forcedAt, 11);
}

TEST(ChatterboxAlignmentAnalyzerTest, DriftBackIntoTheTextForcesTheStop) {
  A a(0, 8, 0);
  // Starts at the last of eight columns, so the first step completes at once and the tail begins
  // with the next row.
  a.textPosition = 7;
  a.currFramePos = 8;
  std::vector<float> logits(3, 0.0f);
  a.step(logits, {peakAt(7, 8)}, 1);  // completes here; no tail test yet
  EXPECT_FALSE(forced(logits, 0));
  for (int i = 0; i < 5; ++i) {
    logits.assign(3, 0.0f);
    auto row = peakAt(7, 8, 0.5f);  // too little for a long tail
    // Five such rows add up to 5.05, just over the strict limit of 5, while the last column
    // reaches only 2.5. The peak at column 1 is a jump of -6, so the tracked position stays at 7.
    row[1] = 1.01f;  // attention back on the text's first columns
    a.step(logits, {row}, 10 + i);
  }
  EXPECT_TRUE(forced(logits, 0));
}

// The stop index 50 is also far outside the four logits, which must come back unchanged.
TEST(ChatterboxAlignmentAnalyzerTest, BrokenInputsStayInsideTheLists) {
  A a(5, 9, 50);
  std::vector<float> logits(4, 0.0f);
  a.step(logits, {std::vector<float>(2, 1.0f)}, 1);  // row shorter than textStart
  EXPECT_EQ(a.alignment.back(), std::vector<float>(4, 0.0f));
  EXPECT_EQ(logits, std::vector<float>(4, 0.0f));
}

}  // namespace
}  // namespace voxlet::tts
