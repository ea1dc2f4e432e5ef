/*
 * Turns recognizer tokens into timed words and passes them, with the CTC log-probabilities, to one
 * of two rescoring passes. The two token-level entry points share this path and choose the pass by
 * the same flag; one returns the rewritten text, the other the candidates gathered on the way. The
 * configuration here also scales the context-biasing weight by token count. The small text helpers
 * at the top are shared through the internal header.
 */
#include "voxlet/asr/vocabulary/vocabulary_rescorer.h"

#include <cmath>

#include "voxlet/asr/vocabulary/context_biasing_constants.h"
#include "voxlet/asr/vocabulary/vocabulary_rescorer_internal.h"
#include "voxlet/asr/vocabulary/vocabulary_text.h"
#include "voxlet/shared/string_utils.h"

namespace voxlet {

namespace rescorer_internal {

// The pattern must consume exactly one double. Output longer than 63 characters is cut off.
std::string format(const char* pattern, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, pattern, value);
  return buf;
}

// Counts runs of non-space characters, so repeated or outer spaces add nothing: "  new  york "
// gives 2. Only ' ' separates words, so the text must already be normalized.
int64_t wordCount(const std::string& normalized) {
  int64_t words = 0;
  bool inWord = false;
  for (char c : normalized) {
    if (c == ' ') {
      inWord = false;
    } else if (!inWord) {
      inWord = true;
      ++words;
    }
  }
  return words;
}

int64_t characterCount(std::string_view text) {
  bool ascii = true;
  // For plain ASCII the byte count is the character count. A carriage return is excluded because,
  // with a following line feed, it forms a single character under Unicode segmentation.
  for (unsigned char c : text) ascii = ascii && c < 0x80 && c != '\r';
  if (ascii) return static_cast<int64_t>(text.size());
  return static_cast<int64_t>(StringUtils::characters(text).size());
}

// The range from first to first + count must lie inside the list, as it is not checked; a count of
// zero gives an empty string.
std::string joinWords(const std::vector<VocabularyRescorer::WordTiming>& words, int64_t first, int64_t count) {
  std::string out;
  for (int64_t i = first; i < first + count; ++i) {
    if (i > first) out += ' ';
    out += words[static_cast<size_t>(i)].word;
  }
  return out;
}

}  // namespace rescorer_internal

VocabularyRescorer::VocabularyRescorer(CtcKeywordSpotter spotter_, CustomVocabularyContext vocabulary_,
                                       Config config_, std::shared_ptr<const CtcTokenizer> ctcTokenizer_)
    : spotter(std::move(spotter_)),
      vocabulary(std::move(vocabulary_)),
      ctcTokenizer(std::move(ctcTokenizer_)),
      bkTreeMaxDistance(ContextBiasingConstants::bkTreeMaxDistance),
      config(config_) {}

// Without a directory, the tokenizer comes from the default CTC model folder. It is loaded before
// the rescorer is built, so a load that throws leaves no half-made object.
VocabularyRescorer VocabularyRescorer::create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                              Config config, const std::optional<std::filesystem::path>& directory) {
  const std::filesystem::path folder = directory ? *directory : CtcTokenizer::getCtcModelDirectory();
  auto tokenizer = CtcTokenizer::load(folder);
  return VocabularyRescorer(std::move(spotter), std::move(vocabulary), config, std::move(tokenizer));
}

const VocabularyRescorer::Config& VocabularyRescorer::Config::defaults() {
  static const Config c{ContextBiasingConstants::defaultUseAdaptiveThresholds,
                        ContextBiasingConstants::defaultReferenceTokenCount,
                        ContextBiasingConstants::defaultShortTermCbwTaperPivot(),
                        ContextBiasingConstants::defaultShortTermCbwTaperExponent(),
                        ContextBiasingConstants::defaultSpotterRescueMinSimilarity(),
                        ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity(),
                        ContextBiasingConstants::defaultSpotterRescueEnabled()};
  return c;
}

// Scales the base weight by token count n. Below the pivot it shrinks: base 3, pivot 4, exponent 1
// and n = 2 give 3 × 0.5 = 1.5. Above the reference count it grows by 0.3 per doubling: reference
// 3 and n = 6 give 3 × 1.3 = 3.9. The short-term rule is tested first, so it wins if both ranges
// apply.
float VocabularyRescorer::Config::adaptiveCbw(float baseCbw, int64_t n) const {
  if (!useAdaptiveThresholds) return baseCbw;
  // A pivot below 2 turns the taper off. A count of zero or less is treated as 1, which keeps the
  // ratio positive.
  if (shortTermCbwTaperPivot >= 2 && n < shortTermCbwTaperPivot) {
    const float ratio = static_cast<float>(std::max<int64_t>(n, 1)) / static_cast<float>(shortTermCbwTaperPivot);
    return baseCbw * std::pow(ratio, shortTermCbwTaperExponent);
  }
  if (n > referenceTokenCount && referenceTokenCount > 0)
    return baseCbw * (1.0f + 0.3f * std::log2(static_cast<float>(n) / static_cast<float>(referenceTokenCount)));
  return baseCbw;
}

std::string VocabularyRescorer::rawValue(CandidateOrigin o) {
  switch (o) {
    case CandidateOrigin::wordCentric: return "wordCentric";
    case CandidateOrigin::termCentricSingleWord: return "termCentricSingleWord";
    case CandidateOrigin::termCentricMultiWord: return "termCentricMultiWord";
    case CandidateOrigin::spotterRescue: return "spotterRescue";
  }
  return "";
}

// Looks the name up by comparing it with rawValue, so the two cannot disagree on spelling. A new
// origin must be added to this list as well as to the switch; matching is exact and
// case-sensitive.
std::optional<VocabularyRescorer::CandidateOrigin> VocabularyRescorer::candidateOriginFromRawValue(std::string_view t) {
  for (auto o : {CandidateOrigin::wordCentric, CandidateOrigin::termCentricSingleWord,
                 CandidateOrigin::termCentricMultiWord, CandidateOrigin::spotterRescue})
    if (rawValue(o) == t) return o;
  return std::nullopt;
}

std::string VocabularyRescorer::rawValue(LegacyApplicationOutcome o) {
  switch (o) {
    case LegacyApplicationOutcome::applied: return "applied";
    case LegacyApplicationOutcome::rejectedByComparison: return "rejectedByComparison";
    case LegacyApplicationOutcome::unavailableEvidence: return "unavailableEvidence";
    case LegacyApplicationOutcome::supersededByOverlap: return "supersededByOverlap";
  }
  return "";
}

std::optional<VocabularyRescorer::LegacyApplicationOutcome> VocabularyRescorer::legacyApplicationOutcomeFromRawValue(
    std::string_view t) {
  for (auto o : {LegacyApplicationOutcome::applied, LegacyApplicationOutcome::rejectedByComparison,
                 LegacyApplicationOutcome::unavailableEvidence, LegacyApplicationOutcome::supersededByOverlap})
    if (rawValue(o) == t) return o;
  return std::nullopt;
}

// Joins token pieces into words, each spanning from its first piece's start to its last piece's
// end. A word also gets a half-open range of token indices, but only if no skipped token lies
// inside it: "▁Sio", "<blank>", "bhan" gives "Siobhan" without a range, while "▁we", "▁met" gives
// [0, 1) and [1, 2).
std::vector<VocabularyRescorer::WordTiming> VocabularyRescorer::buildWordTimings(const std::vector<TokenTiming>& tokens) {
  std::vector<WordTiming> words;
  std::string text;
  double start = 0, end = 0;
  int64_t first = 0, last = 0;
  bool contiguous = true, skippedSinceKept = false;
  auto emit = [&] {
    std::string trimmed(vocabulary_text::trimmedSpacesAndTabs(text));
    // Covers the first call, when nothing has been gathered yet, and pieces that hold only blanks.
    if (trimmed.empty()) return;
    std::optional<HalfOpenRange> range;
    if (contiguous) range = HalfOpenRange{first, last + 1};
    words.push_back(WordTiming{std::move(trimmed), start, end, range});
  };
  for (size_t i = 0; i < tokens.size(); ++i) {
    const TokenTiming& t = tokens[i];
    if (t.token.empty() || t.token == "<blank>" || t.token == "<pad>" || t.token == "<unk>") {
      skippedSinceKept = true;
      continue;
    }
    // The empty-text test starts a word even when the first token has no boundary mark. It also
    // restarts after a piece that was nothing but a mark, so the word takes its times and index
    // from its first visible piece.
    if (isWordBoundary(t.token) || text.empty()) {
      emit();
      text = stripWordBoundaryPrefix(t.token);
      start = t.startTime;
      end = t.endTime;
      first = last = static_cast<int64_t>(i);
      contiguous = true;
    } else {
      text += t.token;
      end = t.endTime;
      if (skippedSinceKept) contiguous = false;
      last = static_cast<int64_t>(i);
    }
    // Cleared after each kept token, so a skipped token between two words does not cost the second
    // one its range.
    skippedSinceKept = false;
  }
  // No boundary follows the last word, so it has to be emitted here.
  emit();
  return words;
}


VocabularyRescorer::RescoreOutput VocabularyRescorer::ctcTokenRescore(const std::string& transcript,
                                                                      const std::vector<TokenTiming>& tokenTimings,
                                                                      const CtcLogProbs& logProbs,
                                                                      double frameDuration, float cbw,
                                                                      double marginSeconds, float minSimilarity) const {
  const auto words = buildWordTimings(tokenTimings);
  if (useBKTree)
    return rescoreWithConstrainedCTCWordCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                                minSimilarity, nullptr);
  return rescoreWithConstrainedCTCTermCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                              minSimilarity, nullptr);
}

// Runs the same pass as ctcTokenRescore but with a collector, and discards the rewritten result:
// the returned text is the unchanged transcript, and the candidates are what the pass recorded.
VocabularyRescorer::CandidateEvidenceOutput VocabularyRescorer::ctcTokenEvaluateCandidates(
    const std::string& transcript, const std::vector<TokenTiming>& tokenTimings, const CtcLogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity) const {
  const auto words = buildWordTimings(tokenTimings);
  CandidateEvidenceCollector collector;
  collector.baseText = transcript;
  for (const auto& w : words) collector.baseWords.push_back(w.word);
  // The base words must be complete before they are aligned with the transcript, and both must be
  // in place before the pass receives the collector.
  collector.baseWordRanges = alignBaseWordsToUTF8Ranges(transcript, collector.baseWords);
  if (useBKTree)
    rescoreWithConstrainedCTCWordCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds, minSimilarity,
                                         &collector);
  else
    rescoreWithConstrainedCTCTermCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds, minSimilarity,
                                         &collector);
  return CandidateEvidenceOutput{transcript, std::move(collector.baseWords), std::move(collector.candidates)};
}

}  // namespace voxlet
