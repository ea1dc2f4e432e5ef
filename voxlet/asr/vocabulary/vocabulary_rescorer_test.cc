/*
 * Checks the vocabulary rescorer from its static helpers up to whole passes over a transcript. The
 * tests follow the path of the data: token timings become words, words attract candidate terms, a
 * candidate is decided by comparing CTC scores, overlapping winners are arbitrated, and the text
 * is rewritten. Static helpers run under plain TEST cases, while cases that need an instance use a
 * fixture whose tokenizer folder must exist before a rescorer is created. Scenes pair what was
 * spoken with what was recognized, so the log probabilities can contradict the tokens on purpose.
 */
#include "voxlet/asr/vocabulary/vocabulary_rescorer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "voxlet/asr/vocabulary/testing/ctc_fixtures.h"

namespace voxlet {
namespace vocabulary_rescorer_test {

namespace fs = std::filesystem;
using R = VocabularyRescorer;
using testing::kCtcBlank;

// Expected score of a text that could not be aligned inside its window; infinities compare equal,
// so EXPECT_EQ works on it.
constexpr float kNegInf = -std::numeric_limits<float>::infinity();

class RescorerTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, since create is handed this folder. The process
  // id in the name keeps test processes running in parallel from deleting each other's files.
  static void SetUpTestSuite() {
    folder_ = fs::temp_directory_path() / ("voxlet-rescorer-" + std::to_string(::getpid()));
    testing::writeCtcTokenizer(folder_);
  }
  static void TearDownTestSuite() { fs::remove_all(folder_); }

  // A vocabulary of names spelled unusually, tokenized as a session would.
  static CustomVocabularyContext names(std::vector<std::string> texts) {
    CustomVocabularyContext v;
    // The display text keeps its capitals while the token ids come from the lower-cased spelling,
    // so a replacement can read "Siobhan" although the scoring sees only "siobhan".
    for (const auto& t : texts) v.terms.emplace_back(t, 10.0f, std::nullopt, std::nullopt, testing::ctcIds(lower(t)));
    return v;
  }
  static std::string lower(std::string s) {
    // The cast to unsigned char is required: std::tolower has undefined behaviour for negative
    // values, which a signed char holds for non-ASCII bytes.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  // The spotter gets default-constructed models because these tests pass log probabilities in
  // directly.
  R rescorer(CustomVocabularyContext v, R::Config config = R::Config{}) const {
    return R::create(CtcKeywordSpotter(CtcModels{}, kCtcBlank), std::move(v), config, folder_);
  }
  // Static because the suite-level set-up and tear-down are static and every test shares the one
  // folder.
  static fs::path folder_;
};
fs::path RescorerTest::folder_;

TEST(VocabularyRescorerWords, WordTimingsFromTokens) {
  auto t = [](const char* piece, double a, double b) { return TokenTiming{piece, 0, a, b, 1}; };
  // The mark "▁" opens a word and an unmarked piece continues it, so "▁wor" and "ld" give "world"
  // with the half-open token range {1, 3}.
  auto words = R::buildWordTimings({t("\u2581Hello", 0, 1), t("\u2581wor", 1, 2), t("ld", 2, 3)});
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0], (R::WordTiming{"Hello", 0, 1, HalfOpenRange{0, 1}}));
  EXPECT_EQ(words[1], (R::WordTiming{"world", 1, 3, HalfOpenRange{1, 3}}));
  // A blank inside a word does not split it, but tokens 0 and 2 are not adjacent, so the word
  // keeps its times and loses its token range.
  words = R::buildWordTimings({t("\u2581Ku", 0, 1), t("<blank>", 1, 2), t("ber", 2, 3)});
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0], (R::WordTiming{"Kuber", 0, 3, std::nullopt}));
  // A blank between two words costs nothing: "b" consists of token 2 alone and still has a
  // contiguous range.
  words = R::buildWordTimings({t("\u2581a", 0, 1), t("<blank>", 1, 2), t("\u2581b", 2, 3)});
  EXPECT_EQ(words[1].tokenRange, (HalfOpenRange{2, 3}));
  // A token that is only a space ends the word before it, so "y" starts a new word although it
  // carries no mark.
  words = R::buildWordTimings({t("x", 0, 1), t(" ", 1, 2), t("y", 2, 3)});
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[1], (R::WordTiming{"y", 2, 3, HalfOpenRange{2, 3}}));
  EXPECT_TRUE(R::buildWordTimings({}).empty());
}

TEST(VocabularyRescorerWords, AdaptiveBoostAndRawValues) {
  R::Config c;
  EXPECT_FLOAT_EQ(c.adaptiveCbw(4.5f, 3), 4.5f);
  // The factor is 1 + 0.3·log2(tokens / 3): 6 tokens give 1.3 and 12 give 1.6, while 3 tokens
  // leave the base as it is.
  EXPECT_FLOAT_EQ(c.adaptiveCbw(4.5f, 6), 4.5f * 1.3f);
  EXPECT_FLOAT_EQ(c.adaptiveCbw(4.5f, 12), 4.5f * 1.6f);
  c.shortTermCbwTaperPivot = 4;
  // Below the pivot the boost shrinks with the square of the ratio: (2/4)² · 4.5 = 1.125. Zero
  // tokens count as one, giving (1/4)² = 1/16 rather than no boost at all.
  EXPECT_FLOAT_EQ(c.adaptiveCbw(4.5f, 2), 1.125f);
  EXPECT_FLOAT_EQ(c.adaptiveCbw(4.5f, 0), 4.5f / 16);
  // Switching adaptation off returns the base boost even though the taper pivot is still set.
  c.useAdaptiveThresholds = false;
  EXPECT_FLOAT_EQ(c.adaptiveCbw(4.5f, 12), 4.5f);
  EXPECT_EQ(R::candidateOriginFromRawValue("wordcentric"), std::nullopt);
  EXPECT_EQ(R::candidateOriginFromRawValue("spotterRescue"), R::CandidateOrigin::spotterRescue);
  EXPECT_EQ(R::legacyApplicationOutcomeFromRawValue("supersededByOverlap"), R::LegacyApplicationOutcome::supersededByOverlap);
  // Token ranges merge only when they abut: {3, 5} and {5, 7} make {3, 7}, whereas the next case
  // leaves token 5 uncovered and has no range.
  EXPECT_EQ(R::tokenRange({0, 1}, {{"a", 0, 1, HalfOpenRange{3, 5}}, {"b", 1, 2, HalfOpenRange{5, 7}}}), (HalfOpenRange{3, 7}));
  EXPECT_EQ(R::tokenRange({0, 1}, {{"a", 0, 1, HalfOpenRange{3, 5}}, {"b", 1, 2, HalfOpenRange{6, 7}}}), std::nullopt);
  // A reason without scores passes through untouched; one that quotes numbers is swapped for a
  // fixed sentence chosen by the flags.
  EXPECT_EQ(R::nonNumericComparisonReason("No tokenizer available", false, false), "No tokenizer available");
  EXPECT_EQ(R::nonNumericComparisonReason("CTC-vs-CTC: 'a'=-1.00 > 'b'=-2.00", true, true),
            "CTC comparison passed: one or more finite diagnostic scores were unavailable");
  EXPECT_EQ(R::nonNumericComparisonReason("CTC-vs-CTC: 'a'=-1.00 <= 'b'=-2.00", false, false),
            "CTC comparison unavailable: required finite score evidence was missing");
}

TEST(VocabularyRescorerWords, ArbitrationByBucketThenSpanThenSimilarity) {
  auto pending = [](int64_t id, float sim, std::vector<int64_t> span) {
    R::PendingReplacement p;
    p.candidateID = id;
    p.similarity = sim;
    p.candidate.spanIndices = span;
    p.candidate.spanLength = static_cast<int64_t>(span.size());
    return p;
  };
  // 0.90 and 0.91 share a bucket: the shorter span wins, then the higher similarity.
  auto a = R::arbitratePendingReplacements({pending(0, 0.90f, {3, 4}), pending(1, 0.91f, {3})}, {});
  ASSERT_EQ(a.accepted.size(), 1u);
  EXPECT_EQ(a.accepted[0].candidateID, 1);
  // With equal spans in one bucket the last criterion decides, so 0.91 beats 0.90.
  a = R::arbitratePendingReplacements({pending(0, 0.90f, {3}), pending(1, 0.91f, {3})}, {});
  EXPECT_EQ(a.accepted[0].candidateID, 1);
  // 0.95 over two words beats 0.80 inside them.
  a = R::arbitratePendingReplacements({pending(0, 0.80f, {4}), pending(1, 0.95f, {3, 4})}, {});
  ASSERT_EQ(a.accepted.size(), 1u);
  EXPECT_EQ(a.accepted[0].candidateID, 1);
  // The loser of an overlap is reported by its id, so its evidence can be marked as superseded.
  EXPECT_EQ(a.supersededCandidateIDs, (std::set<int64_t>{0}));
  // The second argument holds word indices that are already taken: a candidate touching index 1 is
  // refused even with no rival.
  a = R::arbitratePendingReplacements({pending(0, 0.95f, {1})}, {1});
  EXPECT_TRUE(a.accepted.empty());
}

TEST_F(RescorerTest, ComparisonWindowAndDecision) {
  // The audio says "siobhan" while the tokens read "siobahn", so the acoustic evidence favours the
  // vocabulary term.
  const auto scene = testing::spokenScene({{"we", "we"}, {"met", "met"}, {"siobhan", "siobahn"}});
  auto r = rescorer(names({"Siobhan"}));
  const auto words = R::buildWordTimings(scene.tokens);
  R::CTCMatchCandidate c;
  c.originalPhrase = "siobahn";
  c.vocabTerm = "Siobhan";
  c.vocabTokens = testing::ctcIds("siobhan");
  c.similarity = 0.71f;
  c.spanIndices = {2};
  c.spanStartTime = words[2].startTime;
  c.spanEndTime = words[2].endTime;
  auto result = r.evaluateCTCMatch(c, scene.logProbs, testing::kCtcFrameSeconds, 4.5f, 0.5);
  EXPECT_TRUE(result.comparisonWasPerformed);
  EXPECT_TRUE(result.shouldReplace);
  // Scores are log probabilities: near 0 means the audio fits the term almost perfectly, while the
  // misspelling falls below -10.
  EXPECT_NEAR(*result.rawVocabularyCTCScore, 0, 1e-3);
  EXPECT_LT(*result.rawOriginalCTCScore, -10);
  EXPECT_EQ(result.replacement, "Siobhan");
  // Eight tokens ("▁siobhan") earn 1 + 0.3·log2(8/3) times the base boost.
  EXPECT_NEAR(*result.effectiveBoost, 4.5f * (1 + 0.3f * std::log2(8.0f / 3.0f)), 1e-4);
  // The reason quotes the boosted score: about 0 + 4.5 · 1.42 ≈ 6.4. Only the first 24 characters
  // are compared, so the later decimals are free to vary.
  EXPECT_EQ(result.reason.substr(0, 24), "CTC-vs-CTC: 'Siobhan'=6.");

  // Equal evidence keeps the words: the boost is not enough against a correct word.
  c.originalPhrase = "siobhan";
  c.vocabTerm = "Siobhan";
  // With a boost of 0 both sides score the same spelling and tie. The term must score strictly
  // higher to win, so a tie keeps the original.
  result = r.evaluateCTCMatch(c, scene.logProbs, testing::kCtcFrameSeconds, 0.0f, 0.5);
  EXPECT_FALSE(result.shouldReplace);
  EXPECT_NE(result.reason.find(" <= "), std::string::npos);
}

TEST_F(RescorerTest, NoReplacementWithoutEvidenceForBothSides) {
  // A span the window cannot hold the recognized words in: they are never
  // scored, and a term that fits must not win against −∞.
  CtcLogProbs rows = testing::speak(testing::ctcIds("ab"), 0);
  auto r = rescorer(names({"Ab"}));
  R::CTCMatchCandidate c;
  c.originalPhrase = "abracadabra";
  c.vocabTerm = "Ab";
  c.vocabTokens = testing::ctcIds("ab");
  c.spanIndices = {0};
  c.spanStartTime = 0;
  c.spanEndTime = 0.8;
  const auto result = r.evaluateCTCMatch(c, rows, testing::kCtcFrameSeconds, 4.5f, 0.0);
  EXPECT_EQ(result.originalScore, kNegInf);
  EXPECT_FALSE(result.comparisonWasPerformed);
  EXPECT_FALSE(result.shouldReplace);
  R::CandidateEvidenceCollector collector;
  R::recordCandidateEvidence(c, result, &collector);
  // Missing evidence gets its own outcome, distinct from a term that was compared and lost.
  EXPECT_EQ(collector.candidates[0].legacyOutcome, R::LegacyApplicationOutcome::unavailableEvidence);
  EXPECT_EQ(collector.candidates[0].reason, "CTC comparison unavailable: required finite score evidence was missing");

  // A window that cannot be computed scores nothing either.
  c.spanStartTime = std::nan("");
  EXPECT_FALSE(r.evaluateCTCMatch(c, rows, testing::kCtcFrameSeconds, 4.5f, 0.5).shouldReplace);
  EXPECT_FALSE(r.evaluateCTCMatch(c, rows, 0.0, 4.5f, 0.5).shouldReplace);
}

TEST_F(RescorerTest, NamesSpelledUnusuallyAreMendedAndCorrectWordsKept) {
  // What was said, and what the recognizer wrote.
  const auto scene = testing::spokenScene({{"we", "we"},
                                           {"met", "met"},
                                           {"siobhan", "Siobahn"},
                                           {"and", "and"},
                                           {"aoife", "aoife"},
                                           {"at", "at"},
                                           {"jackson", "jackson"},
                                           {"with", "with"},
                                           {"nguyen", "nguyan"},
                                           {"today", "today"}});
  const std::string transcript = "We met \u201CSiobahn\u201D and aoife at jackson, with nguyan today.";
  auto r = rescorer(names({"Siobhan", "Aoife", "Jaxon", "Nguyen", "Saoirse"}));
  std::vector<TokenTiming> tokens = scene.tokens;
  // Words are located in the transcript by exact, case-sensitive search, so the first piece needs
  // the capital of "We".
  tokens[0].token = "\u2581W";
  const auto out = r.ctcTokenRescore(transcript, tokens, scene.logProbs, testing::kCtcFrameSeconds, 4.5f, 0.5, 0.5f);
  EXPECT_TRUE(out.wasModified);
  // The quotation marks, comma and full stop survive the replacement. "aoife" stays in lower case,
  // as differing from the term only by case is no reason to replace it.
  EXPECT_EQ(out.text, "We met \u201CSiobhan\u201D and aoife at jackson, with Nguyen today.");
  std::set<std::string> replaced;
  for (const auto& rep : out.replacements) replaced.insert(rep.originalWord + "->" + rep.replacementWord.value());
  EXPECT_EQ(replaced, (std::set<std::string>{"Siobahn->Siobhan", "nguyan->Nguyen"}));

  // The evidence of the same pass: every compared candidate, with its outcome.
  const auto evidence = r.ctcTokenEvaluateCandidates(transcript, tokens, scene.logProbs, testing::kCtcFrameSeconds,
                                                     4.5f, 0.5, 0.5f);
  EXPECT_EQ(evidence.baseWords.size(), 10u);
  int applied = 0;
  for (const auto& e : evidence.candidates) {
    // The distance from the first element is the index, so this requires ids to equal positions in
    // the list.
    EXPECT_EQ(e.candidateID, &e - evidence.candidates.data());
    if (e.legacyOutcome == R::LegacyApplicationOutcome::applied) ++applied;
    // "jackson" was really spoken, so the similar "Jaxon" is compared and then loses on the
    // acoustic score.
    if (e.canonicalTerm == "Jaxon") {
      EXPECT_EQ(e.legacyOutcome, R::LegacyApplicationOutcome::rejectedByComparison);
    }
    if (e.canonicalTerm == "Siobhan" && e.origin == R::CandidateOrigin::termCentricSingleWord) {
      ASSERT_TRUE(e.baseTextUTF8Range);
      // Offsets are UTF-8 bytes without the quotation marks: "We met " takes 7 bytes and the
      // opening mark 3, so the word occupies {10, 17}.
      EXPECT_EQ(transcript.substr(e.baseTextUTF8Range->lowerBound, e.baseTextUTF8Range->count()), "Siobahn");
    }
  }
  // Matches the two replacements of the rescoring pass, so both entry points must reach the same
  // decisions.
  EXPECT_EQ(applied, 2);
}

TEST_F(RescorerTest, NothingToDoLeavesTheTranscriptAsItIs) {
  const auto scene = testing::spokenScene({{"hello", "hello"}, {"there", "there"}});
  auto r = rescorer(names({"Siobhan"}));
  // The double space would be lost if the text were rebuilt from its words, so it shows that an
  // unmodified transcript is returned byte for byte.
  const std::string transcript = "Hello,  there!";
  EXPECT_EQ(r.ctcTokenRescore(transcript, scene.tokens, scene.logProbs, 0.1, 4.5f, 0.5, 0.5f).text, transcript);
  EXPECT_EQ(r.ctcTokenRescore(transcript, {}, scene.logProbs, 0.1, 4.5f, 0.5, 0.5f),
            (R::RescoreOutput{transcript, {}, false, {}}));
  EXPECT_EQ(r.ctcTokenRescore(transcript, scene.tokens, {}, 0.1, 4.5f, 0.5, 0.5f).text, transcript);
}

TEST_F(RescorerTest, WordRulesGateCandidates) {
  auto r = rescorer(names({"Thea", "Mariana Trench"}));
  // A stopword is never replaced however close; a short word needs 0.8.
  EXPECT_TRUE(r.checkStopwordRules("the", 1, {"the"}, "Thea", 0.5f).first);
  // A two-word span containing a stopword is still allowed, but its threshold rises from 0.5 to
  // 0.85.
  EXPECT_FLOAT_EQ(r.checkStopwordRules("of", 2, {"of", "Mars"}, "Thea", 0.5f).second, 0.85f);
  EXPECT_FLOAT_EQ(r.checkLengthRatioRules("abc", "abcdef", 0.9f, 0.5f), 0.8f);
  // The length ratio is one half here too, but five letters are no longer short, so the threshold
  // stays at 0.5.
  EXPECT_FLOAT_EQ(r.checkLengthRatioRules("abcde", "abcdefghij", 0.9f, 0.5f), 0.5f);

  const auto scene = testing::spokenScene({{"thea", "the"}, {"mariana", "marianna"}, {"trench", "trench"}});
  const auto out = r.ctcTokenRescore(scene.transcript, scene.tokens, scene.logProbs, 0.1, 4.5f, 0.5, 0.5f);
  // "the" stays although the audio says "thea", because the stopword rule applies before any
  // score; the two-word term is mended as one span.
  EXPECT_EQ(out.text, "the Mariana Trench");
}

TEST_F(RescorerTest, WordCentricPassFindsTheSameNamesThroughTheTree) {
  const auto scene = testing::spokenScene({{"we", "we"}, {"met", "met"}, {"siobhan", "siobahn"}, {"today", "today"}});
  auto r = rescorer(names({"Siobhan", "Aoife"}));
  r.useBKTree = true;
  // The tree is built from the rescorer's own terms and must be filled before the search that uses
  // it.
  r.bkTree.emplace(r.vocabulary.terms);
  auto matches = r.findCandidateTermsForWord("siobahn", {"today"}, 0.5f, std::nullopt);
  ASSERT_FALSE(matches.empty());
  EXPECT_EQ(matches[0].term.text, "Siobhan");
  const auto out = r.ctcTokenRescore(scene.transcript, scene.tokens, scene.logProbs, 0.1, 4.5f, 0.5, 0.5f);
  EXPECT_EQ(out.text, "we met Siobhan today");
  // With the flag still set but no tree present, the pass must fall back to another search and
  // give the same text.
  r.bkTree.reset();
  EXPECT_EQ(r.ctcTokenRescore(scene.transcript, scene.tokens, scene.logProbs, 0.1, 4.5f, 0.5, 0.5f).text,
            "we met Siobhan today");
}

TEST_F(RescorerTest, CandidateScanRules) {
  auto r = rescorer(names({"Kubernetes", "New York"}));
  // The last argument is this term's own minimum similarity, which overrides a looser one passed
  // by the caller.
  r.vocabulary.terms.emplace_back("Strict", std::nullopt, std::nullopt, std::nullopt, std::vector<int64_t>{1}, 0.9f);
  // Adjacent words are also compared joined without a space: "kuber" + "netes" equals the term
  // exactly, hence similarity 1 over a span of 2.
  auto matches = r.findCandidateTermsForWord("kuber", {"netes"}, 0.5f, std::nullopt);
  ASSERT_FALSE(matches.empty());
  EXPECT_EQ(matches[0].term.text, "Kubernetes");
  EXPECT_EQ(matches[0].spanLength, 2);
  EXPECT_FLOAT_EQ(matches[0].similarity, 1.0f);
  // A two-word term needs a second word to match, so "new" alone finds nothing, while "new yorx"
  // is close enough.
  EXPECT_TRUE(r.findCandidateTermsForWord("new", {}, 0.5f, std::nullopt).empty());
  EXPECT_EQ(r.findCandidateTermsForWord("new", {"yorx"}, 0.5f, std::nullopt)[0].spanLength, 2);
  // Two of six letters differ, a similarity of about 0.67 that would pass 0.6; the term's own 0.9
  // bars it.
  EXPECT_TRUE(r.findCandidateTermsForWord("strack", {}, 0.6f, std::nullopt).empty());
  EXPECT_TRUE(r.findCandidateTermsForWord("", {"x"}, 0.5f, std::nullopt).empty());
}

}  // namespace vocabulary_rescorer_test
}  // namespace voxlet
