/*
 * Picks cache frames in three steps that share one frame-major score array. disableLowScores marks
 * unusable entries with −∞, boostTopKScores passes over those marks while raising each speaker's
 * leaders, and topKIndices turns the resulting scores into a fixed number of cache positions. The
 * last two rank through the same bounded list, so their tie-breaking is identical.
 */
#include "voxlet/diarizer/speaker_cache_selection.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace voxlet::SpeakerCacheSelection {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Ranking of (score, position): higher score first, earlier position on ties.
// NaN ranks as the lowest score so that the order stays strict.
struct Ranked {
  float score;
  int64_t position;
  bool operator<(const Ranked& o) const {  // "ranks before"
    float a = std::isnan(score) ? -kInf : score, b = std::isnan(o.score) ? -kInf : o.score;
    if (a != b) return a > b;
    return position < o.position;
  }
};

// The best `k` entries of a sequence, kept in a small sorted list: an entry
// equal to the lowest kept one never displaces it (earlier positions win).
class TopList {
 public:
  // The one extra slot lets offer() insert before it drops the last entry without reallocating.
  explicit TopList(size_t k) : k_(k) { kept_.reserve(k + 1); }
  void offer(const Ranked& r) {
    if (k_ == 0) return;
    if (kept_.size() == k_ && !(r < kept_.back())) return;
    kept_.insert(std::upper_bound(kept_.begin(), kept_.end(), r), r);
    if (kept_.size() > k_) kept_.pop_back();
  }
  const std::vector<Ranked>& kept() const { return kept_; }

 private:
  size_t k_;
  std::vector<Ranked> kept_;
};

}  // namespace

void disableLowScores(std::span<const float> preds, std::vector<float>& scores, int64_t frameCount,
                      int64_t numSpeakers, int64_t minPosScores) {
  const int64_t S = numSpeakers;
  std::vector<int64_t> positive(static_cast<size_t>(S), 0);
  for (int64_t f = 0; f < frameCount; ++f)
    for (int64_t s = 0; s < S; ++s) {
      const size_t i = static_cast<size_t>(f * S + s);
      if (preds[i] > 0.5f && scores[i] > 0) ++positive[static_cast<size_t>(s)];
    }
  // Needs the finished counts, so it can't be merged with the loop above. With minPosScores 2, a
  // speaker scoring 1, 2 and -0.5 loses the -0.5, while one scoring only -1 and -2 keeps both.
  for (int64_t f = 0; f < frameCount; ++f)
    for (int64_t s = 0; s < S; ++s) {
      const size_t i = static_cast<size_t>(f * S + s);
      if (preds[i] <= 0.5f)
        scores[i] = -kInf;
      else if (scores[i] <= 0 && positive[static_cast<size_t>(s)] >= minPosScores)
        scores[i] = -kInf;
    }
}

void boostTopKScores(std::vector<float>& scores, int64_t frameCount, int64_t numSpeakers, int64_t k, float amount) {
  if (k < 1) return;
  const int64_t S = numSpeakers;
  for (int64_t s = 0; s < S; ++s) {
    TopList top(static_cast<size_t>(k));
    for (int64_t f = 0; f < frameCount; ++f) {
      float v = scores[static_cast<size_t>(f * S + s)];
      // A disabled frame must not take one of the k places; a speaker with fewer candidates simply
      // gets fewer boosts.
      if (v == -kInf) continue;
      top.offer({v, f});
    }
    for (const Ranked& r : top.kept()) scores[static_cast<size_t>(r.position * S + s)] += amount;
  }
}

TopK topKIndices(std::span<const float> scores, int64_t frameCount, int64_t numSpeakers, int64_t k, int64_t maxIndex,
                 int64_t silenceFrames) {
  TopK out;
  if (k < 1) return out;
  const int64_t S = numSpeakers, M = frameCount;
  TopList top(static_cast<size_t>(std::min(k, M * S)));
  // Numbering by speaker first makes ascending position mean speaker, then time, which the sort
  // below relies on.
  for (int64_t s = 0; s < S; ++s)
    for (int64_t t = 0; t < M; ++t) top.offer({scores[static_cast<size_t>(t * S + s)], s * M + t});
  std::vector<int64_t> list(static_cast<size_t>(k), maxIndex);
  // maxIndex is larger than any real position, so these entries sort to the end along with the
  // unfilled ones.
  for (size_t i = 0; i < top.kept().size(); ++i)
    list[i] = top.kept()[i].score == -kInf || std::isnan(top.kept()[i].score) ? maxIndex : top.kept()[i].position;
  std::sort(list.begin(), list.end());
  out.indices.resize(static_cast<size_t>(k));
  out.isDisabled.resize(static_cast<size_t>(k));
  for (size_t j = 0; j < list.size(); ++j) {
    bool disabled = list[j] == maxIndex;
    int64_t frame = disabled ? 0 : list[j] % M;
    // With M = 4 and one silence row, position 5 is speaker 1, frame 1, while position 3 is frame
    // 3 and gets disabled. Such a position keeps its place within the speaker's group, unlike the
    // maxIndex ones.
    if (!disabled && frame >= M - silenceFrames) disabled = true;
    out.isDisabled[j] = disabled;
    out.indices[j] = disabled ? 0 : frame;
  }
  return out;
}

}  // namespace voxlet::SpeakerCacheSelection
