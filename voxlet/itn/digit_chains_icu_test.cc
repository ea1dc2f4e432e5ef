// Numbers to dial and codes in the seven grammar languages: three or more
// groups of digits joined by hyphens ("4-0-2-1", "12-34-56") or parted by
// spaces with a leading zero ("020 7946 0958"), drawn from a seed. Each is
// said digit by digit: the digits heard, read with ICU's spell-out of 0 to 9
// (which we did not write), are the digits written, in order, and no range
// word or minus word joins them (three ends make no range).
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "voxlet/itn/fst/sentence_tables.h"

namespace digit_chains_icu_test {

using voxlet::itn::fst::tables::characters;
using voxlet::itn::fst::tables::replace_all;
using voxlet::itn::fst::tables::split_words;
using voxlet::itn::fst::tables::tn;

struct Language {
  const char* code;
  bool spaced;
  const char* sentence;  // "%s" is the number
  std::vector<const char*> joins;  // words that must not join the groups
  std::vector<std::pair<std::string, char>> also;  // digit words of dialling beside ICU's
  bool pairs = false;  // a group of two may be said as its number ("dix-sept")
};

const std::vector<Language>& languages() {
  static const std::vector<Language> all = {
      {"en", true, "Call %s now.", {"to", "minus"}, {{"oh", '0'}}},
      {"de", true, "Ruf %s an.", {"bis", "minus"}, {{"zwo", '2'}}},
      {"fr", true, "Appelez le %s.", {"à", "moins"}, {}, true},
      {"es", true, "Llame al %s.", {"a", "menos"}, {}},
      {"hi", true, "%s पर कॉल करें।", {"से", "ऋण"}, {}},
      {"ja", false, "%sに電話", {"から", "マイナス"}, {{"零", '0'}}},
      {"zh", false, "拨打%s", {"到", "负"}, {{"幺", '1'}, {"零", '0'}, {"两", '2'}}},
  };
  return all;
}

// The digits a listener hears: every word (or character) that ICU spells a
// digit with, in order; words of the sentence and marks are passed over.
std::string heard_digits(const Language& l, const std::string& spoken) {
  std::map<std::string, char> words;
  UErrorCode status = U_ZERO_ERROR;
  icu::RuleBasedNumberFormat f(icu::URBNF_SPELLOUT, icu::Locale(l.code), status);
  EXPECT_TRUE(U_SUCCESS(status)) << l.code;
  for (int d = 0; d <= 9; ++d) {
    icu::UnicodeString out;
    f.format(static_cast<int32_t>(d), out);
    std::string s;
    out.toUTF8String(s);
    words[s] = static_cast<char>('0' + d);
  }
  std::map<std::string, std::string> pairs;
  for (int d = 10; d <= 99 && l.pairs; ++d) {
    icu::UnicodeString out;
    f.format(static_cast<int32_t>(d), out);
    std::string s;
    out.toUTF8String(s);
    pairs[s] = std::to_string(d);
  }
  for (const auto& [w, d] : l.also) words[w] = d;
  std::string text = spoken;
  for (const char* mark : {",", "、", "，", ".", "।"}) replace_all(text, mark, " ");
  // "vingt et un" is the one number ICU spells "vingt-et-un".
  if (l.pairs) replace_all(text, " et ", "-et-");
  std::string digits;
  for (const std::string& unit : l.spaced ? split_words(text) : characters(text)) {
    const auto it = words.find(unit);
    if (it != words.end()) digits.push_back(it->second);
    if (const auto p = pairs.find(unit); p != pairs.end()) digits += p->second;
  }
  return digits;
}

std::string digits_of(const std::string& written) {
  std::string out;
  for (char c : written)
    if (c >= '0' && c <= '9') out.push_back(c);
  return out;
}

// Why a reading does not say the number digit by digit, or "".
std::string misread(const Language& l, const std::string& written, const std::string& spoken) {
  for (const char* w : l.joins) {
    const std::string word = l.spaced ? std::string(" ") + w + " " : std::string(w);
    if ((" " + spoken + " ").find(word) != std::string::npos) return std::string("\"") + w + "\" joins the groups";
  }
  const std::string heard = heard_digits(l, spoken);
  if (heard != digits_of(written)) return "heard " + heard;
  return "";
}

std::string digits(std::mt19937& rng, int count, bool leading_zero) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    const int low = i == 0 && !leading_zero ? 1 : 0;
    out.push_back(static_cast<char>('0' + std::uniform_int_distribution<int>(low, 9)(rng)));
  }
  if (leading_zero) out[0] = '0';
  return out;
}

TEST(DigitChains, ThreeGroupsOrMoreJoinedByHyphensAreSaidDigitByDigit) {
  std::mt19937 rng(4021);
  constexpr int kPerLanguage = 40;
  for (const Language& l : languages()) {
    int right = 0;
    for (int i = 0; i < kPerLanguage; ++i) {
      const int groups = std::uniform_int_distribution<int>(3, 5)(rng);
      // Single digits as often as not ("4-0-2-1"), else groups of one to
      // three digits (a group of four after two others could be a year).
      const bool single = std::uniform_int_distribution<int>(0, 1)(rng) == 0;
      std::string chain;
      for (int g = 0; g < groups; ++g) {
        const int size = single ? 1 : std::uniform_int_distribution<int>(1, 3)(rng);
        chain += (g > 0 ? "-" : "") + digits(rng, size, false);
      }
      char buf[128];
      std::snprintf(buf, sizeof buf, l.sentence, chain.c_str());
      const std::string spoken = tn(buf, l.code);
      const std::string why = misread(l, chain, spoken);
      EXPECT_EQ(why, "") << l.code << ": \"" << buf << "\" -> \"" << spoken << "\"";
      right += why.empty();
    }
    std::cout << "[hyphen chains] " << l.code << ": " << right << " of " << kPerLanguage << " digit by digit\n";
  }
}

TEST(DigitChains, GroupsPartedBySpacesWithALeadingZeroAreSaidDigitByDigit) {
  std::mt19937 rng(207946);
  constexpr int kPerLanguage = 30;
  for (const Language& l : languages()) {
    int right = 0;
    for (int i = 0; i < kPerLanguage; ++i) {
      // An area code with its zero, then two or three groups of three or
      // four digits, one of them of four (so not a number grouped by
      // thousands).
      std::string number = digits(rng, std::uniform_int_distribution<int>(3, 4)(rng), true);
      const int groups = std::uniform_int_distribution<int>(2, 3)(rng);
      const int four = std::uniform_int_distribution<int>(0, groups - 1)(rng);
      for (int g = 0; g < groups; ++g) {
        number += " " + digits(rng, g == four ? 4 : std::uniform_int_distribution<int>(3, 4)(rng), false);
      }
      char buf[128];
      std::snprintf(buf, sizeof buf, l.sentence, number.c_str());
      const std::string spoken = tn(buf, l.code);
      const std::string why = misread(l, number, spoken);
      EXPECT_EQ(why, "") << l.code << ": \"" << buf << "\" -> \"" << spoken << "\"";
      right += why.empty();
    }
    std::cout << "[zero groups] " << l.code << ": " << right << " of " << kPerLanguage << " digit by digit\n";
  }
}

// The readings the red team found; a score of two stays the grammar's.
TEST(DigitChains, TheNumbersOnceSaidAsRangesAndCounts) {
  EXPECT_EQ(tn("call 4-0-2-1", "en"), "call four, zero, two, one");
  EXPECT_EQ(tn("Call 020 7946 0958", "en"), "Call zero two zero, seven nine four six, zero nine five eight");
  EXPECT_EQ(tn("We won 3-1.", "en"), "We won three-one.");
  EXPECT_EQ(tn("On 2024-03-05 we go.", "en"), "On march fifth twenty twenty four we go.");
}

}  // namespace digit_chains_icu_test
