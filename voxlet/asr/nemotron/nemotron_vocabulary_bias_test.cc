/*
 * Exercises the vocabulary matcher through its public interface. The static helpers are checked
 * against fixed inputs, then matchers built from small piece maps are fed tokens with observe()
 * and their candidates compared in any order. A default boost of 4.5 is used throughout, so a 4.5
 * in a result means the term's own weight was absent or not taken.
 */
#include "voxlet/asr/nemotron/nemotron_vocabulary_bias.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace voxlet {
namespace {

using Candidate = NemotronVocabularyBias::Candidate;
using ::testing::UnorderedElementsAre;

const std::u32string kMark = U"\u2581";

std::vector<char32_t> form(const std::u32string& s) { return {s.begin(), s.end()}; }

TEST(NemotronVocabularyBiasTest, UsableSurfacesAndBoosts) {
  struct Case {
    CustomVocabularyTerm term;
    std::vector<std::string> surfaces;
    float boost;
  };
  // Two Latin letters are too few but two ideographs pass, and the space in "a b" does not count
  // towards the length. A weight of 7.0 exceeds the 6.0 limit and falls back to 4.5, while 0 and
  // -1 are kept as boosts but leave no surface.
  const Case cases[] = {
      {CustomVocabularyTerm("ab"), {}, 4.5f},
      {CustomVocabularyTerm("abc"), {"abc"}, 4.5f},
      {CustomVocabularyTerm("\u6771\u4eac"), {"\u6771\u4eac"}, 4.5f},
      {CustomVocabularyTerm("a b"), {}, 4.5f},
      {CustomVocabularyTerm("abc", 0.0f), {}, 0.0f},
      {CustomVocabularyTerm("abc", -1.0f), {}, -1.0f},
      {CustomVocabularyTerm("abc", 7.0f), {"abc"}, 4.5f},
      {CustomVocabularyTerm("abc", 6.0f), {"abc"}, 6.0f},
      {CustomVocabularyTerm("abc", 1.0f, std::vector<std::string>{"xy", "xyz", "e\u0301te"}), {"abc", "xyz", "e\u0301te"}, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term.text);
    EXPECT_EQ(NemotronVocabularyBias::usableSurfaces(c.term, 4.5f), c.surfaces);
    EXPECT_EQ(NemotronVocabularyBias::boostOf(c.term, 4.5f), c.boost);
  }
}

TEST(NemotronVocabularyBiasTest, PieceFormsMarkWordStartsLikeThePieces) {
  // A run of spaces gives one mark, a leading space adds none, and Chinese or Japanese words get
  // no mark.
  EXPECT_EQ(NemotronVocabularyBias::pieceForm("New  York"), form(kMark + U"new" + kMark + U"york"));
  EXPECT_EQ(NemotronVocabularyBias::pieceForm(" Caf\u0065\u0301"), form(kMark + U"caf\u00e9"));
  EXPECT_EQ(NemotronVocabularyBias::pieceForm("\u6771\u4eac \u30bf\u30ef\u30fc"), form(U"\u6771\u4eac\u30bf\u30ef\u30fc"));
}

TEST(NemotronVocabularyBiasTest, CandidatesStartOrContinueATerm) {
  const std::map<int64_t, std::string> pieces{{1, "\u2581ne"},  {2, "\u2581new"}, {3, "\u2581n"},   {4, "\u2581yo"},
                                              {5, "r"},         {6, "rk"},        {7, "<en>"},      {8, "\u2581New"},
                                              {9, "\u2581york"}};
  auto bias = NemotronVocabularyBias::make({CustomVocabularyTerm("New York", 2.0f)}, pieces, 4.5f);
  ASSERT_TRUE(bias);
  // Nine scalars: mark plus "new" is four, mark plus "york" is five.
  EXPECT_EQ(bias->tailCap(), 9u);
  // A fresh start: the prefixes of two or more letters (the pieces "▁new" and
  // "▁New" normalize alike).
  EXPECT_THAT(bias->candidates(), UnorderedElementsAre(Candidate{1, 2.0f}, Candidate{2, 2.0f}, Candidate{8, 2.0f}));
  // The tail now ends in "▁new▁yo", so both "r" and "rk" carry the term on.
  bias->observe(2);
  bias->observe(4);
  EXPECT_THAT(bias->candidates(), UnorderedElementsAre(Candidate{1, 2.0f}, Candidate{2, 2.0f}, Candidate{8, 2.0f},
                                                       Candidate{5, 2.0f}, Candidate{6, 2.0f}));
  // Tags and the blank leave the cached candidates as they are.
  const auto* before = &bias->candidates();
  bias->observe(7);
  bias->observe(1040);
  EXPECT_EQ(&bias->candidates(), before);
  bias->resetMatchState();
  EXPECT_EQ(bias->candidates().size(), 3u);
  EXPECT_FALSE(NemotronVocabularyBias::make({CustomVocabularyTerm("ab"), CustomVocabularyTerm("abc", 0.0f)}, pieces, 4.5f));
}

TEST(NemotronVocabularyBiasTest, TheLargestBoostWinsAndTheTailIsCapped) {
  const std::map<int64_t, std::string> pieces{{1, "\u2581abc"}, {2, "d"}};
  // "▁abc" completes one term and begins the other, so it takes the larger boost, 3.0.
  auto bias = NemotronVocabularyBias::make({CustomVocabularyTerm("abc", 1.0f), CustomVocabularyTerm("abcd", 3.0f)}, pieces, 4.5f);
  ASSERT_TRUE(bias);
  EXPECT_THAT(bias->candidates(), UnorderedElementsAre(Candidate{1, 3.0f}));
  // Forty scalars go in, yet the capped tail still ends in "▁abc", which "d" continues.
  for (int i = 0; i < 10; ++i) bias->observe(1);
  EXPECT_EQ(bias->tail().size(), bias->tailCap());
  EXPECT_THAT(bias->candidates(), UnorderedElementsAre(Candidate{1, 3.0f}, Candidate{2, 3.0f}));
}

}  // namespace
}  // namespace voxlet
