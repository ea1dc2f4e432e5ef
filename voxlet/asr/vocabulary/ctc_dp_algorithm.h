// The word-spotting programme: where, and how well, a token sequence is
// spoken in a matrix of CTC frame log-probabilities.
//
// The term's tokens are expanded to [blank, t1, blank, t2, …, tN, blank] and
// aligned by a best-path (Viterbi) programme that may leave the leading blank
// at any frame, so the term can start anywhere without paying for the frames
// before it. A token id of -1 is a wildcard: it matches one or more frames of
// anything at no cost. Scores are natural-log sums; the lowest finite float
// marks an impossible cell, and anything at or below half of it counts as
// impossible.
//
// Pure functions of their arguments; safe from any thread.
#pragma once

#include <cfloat>
#include <cstdint>
#include <span>
#include <vector>

namespace voxlet {

// Frames × outputs of natural-log probabilities (vocabulary pieces, then the blank).
using CtcLogProbs = std::vector<std::vector<float>>;
using CtcRows = std::span<const std::vector<float>>;

// One placement of a sequence: its score and frames [startFrame, endFrame).
struct CtcHit {
  float score = 0;
  int startFrame = 0;
  int endFrame = 0;
  bool operator==(const CtcHit&) const = default;
};

struct CtcDPAlgorithm {
  static constexpr float kImpossible = -FLT_MAX;
  static constexpr float kImpossibleThreshold = -FLT_MAX / 2;

  // (T + 1) × (N + 1) tables indexed by frame position and tokens completed.
  struct Tables {
    std::vector<std::vector<float>> dp;
    std::vector<std::vector<int>> backtrack;
    std::vector<std::vector<int>> lastMatch;
  };
  // The tables' last column alone (j = N), T + 1 entries each.
  struct FinalColumn {
    std::vector<float> score;
    std::vector<int> start;
    std::vector<int> lastMatch;
  };

  static int nonWildcardCount(const std::vector<int64_t>& tokens);
  static Tables fillDPTable(CtcRows logProbs, const std::vector<int64_t>& keywordTokens, int64_t blankId);
  static FinalColumn fillFinalColumn(CtcRows logProbs, const std::vector<int64_t>& keywordTokens, int64_t blankId);

  // The peaks of the normalised score at or above `minScore`, in frame order
  // (or the single best position when there is no peak); with
  // `mergeOverlap`, hits whose frames touch are folded into one.
  static std::vector<CtcHit> ctcWordSpotMultiple(CtcRows logProbs, const std::vector<int64_t>& keywordTokens,
                                                 float minScore, bool mergeOverlap, int64_t blankId);
};

}  // namespace voxlet
