// Decoding CTC frame log-probabilities into text: greedy (best index per
// frame, repeats merged, blanks dropped) and prefix beam search with an
// optional word bigram language model (arpa_language_model.h), plus turning
// token ids into text through a vocabulary whose pieces mark a word start
// with U+2581.
//
// Pure functions; they never fail: missing vocabulary entries are skipped,
// an out-of-range blank id scores −∞ in the beam search and never matches in
// the greedy decoder, short rows read as −∞ where they have no entry, and an
// empty input gives an empty text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/asr/vocabulary/arpa_language_model.h"
#include "voxlet/asr/vocabulary/ctc_dp_algorithm.h"
#include "voxlet/asr/vocabulary/ctc_models.h"
#include "voxlet/ml/ml_multi_array.h"

namespace voxlet {

// ln(eᵃ + eᵇ) without overflow; −∞ on either side gives the other.
float logAddExp(float a, float b);

std::string decodeCtcTokenIds(const std::vector<int64_t>& ids, const CtcVocabulary& vocabulary);

std::string ctcGreedyDecode(const CtcLogProbs& logProbs, const CtcVocabulary& vocabulary, int64_t blankId);
// On a [1, T, V] float32 array (row t at element t × V); rank below 3 gives "".
std::string ctcGreedyDecode(const ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary, int64_t blankId);

// One hypothesis of the beam search.
struct CtcBeam {
  std::vector<int64_t> prefix;
  float pBlank = 0;
  float pNonBlank = 0;
  float lmScore = 0;
  std::vector<std::string> wordPieces;
  std::optional<std::string> prevWord;

  float totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }
  float total() const { return totalAcoustic() + lmScore; }
  std::optional<int64_t> lastToken() const {
    return prefix.empty() ? std::nullopt : std::optional<int64_t>(prefix.back());
  }
};

std::string ctcBeamSearch(const CtcLogProbs& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus,
                          int64_t blankId, int tokenCandidates);
std::string ctcBeamSearch(const ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus,
                          int64_t blankId, int tokenCandidates);

}  // namespace voxlet
