/*
 * Turns per-frame CTC log-probabilities into text, either greedily or with a prefix beam search
 * that can weigh in a word language model. Both ways collapse repeated tokens and drop blanks,
 * then pass the remaining ids to decodeCtcTokenIds, which joins the pieces and turns boundary
 * marks into spaces. The MLMultiArray overloads first unpack the array into rows with rowsOf.
 * Scores are natural logarithms, so probabilities multiply by adding and add through logAddExp.
 */
#include "voxlet/asr/vocabulary/ctc_decoding.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>

#include "voxlet/asr/vocabulary/bpe_tokenizer.h"
#include "voxlet/asr/vocabulary/vocabulary_text.h"

namespace voxlet {

namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();

// The search text must not be empty, since the position would then never advance.
std::string replaceAllIn(const std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    const size_t at = text.find(from, pos);
    if (at == std::string::npos) break;
    out.append(text, pos, at - pos);
    out.append(to);
    pos = at + from.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// Takes axis 1 as frames and axis 2 as tokens, and reads only the first entry of axis 0. Fewer
// than three axes or an empty axis gives no rows, which the decoders turn into an empty string.
CtcLogProbs rowsOf(const ml::MLMultiArray& a) {
  const auto& s = a.shape();
  if (s.size() < 3) return {};
  const int64_t T = s[1], V = s[2];
  if (T <= 0 || V <= 0) return {};
  const std::vector<float> flat = a.toFloats();
  CtcLogProbs rows(static_cast<size_t>(T), std::vector<float>(static_cast<size_t>(V)));
  for (int64_t t = 0; t < T; ++t)
    for (int64_t v = 0; v < V; ++v) rows[static_cast<size_t>(t)][static_cast<size_t>(v)] = flat[static_cast<size_t>(t * V + v)];
  return rows;
}

std::string joinedPieces(const std::vector<std::string>& pieces) {
  return std::accumulate(pieces.begin(), pieces.end(), std::string());
}

}  // namespace

// Computes log(e^a + e^b). Factoring out the larger value keeps the exponentials at 1 or below:
// for a = b = -1 the result is -1 + log 2, about -0.307. The early returns keep two infinities
// from being subtracted, which would give NaN.
float logAddExp(float a, float b) {
  if (a == kNegInf) return b;
  if (b == kNegInf) return a;
  const float m = std::max(a, b);
  return m + std::log(std::exp(a - m) + std::exp(b - m));
}

std::string decodeCtcTokenIds(const std::vector<int64_t>& ids, const CtcVocabulary& vocabulary) {
  std::string text;
  // Ids that the vocabulary lacks are skipped. The pieces "▁he", "llo", "▁you" become " hello
  // you", and trimming removes the leading space.
  for (int64_t id : ids)
    if (auto it = vocabulary.find(id); it != vocabulary.end()) text += it->second;
  text = replaceAllIn(text, kWordBoundaryMark, " ");
  return std::string(vocabulary_text::trimmedWhitespace(text));
}

std::string ctcGreedyDecode(const CtcLogProbs& logProbs, const CtcVocabulary& vocabulary, int64_t blankId) {
  std::vector<int64_t> emitted;
  int64_t previous = -1;
  for (const auto& row : logProbs) {
    if (row.empty()) continue;
    int64_t best = 0;
    for (size_t i = 1; i < row.size(); ++i)
      if (row[i] > row[static_cast<size_t>(best)]) best = static_cast<int64_t>(i);
    // A token counts only when it differs from the previous frame's choice. previous is updated on
    // blanks too, so 5 5 blank 5 yields 5 twice, while 5 5 5 yields it once.
    if (best != blankId && best != previous) emitted.push_back(best);
    previous = best;
  }
  return decodeCtcTokenIds(emitted, vocabulary);
}

std::string ctcGreedyDecode(const ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary, int64_t blankId) {
  std::vector<int64_t> emitted;
  int64_t previous = -1;
  for (const auto& row : rowsOf(logProbs)) {
    // A row of −∞ or NaN picks index 0.
    int64_t best = 0;
    // Starting from −∞ passes over a NaN at index 0 when a later value is larger; the row overload
    // starts from index 0 itself and would stay there.
    float bestValue = kNegInf;
    for (size_t i = 0; i < row.size(); ++i)
      if (row[i] > bestValue) {
        bestValue = row[i];
        best = static_cast<int64_t>(i);
      }
    if (best != blankId && best != previous) emitted.push_back(best);
    previous = best;
  }
  return decodeCtcTokenIds(emitted, vocabulary);
}

std::string ctcBeamSearch(const CtcLogProbs& logProbs, const CtcVocabulary& vocabulary, const ARPALanguageModel* lm,
                          int beamWidth, float lmWeight, float wordBonus, int64_t blankId, int tokenCandidates) {
  if (logProbs.empty() || logProbs.front().empty()) return "";
  const size_t V = logProbs.front().size();
  // pieceOf returns a reference, so an unknown id needs an empty string that outlives the call.
  static const std::string kEmpty;
  auto pieceOf = [&](int64_t id) -> const std::string& {
    auto it = vocabulary.find(id);
    return it == vocabulary.end() ? kEmpty : it->second;
  };
  // The search starts from the empty prefix with log-probability 0, that is probability 1.
  std::vector<CtcBeam> beams{CtcBeam{{}, 0.0f, kNegInf, 0.0f, {}, std::nullopt}};
  std::vector<int64_t> order(V);
  for (const auto& r : logProbs) {
    // Rows shorter than the first read as −∞ past their end.
    auto at = [&](int64_t i) { return i >= 0 && static_cast<size_t>(i) < r.size() ? r[static_cast<size_t>(i)] : kNegInf; };
    const float b = blankId >= 0 && static_cast<size_t>(blankId) < r.size() ? r[static_cast<size_t>(blankId)] : kNegInf;
    order.clear();
    for (size_t i = 0; i < V; ++i)
      if (static_cast<int64_t>(i) != blankId) order.push_back(static_cast<int64_t>(i));
    // The stable sort leaves equally likely tokens in id order, which keeps the cut below
    // deterministic. A negative tokenCandidates disables that cut.
    std::stable_sort(order.begin(), order.end(), [&](int64_t x, int64_t y) { return at(x) > at(y); });
    if (tokenCandidates >= 0 && order.size() > static_cast<size_t>(tokenCandidates))
      order.resize(static_cast<size_t>(tokenCandidates));

    std::vector<CtcBeam> next;
    std::map<std::vector<int64_t>, size_t> index;
    // Finds or creates the one beam per prefix in the next frame, so that different alignments of
    // the same tokens add up. An existing beam keeps the language-model fields of its first
    // arrival. The reference points into next and may dangle after another call, so it must be
    // used before that.
    auto entry = [&](const std::vector<int64_t>& prefix, const CtcBeam& from, float lmScore,
                     const std::vector<std::string>& pieces, const std::optional<std::string>& prevWord,
                     bool& created) -> CtcBeam& {
      auto [it, inserted] = index.try_emplace(prefix, next.size());
      created = inserted;
      if (inserted) next.push_back(CtcBeam{prefix, kNegInf, kNegInf, lmScore, pieces, prevWord});
      (void)from;
      return next[it->second];
    };

    for (const CtcBeam& beam : beams) {
      const float t = beam.totalAcoustic();
      bool created = false;
      {
        // A blank leaves the prefix unchanged, whichever way the beam ended before.
        CtcBeam& same = entry(beam.prefix, beam, beam.lmScore, beam.wordPieces, beam.prevWord, created);
        same.pBlank = created ? t + b : logAddExp(same.pBlank, t + b);
      }
      for (int64_t c : order) {
        const float p = at(c);
        const std::string& piece = pieceOf(c);
        float delta = 0;
        std::vector<std::string> pieces = beam.wordPieces;
        std::optional<std::string> prevWord = beam.prevWord;
        if (lm) {
          // A piece that starts with the mark completes the word collected so far, which is scored
          // against the word before it. After "he", "llo", the piece "▁you" scores "hello" and
          // starts a new word with "you". At the first word nothing is pending and nothing is
          // scored.
          if (piece.rfind(kWordBoundaryMark, 0) == 0) {
            const std::string word = joinedPieces(beam.wordPieces);
            if (!word.empty()) {
              delta = wordBonus + lmWeight * lm->score(word, beam.prevWord);
              prevWord = word;
            }
            const std::string rest = piece.substr(kWordBoundaryMark.size());
            pieces = rest.empty() ? std::vector<std::string>{} : std::vector<std::string>{rest};
          } else {
            pieces.push_back(piece);
          }
        }
        std::vector<int64_t> extended = beam.prefix;
        extended.push_back(c);
        float x;
        // Repeating the last token directly collapses into the same prefix; only paths that ended
        // in a blank make it a second token. From prefix 5, the frames 5 5 stay at 5, while 5
        // blank 5 gives 5 5.
        if (beam.lastToken() && *beam.lastToken() == c) {
          CtcBeam& same = entry(beam.prefix, beam, beam.lmScore, beam.wordPieces, beam.prevWord, created);
          same.pNonBlank = created ? beam.pNonBlank + p : logAddExp(same.pNonBlank, beam.pNonBlank + p);
          x = beam.pBlank + p;
        } else {
          x = t + p;
        }
        CtcBeam& ext = entry(extended, beam, beam.lmScore + delta, pieces, prevWord, created);
        ext.pNonBlank = created ? x : logAddExp(ext.pNonBlank, x);
      }
    }
    // Beams are cut by their total score once all alignments of this frame have been added up. A
    // negative beamWidth keeps them all, and 0 leaves none, so the result is empty.
    std::stable_sort(next.begin(), next.end(), [](const CtcBeam& x, const CtcBeam& y) { return x.total() > y.total(); });
    if (beamWidth >= 0 && next.size() > static_cast<size_t>(beamWidth)) next.resize(static_cast<size_t>(beamWidth));
    beams = std::move(next);
  }
  // The last word has no following mark to complete it, so it is scored here.
  if (lm) {
    for (CtcBeam& beam : beams) {
      const std::string word = joinedPieces(beam.wordPieces);
      if (!word.empty()) beam.lmScore += wordBonus + lmWeight * lm->score(word, beam.prevWord);
    }
  }
  if (beams.empty()) return "";
  const CtcBeam* best = &beams.front();
  // The final word scores can change the ranking, so the first beam need not be the best any more.
  // A tie keeps the earlier beam.
  for (const CtcBeam& beam : beams)
    if (beam.total() > best->total()) best = &beam;
  return decodeCtcTokenIds(best->prefix, vocabulary);
}

std::string ctcBeamSearch(const ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus, int64_t blankId,
                          int tokenCandidates) {
  return ctcBeamSearch(rowsOf(logProbs), vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId, tokenCandidates);
}

}  // namespace voxlet
