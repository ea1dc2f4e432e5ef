// The typed wrapper of nemo_tn_fst: language codes and the fallback to the
// unchanged text.
#include "voxlet/tts/shared/nemo_text_normalizer.h"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

using L = NemoTextNormalizer::Language;

// Each code is checked in both directions, so a table row that pairs the wrong language and code
// fails twice.
TEST(NemoTextNormalizer, LanguageCodes) {
  const std::vector<std::pair<L, std::string>> codes = {{L::english, "en"}, {L::mandarin, "zh"}, {L::japanese, "ja"},
                                                        {L::french, "fr"},  {L::spanish, "es"},  {L::german, "de"},
                                                        {L::hindi, "hi"}};
  for (const auto& [l, code] : codes) {
    EXPECT_EQ(NemoTextNormalizer::rawValue(l), code);
    EXPECT_EQ(NemoTextNormalizer::languageFromRawValue(code), l);
  }
  // Near misses: upper case, a region suffix, an empty text, a language's name and a code outside
  // the table. They show that lookup neither folds case nor accepts a prefix.
  for (const char* bad : {"EN", "en-US", "", "english", "it"}) {
    EXPECT_EQ(NemoTextNormalizer::languageFromRawValue(bad), std::nullopt) << bad;
  }
  EXPECT_TRUE(NemoTextNormalizer::isAvailable);
}

// Each language gets one short price, compared as a whole, so accents, punctuation and currency
// words count too. The Japanese and Mandarin inputs already spell the currency, so only their
// digit changes.
TEST(NemoTextNormalizer, NormalizesEachLanguage) {
  EXPECT_EQ(NemoTextNormalizer::normalize("It costs $5.", L::english), "It costs five dollars.");
  EXPECT_EQ(NemoTextNormalizer::normalize("Es kostet 5 €.", L::german), "Es kostet fünf Euro.");
  EXPECT_EQ(NemoTextNormalizer::normalize("Cuesta 5 €.", L::spanish), "Cuesta cinco euros.");
  EXPECT_EQ(NemoTextNormalizer::normalize("Ça coûte 5 €.", L::french), "Ça coûte cinq euros.");
  EXPECT_EQ(NemoTextNormalizer::normalize("यह ₹5 का है।", L::hindi), "यह पाँच रुपये का है।");
  EXPECT_EQ(NemoTextNormalizer::normalize("5ドルです。", L::japanese), "五ドルです。");
  EXPECT_EQ(NemoTextNormalizer::normalize("5美元。", L::mandarin), "五美元。");
}

// In the second case the explicit length of 4 keeps the NUL inside the string. Only "5" reaches
// the library, so the result is "five" and the " 6" is gone.
TEST(NemoTextNormalizer, FallsBackToTheText) {
  // Bytes that are not UTF-8 make the library answer NULL.
  const std::string bad = "5 \xFF";
  // The digit stays a digit and the stray byte survives, because the input itself is returned.
  EXPECT_EQ(NemoTextNormalizer::normalize(bad, L::english), bad);
  // A NUL ends the text the library sees.
  EXPECT_EQ(NemoTextNormalizer::normalize(std::string("5\0 6", 4), L::english), "five");
}

}  // namespace
}  // namespace voxlet
