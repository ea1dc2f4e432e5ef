// Judging one candidate: the span threshold rules and the constrained CTC
// comparison of the term against the recognized words.
#include <cmath>
#include <limits>

#include "voxlet/asr/vocabulary/context_biasing_constants.h"
#include "voxlet/asr/vocabulary/vocabulary_rescorer.h"
#include "voxlet/asr/vocabulary/vocabulary_rescorer_internal.h"

namespace voxlet {

using rescorer_internal::format;

namespace {

// Starting value of originalScore in evaluateCTCMatch, so its early returns report the recognized
// words as unscored instead of with a plausible number such as 0.
constexpr float kMatchNegInf = -std::numeric_limits<float>::infinity();

// Infinities and NaN become nullopt, so the raw score fields hold a value only where a real score
// was found.
std::optional<float> finite(float v) { return std::isfinite(v) ? std::optional<float>(v) : std::nullopt; }

// Frame number of a time, kept within int range for any input.
int frameOf(double seconds, double frameDuration) {
  const double f = std::trunc(seconds / frameDuration);
  // An overflow to +infinity becomes half the int range, which leaves room for the caller to add a
  // margin. Negative infinity and NaN both fail f > 0 and give frame 0.
  if (!std::isfinite(f)) return f > 0 ? std::numeric_limits<int>::max() / 2 : 0;
  // Casting a double outside int range is undefined, so the clamp must come first. Two clamped
  // values still add up within int: 1e9 + 1e9 = 2e9, below 2147483647.
  return static_cast<int>(std::clamp(f, -1e9, 1e9));
}

// "%g" drops the decimals of a whole number, so 3 prints as "3" and is turned into "3.0". Finding
// '.', 'e', 'E' or 'n' leaves 4.5, 1e+10, inf and nan as they are.
std::string plainNumber(float v) {
  std::string s = format("%g", v);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

namespace rescorer_internal {

// Returns the threshold a single word must meet: minSimilarity, or a raised one for a word that is
// short both in itself and against the term. The result is never below minSimilarity.
float lengthRatioThreshold(const VocabularyRescorer& r, const std::string& word, int64_t wordChars,
                           const std::string& vocabTerm, int64_t termChars, float currentSimilarity,
                           float minSimilarity) {
  (void)vocabTerm;
  // A 3-character word against a 12-character term gives 0.25. With termChars 0 the float division
  // gives infinity or NaN, neither of which compares as below the limit, so the threshold stays
  // unchanged.
  const float ratio = static_cast<float>(wordChars) / static_cast<float>(termChars);
  if (ratio < ContextBiasingConstants::lengthRatioThreshold && wordChars <= ContextBiasingConstants::shortWordMaxLength) {
    const float raised = std::max(minSimilarity, ContextBiasingConstants::shortWordSimilarity);
    // Logged only when the similarity would have met the unraised threshold, which is when raising
    // it can change the outcome.
    if (r.debugMode && currentSimilarity >= minSimilarity)
      r.logger.debug("    [LENGTH] '" + word + "' too short (ratio=" + format("%.2f", ratio) + "), " +
                     "raising threshold to " + format("%.2f", raised));
    return raised;
  }
  return minSimilarity;
}

}  // namespace rescorer_internal

// Counts the characters of both texts on each call. The term-centric pass calls
// lengthRatioThreshold directly with counts it already holds.
float VocabularyRescorer::checkLengthRatioRules(const std::string& normalizedWord, const std::string& vocabTerm,
                                                float currentSimilarity, float minSimilarity) const {
  return rescorer_internal::lengthRatioThreshold(*this, normalizedWord, rescorer_internal::characterCount(normalizedWord),
                                                 vocabTerm, rescorer_internal::characterCount(vocabTerm),
                                                 currentSimilarity, minSimilarity);
}

// The first value says to drop the candidate outright; the second is the threshold to go on with.
// Both passes hand in their current threshold as currentSimilarity, and for spans they read the
// second value back as the new threshold.
std::pair<bool, float> VocabularyRescorer::checkStopwordRules(const std::string& normalizedWord, int64_t spanLength,
                                                              const std::vector<std::string>& spanWords,
                                                              const std::string& vocabTerm,
                                                              float currentSimilarity) const {
  if (spanLength <= 1) {
    if (stopwords().count(normalizedWord)) {
      if (debugMode)
        logger.debug("    [STOPWORD] '" + normalizedWord + "' is a stopword, skipping replacement with '" + vocabTerm +
                     "'");
      return {true, currentSimilarity};
    }
    return {false, currentSimilarity};
  }
  std::vector<std::string> normalized;
  bool hasStopword = false;
  for (const auto& w : spanWords) {
    // multiWordStopwords is looked up by normalized text. The loop runs on after a hit because the
    // debug line below joins all the words.
    normalized.push_back(normalizeForSimilarity(w));
    hasStopword = hasStopword || multiWordStopwords().count(normalized.back());
  }
  if (!hasStopword) return {false, currentSimilarity};
  // A stopword inside a span makes the match harder but does not forbid it, unlike the single-word
  // case. The max keeps a stricter incoming threshold.
  const float raised = std::max(currentSimilarity, ContextBiasingConstants::stopwordSpanSimilarity);
  if (debugMode) {
    std::string joined;
    for (size_t i = 0; i < normalized.size(); ++i) joined += (i ? " " : "") + normalized[i];
    logger.debug("    [STOPWORD] span '" + joined + "' contains stopword, " + "raising threshold to " +
                 format("%.2f", raised));
  }
  return {false, raised};
}

// Merges the token ranges of adjacent words into one. Ranges [10,12) and [12,15) of words 3 and 4
// give [10,15); had the second begun at 13, the result would be nullopt, as it is for an empty
// list, a bad index or a word without a range.
std::optional<HalfOpenRange> VocabularyRescorer::tokenRange(const std::vector<int64_t>& indices,
                                                            const std::vector<WordTiming>& words) {
  if (indices.empty()) return std::nullopt;
  // Each index is checked before the first one is used to reach into words.
  for (int64_t i : indices)
    if (i < 0 || i >= static_cast<int64_t>(words.size())) return std::nullopt;
  const auto& first = words[static_cast<size_t>(indices.front())].tokenRange;
  if (!first) return std::nullopt;
  int64_t upper = first->upperBound;
  for (size_t k = 1; k < indices.size(); ++k) {
    if (indices[k] != indices[k - 1] + 1) return std::nullopt;
    const auto& r = words[static_cast<size_t>(indices[k])].tokenRange;
    if (!r || r->lowerBound != upper) return std::nullopt;
    upper = r->upperBound;
  }
  return HalfOpenRange{first->lowerBound, upper};
}

// Keeps reasons that carry no scores, such as "No tokenizer available", and replaces those that
// compare two numbers. It knows the latter by the " > " or " <= " that evaluateCTCMatch writes
// into them.
std::string VocabularyRescorer::nonNumericComparisonReason(const std::string& legacyReason, bool performed,
                                                           bool passed) {
  if (legacyReason.find(" > ") == std::string::npos && legacyReason.find(" <= ") == std::string::npos)
    return legacyReason;
  if (!performed) return "CTC comparison unavailable: required finite score evidence was missing";
  return std::string("CTC comparison ") + (passed ? "passed" : "rejected") + ": " +
         "one or more finite diagnostic scores were unavailable";
}

// Scores the term and then the recognized words over the same frames, adds the boost to the term's
// score and asks for a replacement when that sum is strictly higher. Without a tokenizer, or when
// the original phrase has no tokens, it returns early with the term's unboosted score.
VocabularyRescorer::CTCMatchResult VocabularyRescorer::evaluateCTCMatch(const CTCMatchCandidate& c,
                                                                        const CtcLogProbs& logProbs,
                                                                        double frameDuration, float cbw,
                                                                        double marginSeconds) const {
  // The span's frames with the margin on both sides; a window that cannot be
  // computed is empty, so nothing scores in it.
  int lo = 0, hi = 0;
  if (frameDuration > 0 && std::isfinite(frameDuration) && std::isfinite(c.spanStartTime) &&
      std::isfinite(c.spanEndTime) && std::isfinite(marginSeconds)) {
    const int m = frameOf(marginSeconds, frameDuration);
    // With 0.25 s frames, a span of 1.0 to 1.5 s and a 0.5 s margin, the frames are 4 and 6 and m
    // is 2, so the window runs from 2 to 8. With only 7 frames hi becomes 7.
    lo = std::max(0, frameOf(c.spanStartTime, frameDuration) - m);
    hi = std::min(frameOf(c.spanEndTime, frameDuration) + m, static_cast<int>(logProbs.size()));
  }
  // Follows whichever tokenization scores best, because its length goes into adaptiveCbw below.
  std::vector<int64_t> bestTokens = c.vocabTokens;
  float termScore = spotter.ctcWordSpotConstrained(logProbs, c.vocabTokens, lo, hi).score;
  bool storedWon = true;
  if (ctcTokenizer) {
    auto plain = ctcTokenizer->bpeTokenizer().encode(c.vocabTerm, false, false);
    // The term is scored a second time only when the plain encoding differs from the stored
    // tokens. On a tie the stored tokens stay.
    if (!plain.empty() && plain != c.vocabTokens) {
      const float s = spotter.ctcWordSpotConstrained(logProbs, plain, lo, hi).score;
      if (s > termScore) {
        termScore = s;
        bestTokens = std::move(plain);
        storedWon = false;
      }
    }
  }
  CTCMatchResult r;
  r.replacement = c.vocabTerm;
  r.originalScore = kMatchNegInf;
  if (!ctcTokenizer) {
    if (debugMode) logger.debug("  [WARN] No tokenizer - skipping CTC comparison for '" + c.originalPhrase + "'");
    r.boostedVocabScore = termScore;
    r.rawVocabularyCTCScore = finite(r.boostedVocabScore);
    r.reason = "No tokenizer available";
    return r;
  }
  const auto originalTokens = ctcTokenizer->encode(c.originalPhrase);
  if (originalTokens.empty()) {
    if (debugMode) logger.debug("  [WARN] Empty tokens for '" + c.originalPhrase + "' - skipping");
    r.boostedVocabScore = termScore;
    r.rawVocabularyCTCScore = finite(termScore);
    r.reason = "Empty tokens for original phrase";
    return r;
  }
  const float originalScore = spotter.ctcWordSpotConstrained(logProbs, originalTokens, lo, hi).score;
  const float boost = config.adaptiveCbw(cbw, static_cast<int64_t>(bestTokens.size()));
  const float boosted = termScore + boost;
  // A replacement needs real evidence on both sides: a term that cannot be
  // placed in the window, or recognized words that could not be scored, make
  // no comparison (−∞ must never lose to a number, nor win against one).
  const bool evidence = std::isfinite(termScore) && std::isfinite(originalScore) && std::isfinite(boost);
  r.comparisonWasPerformed = evidence;
  // A tie keeps the recognized words. With an original score of -4.00 and a term score of -6.50, a
  // boost of 3.00 gives -3.50 and replaces, while a boost of 2.50 gives -4.00 and does not.
  r.shouldReplace = evidence && originalScore < boosted;
  r.originalScore = originalScore;
  r.boostedVocabScore = boosted;
  r.rawVocabularyCTCScore = finite(termScore);
  r.rawOriginalCTCScore = finite(originalScore);
  r.effectiveBoost = evidence ? finite(boost) : std::nullopt;

  // Only the first word serves as the model for capitalization. Leading spaces are skipped, and a
  // phrase that is empty or all spaces is passed on whole.
  std::string firstWord = c.originalPhrase;
  if (auto space = c.originalPhrase.find_first_not_of(' '); space != std::string::npos) {
    const size_t end = c.originalPhrase.find(' ', space);
    firstWord = c.originalPhrase.substr(space, end == std::string::npos ? std::string::npos : end - space);
  }
  r.replacement = preserveCapitalization(firstWord, c.vocabTerm);
  // The " > " and " <= " separators are what nonNumericComparisonReason searches for, so the two
  // must change together. Missing evidence also reads as "<=", since shouldReplace is then false.
  r.reason = std::string(c.spanLength > 1 ? "CTC-vs-CTC (multi-word)" : "CTC-vs-CTC") + ": '" + c.vocabTerm +
             "'=" + format("%.2f", boosted) + " " + (r.shouldReplace ? ">" : "<=") + " '" + c.originalPhrase +
             "'=" + format("%.2f", originalScore);
  if (debugMode) {
    logger.debug(std::string("  ") + (c.spanLength > 1 ? "[MULTI] " : "") + "'" + c.originalPhrase + "' vs '" +
                 c.vocabTerm + "' " + "(sim=" + format("%.2f", c.similarity) + ", span=" +
                 std::to_string(c.spanLength) + ")");
    logger.debug("    TDT span: [" + format("%.2f", c.spanStartTime) + "-" + format("%.2f", c.spanEndTime) + "s]");
    logger.debug("    CTC('" + c.originalPhrase + "'): " + format("%.2f", originalScore));
    const std::string boostText =
        config.useAdaptiveThresholds
            ? "adaptive=" + format("%.2f", boost) + " (base=" + plainNumber(cbw) + ", tokens" + "=" +
                  std::to_string(bestTokens.size()) + ")"
            : format("%.2f", cbw);
    // "boundary" means the stored tokens gave the term's score, "no-boundary" the plain encoding.
    logger.debug("    CTC('" + c.vocabTerm + "' [" + (storedWon ? "boundary" : "no-boundary") + "]): " + format("%.2f", termScore) + " + cbw=" + boostText + " = " + format("%.2f", boosted));
    logger.debug(std::string("    -> ") + (r.shouldReplace ? "REPLACE" : "KEEP") + " (vocab " +
                 (r.shouldReplace ? ">" : "<=") + " original)");
  }
  return r;
}

}  // namespace voxlet
