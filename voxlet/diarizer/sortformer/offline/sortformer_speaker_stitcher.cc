/*
 * Builds a table of how strongly each global speaker and each window slot are active together,
 * then tries every one-to-one pairing and keeps the one with the highest total. The search works
 * from global speaker to window slot, and the result is turned round at the end. The work grows
 * with the factorial of the speaker count: 24 pairings for four.
 */
#include "voxlet/diarizer/sortformer/offline/sortformer_speaker_stitcher.h"

#include <functional>
#include <numeric>

namespace voxlet {

std::vector<int64_t> SortformerSpeakerStitcher::alignment(std::span<const float> global, std::span<const float> window,
                                                          int64_t frames, int64_t C) {
  std::vector<int64_t> result(static_cast<size_t>(std::max<int64_t>(C, 0)));
  std::iota(result.begin(), result.end(), 0);
  if (frames <= 0 || C <= 0) return result;
  const auto needed = static_cast<size_t>(frames * C);
  if (global.size() < needed || window.size() < needed) return result;

  std::vector<float> score(static_cast<size_t>(C * C), 0.0f);
  for (int64_t f = 0; f < frames; ++f)
    for (int64_t j = 0; j < C; ++j) {
      const float g = global[static_cast<size_t>(f * C + j)];
      if (g == 0) continue;
      for (int64_t x = 0; x < C; ++x) score[static_cast<size_t>(j * C + x)] += g * window[static_cast<size_t>(f * C + x)];
    }

  std::vector<int64_t> p(result), best(result);
  float bestScore = -3.4028235e38f;
  std::function<void(int64_t)> visit = [&](int64_t d) {
    if (d == C) {
      float s = 0;
      for (int64_t j = 0; j < C; ++j) s += score[static_cast<size_t>(j * C + p[static_cast<size_t>(j)])];
      // Strictly greater, so a tie keeps the earlier permutation.
      if (s > bestScore) {
        bestScore = s;
        best = p;
      }
      return;
    }
    // i = 0 leaves the order alone, so the identity is visited first. The second swap restores p
    // for the next choice.
    for (int64_t i = 0; i <= C - d - 1; ++i) {
      if (i > 0) std::swap(p[static_cast<size_t>(d)], p[static_cast<size_t>(d + i)]);
      visit(d + 1);
      if (i > 0) std::swap(p[static_cast<size_t>(d)], p[static_cast<size_t>(d + i)]);
    }
  };
  visit(0);
  // best[j] is the window slot paired with global speaker j; callers need the inverse.
  for (int64_t j = 0; j < C; ++j) result[static_cast<size_t>(best[static_cast<size_t>(j)])] = j;
  return result;
}

}  // namespace voxlet
