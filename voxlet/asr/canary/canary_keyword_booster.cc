/*
 * Turns keyword detections into edits of a transcript held as a list of words. `boost` gives each
 * term its token ids, runs the spotter and passes the detections and the sample count to `apply`,
 * which holds all of the correcting. `apply` keeps one detection per lower-cased term, orders
 * them, then works through them on one shared word list, so a term sees what the terms before it
 * wrote. Similarity is measured on lower-cased text without punctuation, while edits put in the
 * term's own spelling. Nothing is kept between calls.
 */
#include "voxlet/asr/canary/canary_keyword_booster.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "voxlet/asr/vocabulary/ctc_models.h"
#include "voxlet/asr/vocabulary/vocabulary_rescorer.h"
#include "voxlet/asr/vocabulary/vocabulary_text.h"

namespace voxlet {

namespace {

constexpr double kBoosterSampleRate = 16000.0;
constexpr int64_t kCtcBlankId = 1024;
constexpr float kMaxSimilarity = 0.97f;

// Splits at the space character alone; tabs and line breaks stay inside a word. Leading, trailing
// and doubled spaces give no empty words, so "  we  went " yields "we" and "went", and an empty
// text yields none.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t space = text.find(' ', at);
    const size_t end = space == std::string::npos ? text.size() : space;
    if (end > at) out.push_back(text.substr(at, end - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  return out;
}

// Joins the half-open range [from, to) with single spaces; an empty range gives an empty string.
std::string joinedKeywordPieces(const std::vector<std::string>& pieces, size_t from, size_t to) {
  std::string text;
  for (size_t i = from; i < to; ++i) text += (i > from ? " " : "") + pieces[i];
  return text;
}

// The canonical (NFC) form, so that texts that read the same sort together.
std::string canonical(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  // When ICU reports an error the text is returned as it came, so sorting still has a key to work
  // with.
  if (U_FAILURE(status)) return text;
  icu::UnicodeString normalized = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) return text;
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

// What `apply` keeps of a detection: the term as spelled there, the score that ranks it, and the
// time in seconds that places an insertion.
struct Best {
  CustomVocabularyTerm term;
  float score;
  double startTime;
};

}  // namespace

CanaryKeywordBooster CanaryKeywordBooster::load(float minScore, float minSimilarity, bool insertOnMiss,
                                                float insertScoreFloor) {
  // The download comes first because the models are read from the folder it returns. The tokenizer
  // is read from the directory `getCtcModelDirectory` names, not from `folder`.
  const auto folder = CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false);
  auto models = CtcModels::load(folder, CtcModelVariant::ctc110m);
  auto tokenizer = CtcTokenizer::load(CtcTokenizer::getCtcModelDirectory());
  return CanaryKeywordBooster(CtcKeywordSpotter(std::move(models), kCtcBlankId), std::move(tokenizer), minScore,
                              minSimilarity, kMaxSimilarity, insertOnMiss, insertScoreFloor);
}

CanaryKeywordBooster::CanaryKeywordBooster(CtcKeywordSpotter spotter, std::shared_ptr<const CtcTokenizer> tokenizer,
                                           float minScore, float minSimilarity, float maxSimilarity,
                                           bool insertOnMiss, float insertScoreFloor)
    : spotter_(std::move(spotter)),
      tokenizer_(std::move(tokenizer)),
      minScore_(minScore),
      minSimilarity_(minSimilarity),
      maxSimilarity_(maxSimilarity),
      insertOnMiss_(insertOnMiss),
      insertScoreFloor_(insertScoreFloor) {}

std::string CanaryKeywordBooster::normalize(const std::string& text) {
  const std::string lower = vocabulary_text::lowercased(text);
  std::string out;
  const auto n = static_cast<int32_t>(lower.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    // U8_NEXT moves `i` past one whole code point, so multi-byte punctuation is dropped as a unit.
    // Ill-formed bytes give a negative `c` and are copied through unchanged. Only the Unicode
    // punctuation categories go: spaces and symbols such as "$" stay.
    U8_NEXT(lower.data(), i, n, c);
    if (c >= 0 && (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0) continue;
    out.append(lower, static_cast<size_t>(start), static_cast<size_t>(i - start));
  }
  return out;
}

CustomVocabularyContext CanaryKeywordBooster::tokenized(const CustomVocabularyContext& vocabulary) const {
  // Copying the whole context first carries over its other settings, such as `alpha`; only the
  // term list is rebuilt, in the same order. An empty id list counts as having no ids.
  CustomVocabularyContext prepared = vocabulary;
  prepared.terms.clear();
  for (const auto& term : vocabulary.terms) {
    if (term.ctcTokenIds && !term.ctcTokenIds->empty()) {
      prepared.terms.push_back(term);
      continue;
    }
    prepared.terms.emplace_back(term.text, term.weight, term.aliases, term.tokenIds,
                                tokenizer_->bpeTokenizer().encode(term.text, false, true), std::nullopt);
  }
  return prepared;
}

CanaryKeywordBooster::Result CanaryKeywordBooster::boost(const std::string& transcript,
                                                         const std::vector<float>& audioSamples,
                                                         const CustomVocabularyContext& vocabulary) const {
  auto spotted = spotter_.spotKeywordsWithLogProbs(audioSamples, tokenized(vocabulary), minScore_);
  return apply(transcript, audioSamples.size(), spotted.detections);
}

CanaryKeywordBooster::Result CanaryKeywordBooster::apply(
    const std::string& transcript, size_t sampleCount,
    const std::vector<CtcKeywordSpotter::KeywordDetection>& detections) const {
  // The best detection of each term; a later one only with a higher score.
  std::vector<Best> best;
  // Maps a lower-cased term to its index in `best`. An index stays valid when the vector grows,
  // where a pointer or reference would not.
  std::map<std::string, size_t> byTerm;
  for (const auto& d : detections) {
    // Written as a negation so that a NaN score is dropped too, which also keeps the score
    // ordering further down consistent. The check is needed here because callers may bring
    // detections the spotter never filtered.
    if (!(d.score >= minScore_)) continue;
    auto [it, inserted] = byTerm.emplace(d.term.textLowercased, best.size());
    if (inserted) {
      best.push_back({d.term, d.score, d.startTime});
    } else if (d.score > best[it->second].score) {
      best[it->second] = {d.term, d.score, d.startTime};
    }
  }

  Result result;
  for (const auto& b : best) result.detected.push_back(b.term.text);
  std::sort(result.detected.begin(), result.detected.end(),
            [](const std::string& a, const std::string& b) { return canonical(a) < canonical(b); });
  // Returning early keeps the original spacing; past this point the text is rebuilt from its
  // words.
  if (best.empty()) {
    result.text = transcript;
    return result;
  }

  // Longer terms first, then the better heard.
  std::stable_sort(best.begin(), best.end(), [](const Best& a, const Best& b) {
    // If "York" were written into "new yark" first, "New York" would then be found present and
    // "new" would never get its capital. Terms equal in both length and score keep the order in
    // which they were first detected.
    const size_t aWords = words(a.term.text).size(), bWords = words(b.term.text).size();
    if (aWords != bWords) return aWords > bWords;
    return a.score > b.score;
  });

  auto text = words(transcript);
  // The floor of one millisecond keeps the division below defined when there are no samples.
  const double duration = std::max(static_cast<double>(sampleCount) / kBoosterSampleRate, 0.001);
  for (const auto& entry : best) {
    const auto& term = entry.term;
    // The text is joined again for each term, so one written by an earlier, longer term counts as
    // present here.
    if (vocabulary_text::lowercased(joinedKeywordPieces(text, 0, text.size())).find(term.textLowercased) !=
        std::string::npos)
      continue;
    const auto termWords = words(term.text);
    const size_t n = std::max<size_t>(termWords.size(), 1);

    std::optional<size_t> bestStart;
    float bestSimilarity = 0;
    if (text.size() >= n) {
      // Only runs with as many words as the term are compared, so a replacement leaves the word
      // count unchanged. The strict comparison keeps the leftmost of equally similar runs, and a
      // similarity of 0 never sets `bestStart`.
      for (size_t j = 0; j + n <= text.size(); ++j) {
        const float similarity =
            VocabularyRescorer::stringSimilarity(normalize(joinedKeywordPieces(text, j, j + n)), term.textLowercased);
        if (similarity > bestSimilarity) {
          bestSimilarity = similarity;
          bestStart = j;
        }
      }
    }
    // A run this close to the term is the term already (it differs only in
    // punctuation or case): it counts as present and is neither rewritten
    // nor given a second copy.
    if (bestStart && bestSimilarity >= maxSimilarity_) continue;
    if (bestStart && bestSimilarity >= minSimilarity_) {
      text.erase(text.begin() + static_cast<std::ptrdiff_t>(*bestStart),
                 text.begin() + static_cast<std::ptrdiff_t>(*bestStart + n));
      text.insert(text.begin() + static_cast<std::ptrdiff_t>(*bestStart), termWords.begin(), termWords.end());
      result.applied.push_back(term.text);
      continue;
    }
    // Insertion has a score floor of its own on top of `minScore_`, since no similar words in the
    // text back the detection up.
    if (!insertOnMiss_ || !(entry.score >= insertScoreFloor_) || text.empty()) continue;
    double ratio = entry.startTime / duration;
    // Clamping has to come before the cast to size_t, where a negative value would not convert to
    // a usable position.
    if (!(ratio > 0)) ratio = 0;  // negative or undefined
    if (ratio > 1) ratio = 1;
    // The share of the audio that had passed becomes the same share of the words: 6 s of 12 s with
    // ten words gives 0.5 * 10 = 5, so the term goes in after the fifth word. The count includes
    // words inserted by earlier terms.
    const size_t position =
        std::min(static_cast<size_t>(std::llround(ratio * static_cast<double>(text.size()))), text.size());
    text.insert(text.begin() + static_cast<std::ptrdiff_t>(position), termWords.begin(), termWords.end());
    result.applied.push_back(term.text);
  }
  result.text = joinedKeywordPieces(text, 0, text.size());
  return result;
}

}  // namespace voxlet
