/*
 * Checks the text helpers of the vocabulary rescorer with fixed cases for casing, normalization,
 * byte ranges and word placement, then checks edit distance and tree search on random words. The
 * random tests hold the fast code against a plain reference, referenceEditDistance(), or against a
 * scan over the whole term list. Their generators have fixed seeds, so a failing word pair comes
 * back on the next run. Expected ranges are half open and count UTF-8 bytes, not characters.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "voxlet/asr/vocabulary/bk_tree.h"
#include "voxlet/asr/vocabulary/similarity_text.h"
#include "voxlet/asr/vocabulary/vocabulary_rescorer.h"
#include "voxlet/asr/vocabulary/vocabulary_text.h"

namespace voxlet {
namespace {

using R = VocabularyRescorer;

TEST(RescorerText, WordBoundaryAndCapitalization) {
  EXPECT_TRUE(isWordBoundary("\u2581hello"));
  EXPECT_TRUE(isWordBoundary(" hello"));
  EXPECT_FALSE(isWordBoundary("hello"));
  // One call removes one marker, so the second U+2581 stays.
  EXPECT_EQ(stripWordBoundaryPrefix("\u2581\u2581x"), "\u2581x");
  // The first string lends its capital and the second gets it. Only the initial changes: an
  // all-capitals "HELLO" turns "ibm" into "Ibm", and a leading digit stays as it is.
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"Hello", "world"}, "World"}, {{"hello", "world"}, "world"}, {{"", "world"}, "world"},
      {{"Hello", "World"}, "World"}, {{"Hello", "3d"}, "3d"},       {{"ÉCOLE", "école"}, "École"},
      {{"HELLO", "ibm"}, "Ibm"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(R::preserveCapitalization(in.first, in.second), out) << in.first;
}

TEST(RescorerText, NormalizationAndSimilarity) {
  // A tab becomes a space but "\r" vanishes, so "x\ry" joins up. The comma in "a , b" goes and the
  // two spaces around it become one.
  const std::pair<const char*, const char*> normal[] = {
      {"  Hello,   World! ", "hello world"}, {"Don't-stop", "don't-stop"}, {"e.g.", "eg"},
      {"a , b", "a b"},                     {"?!", ""},                   {"Ünïcödé\tTEXT", "ünïcödé text"},
      {"x\ry", "xy"},
  };
  for (const auto& [in, out] : normal) EXPECT_EQ(R::normalizeForSimilarity(in), out) << in;
  // Three edits over the longer length of 7 give 1 - 3/7, about 0.571.
  EXPECT_FLOAT_EQ(R::stringSimilarity("Kitten", "sitting"), 1.0f - 3.0f / 7.0f);
  EXPECT_FLOAT_EQ(R::stringSimilarity("", ""), 1.0f);
  EXPECT_FLOAT_EQ(R::stringSimilarity("", "abc"), 0.0f);
  // Characters, not bytes: an accented letter is one edit.
  EXPECT_FLOAT_EQ(R::stringSimilarity("café", "cafe"), 0.75f);
}

TEST(RescorerText, NormalizedForms) {
  // Five spellings give three forms: "nyc" repeats "NYC" and "New  York!" repeats the term itself
  // once normalized. The first spelling is kept, and the term's own form carries no alias.
  auto forms = R::normalizedForms("New York", {"NYC", "nyc", "new-york", "New  York!"});
  ASSERT_EQ(forms.size(), 3u);
  EXPECT_EQ(forms[0], (R::NormalizedForm{"new york", 2, std::nullopt}));
  EXPECT_EQ(forms[1], (R::NormalizedForm{"nyc", 1, std::string("NYC")}));
  EXPECT_EQ(forms[2], (R::NormalizedForm{"new-york", 1, std::string("new-york")}));
}

TEST(RescorerText, ByteRangesAndLexicalBoundaries) {
  // "é" fills bytes 1 and 2, so {1, 3} holds it whole while {1, 2} cuts it and yields nothing.
  EXPECT_EQ(R::substring("héllo", {1, 3}), std::optional<std::string>("é"));
  EXPECT_EQ(R::substring("héllo", {1, 2}), std::nullopt);
  EXPECT_EQ(R::substring("abc", {2, 4}), std::nullopt);
  for (const char* safe : {"a", "7", "+", "=", "$", "\u20AC", "#", "'"}) EXPECT_TRUE(R::isSafeLexicalBoundary(safe)) << safe;
  for (const char* unsafe : {"!", "?", ":", ")", "\u0301"}) EXPECT_FALSE(R::isSafeLexicalBoundary(unsafe)) << unsafe;
  // Each curly quote takes three bytes, so the 12-byte text has its word at 3 to 8.
  const std::string quoted = "\u201CHello,\u201D";
  EXPECT_EQ(R::lexicalUTF8Range({0, static_cast<int64_t>(quoted.size())}, quoted), (HalfOpenRange{3, 8}));
  EXPECT_EQ(R::lexicalUTF8Range({0, 6}, "Hello!"), std::nullopt);
  EXPECT_EQ(R::lexicalUTF8Range({0, 5}, "don't"), (HalfOpenRange{0, 5}));
  EXPECT_EQ(R::lexicalUTF8Range({0, 2}, "$5"), (HalfOpenRange{0, 2}));
}

TEST(RescorerText, AligningWordsWithTheirText) {
  auto ranges = R::alignBaseWordsToUTF8Ranges("Hi, there.", {"Hi,", "there."});
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], (HalfOpenRange{0, 2}));
  EXPECT_EQ(ranges[1], (HalfOpenRange{4, 9}));
  // "Hi" is in the text, but one word that cannot be placed voids the ranges of the others too.
  for (const auto& r : R::alignBaseWordsToUTF8Ranges("Hi, there.", {"Hi", "you"})) EXPECT_EQ(r, std::nullopt);
  for (const auto& r : R::alignBaseWordsToUTF8Ranges("a b", {"a", ""})) EXPECT_EQ(r, std::nullopt);
  EXPECT_TRUE(R::alignBaseWordsToUTF8Ranges("", {}).empty());
  // A word the text holds twice in a row places uniquely; an extra word places nothing.
  EXPECT_EQ(R::placeWordsInText("go go", {"go", "go"}), (std::vector<HalfOpenRange>{{0, 2}, {3, 5}}));
  EXPECT_EQ(R::placeWordsInText("go go now", {"go", "go"}), std::nullopt);
  // Punctuation-only words do not make the search explode.
  std::string commas(4000, ',');
  // The commas could be placed in a vast number of ways, and the final "x" makes each of them
  // fail.
  std::vector<std::string> words(2000, ",");
  words.push_back("x");
  EXPECT_EQ(R::placeWordsInText(commas, words), std::nullopt);
}

std::string randomWord(std::mt19937& rng) {
  static const std::string letters = "abcdeéfghijklmnopqrstuvwxyz";
  const size_t length = 1 + rng() % 9;
  std::string w;
  for (size_t i = 0; i < length; ++i) {
    // "é" takes bytes 5 and 6 of the letters, so k = 5 appends it as a string and larger values
    // skip one byte: k = 6 reads index 7, "f", and k = 26 reads index 27, "z".
    const size_t k = rng() % 27;
    w += k == 5 ? std::string("é") : std::string(1, letters[k < 5 ? k : k + 1]);
  }
  return w;
}

TEST(SimilarityText, BitParallelDistanceAgreesWithTheDynamicProgramme) {
  std::mt19937 rng(3);
  for (int i = 0; i < 3000; ++i) {
    std::string a = randomWord(rng), b = randomWord(rng);
    if (i % 50 == 0) a = std::string(70 + rng() % 10, 'a') + a;  // past one machine word
    const auto ta = SimilarityText::of(a), tb = SimilarityText::of(b);
    const int expected = referenceEditDistance(ta.chars, tb.chars);
    EXPECT_EQ(editDistance(ta, tb), expected) << a << " / " << b;
    EXPECT_EQ(DistancePattern(ta).distance(tb), expected) << a << " / " << b;
    for (float floor : {0.3f, 0.5f, 0.6f, 0.8f}) {
      const float exact = similarity(ta, tb);
      // At or above the floor the bounded result must equal the exact one. Below it, any value
      // under the floor will do.
      const float bounded = similarityAtLeast(ta, tb, floor);
      if (exact >= floor)
        EXPECT_EQ(bounded, exact) << a << " / " << b;
      else
        EXPECT_LT(bounded, floor) << a << " / " << b;
    }
  }
}

TEST(BKTree, LookupsAgreeWithBruteForce) {
  std::mt19937 rng(11);
  std::vector<CustomVocabularyTerm> terms;
  for (int i = 0; i < 2000; ++i) terms.emplace_back(randomWord(rng));
  terms.emplace_back("Duplicate");
  terms.emplace_back("duplicate");
  const BKTree tree(terms);
  // Terms with the same lower-cased text are counted separately, as "Duplicate" and "duplicate"
  // are here.
  EXPECT_EQ(tree.count(), 2002);
  for (int q = 0; q < 200; ++q) {
    const std::string query = q == 0 ? "DUPLICATE" : randomWord(rng);
    const int64_t maxDistance = q % 4;
    // Multisets, because equal words must be found as many times as they were added.
    std::multiset<std::pair<std::string, int64_t>> expected, got;
    const auto lowered = SimilarityText::of(vocabulary_text::lowercased(query));
    for (const auto& t : terms) {
      const int d = referenceEditDistance(SimilarityText::of(t.textLowercased).chars, lowered.chars);
      if (d <= maxDistance) expected.insert({t.textLowercased, d});
    }
    for (const auto& r : tree.search(query, maxDistance)) got.insert({r.normalizedText, r.distance});
    EXPECT_EQ(got, expected) << query << " within " << maxDistance;
  }
  const BKTree empty({});
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_TRUE(empty.search("x", 3).empty());
}

}  // namespace
}  // namespace voxlet
