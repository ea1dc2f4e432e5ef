/*
 * Aligns a token sequence with frames of log-probabilities and reports where it fits.
 * expandedSequence lays out the states; runLattice advances two rolling rows of scores over them,
 * frame by frame, and hands each finished row to a callback. fillDPTable keeps a column per token
 * from those rows, fillFinalColumn just the last one, and ctcWordSpotMultiple divides that column
 * by the token count, picks its peaks and folds overlapping ones. Position t means that t frames
 * are consumed, so results have T + 1 entries and entry 0 comes before the first frame.
 */
#include "voxlet/asr/vocabulary/ctc_dp_algorithm.h"

#include <algorithm>

#include "voxlet/asr/vocabulary/context_biasing_constants.h"

namespace voxlet {

namespace {

enum class Kind : uint8_t { blank, token, wildcard };

// skipAllowed lets a path enter the state from two places back, passing over the blank between.
// The id of a blank is a placeholder that is not read.
struct DpState {
  Kind kind;
  int64_t id;
  bool skipAllowed;
};

// Token j, counted from 1, lands at index 2j − 1 and the blank after it at 2j; both fill functions
// rely on this. {5, 5, 6} becomes [blank, 5, blank, 5, blank, 6, blank]: the second 5 may not skip
// its blank, because CTC reads adjacent equal tokens as one, while the 6 may.
std::vector<DpState> expandedSequence(const std::vector<int64_t>& tokens) {
  std::vector<DpState> s;
  s.reserve(tokens.size() * 2 + 1);
  s.push_back({Kind::blank, 0, false});
  for (int64_t t : tokens) {
    s.push_back({t == ContextBiasingConstants::wildcardTokenId ? Kind::wildcard : Kind::token, t, false});
    s.push_back({Kind::blank, 0, false});
  }
  // Starting at 2 leaves states 0 and 1 without a skip, so the s − 2 lookup in runLattice stays in
  // range.
  for (size_t i = 2; i < s.size(); ++i) {
    const DpState& back = s[i - 2];
    if (s[i].kind == Kind::token)
      s[i].skipAllowed = !(back.kind == Kind::token && back.id == s[i].id);
    else if (s[i].kind == Kind::wildcard)
      s[i].skipAllowed = back.kind != Kind::wildcard;
  }
  return s;
}

// Runs the lattice over every frame and hands each position's states to `collect`.
template <class Collect>
void runLattice(CtcRows rows, const std::vector<int64_t>& tokens, int64_t blankId, Collect collect) {
  const std::vector<DpState> states = expandedSequence(tokens);
  const size_t L = states.size();
  std::vector<float> prevScore(L, CtcDPAlgorithm::kImpossible), curScore(L, CtcDPAlgorithm::kImpossible);
  std::vector<int> prevStart(L, 0), curStart(L, 0), prevLast(L, 0), curLast(L, 0);
  prevScore[0] = 0;
  prevStart[0] = 0;
  collect(0, prevScore, prevStart, prevLast);
  const int T = static_cast<int>(rows.size());
  for (int t = 1; t <= T; ++t) {
    const std::vector<float>& r = rows[static_cast<size_t>(t - 1)];
    const int64_t width = static_cast<int64_t>(r.size());
    // A blank id outside the row makes blanks free, whereas a token id outside it makes the token
    // impossible.
    const float blankEmission = blankId >= 0 && blankId < width ? r[static_cast<size_t>(blankId)] : 0.0f;
    curScore[0] = 0;
    // A path leaving the leading blank on the next frame inherits this value, so its start is the
    // index of the first frame it consumes.
    curStart[0] = t;
    curLast[0] = 0;
    for (size_t s = 1; s < L; ++s) {
      const DpState& st = states[s];
      float emission;
      switch (st.kind) {
        case Kind::token: emission = st.id >= 0 && st.id < width ? r[static_cast<size_t>(st.id)] : CtcDPAlgorithm::kImpossible; break;
        case Kind::blank: emission = blankEmission; break;
        default: emission = 0; break;
      }
      // Ties prefer staying, then the previous state, then the skip. A first token whose frames
      // score exactly 0 therefore keeps its earliest start instead of restarting.
      size_t from = prevScore[s] >= prevScore[s - 1] ? s : s - 1;
      if (st.skipAllowed && prevScore[s - 2] > prevScore[from]) from = s - 2;
      const float chosen = prevScore[from];
      // Resetting here keeps emissions from being added to the impossible marker and stops a −∞
      // from travelling on through later frames.
      if (chosen <= CtcDPAlgorithm::kImpossibleThreshold) {
        curScore[s] = CtcDPAlgorithm::kImpossible;
        curStart[s] = 0;
        curLast[s] = 0;
        continue;
      }
      curScore[s] = emission + chosen;
      curStart[s] = prevStart[from];
      // Blanks carry the end of the last token or wildcard frame forward, so trailing blanks do
      // not lengthen a hit. The value is one past that frame.
      curLast[s] = st.kind == Kind::blank ? prevLast[from] : t;
    }
    collect(t, curScore, curStart, curLast);
    std::swap(prevScore, curScore);
    std::swap(prevStart, curStart);
    std::swap(prevLast, curLast);
  }
}

}  // namespace

int CtcDPAlgorithm::nonWildcardCount(const std::vector<int64_t>& tokens) {
  return static_cast<int>(std::count_if(tokens.begin(), tokens.end(),
                                        [](int64_t t) { return t != ContextBiasingConstants::wildcardTokenId; }));
}

CtcDPAlgorithm::Tables CtcDPAlgorithm::fillDPTable(CtcRows rows, const std::vector<int64_t>& tokens, int64_t blankId) {
  const size_t T = rows.size(), N = tokens.size();
  Tables out;
  out.dp.assign(T + 1, std::vector<float>(N + 1, kImpossible));
  out.backtrack.assign(T + 1, std::vector<int>(N + 1, 0));
  out.lastMatch.assign(T + 1, std::vector<int>(N + 1, 0));
  for (auto& row : out.dp) row[0] = 0;
  if (N == 0) return out;
  runLattice(rows, tokens, blankId,
             [&](int t, const std::vector<float>& score, const std::vector<int>& start, const std::vector<int>& last) {
               for (size_t j = 1; j <= N; ++j) {
                 const size_t tok = 2 * j - 1, blank = 2 * j;
                 // Token j is complete in its own state or in the blank after it; a tie takes the
                 // token state, whose last match is the current frame.
                 const size_t win = score[tok] >= score[blank] ? tok : blank;
                 out.dp[static_cast<size_t>(t)][j] = score[win];
                 out.backtrack[static_cast<size_t>(t)][j] = start[win];
                 out.lastMatch[static_cast<size_t>(t)][j] = last[win];
               }
             });
  return out;
}

// Uses the same lattice and tie rule as fillDPTable, but its storage grows with T rather than T ×
// N. An empty sequence scores 0 at each position.
CtcDPAlgorithm::FinalColumn CtcDPAlgorithm::fillFinalColumn(CtcRows rows, const std::vector<int64_t>& tokens,
                                                           int64_t blankId) {
  const size_t T = rows.size(), N = tokens.size();
  FinalColumn out;
  out.score.assign(T + 1, N == 0 ? 0.0f : kImpossible);
  out.start.assign(T + 1, 0);
  out.lastMatch.assign(T + 1, 0);
  if (N == 0) return out;
  const size_t tok = 2 * N - 1, blank = 2 * N;
  runLattice(rows, tokens, blankId,
             [&](int t, const std::vector<float>& score, const std::vector<int>& start, const std::vector<int>& last) {
               const size_t win = score[tok] >= score[blank] ? tok : blank;
               out.score[static_cast<size_t>(t)] = score[win];
               out.start[static_cast<size_t>(t)] = start[win];
               out.lastMatch[static_cast<size_t>(t)] = last[win];
             });
  return out;
}

std::vector<CtcHit> CtcDPAlgorithm::ctcWordSpotMultiple(CtcRows rows, const std::vector<int64_t>& tokens,
                                                        float minScore, bool mergeOverlap, int64_t blankId) {
  const size_t T = rows.size(), N = tokens.size();
  std::vector<CtcHit> hits;
  if (N == 0 || T == 0 || T < N) return hits;
  const int count = nonWildcardCount(tokens);
  // A sequence of wildcards alone is divided by 1 instead of 0.
  const float c = count > 0 ? static_cast<float>(count) : 1.0f;
  const FinalColumn col = fillFinalColumn(rows, tokens, blankId);
  auto f = [&](size_t i) { return col.score[i] / c; };
  for (size_t i = N; i <= T; ++i) {
    const float here = f(i);
    const float before = i > N ? f(i - 1) : kImpossible;
    const float after = i < T ? f(i + 1) : kImpossible;
    // On a plateau the last position is the peak: in −3, −1, −1, −2 the third entry is reported.
    // The ends compare with kImpossible, so a score still rising at T counts too.
    if (before <= here && after < here && minScore <= here)
      hits.push_back({here, col.start[i], col.lastMatch[i]});
  }
  if (hits.empty()) {
    size_t best = N;
    for (size_t i = N + 1; i <= T; ++i)
      if (f(i) > f(best)) best = i;
    if (f(best) >= minScore) hits.push_back({f(best), col.start[best], col.lastMatch[best]});
  }
  if (!mergeOverlap || hits.size() < 2) return hits;
  // Comparing each hit with the last merged one alone is enough only when the starts are in order.
  std::stable_sort(hits.begin(), hits.end(), [](const CtcHit& a, const CtcHit& b) { return a.startFrame < b.startFrame; });
  std::vector<CtcHit> merged;
  for (const CtcHit& h : hits) {
    // Ends are exclusive, so [2, 4) and [4, 6) touch and fold. With scores −1 and −2 they give −1
    // over [2, 6); with the scores swapped the later start wins, giving −1 over [4, 6).
    if (!merged.empty() && h.startFrame <= merged.back().endFrame) {
      CtcHit& m = merged.back();
      const bool hitWins = h.score > m.score;
      m.endFrame = std::max(m.endFrame, h.endFrame);
      if (hitWins) {
        m.score = h.score;
        m.startFrame = h.startFrame;
      }
    } else {
      merged.push_back(h);
    }
  }
  return merged;
}

}  // namespace voxlet
