/*
 * Tests the correction mostly through `apply` with hand-made detections, so no model or audio is
 * needed. The helpers build a detection, a tokenizer and a booster whose spotter has no models
 * behind it. The last test publishes small CTC models on a test hub and goes through `load` and
 * `boost`, joining download, spotting and correction.
 */
#include "voxlet/asr/canary/canary_keyword_booster.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "voxlet/asr/testing/engine_test_support.h"
#include "voxlet/asr/vocabulary/testing/ctc_fixtures.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::ctcAudio;
using testing::ctcIds;
using testing::kCtcBlank;
using Detection = CtcKeywordSpotter::KeywordDetection;

// `apply` reads only the term, the score and the start time; the other numbers just fill the
// struct.
Detection heard(const std::string& text, float score, double start = 0) {
  return Detection{CustomVocabularyTerm(text), score, 100, 0, 1, start, start + 0.5};
}

std::shared_ptr<const CtcTokenizer> fixtureTokenizer() {
  // Being static, one folder serves every call; each call writes the tokenizer files into it again
  // before loading them.
  static testing::TempFolder folder;
  testing::writeCtcTokenizer(folder.path());
  return CtcTokenizer::load(folder.path());
}

CanaryKeywordBooster booster(float minSimilarity = 0.8f, bool insertOnMiss = false, float insertScoreFloor = -3.0f) {
  // Empty models are enough because `apply`, `tokenized` and `normalize` never reach the spotter.
  // Detections need a score of at least -5 here.
  return CanaryKeywordBooster(CtcKeywordSpotter(CtcModels{}, kCtcBlank), fixtureTokenizer(), -5.0f, minSimilarity,
                              0.97f, insertOnMiss, insertScoreFloor);
}

TEST(CanaryKeywordBoosterTest, ReplacesTheMostSimilarRun) {
  // The two-word runs score 0.25, 0.25, 0.125 and 0.875 against "new york".
  auto r = booster().apply("we went to new yark", 16000, {heard("New York", -1.0f)});
  // The run takes the term's own capitals, not those of the words it replaces.
  EXPECT_EQ(r.text, "we went to New York");
  EXPECT_THAT(r.applied, ElementsAre("New York"));
  EXPECT_THAT(r.detected, ElementsAre("New York"));
  // Below the least similarity, nothing is written over.
  r = booster(0.9f).apply("we went to new yark", 16000, {heard("New York", -1.0f)});
  // The best run scores 0.875, which passes the default 0.8 but not 0.9, and insertion is off, so
  // the term is detected without being applied.
  EXPECT_EQ(r.text, "we went to new yark");
  EXPECT_TRUE(r.applied.empty());
}

TEST(CanaryKeywordBoosterTest, DetectionsBelowTheLeastScoreAreIgnored) {
  // -6 lies below the least score of -5 and drops "New York" altogether. "Boston" passes with -4
  // and is reported as detected, though no run is close enough to be replaced.
  auto r = booster().apply("we went to new yark", 16000, {heard("New York", -6.0f), heard("Boston", -4.0f)});
  EXPECT_THAT(r.detected, ElementsAre("Boston"));
  EXPECT_EQ(r.text, "we went to new yark");
}

TEST(CanaryKeywordBoosterTest, PresentTermsChangeNothingButTheSpacing) {
  // The presence check ignores case, so "NEW york" keeps its capitals. Only the rejoining of the
  // words changes the text.
  auto r = booster().apply("  we  went to NEW york ", 16000, {heard("new york", -1.0f)});
  EXPECT_EQ(r.text, "we went to NEW york");
  EXPECT_THAT(r.detected, ElementsAre("new york"));
  EXPECT_TRUE(r.applied.empty());
  // Nothing detected: the transcript comes back exactly as it was.
  EXPECT_EQ(booster().apply("  we  went ", 16000, {}).text, "  we  went ");
}

TEST(CanaryKeywordBoosterTest, TooSimilarRunsCountAsPresent) {
  // "don't" without its apostrophe is the term itself: similarity 1, not below
  // 0.97. Such a run is neither rewritten nor, with insertion on, given a copy.
  for (bool insertOnMiss : {false, true}) {
    // The plain search misses "dont" because of the apostrophe, and only the comparison of
    // normalized runs finds it. Counted as a miss, it would be inserted at 0.5 s of 1 s, which is
    // 0.5 * 3 = 1.5 words, rounded to 2: "i don't dont know".
    auto r = booster(0.8f, insertOnMiss).apply("i don't know", 16000, {heard("dont", -1.0f, 0.5)});
    EXPECT_EQ(r.text, "i don't know") << insertOnMiss;
    EXPECT_TRUE(r.applied.empty()) << insertOnMiss;
    EXPECT_THAT(r.detected, ElementsAre("dont"));
  }
  // A run that is merely similar is still written over with insertion on.
  auto r = booster(0.8f, true).apply("we went to new yark", 16000, {heard("New York", -1.0f)});
  EXPECT_EQ(r.text, "we went to New York");
  EXPECT_THAT(r.applied, ElementsAre("New York"));
}

TEST(CanaryKeywordBoosterTest, LongerTermsFirstWhateverTheirScores) {
  // The shorter term has the better score and comes first in the input, so only the ordering by
  // word count can give this result. Once "New York" is written, "York" is found inside it and is
  // not applied.
  auto r = booster(0.7f).apply("new yark city", 16000, {heard("York", -0.5f), heard("New York", -4.0f)});
  EXPECT_EQ(r.text, "New York city");
  EXPECT_THAT(r.applied, ElementsAre("New York"));
  EXPECT_THAT(r.detected, ElementsAre("New York", "York"));
}

TEST(CanaryKeywordBoosterTest, TheBetterDetectionOfATermCounts) {
  // Equal scores: the earlier detection's time places the insertion.
  const std::string ten = "a b c d e f g h i j";
  // All three spellings share the key "zed". The second does not beat the first's score and the
  // third is lower, so both the time 0.0 and the spelling "Zed" come from the first. A least
  // similarity of 0.99 lies above the ceiling of 0.97, which rules out replacement: a run is
  // either present already or a miss.
  auto r = booster(0.99f, true).apply(ten, 12 * 16000,
                                      {heard("Zed", -1.0f, 0.0), heard("zed", -1.0f, 11.0), heard("ZED", -2.0f, 6.0)});
  EXPECT_EQ(r.text, "Zed a b c d e f g h i j");
  EXPECT_THAT(r.detected, ElementsAre("Zed"));
}

TEST(CanaryKeywordBoosterTest, InsertionsFollowTheTimeHeard) {
  const std::string ten = "a b c d e f g h i j";
  struct Case {
    double start;
    std::string text;
  };
  // With 12 s and ten words, 12.0 gives position 10, the end. 30.0 gives a ratio of 2.5, cut to 1,
  // and -1.0 is raised to 0. 0.3 gives 0.25 of a word, which rounds to 0.
  for (const Case& c : std::vector<Case>{{6.0, "a b c d e Zed f g h i j"},
                                         {12.0, "a b c d e f g h i j Zed"},
                                         {30.0, "a b c d e f g h i j Zed"},
                                         {-1.0, "Zed a b c d e f g h i j"},
                                         {0.3, "Zed a b c d e f g h i j"}}) {
    auto r = booster(0.99f, true).apply(ten, 12 * 16000, {heard("Zed", -1.0f, c.start)});
    EXPECT_EQ(r.text, c.text) << c.start;
    EXPECT_THAT(r.applied, ElementsAre("Zed"));
  }
  // Half a word rounds away from the start: 0.8 s of 16 s before ten words.
  EXPECT_EQ(booster(0.99f, true).apply(ten, 16 * 16000, {heard("Zed", -1.0f, 0.8)}).text, "a Zed b c d e f g h i j");
  // Off, below the floor, or with no words to place it among: nothing.
  EXPECT_EQ(booster(0.99f, false).apply(ten, 12 * 16000, {heard("Zed", -1.0f, 6.0)}).text, ten);
  // The score of -1 passes the least score of -5, so the term is detected, but it stays under the
  // insertion floor of -0.5.
  EXPECT_EQ(booster(0.99f, true, -0.5f).apply(ten, 12 * 16000, {heard("Zed", -1.0f, 6.0)}).text, ten);
  auto empty = booster(0.99f, true).apply("", 12 * 16000, {heard("Zed", -1.0f, 6.0)});
  EXPECT_EQ(empty.text, "");
  EXPECT_TRUE(empty.applied.empty());
}

TEST(CanaryKeywordBoosterTest, NormalizeAndTokenize) {
  EXPECT_EQ(CanaryKeywordBooster::normalize("Don't, Stop!"), "dont stop");
  // The quotation marks take two bytes each in UTF-8 and the capital is not ASCII, so this covers
  // both stepping by code point and lower-casing beyond ASCII.
  EXPECT_EQ(CanaryKeywordBooster::normalize("«Ça va?»"), "ça va");
  CustomVocabularyContext context;
  context.alpha = 0.7f;
  context.terms.emplace_back("New York", 5.0f);
  // This term brings its own ids, which must come through untouched, while "New York" has none and
  // gets them from the tokenizer.
  context.terms.emplace_back("Kyiv", std::nullopt, std::nullopt, std::nullopt, std::vector<int64_t>{9, 9});
  auto prepared = booster().tokenized(context);
  ASSERT_EQ(prepared.terms.size(), 2u);
  // The ids match those of the lower-case text, although the term is written with capitals.
  EXPECT_EQ(prepared.terms[0].ctcTokenIds, ctcIds("new york"));
  EXPECT_EQ(prepared.terms[0].weight, 5.0f);
  EXPECT_EQ(prepared.terms[0].textLowercased, "new york");
  EXPECT_EQ(prepared.terms[1].ctcTokenIds, (std::vector<int64_t>{9, 9}));
  EXPECT_EQ(prepared.alpha, 0.7f);
}

// The whole road: the CTC stand-ins fetched from the hub hear "new york" in
// the audio, and the booster corrects what a recognizer wrote.
class CanaryKeywordBoosterHubTest : public testing::EngineHubTest {};

TEST_F(CanaryKeywordBoosterHubTest, SpotsAndCorrects) {
  // The kernels are registered and the files published before `load`, which downloads the models
  // and then loads them.
  testing::registerCtcKernels();
  testing::TempFolder published;
  for (const auto& f : testing::writeCtcModelFolder(published.path()))
    hub.addFile(repo(CtcModelVariant::ctc110m).remotePath(), "main", f,
                download::testing::readFile(published / f));
  auto loaded = CanaryKeywordBooster::load(-5.0f, 0.8f, false, -3.0f);
  EXPECT_EQ(loaded.maxSimilarity(), 0.97f);

  // Each id is held for two frames and followed by a blank. In CTC, repeated frames collapse into
  // one token and a blank separates tokens, so the audio spells the sentence exactly once.
  std::vector<int64_t> frames(3, kCtcBlank);
  for (int64_t id : ctcIds("we went to new york")) frames.insert(frames.end(), {id, id, kCtcBlank});
  frames.insert(frames.end(), 3, kCtcBlank);
  CustomVocabularyContext vocabulary;
  vocabulary.terms.emplace_back("New York");
  // This term is never spoken, so its absence from `detected` shows that the spotter does not
  // report the whole vocabulary.
  vocabulary.terms.emplace_back("Saoirse");
  // The audio says "york" while the transcript says "yark", as if a recognizer had misheard it.
  auto r = loaded.boost("we went to new yark", ctcAudio(frames), vocabulary);
  EXPECT_EQ(r.text, "we went to New York");
  EXPECT_THAT(r.detected, ElementsAre("New York"));
  EXPECT_THAT(r.applied, ElementsAre("New York"));
}

}  // namespace
}  // namespace voxlet
