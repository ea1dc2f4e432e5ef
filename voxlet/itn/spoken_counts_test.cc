// Spoken to written: numbers said the way a clock time, a number or a
// fraction is also said, where the sentence shows which they are. Drawn from
// a seed: nouns from WordNet's English noun index (which no rule reads),
// number words from ICU's English spell-out.
// - A count said as an hour and minutes ("four oh two chairs", "nine fifteen
//   tickets") is the digits said, in order: 402, 915, never 04:02.
// - Two digits after the words of a game's score ("the score was three two")
//   are its two sides, 3-2, never 32.
// - A whole number said beside a fraction ("nine three quarters") is a mixed
//   number, 9 3/4, never 93/4.
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "voxlet/itn/nemo_normalization.h"

namespace spoken_counts_test {

std::string itn(const std::string& text) {
  char* out = nemo_normalize_sentence(text.c_str());
  EXPECT_NE(out, nullptr) << text;
  std::string s = out != nullptr ? out : "";
  nemo_free_string(out);
  return s;
}

std::string english(int v, const char* rule_set = nullptr) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RuleBasedNumberFormat f(icu::URBNF_SPELLOUT, icu::Locale("en"), status);
  EXPECT_TRUE(U_SUCCESS(status));
  if (rule_set != nullptr) {
    status = U_ZERO_ERROR;
    f.setDefaultRuleSet(icu::UnicodeString::fromUTF8(rule_set), status);
    EXPECT_TRUE(U_SUCCESS(status)) << rule_set;
  }
  icu::UnicodeString out;
  f.format(static_cast<int32_t>(v), out);
  std::string s;
  out.toUTF8String(s);
  for (char& c : s)
    if (c == '-') c = ' ';
  return s;
}

// Common English nouns (three senses or more, seen in tagged text), made
// plural by adding "s" to those whose plural is made so; words ICU uses for
// numbers ("billion", "hundred") are left out, since they are numbers.
const std::vector<std::string>& plural_nouns() {
  static const std::vector<std::string> nouns = [] {
    std::set<std::string> number_words;
    for (int64_t v : {100LL, 1000LL, 1000000LL, 1000000000LL}) {
      std::istringstream words(english(static_cast<int>(v == 1000000000LL ? 1000000000 : v)));
      for (std::string w; words >> w;) number_words.insert(w);
    }
    std::vector<std::string> out;
    std::ifstream index("/usr/share/wordnet/index.noun");
    EXPECT_TRUE(index.good()) << "WordNet's noun index (wordnet-base) is missing";
    for (std::string line; std::getline(index, line);) {
      if (line.empty() || line[0] == ' ') continue;
      std::istringstream f(line);
      std::string lemma, pos;
      int synsets = 0, pointers = 0;
      f >> lemma >> pos >> synsets >> pointers;
      for (int i = 0; i < pointers; ++i) f >> pos;
      int senses = 0, tagged = 0;
      f >> senses >> tagged;
      bool letters = lemma.size() >= 4 && lemma.size() <= 9;
      for (char c : lemma) letters = letters && c >= 'a' && c <= 'z';
      if (!letters || synsets < 3 || tagged < 1) continue;
      if (std::string("sxzhy").find(lemma.back()) != std::string::npos) continue;
      if (number_words.count(lemma) != 0) continue;
      out.push_back(lemma + "s");
    }
    return out;
  }();
  return nouns;
}

TEST(SpokenCounts, AnHourAndMinutesBeforeWhatTheyCountAreTheCountsDigits) {
  const std::vector<std::string>& nouns = plural_nouns();
  ASSERT_GT(nouns.size(), 500u);
  std::mt19937 rng(402);
  const std::vector<std::string> sentences = {"we need %s", "%s were sold", "they ordered %s today"};
  constexpr int kCount = 80;
  int right = 0;
  for (int i = 0; i < kCount; ++i) {
    const std::string& noun = nouns[std::uniform_int_distribution<std::size_t>(0, nouns.size() - 1)(rng)];
    std::string said, digits;
    if (std::uniform_int_distribution<int>(0, 1)(rng) == 0) {
      // "four oh two"
      const int hour = std::uniform_int_distribution<int>(1, 12)(rng), unit = std::uniform_int_distribution<int>(1, 9)(rng);
      said = english(hour) + " oh " + english(unit);
      digits = std::to_string(hour) + "0" + std::to_string(unit);
    } else {
      // "nine forty five"
      const int hour = std::uniform_int_distribution<int>(1, 9)(rng), minutes = std::uniform_int_distribution<int>(10, 59)(rng);
      said = english(hour) + " " + english(minutes);
      digits = std::to_string(hour) + std::to_string(minutes);
    }
    std::string spoken = sentences[static_cast<std::size_t>(i) % sentences.size()];
    std::string written = spoken;
    spoken.replace(spoken.find("%s"), 2, said + " " + noun);
    written.replace(written.find("%s"), 2, digits + " " + noun);
    // Dollars are written with their sign, the count unchanged.
    std::string with_sign = sentences[static_cast<std::size_t>(i) % sentences.size()];
    with_sign.replace(with_sign.find("%s"), 2, "$" + digits);
    const std::string got = itn(spoken);
    const bool ok = got == written || (noun == "dollars" && got == with_sign);
    EXPECT_TRUE(ok) << spoken << " -> " << got;
    right += ok;
  }
  std::cout << "[counts said as times] " << right << " of " << kCount << " written as counts\n";
}

TEST(SpokenCounts, AnHourAndMinutesStandingAloneOrMarkedStayATime) {
  // The clock's own readings stay: nothing counted follows them.
  EXPECT_EQ(itn("meet me at four oh two"), "meet me at 04:02");
  EXPECT_EQ(itn("we leave at nine fifteen p m"), "we leave at 09:15 p.m.");
  EXPECT_EQ(itn("three thirty"), "03:30");
  EXPECT_EQ(itn("room four oh two is free"), "room 402 is free");
}

TEST(SpokenCounts, TwoDigitsAfterTheWordsOfAScoreAreItsTwoSides) {
  std::mt19937 rng(32);
  const std::vector<std::string> sentences = {"the score was %s", "they won %s", "we lost %s at home",
                                              "the final score was %s today"};
  constexpr int kCount = 40;
  int right = 0;
  for (int i = 0; i < kCount; ++i) {
    const int a = std::uniform_int_distribution<int>(1, 9)(rng), b = std::uniform_int_distribution<int>(1, 9)(rng);
    std::string spoken = sentences[static_cast<std::size_t>(i) % sentences.size()], written = spoken;
    spoken.replace(spoken.find("%s"), 2, english(a) + " " + english(b));
    written.replace(written.find("%s"), 2, std::to_string(a) + "-" + std::to_string(b));
    const std::string got = itn(spoken);
    EXPECT_EQ(got, written) << spoken;
    right += got == written;
  }
  std::cout << "[scores] " << right << " of " << kCount << " written as scores\n";
  // Digits said with no score about them are still one number, as English
  // reads "one two three".
  EXPECT_EQ(itn("the code is one two three"), "the code is 123");
}

TEST(SpokenCounts, AWholeNumberBesideAFractionIsAMixedNumber) {
  std::mt19937 rng(934);
  constexpr int kCount = 40;
  int right = 0;
  for (int i = 0; i < kCount; ++i) {
    // A round ten before a count below ten would say another number
    // ("thirty five sixths" is 35/6): such wholes are not drawn.
    int whole = std::uniform_int_distribution<int>(1, 30)(rng);
    if (whole >= 20 && whole % 10 == 0) ++whole;
    const int denominator = std::uniform_int_distribution<int>(3, 12)(rng);
    const int numerator = std::uniform_int_distribution<int>(1, denominator - 1)(rng);
    // "one third", "two fifths": ICU's ordinal names the parts.
    const std::string parts = english(denominator, "%spellout-ordinal") + (numerator == 1 ? "" : "s");
    const std::string spoken = "add " + english(whole) + " " + english(numerator) + " " + parts + " today";
    const std::string written =
        "add " + std::to_string(whole) + " " + std::to_string(numerator) + "/" + std::to_string(denominator) + " today";
    const std::string got = itn(spoken);
    EXPECT_EQ(got, written) << spoken;
    right += got == written;
  }
  std::cout << "[mixed numbers] " << right << " of " << kCount << " written with their whole part\n";
  EXPECT_EQ(itn("platform nine three quarters"), "platform 9 3/4");
  EXPECT_EQ(itn("platform nine and three quarters"), "platform 9 3/4");
}

}  // namespace spoken_counts_test
