// The two rescoring passes: word-centric (each word asks which terms it
// resembles) and term-centric (each term scans the words, spans and compounds
// of the transcript). Both gate candidates, compare them on the CTC evidence
// and leave the winners to finalisation.
//
// The term-centric pass compares every term with every word, so it prepares
// each word, span and compound once per pass and lets a similarity that
// cannot reach the lowest threshold in play be bounded instead of computed
// (never when the debug lines are on, which report on every comparison).
#include <algorithm>
#include <unordered_map>

#include "voxlet/asr/vocabulary/context_biasing_constants.h"
#include "voxlet/asr/vocabulary/vocabulary_rescorer.h"
#include "voxlet/asr/vocabulary/vocabulary_rescorer_internal.h"
#include "voxlet/asr/vocabulary/vocabulary_text.h"

namespace voxlet {

using rescorer_internal::characterCount;
using rescorer_internal::format;
using rescorer_internal::joinWords;

namespace {

// Lowest similarity at which a span of two or more words may count as a match, however lenient the
// term's own threshold is.
constexpr float kMultiWordFloor = 0.55f;

// A term threshold of 0.50 becomes 0.55, while 0.70 stays 0.70.
float multiWordThreshold(float termThreshold) { return termThreshold <= kMultiWordFloor ? kMultiWordFloor : termThreshold; }

// Consecutive word indices: span(3, 2) gives {3, 4}. tokenRange relies on this unbroken order.
std::vector<int64_t> span(int64_t first, int64_t count) {
  std::vector<int64_t> v(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) v[static_cast<size_t>(i)] = first + i;
  return v;
}

// A normalized text with its set lookups already done, so that comparing it with many terms
// repeats neither the normalizing nor the hashing.
struct PreparedText {
  std::string normalized;
  SimilarityText text;
  bool inVocabulary = false;
  bool stopword = false;           // in the single-word set
  bool multiWordStopword = false;  // in the span set
};

PreparedText prepared(std::string normalized, const std::unordered_set<std::string>& vocabularySet) {
  PreparedText p;
  p.inVocabulary = vocabularySet.count(normalized) > 0;
  p.stopword = VocabularyRescorer::stopwords().count(normalized) > 0;
  p.multiWordStopword = VocabularyRescorer::multiWordStopwords().count(normalized) > 0;
  p.text = SimilarityText::of(normalized);
  // The move comes last because the lookups and SimilarityText::of above still read the string.
  p.normalized = std::move(normalized);
  return p;
}

}  // namespace

namespace {

// Fills a candidate's span fields from the word timings, judges it, records
// its evidence and keeps it when the comparison says replace.
void judge(const VocabularyRescorer& r, VocabularyRescorer::CTCMatchCandidate c,
           const std::vector<VocabularyRescorer::WordTiming>& words, const CtcLogProbs& logProbs, double frameDuration,
           float cbw, double marginSeconds, std::vector<VocabularyRescorer::PendingReplacement>& pending,
           VocabularyRescorer::CandidateEvidenceCollector* evidence) {
  // spanIndices must be non-empty and within words, since front() and back() are used unchecked
  // below. Both passes build it with span() from a length of at least 1 that they have checked
  // against the word count.
  c.tokenRange = VocabularyRescorer::tokenRange(c.spanIndices, words);
  c.spanStartTime = words[static_cast<size_t>(c.spanIndices.front())].startTime;
  c.spanEndTime = words[static_cast<size_t>(c.spanIndices.back())].endTime;
  auto result = r.evaluateCTCMatch(c, logProbs, frameDuration, cbw, marginSeconds);
  // Recorded before the verdict is looked at, so rejected candidates leave evidence too, and
  // before c is moved away. The id links a pending replacement to its record.
  auto id = VocabularyRescorer::recordCandidateEvidence(c, result, evidence);
  if (result.shouldReplace) {
    const float similarity = c.similarity;
    pending.push_back(VocabularyRescorer::PendingReplacement{id, std::move(c), std::move(result), similarity});
  }
}

void startDiagnostics(const VocabularyRescorer& r, const char* title, size_t words, size_t frames,
                      std::optional<size_t> terms, double frameDuration, float cbw, double margin, float minSimilarity) {
  if (!r.debugMode) return;
  r.logger.debug(std::string("=== VocabularyRescorer (Constrained CTC - ") + title + ") ===");
  r.logger.debug("Words: " + std::to_string(words) + ", Frames: " + std::to_string(frames) +
                 (terms ? ", Vocab: " + std::to_string(*terms) : std::string()));
  r.logger.debug("Frame duration: " + format("%.4f", frameDuration) + "s");
  r.logger.debug("CBW: " + format("%g", cbw) + ", Margin: " + format("%g", margin) +
                 "s, MinSimilarity: " + format("%g", minSimilarity));
}

}  // namespace

// For each word, findCandidates proposes terms for spans that begin there; each proposal must then
// pass the text rules and its threshold before judge runs the costlier CTC comparison. Nothing is
// replaced while the loop runs.
VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCWordCentric(
    const std::string& transcript, const std::vector<WordTiming>& words, const CtcLogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* evidence) const {
  const size_t W = words.size();
  // Without words or frames there is nothing to compare, so the transcript goes back unchanged.
  if (W == 0 || logProbs.empty()) return RescoreOutput{transcript, {}, false, {}};
  startDiagnostics(*this, "Word-Centric", W, logProbs.size(), vocabulary.terms.size(), frameDuration, cbw,
                   marginSeconds, minSimilarity);
  if (debugMode) logger.debug(std::string("Mode: ") + (useBKTree ? "BK-tree O(W × log V)" : "Linear scan O(W × V)"));

  std::vector<ModifiedWord> modified;
  // One entry per word in the same order, so a word index is valid in both lists.
  for (const auto& w : words) modified.push_back(ModifiedWord{w.word, w.startTime, w.endTime});
  std::set<int64_t> replacedIndices;
  std::vector<RescoringResult> replacements;
  std::vector<PendingReplacement> pending;
  const auto vocabularySet = buildVocabularyNormalizedSet();
  const auto terms = rescorer_internal::prepareTerms(vocabulary);

  std::vector<std::string> normalized(W);
  for (size_t i = 0; i < W; ++i) normalized[i] = normalizeForSimilarity(words[i].word);
  // The search must go as low as the most lenient term: with a default of 0.60 and one term at
  // 0.50 the floor is 0.50. Stricter terms are held to their own threshold later in the loop.
  float searchFloor = minSimilarity;
  for (const auto& t : vocabulary.terms) searchFloor = std::min(searchFloor, t.minSimilarity.value_or(minSimilarity));

  for (size_t i = 0; i < W; ++i) {
    if (normalized[i].empty()) continue;
    std::vector<std::string> adjacent;
    // At most three following words, so a span has up to four. Stopping at the first word that
    // normalizes to nothing keeps the adjacent words unbroken.
    for (size_t k = i + 1; k < std::min(W, i + 4) && !normalized[k].empty(); ++k) adjacent.push_back(normalized[k]);
    const auto matches =
        rescorer_internal::findCandidates(*this, terms, normalized[i], adjacent, minSimilarity, searchFloor, !debugMode);
    if (matches.empty()) continue;
    if (debugMode) {
      std::string list;
      for (size_t k = 0; k < std::min<size_t>(5, matches.size()); ++k)
        list += (k ? ", " : "") + matches[k].term.text + "(sim=" + format("%.2f", matches[k].similarity) +
                ", span=" + std::to_string(matches[k].spanLength) + ")";
      logger.debug("  '" + words[i].word + "' -> " + std::to_string(matches.size()) + " candidates: " + list);
    }
    for (const auto& match : matches) {
      const CustomVocabularyTerm& term = match.term;
      const auto& tokens = term.searchTokens();
      // Short terms are left out, as are terms without tokens, which the CTC comparison could not
      // score.
      if (characterCount(term.text) < vocabulary.minTermLength || !tokens || tokens->empty()) continue;
      const int64_t length = match.spanLength;
      // Drops a span that runs past the last word: with 10 words, length 3 from index 8 would need
      // 11.
      if (static_cast<size_t>(length) + i > W) continue;
      const std::string original = joinWords(words, static_cast<int64_t>(i), length);
      std::string phrase;
      for (int64_t k = 0; k < length; ++k) phrase += (k ? " " : "") + normalized[i + static_cast<size_t>(k)];
      // The words already equal the term once normalized, so there is nothing to replace.
      if (phrase == normalizeForSimilarity(term.text)) continue;
      // A phrase that is itself a vocabulary entry was probably heard correctly, so another term
      // may not take it over. It goes on only when it is one of this term's own forms, such as an
      // alias.
      if (vocabularySet.count(phrase)) {
        const auto forms = buildNormalizedForms(term);
        const bool own = std::any_of(forms.begin(), forms.end(), [&](const auto& f) { return f.normalized == phrase; });
        if (!own) {
          if (debugMode)
            logger.debug("  Skipping '" + term.text + "': phrase '" + phrase + "' matches another vocab term");
          continue;
        }
      }
      const float termThreshold = term.minSimilarity.value_or(minSimilarity);
      // The span floor goes in first, and the rules below can only raise the threshold from there.
      float threshold = length >= 2 ? multiWordThreshold(termThreshold) : termThreshold;
      if (length == 1) {
        threshold = checkLengthRatioRules(normalized[i], term.text, match.similarity, threshold);
        // For a single word only the drop flag matters; the threshold stays as the length rule
        // left it.
        if (checkStopwordRules(normalized[i], 1, {normalized[i]}, term.text, threshold).first) continue;
      } else {
        std::vector<std::string> spanWords(normalized.begin() + static_cast<long>(i),
                                           normalized.begin() + static_cast<long>(i) + length);
        threshold = checkStopwordRules(normalized[i], length, spanWords, term.text, threshold).second;
      }
      if (match.similarity < threshold) continue;
      CTCMatchCandidate c;
      c.origin = CandidateOrigin::wordCentric;
      c.originalPhrase = original;
      c.vocabTerm = term.text;
      c.vocabTokens = *tokens;
      c.similarity = match.similarity;
      c.spanLength = length;
      c.spanIndices = span(static_cast<int64_t>(i), length);
      judge(*this, std::move(c), words, logProbs, frameDuration, cbw, marginSeconds, pending, evidence);
    }
  }
  // pending can hold several winners for the same words, since the loop does not settle overlaps
  // between spans or terms.
  return finalizeReplacements(transcript, words, pending, modified, replacedIndices, replacements, evidence);
}

// Prepares words, compounds and spans up front or on first use, then takes each term in turn. The
// term's multi-word forms are compared with spans of two to four words, its single-word forms with
// words and with two or three words run together. Survivors go through judge into pending, as in
// the word-centric pass.
VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(
    const std::string& transcript, const std::vector<WordTiming>& words, const CtcLogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* evidence) const {
  const int64_t W = static_cast<int64_t>(words.size());
  if (W == 0 || logProbs.empty()) return RescoreOutput{transcript, {}, false, {}};
  startDiagnostics(*this, "Term-Centric", words.size(), logProbs.size(), std::nullopt, frameDuration, cbw,
                   marginSeconds, minSimilarity);
  // Pruning may leave a bound in place of a low similarity, which must not show up in debug output
  // as a measured value.
  const bool prune = !debugMode;

  std::vector<ModifiedWord> modified;
  for (const auto& w : words) modified.push_back(ModifiedWord{w.word, w.startTime, w.endTime});
  std::set<int64_t> replacedIndices;
  std::vector<RescoringResult> replacements;
  std::vector<PendingReplacement> pending;
  const auto vocabularySet = buildVocabularyNormalizedSet();

  // Words, compounds and spans, prepared once for every term.
  std::vector<PreparedText> word(static_cast<size_t>(W));
  std::vector<int64_t> wordChars(static_cast<size_t>(W));
  for (int64_t i = 0; i < W; ++i) {
    word[static_cast<size_t>(i)] = prepared(normalizeForSimilarity(words[static_cast<size_t>(i)].word), vocabularySet);
    // Kept for the length-ratio rule, which would otherwise count the same word's characters again
    // for each term.
    wordChars[static_cast<size_t>(i)] = static_cast<int64_t>(word[static_cast<size_t>(i)].text.size());
  }
  auto nw = [&](int64_t i) -> const PreparedText& { return word[static_cast<size_t>(i)]; };
  // Neighbouring words joined without a space, stored at the index of the first, so "data" and
  // "base" can match the one-word term "database". Where a needed word normalizes to nothing the
  // entry stays empty, and the word loop below tests for that before using it.
  std::vector<SimilarityText> compound2(static_cast<size_t>(W)), compound3(static_cast<size_t>(W));
  for (int64_t p = 0; p + 1 < W; ++p) {
    if (nw(p).normalized.empty() || nw(p + 1).normalized.empty()) continue;
    compound2[static_cast<size_t>(p)] = SimilarityText::of(nw(p).normalized + nw(p + 1).normalized);
    if (p + 2 < W && !nw(p + 2).normalized.empty())
      compound3[static_cast<size_t>(p)] =
          SimilarityText::of(nw(p).normalized + nw(p + 1).normalized + nw(p + 2).normalized);
  }
  // Indexed directly by span length, so slots 0 and 1 stay unused.
  std::vector<std::vector<PreparedText>> spans(5);  // by length 2…4, made when first needed
  std::vector<std::vector<std::string>> spanOriginal(5);
  // Fills spans and spanOriginal in step, so start index s means the same span in both. For fewer
  // than L words the list stays empty; the caller keeps L within W. The returned reference stays
  // valid because the outer vector never changes size.
  auto spansOf = [&](int64_t L) -> const std::vector<PreparedText>& {
    auto& list = spans[static_cast<size_t>(L)];
    if (list.empty() && W >= L) {
      for (int64_t s = 0; s + L <= W; ++s) {
        spanOriginal[static_cast<size_t>(L)].push_back(joinWords(words, s, L));
        list.push_back(prepared(normalizeForSimilarity(spanOriginal[static_cast<size_t>(L)].back()), vocabularySet));
      }
    }
    return list;
  };
  // Aliases of every term by its lower-cased text, so a term's forms need no vocabulary scan.
  std::unordered_map<std::string, std::vector<std::string>> aliasesByText;
  for (const auto& t : vocabulary.terms)
    if (t.aliases) {
      // Entries that share a lower-cased text pool their aliases here.
      auto& list = aliasesByText[t.textLowercased];
      list.insert(list.end(), t.aliases->begin(), t.aliases->end());
    }

  for (const auto& term : vocabulary.terms) {
    const int64_t termChars = characterCount(term.text);
    if (termChars < vocabulary.minTermLength) {
      if (debugMode)
        logger.debug("  Skipping '" + term.text + "': too short (" + std::to_string(termChars) + " < " +
                     std::to_string(vocabulary.minTermLength) + " chars)");
      continue;
    }
    const auto& tokens = term.searchTokens();
    if (!tokens || tokens->empty()) continue;
    std::vector<std::string> aliases;
    if (auto it = aliasesByText.find(term.textLowercased); it != aliasesByText.end()) aliases = it->second;
    if (term.aliases) aliases.insert(aliases.end(), term.aliases->begin(), term.aliases->end());
    const auto forms = normalizedForms(term.text, aliases);
    if (forms.empty()) continue;
    const std::string normalizedTerm = normalizeForSimilarity(term.text);
    const float termThreshold = term.minSimilarity.value_or(minSimilarity);
    std::unordered_set<std::string> formSet;
    // Forms are split by word count because each group meets different text: multi goes against
    // spans, single against words and compounds. The patterns are built once per term and reused
    // along the whole transcript.
    std::vector<std::pair<DistancePattern, std::optional<std::string>>> multi, single;
    int64_t fewestWords = INT64_MAX, mostWords = 0;
    for (const auto& f : forms) {
      formSet.insert(f.normalized);
      auto& list = f.wordCount > 1 ? multi : single;
      list.emplace_back(DistancePattern(SimilarityText::of(f.normalized)), f.matchedAlias);
      if (f.wordCount > 1) {
        fewestWords = std::min(fewestWords, f.wordCount);
        mostWords = std::max(mostWords, f.wordCount);
      }
    }
    // True when the text is a vocabulary form that does not belong to this term; the recognized
    // words are then left alone.
    auto spellsAnotherEntry = [&](const PreparedText& p) { return p.inVocabulary && !formSet.count(p.normalized); };
    // Raises bestSim and sets alias when a form in the list beats the value passed in, and tells
    // whether one did. Because bestSim carries over between calls, a later text must beat the
    // earlier ones.
    auto best = [&](const auto& list, const SimilarityText& text, float floor, float& bestSim,
                    std::optional<std::string>& alias) -> bool {
      bool improved = false;
      for (const auto& [pattern, formAlias] : list) {
        const float s = pattern.similarityAtLeast(text, floor);
        // Strictly greater, so on a tie the earlier form and its alias stay.
        if (s > bestSim) {
          bestSim = s;
          alias = formAlias;
          improved = true;
        }
      }
      return improved;
    };
    // The replacement text and tokens are the term's own even when an alias matched; the alias is
    // only noted alongside.
    auto candidate = [&](CandidateOrigin origin, std::string original, std::optional<std::string> alias, float sim,
                         int64_t first, int64_t length) {
      CTCMatchCandidate c;
      c.origin = origin;
      c.originalPhrase = std::move(original);
      c.vocabTerm = term.text;
      c.matchedAlias = std::move(alias);
      c.vocabTokens = *tokens;
      c.similarity = sim;
      c.spanLength = length;
      c.spanIndices = span(first, length);
      judge(*this, std::move(c), words, logProbs, frameDuration, cbw, marginSeconds, pending, evidence);
    };

    if (!multi.empty()) {
      // Spans may be one word longer than the longest form, which leaves room for a word that was
      // recognized as two. A two-word form is tried on lengths 2 and 3; forms of two and three
      // words on lengths 2 to 4.
      const int64_t shortest = std::max<int64_t>(2, fewestWords);
      const int64_t longest = std::min<int64_t>(4, mostWords + 1);
      if (shortest > longest) continue;
      const float threshold = multiWordThreshold(termThreshold);
      for (int64_t L = shortest; L <= longest && L <= W; ++L) {
        const auto& list = spansOf(L);
        for (int64_t s = 0; s + L <= W; ++s) {
          const PreparedText& p = list[static_cast<size_t>(s)];
          if (p.normalized.empty()) continue;
          float bestSim = 0;
          std::optional<std::string> alias;
          // A floor of -1 lies below any similarity, so with debug on nothing is cut short.
          best(multi, p.text, prune ? threshold : -1.0f, bestSim, alias);
          if (p.normalized == normalizedTerm) continue;
          if (spellsAnotherEntry(p)) {
            if (debugMode)
              logger.debug("  [MULTI] Skipping '" + term.text + "': phrase '" + p.normalized +
                           "' matches another vocab term");
            continue;
          }
          // bestSim may be a mere bound when it lies under the floor, which is harmless because
          // the floor equals this threshold and such values end here.
          if (bestSim < threshold) continue;
          candidate(CandidateOrigin::termCentricMultiWord, spanOriginal[static_cast<size_t>(L)][static_cast<size_t>(s)],
                    alias, bestSim, s, L);
        }
      }
    }

    if (single.empty()) continue;
    const float floor = prune ? termThreshold : -1.0f;
    // True when a word by itself comes within 0.9 of one of the term's single-word forms. It keeps
    // compounds from absorbing a neighbour that is a good match alone.
    auto resembles = [&](const PreparedText& p) {
      for (const auto& [pattern, alias] : single)
        if (pattern.similarityAtLeast(p.text, 0.9f) >= 0.9f) return true;
      return false;
    };
    for (int64_t p = 0; p < W; ++p) {
      const PreparedText& w = nw(p);
      if (w.normalized.empty() || w.normalized == normalizedTerm) continue;
      if (spellsAnotherEntry(w)) {
        if (debugMode)
          logger.debug("  Skipping '" + term.text + "': word '" + w.normalized + "' matches another vocab term");
        continue;
      }
      float bestSim = 0;
      std::optional<std::string> alias;
      // Number of words in the best match so far, beginning at p.
      int64_t t = 1;
      best(single, w.text, floor, bestSim, alias);
      // A cheap test of whether some form could reach the floor at all, made before the costlier
      // resembles and best calls.
      const auto compoundMayReach = [&](const SimilarityText& text) {
        if (!prune) return true;
        for (const auto& [pattern, formAlias] : single)
          if (pattern.mayReach(text, floor)) return true;
        return false;
      };
      // Joining two words is tried only for terms of at least 4 characters and joining three only
      // from 8, so short terms are not matched by gluing small words together.
      if (p + 1 < W && !nw(p + 1).normalized.empty() && termChars >= 4 &&
          (compoundMayReach(compound2[static_cast<size_t>(p)]) ||
           (p + 2 < W && termChars >= 8 && compoundMayReach(compound3[static_cast<size_t>(p)])))) {
        // If the next word nearly equals the term, it gets its own turn at p + 1 and must not be
        // merged into this one.
        const bool nextResembles = resembles(nw(p + 1));
        // The order inside the condition matters: best changes bestSim and alias, so it may run
        // only once the neighbour is ruled out. The compound wins only by beating the single word.
        if (!nextResembles && best(single, compound2[static_cast<size_t>(p)], floor, bestSim, alias)) t = 2;
        // Three words must beat both shorter readings. Scores of 0.50, 0.80 and 0.75 for one, two
        // and three words leave t at 2.
        if (p + 2 < W && !nw(p + 2).normalized.empty() && termChars >= 8 && !nextResembles &&
            !resembles(nw(p + 2)) && best(single, compound3[static_cast<size_t>(p)], floor, bestSim, alias))
          t = 3;
      }
      // Nothing below the term's own threshold can pass a raised one.
      if (!debugMode && bestSim < termThreshold) continue;
      float threshold;
      if (t == 1) {
        // The same rule as checkLengthRatioRules, fed with the counts taken before the loop.
        threshold = rescorer_internal::lengthRatioThreshold(*this, w.normalized, wordChars[static_cast<size_t>(p)],
                                                            term.text, termChars, bestSim, termThreshold);
        // Same outcome as the single-word branch of checkStopwordRules, read from the prepared
        // flag instead of a new lookup.
        if (w.stopword) {
          if (debugMode)
            logger.debug("    [STOPWORD] '" + w.normalized + "' is a stopword, skipping replacement with '" +
                         term.text + "'");
          continue;
        }
      } else {
        // A compound covers several recognized words, so it gets the span floor even though the
        // form it matched is a single word.
        threshold = multiWordThreshold(termThreshold);
        bool stop = false;
        // The prepared flags show whether a stopword is present, so checkStopwordRules, which
        // normalizes each word again, is called only when it will raise the threshold.
        for (int64_t k = p; k < p + t; ++k) stop = stop || nw(k).multiWordStopword;
        if (stop) {
          std::vector<std::string> spanWords;
          for (int64_t k = p; k < p + t; ++k) spanWords.push_back(nw(k).normalized);
          threshold = checkStopwordRules(w.normalized, t, spanWords, term.text, threshold).second;
        }
      }
      if (bestSim < threshold) continue;
      candidate(CandidateOrigin::termCentricSingleWord,
                t == 1 ? words[static_cast<size_t>(p)].word : joinWords(words, p, t), alias, bestSim, p, t);
    }
  }

  // Runs only when enabled and for vocabularies of at most 10 terms. It is handed the same pending
  // list and evidence collector, so it has to come before finalizeReplacements.
  if (config.spotterRescueEnabled && vocabulary.terms.size() <= 10)
    collectSpotterAnchoredCandidates(words, logProbs, frameDuration, cbw, marginSeconds, vocabularySet, pending,
                                     evidence);
  return finalizeReplacements(transcript, words, pending, modified, replacedIndices, replacements, evidence);
}

}  // namespace voxlet
