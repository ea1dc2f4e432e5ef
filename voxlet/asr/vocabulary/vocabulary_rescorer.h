// VocabularyRescorer: rewrites a recognized transcript towards a custom
// vocabulary on the evidence of the CTC model.
//
// A rescoring pass proposes candidates — a span of one to four transcript
// words and a vocabulary term that resembles it — gated by string similarity
// and word rules (stopwords, short words, spans that already spell another
// entry). Each candidate is then judged on the CTC log-probabilities of the
// same audio: the term's alignment score plus a boost (adapted to its token
// count) against the recognized words' own score, both searched in the span's
// frames with a margin. Winners are arbitrated (similarity bucket, then the
// shorter span, then exact similarity) and applied.
//
// Two passes: term-centric (the default, as `create` makes the rescorer:
// every term against every word and span, plus candidates anchored where the
// keyword spotter hears a term, for vocabularies of at most ten terms) and
// word-centric (every word asks which terms it resembles; `useBKTree` selects
// it and, with a tree present, tree lookup).
//
// What a replacement promises: a span is replaced only when both the term and
// the recognized words were scored on real evidence and the boosted term
// scores strictly higher; only the replaced words change in the text — the
// caller's spacing, punctuation and quotation marks around them stay.
//
// The rescorer is an immutable value (the tokenizer is shared read-only);
// every operation works on its arguments and may run on any thread. Nothing
// here throws except `create`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "voxlet/asr/asr_result.h"
#include "voxlet/asr/vocabulary/bk_tree.h"
#include "voxlet/asr/vocabulary/bpe_tokenizer.h"
#include "voxlet/asr/vocabulary/ctc_keyword_spotter.h"
#include "voxlet/asr/vocabulary/custom_vocabulary.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet {

// A half-open range of indices or byte offsets.
struct HalfOpenRange {
  int64_t lowerBound = 0;
  int64_t upperBound = 0;
  bool isEmpty() const { return upperBound <= lowerBound; }
  int64_t count() const { return upperBound - lowerBound; }
  bool operator==(const HalfOpenRange&) const = default;
};

// A token piece starts a word when it begins with U+2581 or a space.
bool isWordBoundary(std::string_view piece);
// The piece without one leading word-boundary mark.
std::string stripWordBoundaryPrefix(std::string_view piece);

class VocabularyRescorer {
 public:
  struct Config {
    bool useAdaptiveThresholds = true;
    int64_t referenceTokenCount = 3;
    int64_t shortTermCbwTaperPivot = 1;  // below 2 the taper is off
    float shortTermCbwTaperExponent = 2.0f;
    float spotterRescueMinSimilarity = 0.0f;
    float spotterRescueMultiWordMinSimilarity = 0.0f;
    bool spotterRescueEnabled = true;
    bool operator==(const Config&) const = default;

    // The configuration with the environment's overrides, read once per process.
    static const Config& defaults();
    // The boost for a term of `tokenCount` CTC tokens.
    float adaptiveCbw(float baseCbw, int64_t tokenCount) const;
  };

  struct RescoringResult {
    std::string originalWord;
    float originalScore = 0;
    std::optional<std::string> replacementWord;
    std::optional<float> replacementScore;
    bool shouldReplace = false;
    std::string reason;
    bool operator==(const RescoringResult&) const = default;
  };

  struct RescoreOutput {
    std::string text;
    std::vector<RescoringResult> replacements;
    bool wasModified = false;
    std::vector<std::string> detectedTerms;
    bool operator==(const RescoreOutput&) const = default;
  };

  struct WordTiming {
    std::string word;
    double startTime = 0;
    double endTime = 0;
    std::optional<HalfOpenRange> tokenRange;  // absent when a skipped token lay inside the word
    bool operator==(const WordTiming&) const = default;
  };

  enum class CandidateOrigin { wordCentric, termCentricSingleWord, termCentricMultiWord, spotterRescue };
  enum class LegacyApplicationOutcome { applied, rejectedByComparison, unavailableEvidence, supersededByOverlap };
  static std::string rawValue(CandidateOrigin origin);
  static std::optional<CandidateOrigin> candidateOriginFromRawValue(std::string_view text);
  static std::string rawValue(LegacyApplicationOutcome outcome);
  static std::optional<LegacyApplicationOutcome> legacyApplicationOutcomeFromRawValue(std::string_view text);

  struct CandidateEvidence {
    int64_t candidateID = 0;
    CandidateOrigin origin = CandidateOrigin::wordCentric;
    std::string basePhrase;
    std::string canonicalTerm;
    std::optional<std::string> matchedAlias;
    float similarity = 0;
    std::optional<float> rawVocabularyCTCScore;
    std::optional<float> rawOriginalCTCScore;
    std::optional<float> effectiveBoost;
    HalfOpenRange wordRange;
    std::optional<HalfOpenRange> tokenRange;
    std::optional<HalfOpenRange> baseTextUTF8Range;
    std::optional<double> startTime;
    std::optional<double> endTime;
    bool comparisonPassed = false;
    LegacyApplicationOutcome legacyOutcome = LegacyApplicationOutcome::unavailableEvidence;
    std::string reason;
    bool operator==(const CandidateEvidence&) const = default;
  };

  struct CandidateEvidenceOutput {
    std::string baseText;
    std::vector<std::string> baseWords;
    std::vector<CandidateEvidence> candidates;
    bool operator==(const CandidateEvidenceOutput&) const = default;
  };

  // Collects one evidence record per candidate that reaches the comparison.
  struct CandidateEvidenceCollector {
    std::string baseText;
    std::vector<std::string> baseWords;
    std::vector<std::optional<HalfOpenRange>> baseWordRanges;
    std::vector<CandidateEvidence> candidates;
  };

  struct CandidateMatch {
    CustomVocabularyTerm term;
    float similarity = 0;
    int64_t spanLength = 1;
    bool operator==(const CandidateMatch&) const = default;
  };

  struct CTCMatchCandidate {
    CandidateOrigin origin = CandidateOrigin::wordCentric;
    std::string originalPhrase;
    std::string vocabTerm;
    std::optional<std::string> matchedAlias;
    std::vector<int64_t> vocabTokens;
    float similarity = 0;
    int64_t spanLength = 1;
    std::vector<int64_t> spanIndices;
    std::optional<HalfOpenRange> tokenRange;
    double spanStartTime = 0;
    double spanEndTime = 0;
  };

  struct CTCMatchResult {
    bool shouldReplace = false;
    bool comparisonWasPerformed = false;
    float originalScore = 0;
    float boostedVocabScore = 0;
    std::optional<float> rawVocabularyCTCScore;
    std::optional<float> rawOriginalCTCScore;
    std::optional<float> effectiveBoost;
    std::string replacement;
    std::string reason;
  };

  struct PendingReplacement {
    std::optional<int64_t> candidateID;
    CTCMatchCandidate candidate;
    CTCMatchResult result;
    float similarity = 0;
  };

  struct PendingReplacementArbitration {
    std::vector<PendingReplacement> accepted;
    std::set<int64_t> supersededCandidateIDs;
  };

  struct NormalizedForm {
    std::string normalized;
    int64_t wordCount = 0;
    std::optional<std::string> matchedAlias;
    bool operator==(const NormalizedForm&) const = default;
  };

  struct ModifiedWord {
    std::string word;
    double startTime = 0;
    double endTime = 0;
  };

  // The rescorer's state.
  AppLogger logger{"VocabularyRescorer"};
  CtcKeywordSpotter spotter;
  CustomVocabularyContext vocabulary;
  std::shared_ptr<const CtcTokenizer> ctcTokenizer;
  bool debugMode = false;
  bool useBKTree = false;
  std::optional<BKTree> bkTree;
  int64_t bkTreeMaxDistance = 3;
  Config config;

  VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                     std::shared_ptr<const CtcTokenizer> ctcTokenizer);

  // Loads the CTC tokenizer from `ctcModelDirectory` (default: the 110M
  // variant's folder); throws CtcTokenizer::Error when it cannot.
  static VocabularyRescorer create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                                   const std::optional<std::filesystem::path>& ctcModelDirectory);

  // Words from token pieces: a piece that starts with U+2581 or a space starts
  // a word; "<blank>", "<pad>", "<unk>" and empty pieces are skipped.
  static std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings);

  // Rescoring with the pass `useBKTree` chooses.
  RescoreOutput ctcTokenRescore(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                const CtcLogProbs& logProbs, double frameDuration, float cbw, double marginSeconds,
                                float minSimilarity) const;
  // Every candidate the chosen pass compared, applied or not.
  CandidateEvidenceOutput ctcTokenEvaluateCandidates(const std::string& transcript,
                                                     const std::vector<TokenTiming>& tokenTimings,
                                                     const CtcLogProbs& logProbs, double frameDuration, float cbw,
                                                     double marginSeconds, float minSimilarity) const;

  RescoreOutput rescoreWithConstrainedCTCWordCentric(const std::string& transcript,
                                                     const std::vector<WordTiming>& wordTimings,
                                                     const CtcLogProbs& logProbs, double frameDuration, float cbw,
                                                     double marginSeconds, float minSimilarity,
                                                     CandidateEvidenceCollector* candidateEvidence) const;
  RescoreOutput rescoreWithConstrainedCTCTermCentric(const std::string& transcript,
                                                     const std::vector<WordTiming>& wordTimings,
                                                     const CtcLogProbs& logProbs, double frameDuration, float cbw,
                                                     double marginSeconds, float minSimilarity,
                                                     CandidateEvidenceCollector* candidateEvidence) const;

  // Which terms a word (alone or with up to three following words) resembles, best first.
  std::vector<CandidateMatch> findCandidateTermsForWord(const std::string& normalizedWord,
                                                        const std::vector<std::string>& adjacentNormalized,
                                                        float minSimilarity, std::optional<float> searchFloor) const;

  // The CTC comparison of one candidate.
  CTCMatchResult evaluateCTCMatch(const CTCMatchCandidate& candidate, const CtcLogProbs& logProbs,
                                  double frameDuration, float cbw, double marginSeconds) const;
  float checkLengthRatioRules(const std::string& normalizedWord, const std::string& vocabTerm,
                              float currentSimilarity, float minSimilarity) const;
  std::pair<bool, float> checkStopwordRules(const std::string& normalizedWord, int64_t spanLength,
                                            const std::vector<std::string>& spanWords, const std::string& vocabTerm,
                                            float currentSimilarity) const;
  static std::optional<HalfOpenRange> tokenRange(const std::vector<int64_t>& wordIndices,
                                                 const std::vector<WordTiming>& wordTimings);
  static std::string nonNumericComparisonReason(const std::string& legacyReason, bool comparisonWasPerformed,
                                                bool comparisonPassed);

  // Spotter-anchored candidates, evidence, arbitration and finalisation.
  void collectSpotterAnchoredCandidates(const std::vector<WordTiming>& wordTimings, const CtcLogProbs& logProbs,
                                        double frameDuration, float cbw, double marginSeconds,
                                        const std::unordered_set<std::string>& vocabularyNormalizedSet,
                                        std::vector<PendingReplacement>& pendingReplacements,
                                        CandidateEvidenceCollector* candidateEvidence) const;
  std::vector<int64_t> wordIndices(const std::vector<WordTiming>& wordTimings, double start, double end,
                                   double fallbackRadius) const;
  static std::optional<std::pair<int64_t, double>> nearestWord(const std::vector<WordTiming>& wordTimings,
                                                               double center);
  static std::optional<int64_t> recordCandidateEvidence(const CTCMatchCandidate& candidate,
                                                        const CTCMatchResult& result,
                                                        CandidateEvidenceCollector* candidateEvidence);
  static PendingReplacementArbitration arbitratePendingReplacements(const std::vector<PendingReplacement>& pending,
                                                                    const std::set<int64_t>& occupiedIndices);
  static void reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                      const std::set<int64_t>& appliedCandidateIDs);
  // Applies the accepted replacements to `modifiedWords` and to `transcript`:
  // each replaced span is spliced into the transcript where its words stand,
  // so the text around it is kept; when the words cannot be placed in the
  // transcript, the text is rebuilt from the words.
  RescoreOutput finalizeReplacements(const std::string& transcript, const std::vector<WordTiming>& wordTimings,
                                     const std::vector<PendingReplacement>& pendingReplacements,
                                     std::vector<ModifiedWord>& modifiedWords, std::set<int64_t>& replacedIndices,
                                     std::vector<RescoringResult>& replacements,
                                     CandidateEvidenceCollector* candidateEvidence) const;

  // Text utilities.
  static std::string preserveCapitalization(const std::string& original, const std::string& replacement);
  static std::string normalizeForSimilarity(std::string_view text);
  static float stringSimilarity(std::string_view a, std::string_view b);
  static std::vector<NormalizedForm> normalizedForms(const std::string& canonicalTerm,
                                                     const std::vector<std::string>& aliases);
  std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm& term) const;
  std::unordered_set<std::string> buildVocabularyNormalizedSet() const;
  static std::optional<std::string> substring(const std::string& text, HalfOpenRange utf8Range);
  static bool isSafeLexicalBoundary(std::string_view character);
  static std::optional<HalfOpenRange> lexicalUTF8Range(HalfOpenRange range, const std::string& text);
  static std::vector<std::optional<HalfOpenRange>> alignBaseWordsToUTF8Ranges(const std::string& baseText,
                                                                             const std::vector<std::string>& baseWords);
  // Where each word stands in the text (byte ranges of the literal
  // occurrences), when the words can be placed in exactly one way.
  static std::optional<std::vector<HalfOpenRange>> placeWordsInText(const std::string& text,
                                                                    const std::vector<std::string>& words);

  static const std::unordered_set<std::string>& stopwords();
  static const std::unordered_set<std::string>& multiWordStopwords();
  static const std::unordered_set<std::string>& leadingQuotationWrappers();
  static const std::unordered_set<std::string>& trailingQuotationWrappers();
  static const std::unordered_set<std::string>& trailingSentencePunctuation();
  static const std::unordered_set<std::string>& technicalPunctuation();

};

}  // namespace voxlet
