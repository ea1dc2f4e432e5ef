// The closing stages of a rescoring pass: candidates anchored where the
// keyword spotter hears a term, evidence records, arbitration between
// overlapping winners, and applying them to the text.
#include <algorithm>
#include <cmath>

#include "voxlet/asr/vocabulary/vocabulary_rescorer.h"
#include "voxlet/asr/vocabulary/vocabulary_rescorer_internal.h"
#include "voxlet/asr/vocabulary/vocabulary_text.h"
#include "voxlet/shared/string_utils.h"

namespace voxlet {

using rescorer_internal::characterCount;
using rescorer_internal::format;
using rescorer_internal::joinWords;

namespace vt = vocabulary_text;

namespace {

// Turns keyword detections into scored candidates, settles which winning candidates may take which
// words, and writes the accepted ones into the text. Detections are mapped to word indices by
// time, filtered, compared on the CTC evidence and, if they win, added to the same pending list
// that finalizing receives. Arbitration then accepts candidates so that no word is taken twice.
// Evidence records are linked to pending replacements by candidate ID; their outcome is
// provisional until finalizing knows what was applied.
std::optional<float> finiteValue(std::optional<float> v) { return v && std::isfinite(*v) ? v : std::nullopt; }
// NaN and infinities become absent values. This also keeps evidence records comparable, since a
// NaN field would make a record unequal to its own copy.
std::optional<double> finiteValue(double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; }

int32_t firstScalarOf(std::string_view ch) {
  const auto s = vt::scalars(ch);
  // The -1 for empty input equals none of the code points the callers compare with.
  return s.empty() ? -1 : s.front();
}

// Marks that open a word from outside: quotation marks, brackets, ¿ and ¡.
bool opensWord(const std::string& ch) {
  if (VocabularyRescorer::leadingQuotationWrappers().count(ch)) return true;
  const int32_t c = firstScalarOf(ch);
  return c == 0xBF || c == 0xA1 || vt::isOpeningPunctuation(c);
}

// Marks that close a word or a sentence after it. The right single quotation
// mark stays with the word: it is an apostrophe as often as a quotation mark.
bool closesWord(const std::string& ch) {
  if (VocabularyRescorer::trailingQuotationWrappers().count(ch) ||
      VocabularyRescorer::trailingSentencePunctuation().count(ch))
    return true;
  const int32_t c = firstScalarOf(ch);
  // This exclusion has to come before the general closing punctuation test below. It does not
  // affect marks found in the two sets above, which have already returned.
  if (c == 0x2019) return false;
  // The three hexadecimal values are the full-width forms of the exclamation mark, question mark
  // and colon.
  return c == '!' || c == '?' || c == ':' || c == 0xFF01 || c == 0xFF1F || c == 0xFF1A || vt::isClosingPunctuation(c);
}

// The part of a word's occurrence that a replacement takes: the word without
// the marks around it, or the whole occurrence when nothing else is left.
HalfOpenRange replaceableCore(HalfOpenRange occurrence, const std::string& text) {
  // Marks are tested as whole characters, but the bounds move by their byte lengths. For "¿que?"
  // at bytes 10 to 16, the two-byte "¿" moves the start to 12 and "?" moves the end to 15, leaving
  // "que".
  const auto chars = StringUtils::characters(std::string_view(text).substr(static_cast<size_t>(occurrence.lowerBound),
                                                                           static_cast<size_t>(occurrence.count())));
  size_t begin = 0, end = chars.size();
  int64_t lower = occurrence.lowerBound, upper = occurrence.upperBound;
  while (begin < end && opensWord(chars[begin])) lower += static_cast<int64_t>(chars[begin++].size());
  while (end > begin && closesWord(chars[end - 1])) upper -= static_cast<int64_t>(chars[--end].size());
  if (begin == end) return occurrence;
  return HalfOpenRange{lower, upper};
}

}  // namespace

// Measures from word midpoints, in seconds. For a center of 1.0, a word from 0 to 0.8 is 0.6 away
// and one from 1.2 to 1.4 is 0.3 away, so the second is returned. The strict comparison gives a
// tie to the earlier word; an empty list gives no result.
std::optional<std::pair<int64_t, double>> VocabularyRescorer::nearestWord(const std::vector<WordTiming>& words,
                                                                          double center) {
  if (words.empty()) return std::nullopt;
  int64_t best = 0;
  double bestDelta = std::abs((words[0].startTime + words[0].endTime) / 2 - center);
  for (size_t i = 1; i < words.size(); ++i) {
    const double delta = std::abs((words[i].startTime + words[i].endTime) / 2 - center);
    if (delta < bestDelta) {
      bestDelta = delta;
      best = static_cast<int64_t>(i);
    }
  }
  return std::make_pair(best, bestDelta);
}

std::vector<int64_t> VocabularyRescorer::wordIndices(const std::vector<WordTiming>& words, double start, double end,
                                                     double fallbackRadius) const {
  // Written as a negation so that a NaN bound is rejected along with an empty or reversed
  // interval.
  if (words.empty() || !(start < end)) return {};
  std::vector<int64_t> collected;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i].endTime < start) continue;
    // Stopping here relies on words being ordered by start time. A word that merely touches either
    // end of the interval still counts as overlapping.
    if (words[i].startTime > end) break;
    collected.push_back(static_cast<int64_t>(i));
  }
  if (!collected.empty()) {
    // Keeps only the first unbroken run of indices. A gap arises when a word in between ends
    // before `start`, and a span with a hole could not be replaced as one piece of text.
    std::vector<int64_t> run{collected.front()};
    for (size_t k = 1; k < collected.size() && collected[k] == run.back() + 1; ++k) run.push_back(collected[k]);
    return run;
  }
  // The list is known to be non-empty here, so `nearest` holds a value.
  const auto nearest = nearestWord(words, (start + end) / 2);
  const std::string& word = words[static_cast<size_t>(nearest->first)].word;
  char line[512];
  // A detection can fall into a pause between words; it is then tied to the closest word, but only
  // within the radius.
  if (nearest->second <= fallbackRadius) {
    if (debugMode) {
      std::snprintf(line, sizeof line, "  [SPOTTER-RESCUE] detection %.2f–%.2fs overlaps no word; using nearest '%s' (%.2fs away)",
                    start, end, word.c_str(), nearest->second);
      logger.debug(line);
    }
    return {nearest->first};
  }
  if (debugMode) {
    std::snprintf(line, sizeof line,
                  "  [SPOTTER-RESCUE] detection %.2f–%.2fs overlaps no word; nearest '%s' is %.2fs away (> %.2fs), skipped",
                  start, end, word.c_str(), nearest->second, fallbackRadius);
    logger.debug(line);
  }
  return {};
}

std::optional<int64_t> VocabularyRescorer::recordCandidateEvidence(const CTCMatchCandidate& c,
                                                                   const CTCMatchResult& r,
                                                                   CandidateEvidenceCollector* collector) {
  // Without a collector there is no ID, and the later stages treat such a candidate as one without
  // a record.
  if (!collector) return std::nullopt;
  CandidateEvidence e;
  // The ID is the record's position in the collector, so records must be appended only and never
  // reordered while a pass is running.
  e.candidateID = static_cast<int64_t>(collector->candidates.size());
  e.origin = c.origin;
  e.basePhrase = c.originalPhrase;
  e.canonicalTerm = c.vocabTerm;
  e.matchedAlias = c.matchedAlias;
  e.similarity = c.similarity;
  e.rawVocabularyCTCScore = finiteValue(r.rawVocabularyCTCScore);
  e.rawOriginalCTCScore = finiteValue(r.rawOriginalCTCScore);
  e.effectiveBoost = finiteValue(r.effectiveBoost);
  // A range can describe only consecutive indices. For others, or for an empty span, `wordRange`
  // keeps its empty default and the text range below stays absent.
  bool consecutive = !c.spanIndices.empty();
  for (size_t k = 1; k < c.spanIndices.size(); ++k) consecutive = consecutive && c.spanIndices[k] == c.spanIndices[k - 1] + 1;
  if (consecutive) e.wordRange = HalfOpenRange{c.spanIndices.front(), c.spanIndices.back() + 1};
  e.tokenRange = c.tokenRange;
  // The text range is set only if each word of the span was aligned to the base text; one
  // unaligned word leaves it absent.
  if (!e.wordRange.isEmpty() && e.wordRange.lowerBound >= 0 &&
      static_cast<int64_t>(collector->baseWordRanges.size()) >= e.wordRange.upperBound) {
    bool all = true;
    for (int64_t i = e.wordRange.lowerBound; i < e.wordRange.upperBound; ++i)
      all = all && collector->baseWordRanges[static_cast<size_t>(i)].has_value();
    if (all) {
      const HalfOpenRange range{collector->baseWordRanges[static_cast<size_t>(e.wordRange.lowerBound)]->lowerBound,
                                collector->baseWordRanges[static_cast<size_t>(e.wordRange.upperBound - 1)]->upperBound};
      // Confirms that the bytes found really spell the candidate's phrase, up to normalization,
      // before the range is reported.
      if (auto text = substring(collector->baseText, range);
          text && normalizeForSimilarity(*text) == normalizeForSimilarity(c.originalPhrase))
        e.baseTextUTF8Range = range;
    }
  }
  e.startTime = finiteValue(c.spanStartTime);
  e.endTime = finiteValue(c.spanEndTime);
  e.comparisonPassed = r.comparisonWasPerformed && r.shouldReplace;
  // `applied` is provisional here: it says that the comparison was won. reconcileLegacyOutcomes
  // changes it if another candidate takes the words.
  e.legacyOutcome = !r.comparisonWasPerformed ? LegacyApplicationOutcome::unavailableEvidence
                    : r.shouldReplace         ? LegacyApplicationOutcome::applied
                                              : LegacyApplicationOutcome::rejectedByComparison;
  // The original reason is kept only when all three scores are finite; otherwise a wording without
  // numbers replaces it.
  const bool allScores = e.rawVocabularyCTCScore && e.rawOriginalCTCScore && e.effectiveBoost;
  e.reason = allScores ? r.reason : nonNumericComparisonReason(r.reason, r.comparisonWasPerformed, e.comparisonPassed);
  collector->candidates.push_back(std::move(e));
  return static_cast<int64_t>(collector->candidates.size()) - 1;
}

void VocabularyRescorer::collectSpotterAnchoredCandidates(const std::vector<WordTiming>& words,
                                                          const CtcLogProbs& logProbs, double frameDuration, float cbw,
                                                          double marginSeconds,
                                                          const std::unordered_set<std::string>& vocabularySet,
                                                          std::vector<PendingReplacement>& pending,
                                                          CandidateEvidenceCollector* evidence) const {
  auto detections = spotter.spotKeywordsFromLogProbs(logProbs, frameDuration, vocabulary, -10.0f).detections;
  if (detections.empty()) return;
  // Best score first, so that when several detections lead to the same term and words, the
  // `handled` check below keeps the strongest.
  std::stable_sort(detections.begin(), detections.end(),
                   [](const auto& a, const auto& b) { return a.score > b.score; });
  std::unordered_set<std::string> handled;
  for (const auto& d : detections) {
    const CustomVocabularyTerm& term = d.term;
    if (characterCount(term.text) < vocabulary.minTermLength) continue;
    // A detection that overlaps no word may attach to one whose midpoint is at most half a second
    // away.
    const auto indices = wordIndices(words, d.startTime, d.endTime, 0.5);
    if (indices.empty() || indices.size() > 4) continue;
    // The indices are consecutive, so the first one and the count identify the whole span.
    const std::string key = term.text + ":" + std::to_string(indices.front()) + ":" + std::to_string(indices.size());
    if (!handled.insert(key).second) continue;
    const int64_t count = static_cast<int64_t>(indices.size());
    const std::string original = joinWords(words, indices.front(), count);
    const std::string phrase = normalizeForSimilarity(original);
    const auto forms = buildNormalizedForms(term);
    const bool isForm = std::any_of(forms.begin(), forms.end(), [&](const auto& f) { return f.normalized == phrase; });
    // A phrase that already spells another vocabulary entry is left alone; the next check drops
    // phrases that already spell this term or one of its aliases.
    if (vocabularySet.count(phrase) && !isForm) continue;
    if (phrase == normalizeForSimilarity(term.text) || isForm) continue;
    const auto& tokens = term.searchTokens();
    // A term without tokens cannot be scored against the audio.
    if (!tokens || tokens->empty()) continue;
    size_t stop = 0;
    std::string firstNormalized;
    for (int64_t i : indices) {
      const std::string n = normalizeForSimilarity(words[static_cast<size_t>(i)].word);
      if (stopwords().count(n)) ++stop;
    }
    if (stop == indices.size()) continue;  // one stopword alone, or nothing but stopwords
    // The strict comparison below keeps the first of equally similar forms. If none scores above
    // zero, `alias` stays absent.
    float bestSim = 0;
    std::optional<std::string> alias;
    for (const auto& f : forms)
      if (float s = stringSimilarity(phrase, f.normalized); s > bestSim) {
        bestSim = s;
        alias = f.matchedAlias;
      }
    const float floor = count == 1 ? config.spotterRescueMinSimilarity : config.spotterRescueMultiWordMinSimilarity;
    // A term's own minimum can raise the configured floor but not lower it: a floor of 0.5 stays
    // 0.5 for a term that asks for 0.3.
    const float threshold = std::max(floor, term.minSimilarity.value_or(0.0f));
    if (bestSim < threshold) {
      if (debugMode)
        logger.debug("  [SPOTTER-RESCUE] Skipping '" + term.text + "' over '" + original + "': " + "similarity " +
                     format("%.2f", bestSim) + " < floor " + format("%.2f", threshold) + " (span=" +
                     std::to_string(count) + ")");
      continue;
    }
    CTCMatchCandidate c;
    c.origin = CandidateOrigin::spotterRescue;
    c.originalPhrase = original;
    c.vocabTerm = term.text;
    c.matchedAlias = alias;
    c.vocabTokens = *tokens;
    c.similarity = bestSim;
    c.spanLength = count;
    c.spanIndices = indices;
    c.tokenRange = tokenRange(indices, words);
    c.spanStartTime = words[static_cast<size_t>(indices.front())].startTime;
    c.spanEndTime = words[static_cast<size_t>(indices.back())].endTime;
    auto result = evaluateCTCMatch(c, logProbs, frameDuration, cbw, marginSeconds);
    // Recorded whether the comparison was won or lost, and before `c` is moved into the pending
    // list.
    auto id = recordCandidateEvidence(c, result, evidence);
    if (result.shouldReplace) {
      if (debugMode)
        logger.debug("  [SPOTTER-RESCUE] '" + original + "' → '" + term.text + "' " + "spotter=" +
                     format("%.2f", d.score) + ", " + "sim=" + format("%.2f", bestSim));
      pending.push_back(PendingReplacement{id, std::move(c), std::move(result), bestSim});
    }
  }
}

VocabularyRescorer::PendingReplacementArbitration VocabularyRescorer::arbitratePendingReplacements(
    const std::vector<PendingReplacement>& pending, const std::set<int64_t>& occupied) {
  // Rounds similarity to steps of 0.05 so that small differences do not decide. 0.81 gives 16.2
  // and 0.79 gives 15.8, both bucket 16, so a one-word candidate at 0.79 beats a two-word one at
  // 0.81.
  auto bucket = [](float similarity) { return std::lround(similarity / 0.05f); };
  // Sorting pointers avoids copying candidates; `pending` must stay unchanged until the accepted
  // ones are copied out.
  std::vector<const PendingReplacement*> order;
  for (const auto& p : pending) order.push_back(&p);
  std::stable_sort(order.begin(), order.end(), [&](const PendingReplacement* a, const PendingReplacement* b) {
    const long ba = bucket(a->similarity), bb = bucket(b->similarity);
    if (ba != bb) return ba > bb;
    if (a->candidate.spanLength != b->candidate.spanLength) return a->candidate.spanLength < b->candidate.spanLength;
    return a->similarity > b->similarity;
  });
  PendingReplacementArbitration out;
  // Starts from the words already replaced, so no candidate can take those again.
  std::set<int64_t> taken = occupied;
  for (const PendingReplacement* p : order) {
    // One shared word rejects the whole candidate. Selection is greedy: an accepted candidate is
    // not given up later, even if it blocks several others.
    const bool clash = std::any_of(p->candidate.spanIndices.begin(), p->candidate.spanIndices.end(),
                                   [&](int64_t i) { return taken.count(i) > 0; });
    if (clash) {
      if (p->candidateID) out.supersededCandidateIDs.insert(*p->candidateID);
      continue;
    }
    taken.insert(p->candidate.spanIndices.begin(), p->candidate.spanIndices.end());
    out.accepted.push_back(*p);
  }
  return out;
}

// Touches only records that passed the comparison, so rejected candidates and those without
// evidence keep their outcome.
void VocabularyRescorer::reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                                 const std::set<int64_t>& applied) {
  for (auto& c : candidates)
    if (c.comparisonPassed)
      c.legacyOutcome = applied.count(c.candidateID) ? LegacyApplicationOutcome::applied
                                                     : LegacyApplicationOutcome::supersededByOverlap;
}

// `modified`, `replacedIndices` and `replacements` are updated in place and may already hold
// earlier changes, which the arbitration and the final result take into account.
VocabularyRescorer::RescoreOutput VocabularyRescorer::finalizeReplacements(
    const std::string& transcript, const std::vector<WordTiming>& words,
    const std::vector<PendingReplacement>& pending, std::vector<ModifiedWord>& modified,
    std::set<int64_t>& replacedIndices, std::vector<RescoringResult>& replacements,
    CandidateEvidenceCollector* evidence) const {
  const auto arbitration = arbitratePendingReplacements(pending, replacedIndices);
  std::set<int64_t> applied;
  for (const auto& p : arbitration.accepted) {
    const auto& indices = p.candidate.spanIndices;
    for (size_t k = 0; k < indices.size(); ++k) {
      if (indices[k] < 0 || indices[k] >= static_cast<int64_t>(modified.size())) continue;
      // The first word of the span carries the entire replacement and the others become empty,
      // which the rebuild loop at the end skips.
      modified[static_cast<size_t>(indices[k])].word = k == 0 ? p.result.replacement : std::string();
    }
    replacedIndices.insert(indices.begin(), indices.end());
    replacements.push_back(RescoringResult{p.candidate.originalPhrase, p.result.originalScore, p.result.replacement,
                                           p.result.boostedVocabScore, true, p.result.reason});
    if (p.candidateID) applied.insert(*p.candidateID);
  }
  // Must follow the loop above, because only then is `applied` complete.
  if (evidence) reconcileLegacyOutcomes(evidence->candidates, applied);

  std::string text;
  if (replacements.empty()) {
    text = transcript;
  } else {
    std::vector<std::string> plain;
    for (const auto& w : words) plain.push_back(w.word);
    // Looks for the original words, not the modified ones, because the transcript still holds the
    // originals. If this call accepted nothing but earlier replacements exist, there is nothing to
    // splice and the text is rebuilt from `modified`.
    const auto placed = arbitration.accepted.empty() ? std::nullopt : placeWordsInText(transcript, plain);
    if (placed) {
      // Splice each replacement over its words where they stand in the
      // caller's text; everything between the spans stays as it was.
      std::vector<std::pair<HalfOpenRange, std::string>> edits;
      for (const auto& p : arbitration.accepted) {
        const auto& idx = p.candidate.spanIndices;
        // Trimming both end words keeps the marks before the first and after the last, while
        // anything between them is replaced. In "¿nue york?" the cores are bytes 2 to 5 and 6 to
        // 10, so the edit covers 2 to 10 and both question marks stay.
        const HalfOpenRange first = replaceableCore((*placed)[static_cast<size_t>(idx.front())], transcript);
        const HalfOpenRange last = replaceableCore((*placed)[static_cast<size_t>(idx.back())], transcript);
        edits.emplace_back(HalfOpenRange{first.lowerBound, last.upperBound}, p.result.replacement);
      }
      // Accepted candidates come in order of preference, but splicing needs text order. They share
      // no words, so their ranges follow one another.
      std::sort(edits.begin(), edits.end(),
                [](const auto& a, const auto& b) { return a.first.lowerBound < b.first.lowerBound; });
      // `cursor` marks the end of the transcript already handled: each step copies the untouched
      // text up to the edit, writes the replacement and jumps past the old words.
      int64_t cursor = 0;
      for (const auto& [range, replacement] : edits) {
        text.append(transcript, static_cast<size_t>(cursor), static_cast<size_t>(range.lowerBound - cursor));
        text += replacement;
        cursor = range.upperBound;
      }
      // Copies what follows the last edit; without it the text would end at the last replacement.
      text.append(transcript, static_cast<size_t>(cursor), std::string::npos);
    } else {
      // The caller's text does not hold the words in order: the words are all there is to rebuild from.
      for (const auto& w : modified)
        if (!w.word.empty()) text += (text.empty() ? "" : " ") + w.word;
    }
  }
  if (debugMode) {
    logger.debug("Final: " + text);
    logger.debug("Replacements: " + std::to_string(replacements.size()));
    logger.debug("===========================================");
  }
  // `wasModified` reports that replacements exist, including earlier ones from the caller, and
  // does not compare the texts. `detectedTerms` is left empty here.
  return RescoreOutput{text, replacements, !replacements.empty(), {}};
}

}  // namespace voxlet
