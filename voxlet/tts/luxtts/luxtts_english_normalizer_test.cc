/*
 * Runs whole sentences through the complete normalizer and checks the word builders separately.
 * The expected strings record the exact spacing, because the expansions bring their own spaces and
 * no pass collapses them.
 */
#include "voxlet/tts/luxtts/luxtts_english_normalizer.h"

#include <gtest/gtest.h>

namespace voxlet::tts {
namespace {

using N = LuxTtsEnglishNormalizer;

TEST(LuxTtsEnglishNormalizer, OrdinaryEnglishTable) {
  // For "$1" the money rule writes " 1 dollar " and the number rule then pads "one" again, which
  // gives two spaces on each side of it. The twenty nines exceed int64 and fall back to zero.
  const std::pair<const char*, const char*> cases[] = {
      // Abbreviations: whole words, any case, the period stays.
      {"Dr. Smith met Mrs. Jones", "doctor. Smith met misess. Jones"},
      {"ST. LOUIS co-op", "saint. LOUIS company-op"},
      {"apples, pears etc", "apples, pears et cetera"},
      {"btw the 21st", "by the way the  twenty-first "},
      {"doctors and drs", "doctors and doctors"},
      // Punctuation.
      {"“Hi”，她‘s’ ok。", "\"Hi\",她's' ok."},
      {"wait... what⋯", "wait… what…"},
      // Numbers.
      {"42", " forty-two "},
      {"12,345 people", " twelve thousand, three hundred forty-five  people"},
      {"£1,000", " one thousand  pounds"},
      {"$1", "  one  dollar "},
      {"$1.50", "  one  dollar,  fifty  cents "},
      {"$0.00", " zero dollars "},
      {"$1.2.3", "  one  point  two . three  dollars "},
      {"$3,400", "  three thousand, four hundred  dollars "},
      {"1/2 and 3/4 and 2/3", " one half  and  three quarters  and  two third "},
      {"2.5%", " two  point  five  percent"},
      {"0.75", " zero  point  seventy-five "},
      {"in 1984 and 1905 and 1900", "in  nineteen eighty-four  and  nineteen oh five  and  nineteen hundred "},
      {"2000 2005 1999 1000 3000", " two thousand   two thousand five   nineteen ninety-nine   one thousand   three thousand "},
      {"1st 2nd 3rd 11th 12th 20th 21st", " first   second   third   eleventh   twelfth   twentieth   twenty-first "},
      {"100th", " one hundredth "},
      {"99999999999999999999", " zero "},
      {"1000000000000000", " one thousand trillion "},
  };
  // The input is added to the failure message because all cases share this one assertion.
  for (const auto& [in, out] : cases) EXPECT_EQ(N::normalize(in), out) << in;
}

TEST(LuxTtsEnglishNormalizer, WordsOfNumbers) {
  EXPECT_EQ(N::cardinalWords(0), "zero");
  EXPECT_EQ(N::cardinalWords(-7), "minus seven");
  EXPECT_EQ(N::cardinalWords(1000001), "one million, one");
  // The smallest int64 cannot be negated, so this checks only that the call returns a negative
  // reading. Searching backwards from position 0 tests the prefix.
  EXPECT_EQ(N::cardinalWords(INT64_MIN).rfind("minus ", 0), 0u);
  EXPECT_EQ(N::ordinalize("twenty"), "twentieth");
  EXPECT_EQ(N::ordinalize("one hundred"), "one hundredth");
  // Without a leading digit there is nothing to convert.
  EXPECT_EQ(N::ordinalWords("th"), "th");
  EXPECT_EQ(N::expandFraction(5, 8), " five eighth ");
}

}  // namespace
}  // namespace voxlet::tts
