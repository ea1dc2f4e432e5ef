/*
 * Appends the new attention rows, cut to the text span, to a history that grows over the whole
 * synthesis, and takes the newest row's peak as the current column. That column moves the tracked
 * position, the position decides completion, and the rows after completion feed the two tail
 * tests. The logits are edited last, so one step's verdict already includes its own rows and
 * token.
 */
#include "voxlet/tts/chatterbox/chatterbox_alignment_analyzer.h"

#include <algorithm>
#include <limits>

namespace voxlet::tts {

void ChatterboxAlignmentAnalyzer::step(std::vector<float>& logits, const std::vector<std::vector<float>>& alignRows,
                                       std::optional<int> nextToken) {
  const int S = std::max(0, textEnd - textStart);
  for (const auto& row : alignRows) {
    std::vector<float> chunk(S, 0.0f);
    const int end = std::min(static_cast<int>(row.size()), textEnd);
    for (int p = textStart; p < end; ++p) {
      if (p >= 0) chunk[p - textStart] = row[p];
    }
    // Columns beyond the frame count are cleared, so attention cannot jump ahead: at frame 0 only
    // column 0 survives.
    for (int i = currFramePos + 1; i < S; ++i) chunk[i] = 0;
    alignment.push_back(std::move(chunk));
  }
  const int T = static_cast<int>(alignment.size());

  int cur = 0;
  if (T > 0) {
    float best = -std::numeric_limits<float>::infinity();
    const auto& last = alignment.back();
    for (int i = 0; i < S; ++i) {
      if (last[i] > best) {
        best = last[i];
        cur = i;
      }
    }
  }
  const int jump = cur - textPosition;
  // A larger jump leaves the position unchanged: from 10, columns 7 to 16 are accepted.
  if (jump >= -3 && jump <= 6) textPosition = cur;

  if (!started && T > 0) {
    float a = 0;
    for (int r = std::max(0, T - 2); r < T; ++r) {
      for (int i = std::max(0, S - 2); i < S; ++i) a = std::max(a, alignment[r][i]);
    }
    float b = 0;
    for (const auto& row : alignment) {
      for (int i = 0; i < std::min(4, S); ++i) b = std::max(b, row[i]);
    }
    started = !(a > 0.1f) && b >= 0.5f;
  }

  if (textPosition >= S - 3) complete = true;
  bool longTail = false;
  bool alignmentRepetition = false;
  if (complete) {
    // T already counts the completing row, so the tail sums start with the row after it.
    if (!completedAt) completedAt = T;
    float sums[3] = {0, 0, 0};
    float repetition = 0;
    for (int r = *completedAt; r < T; ++r) {
      const auto& row = alignment[r];
      const int from = std::max(0, S - 3);
      for (int i = from; i < S; ++i) sums[i - from] += row[i];
      if (S >= 6) {
        float m = 0;
        for (int i = 0; i < S - 5; ++i) m = std::max(m, row[i]);
        repetition += m;
      }
    }
    longTail = std::max({sums[0], sums[1], sums[2]}) >= 5.0f;
    alignmentRepetition = S >= 6 && repetition > 5.0f;
  }

  if (nextToken) {
    generatedTokens.push_back(*nextToken);
    if (generatedTokens.size() > 8) generatedTokens.erase(generatedTokens.begin(), generatedTokens.end() - 8);
  }
  const size_t g = generatedTokens.size();
  const bool tokenRepetition = g >= 3 && generatedTokens[g - 1] == generatedTokens[g - 2];

  const bool eosInRange = eosIndex >= 0 && static_cast<size_t>(eosIndex) < logits.size();
  // This ban must precede the block below, whose forced stop overrides it.
  if (S >= 6 && cur < S - 3 && eosInRange) logits[eosIndex] = kBan;
  if (longTail || alignmentRepetition || tokenRepetition) {
    std::fill(logits.begin(), logits.end(), kBan);
    if (eosInRange) logits[eosIndex] = kForce;
  }
  // Counts calls, not rows: a first step with two rows advances it by one.
  ++currFramePos;
}

}  // namespace voxlet::tts
