// German "1" joined by "oder", "bis" or "und" to a second number before a
// noun ("in 1 oder 2 Wochen", "1 bis 2 Tage") is said "ein", as two numbers
// counting one noun are ("in ein oder zwei Wochen"), never the counting word
// "eins". The nouns are drawn from the German Hunspell dictionary, which no
// grammar reads; the second numbers from a seed, said by ICU's spell-out.
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "voxlet/itn/fst/sentence_tables.h"

namespace german_coordinated_one_test {

using voxlet::itn::fst::tables::replace_all;
using voxlet::itn::fst::tables::tn;

std::string german(long v) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RuleBasedNumberFormat f(icu::URBNF_SPELLOUT, icu::Locale("de"), status);
  EXPECT_TRUE(U_SUCCESS(status));
  icu::UnicodeString out;
  f.format(static_cast<int64_t>(v), out);
  std::string s;
  out.toUTF8String(s);
  replace_all(s, "\u00AD", "");
  return s;
}

// Words of the dictionary that open with a capital and hold only letters:
// its nouns and names.
std::vector<std::string> capitalized_words() {
  std::vector<std::string> out;
  std::ifstream dic(VOXLET_DE_HUNSPELL_DIC);
  EXPECT_TRUE(dic.good()) << VOXLET_DE_HUNSPELL_DIC;
  for (std::string line; std::getline(dic, line);) {
    const std::string word = line.substr(0, line.find('/'));
    if (word.size() < 4 || word[0] < 'A' || word[0] > 'Z') continue;
    bool letters = true;
    for (std::size_t i = 1; i < word.size() && letters; ++i) {
      const unsigned char c = static_cast<unsigned char>(word[i]);
      letters = (c >= 'a' && c <= 'z') || c >= 0x80;
    }
    if (letters) out.push_back(word);
  }
  return out;
}

TEST(GermanCoordinatedOne, OneJoinedToASecondNumberBeforeANounIsEin) {
  const std::vector<std::string> nouns = capitalized_words();
  ASSERT_GT(nouns.size(), 5000u);
  const std::vector<std::string> frames = {"Wir melden uns in 1 %j %n %s.", "Das dauert 1 %j %n %s.",
                                           "Es kamen 1 %j %n %s.", "Bitte 1 %j %n %s mitbringen."};
  const std::vector<std::string> joiners = {"oder", "bis", "und"};
  std::mt19937 rng(12);
  constexpr int kCount = 90;
  int right = 0;
  for (int i = 0; i < kCount; ++i) {
    const long second = std::uniform_int_distribution<long>(2, 20)(rng);
    const std::string& joiner = joiners[static_cast<std::size_t>(i) % joiners.size()];
    const std::string& noun = nouns[std::uniform_int_distribution<std::size_t>(0, nouns.size() - 1)(rng)];
    std::string written = frames[static_cast<std::size_t>(i) % frames.size()];
    replace_all(written, "%j", joiner);
    replace_all(written, "%n", std::to_string(second));
    replace_all(written, "%s", noun);
    const std::string spoken = tn(written, "de");
    const std::string wanted = " ein " + joiner + " " + german(second) + " " + noun;
    const bool ok = spoken.find(wanted) != std::string::npos;
    EXPECT_TRUE(ok) << "\"" << written << "\" -> \"" << spoken << "\" (wanted \"" << wanted << "\")";
    right += ok;
  }
  std::cout << "[German one joined to another] " << right << " of " << kCount << "\n";
  // Without a noun after them the numbers are counted: "eins oder zwei".
  EXPECT_EQ(tn("Wähle 1 oder 2.", "de"), "Wähle eins oder zwei.");
}


}  // namespace german_coordinated_one_test
