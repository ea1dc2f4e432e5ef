/*
 * Tests the normalizer at two levels: the pattern rules alone against fixed pairs, and the
 * front-end path with the grammar library ahead of them. Some expected texts are computed at run
 * time from the library or from piece-by-piece calls, so those cases check which source wins and
 * how pieces are joined, not a particular wording. The last test pins the initialism set.
 */
#include "voxlet/tts/shared/english_text_normalizer.h"

#include <gtest/gtest.h>

#include <vector>

#include "voxlet/itn/nemo_normalization.h"
#include "voxlet/tts/shared/nemo_text_normalizer.h"

namespace voxlet::tts {
namespace {

TEST(EnglishTextNormalizerTest, PatternRulesSpellNumbers) {
  // Rows whose two sides are equal show matches being refused: both halves of "13:30" touch the
  // colon, and "1985s" is not a round decade. "2005" and "2100" lie on either side of the upper
  // year limit. The long sentence sends an ordinal, a year, a time, cardinals, a decimal and a
  // decade through one call, so it also checks that replacements do not disturb each other.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Meet at 3:30pm.", "Meet at three thirty p m."},
      {"7:05 A.M.", "seven oh five a m"},
      {"12:00 p.m.", "twelve o'clock p m"},
      {"13:30", "13:30"},
      {"the 1990s", "the nineteen nineties"},
      {"the '80s", "the eighties"},
      {"the 2000s", "the two thousands"},
      {"1985s", "1985s"},
      {"00s", "00s"},
      {"3.14", "three point one four"},
      {"21.05", "twenty one point zero five"},
      {"1.2.3", "1.2.3"},
      {"21st", "twenty first"},
      {"112th", "one hundred twelfth"},
      {"2th", "2th"},
      {"1ST", "1ST"},
      {"007", "zero zero seven"},
      {"in 1984", "in nineteen eighty four"},
      {"2005", "two thousand five"},
      {"2100", "two thousand one hundred"},
      {"42 apples", "forty two apples"},
      {"1,000", "1,000"},
      {"mp3 and 4K", "mp3 and 4K"},
      {"-5", "-five"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"On 4th July 1976 at 9:15 am, 3 of the 12 men paid 2.50 each in the 70s.",
       "On fourth July nineteen seventy six at nine fifteen a m, three of the twelve men paid two point five zero "
       "each in the seventies."},
      {"no numbers here", "no numbers here"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(EnglishTextNormalizer::normalize(in), out) << in;
}

TEST(EnglishTextNormalizerTest, FrontendPrefersTheGrammarsWhenTheyChangeTheText) {
  for (const std::string text : {"I have 21 apples.", "It costs $5.", "Room 101 opens at 9:30."}) {
    char* fst = nemo_tn_fst(text.c_str(), "en");
    // This must stop the test, because building a string from a null pointer is undefined.
    ASSERT_NE(fst, nullptr);
    std::string grammar(fst);
    nemo_free_string(fst);
    // Repeats the choice made for each piece: the grammar's text if it differs from the input,
    // else the pattern rules' result.
    const std::string expected = grammar != text ? grammar : EnglishTextNormalizer::normalize(text);
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(text), expected) << text;
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(text).find_first_of("0123456789"), std::string::npos)
        << text;
  }
  EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend("plain words"), "plain words");
}

// The grammars answer first here, so their decades and articles are what a
// voice says: "the 1990s" is no count of seconds and "a euro" keeps its "a".
TEST(EnglishTextNormalizerTest, FrontendReadsDecadesAndTheArticleBySound) {
  // Similar forms are set against each other: "her 30s" is an age but "took 10s" a duration, and
  // "a 8" and "a 80s" turn to "an" while "a 1 euro" keeps its "a".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Back in the 1990s we had no phones.", "Back in the nineteen nineties we had no phones."},
      {"Music of the '80s and the 2000s.", "Music of the eighties and the two thousands."},
      {"She is in her 30s.", "She is in her thirties."},
      {"It took 10s.", "It took ten seconds."},
      {"It's a 8 hour trip.", "It's an eight hour trip."},
      {"A 11 year old and a 80s song.", "An eleven year old and an eighties song."},
      {"Buy a euro coin for a 1 euro fee.", "Buy a euro coin for a one euro fee."},
      {"A European team paid a €5 fee.", "A European team paid a five euros fee."},
  };
  for (const auto& [text, spoken] : cases) {
    EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(text), spoken) << text;
    // Each case is a single sentence, so the front end hands the library the same text as this
    // direct call and the two must agree.
    EXPECT_EQ(NemoTextNormalizer::normalize(text, NemoTextNormalizer::Language::english), spoken) << text;
  }
}

TEST(EnglishTextNormalizerTest, LongTextsGoSentenceBySentence) {
  // The gaps are two spaces, a line break and a tab, so the joined result shows that each is
  // copied as written.
  const std::string text = "I paid 5 dollars.  She paid 007!\nWe met in 1984?\tDone 12";
  std::string expected;
  for (const auto& [piece, gap] : std::vector<std::pair<std::string, std::string>>{
           {"I paid 5 dollars.", "  "}, {"She paid 007!", "\n"}, {"We met in 1984?", "\t"}, {"Done 12", ""}})
    expected += EnglishTextNormalizer::normalizeForFrontend(piece) + gap;
  EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(text), expected);
  EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(text).find_first_of("0123456789"), std::string::npos);
  EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend(""), "");
  // White space alone forms no piece to normalize; it is copied through as a gap.
  EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend("\n\n"), "\n\n");
}

TEST(EnglishTextNormalizerTest, InitialismsAreExactlyAiAndUs) {
  const auto& s = EnglishInitialisms::letterNameOverrides();
  EXPECT_EQ(s.size(), 2u);
  EXPECT_TRUE(s.count("AI"));
  EXPECT_TRUE(s.count("US"));
  // Lookup is by exact case, so the ordinary word "us" is not taken for the initialism.
  EXPECT_FALSE(s.count("Ai"));
  EXPECT_FALSE(s.count("us"));
}

}  // namespace
}  // namespace voxlet::tts
