// Numbers whose shape tells how they are said, drawn from fixed seeds and
// read back with words built here from ICU's rule-based spell-out (which we
// did not write), never from the grammars' tables: groups of digits parted
// by spaces and an extension are said digit by digit in every language;
// English codes of capitals and digits say their letters and their digits;
// feet and inches say both lengths; German "1½" is "eineinhalb"; a Chinese
// class or floor named by its number says 二, not the count 两.
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "voxlet/itn/fst/sentence_tables.h"

namespace shaped_numbers_icu_test {

using voxlet::itn::fst::tables::characters;
using voxlet::itn::fst::tables::replace_all;
using voxlet::itn::fst::tables::split_words;
using voxlet::itn::fst::tables::tn;

// ICU's spelling of `n` in `locale` with its default cardinal rule set.
std::string spell(const char* locale, int64_t n) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RuleBasedNumberFormat f(icu::URBNF_SPELLOUT, icu::Locale(locale), status);
  EXPECT_TRUE(U_SUCCESS(status)) << locale;
  icu::UnicodeString out;
  f.format(n, out);
  std::string s;
  out.toUTF8String(s);
  replace_all(s, "\u00AD", "");
  return s;
}

struct Language {
  const char* code;
  bool spaced;
};

const std::vector<Language> kLanguages = {{"en", true},  {"de", true},  {"es", true}, {"fr", true},
                                          {"hi", true},  {"ja", false}, {"zh", false}};

// The digits a reading says one by one, as ASCII; a word that is no digit
// makes it fail ("" and false). Digit words are ICU's; besides them only the
// ways a telephone number's digits are said that ICU does not spell: "幺"
// for one in Chinese, "〇" or "零" for zero in Japanese and Chinese.
bool digits_said(const Language& l, std::string spoken, std::string* digits) {
  std::map<std::string, char> words;
  for (int d = 0; d <= 9; ++d) words[spell(l.code, d)] = static_cast<char>('0' + d);
  if (!l.spaced) {
    words["\u5E7A"] = '1';
    words["\u3007"] = '0';
    words["\u96F6"] = '0';
  }
  for (const char* mark : {",", "\uFF0C", "\u3001", "\u306E"}) replace_all(spoken, mark, " ");
  const std::vector<std::string> units = l.spaced ? split_words(spoken) : characters(spoken);
  digits->clear();
  for (const std::string& u : units) {
    if (u == " ") continue;
    const auto it = words.find(u);
    if (it == words.end()) return false;
    digits->push_back(it->second);
  }
  return true;
}

TEST(ShapedNumbers, GroupsOfDigitsPartedBySpacesAreSaidDigitByDigit) {
  std::mt19937 rng(18003000);
  std::uniform_int_distribution<int> group_count(3, 4), group_size(3, 4), digit(0, 9), first(1, 9);
  constexpr int kPerLanguage = 20;
  for (const Language& l : kLanguages) {
    int right = 0;
    for (int i = 0; i < kPerLanguage; ++i) {
      std::string number, digits;
      const int n = group_count(rng);
      // Groups of three after the first are how German, French and Spanish
      // write one large number ("382 051 874"); one group of four after the
      // first makes it a number no language groups so.
      const int four = std::uniform_int_distribution<int>(1, n - 1)(rng);
      for (int g = 0; g < n; ++g) {
        if (g > 0) number += ' ';
        const int size = g == four ? 4 : group_size(rng);
        for (int k = 0; k < size; ++k) {
          const char d = static_cast<char>('0' + (g == 0 && k == 0 ? first(rng) : digit(rng)));
          number += d;
          digits += d;
        }
      }
      const std::string spoken = tn(number, l.code);
      std::string said;
      const bool ok = digits_said(l, spoken, &said) && said == digits;
      EXPECT_TRUE(ok) << l.code << ": \"" << number << "\" -> \"" << spoken << "\"";
      right += ok;
    }
    std::cout << "[digit groups] " << l.code << ": " << right << " of " << kPerLanguage << "\n";
  }
}

TEST(ShapedNumbers, AnEnglishExtensionIsSaidDigitByDigit) {
  std::mt19937 rng(4021);
  std::uniform_int_distribution<int> size(2, 5), digit(0, 9);
  const std::vector<std::pair<std::string, std::string>> frames = {
      {"Dial extension ", "."}, {"Call Extension ", " today."}, {"Ask for ext. ", " please."}};
  constexpr int kCount = 30;
  int right = 0;
  for (int i = 0; i < kCount; ++i) {
    std::string digits;
    const int n = size(rng);
    for (int k = 0; k < n; ++k) digits += static_cast<char>('0' + digit(rng));
    const auto& [before, after] = frames[static_cast<std::size_t>(i) % frames.size()];
    const std::string written = before + digits + after;
    const std::string spoken = tn(written, "en");
    std::string said;
    const bool framed = spoken.rfind(before, 0) == 0 && spoken.size() >= before.size() + after.size() &&
                        spoken.compare(spoken.size() - after.size(), after.size(), after) == 0;
    const bool ok = framed && digits_said(kLanguages[0], spoken.substr(before.size(), spoken.size() - before.size() - after.size()), &said) &&
                    said == digits;
    EXPECT_TRUE(ok) << "\"" << written << "\" -> \"" << spoken << "\"";
    right += ok;
  }
  std::cout << "[extension] en: " << right << " of " << kCount << "\n";
}

// The words of ICU's English spelling, hyphens read as spaces.
std::string english(int64_t n) {
  std::string s = spell("en", n);
  replace_all(s, "-", " ");
  return s;
}

TEST(ShapedNumbers, AnEnglishCodeOfCapitalsAndDigitsSaysItsLettersAndDigits) {
  std::mt19937 rng(441);
  std::uniform_int_distribution<int> letter_count(1, 3), digit_count(1, 4), letter(0, 25), digit(0, 9);
  const std::vector<std::pair<std::string, std::string>> frames = {
      {"We boarded ", " at noon."}, {"Wear an ", " mask."}, {"Take ", " daily."}};
  constexpr int kCount = 60;
  int right = 0;
  for (int i = 0; i < kCount; ++i) {
    std::string letters, digits;
    const int nl = letter_count(rng), nd = digit_count(rng);
    for (int k = 0; k < nl; ++k) letters += static_cast<char>('A' + letter(rng));
    for (int k = 0; k < nd; ++k) digits += static_cast<char>('0' + digit(rng));
    const auto& [before, after] = frames[static_cast<std::size_t>(i) % frames.size()];
    const std::string written = before + letters + digits + after;
    const std::string spoken = tn(written, "en");
    // The letters as written, a space, then the digits as their number or
    // one by one, then the rest as written.
    const std::string head = before + letters + " ";
    bool ok = spoken.rfind(head, 0) == 0 && spoken.size() >= head.size() + after.size() &&
              spoken.compare(spoken.size() - after.size(), after.size(), after) == 0;
    if (ok) {
      const std::string said = spoken.substr(head.size(), spoken.size() - head.size() - after.size());
      std::string one_by_one;
      ok = (digits[0] != '0' && said == english(std::stoll(digits))) ||
           (digits_said(kLanguages[0], said, &one_by_one) && one_by_one == digits);
    }
    EXPECT_TRUE(ok) << "\"" << written << "\" -> \"" << spoken << "\"";
    right += ok;
  }
  std::cout << "[codes] en: " << right << " of " << kCount << "\n";
}

TEST(ShapedNumbers, FeetAndInchesSayBothLengths) {
  std::mt19937 rng(62);
  std::uniform_int_distribution<int> feet(1, 9), inches(1, 11);
  constexpr int kCount = 30;
  int right = 0;
  for (int i = 0; i < kCount; ++i) {
    const int f = feet(rng), in = inches(rng);
    const std::string written = "He is " + std::to_string(f) + " ft " + std::to_string(in) + " in tall.";
    const std::string wanted = "He is " + english(f) + (f == 1 ? " foot " : " feet ") + english(in) +
                               (in == 1 ? " inch" : " inches") + " tall.";
    const std::string spoken = tn(written, "en");
    EXPECT_EQ(spoken, wanted) << written;
    right += spoken == wanted;
  }
  std::cout << "[feet and inches] en: " << right << " of " << kCount << "\n";
}

TEST(ShapedNumbers, AGermanWholeAndAHalfIsOneWord) {
  std::mt19937 rng(15);
  std::uniform_int_distribution<int> whole(1, 99), spaced(0, 1);
  constexpr int kCount = 30;
  int right = 0;
  for (int i = 0; i < kCount; ++i) {
    const int n = whole(rng);
    const std::string written = "Es dauerte " + std::to_string(n) + (spaced(rng) ? " " : "") + "\u00BD Stunden.";
    std::string words = spell("de", n);
    // "eins" counts; before "einhalb" it is "ein", as in any compound.
    if (words.size() >= 4 && words.compare(words.size() - 4, 4, "eins") == 0) words.pop_back();
    const std::string wanted = "Es dauerte " + words + "einhalb Stunden.";
    const std::string spoken = tn(written, "de");
    EXPECT_EQ(spoken, wanted) << written;
    right += spoken == wanted;
  }
  std::cout << "[halves] de: " << right << " of " << kCount << "\n";
}

TEST(ShapedNumbers, AChineseClassOrFloorIsNamedNotCounted) {
  std::mt19937 rng(2);
  const std::vector<std::string> named = {"\u73ED", "\u697C", "\u5C42", "\u7EC4"};  // class, floor, storey, group
  std::uniform_int_distribution<int> number(1, 12), pick(0, 3);
  constexpr int kCount = 30;
  int right = 0;
  for (int i = 0; i < kCount; ++i) {
    // Two in every other draw: it is where a count and a name differ.
    const int n = i % 2 == 0 ? 2 : number(rng);
    const std::string& what = named[static_cast<std::size_t>(pick(rng))];
    const std::string written = "\u4ED6\u5728" + std::to_string(n) + what + "\u3002";
    const std::string wanted = "\u4ED6\u5728" + spell("zh", n) + what + "\u3002";
    const std::string spoken = tn(written, "zh");
    EXPECT_EQ(spoken, wanted) << written;
    right += spoken == wanted;
  }
  std::cout << "[named by a number] zh: " << right << " of " << kCount << "\n";
}

}  // namespace shaped_numbers_icu_test
