// A span of years written with a short second end ("1939—45", "1914-18") is
// said as a year and then the two digits of the second ("neunzehnhundert-
// neununddreißig bis fünfundvierzig"), never as a count of thousands. Ends
// are drawn from a seed; what a reader says is ICU's spell-out (its year
// rules for a year).
#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "voxlet/itn/fst/sentence_tables.h"
#include "voxlet/itn/icu_spellout_test_support.h"

namespace year_spans_icu_test {

using voxlet::itn::fst::tables::replace_all;
using voxlet::itn::fst::tables::tn;

std::string spell(const char* lang, long v, const char* rule_set) {
  return voxlet::itn::testing::icuSpellout(lang, v, rule_set);
}

std::string one_convention(std::string s) {
  for (const auto& [theirs, ours] : std::vector<std::pair<std::string, std::string>>{
           {"\u00AD", ""}, {"-", " "}, {",", " "}, {"पन्द्रह", "पंद्रह"}, {"तिरेसठ", "तिरसठ"}, {"पंचानबे", "पचानबे"}}) {
    replace_all(s, theirs, ours);
  }
  std::string out;
  for (char c : s) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  return out;
}

TEST(YearSpans, AYearAndTheTwoDigitsOfALaterOneAreASpanOfYears) {
  struct Language {
    const char* code;
    const char* joiner;
    std::vector<std::string> frames;  // "%s" is the span
  };
  const std::vector<Language> all = {
      {"de", "bis", {"Der Krieg %s war lang.", "In den Jahren %s lebte sie dort.", "Von %s nichts Neues."}},
      {"hi", "से", {"युद्ध %s तक चला।", "वर्ष %s में वह वहाँ रही।"}},
  };
  const std::vector<std::string> dashes = {"—", "–", "-"};
  std::mt19937 rng(193945);
  constexpr int kPerLanguage = 60;
  for (const Language& l : all) {
    int right = 0;
    for (int i = 0; i < kPerLanguage; ++i) {
      long year = std::uniform_int_distribution<long>(1810, 1985)(rng);
      if (year % 100 > 90) year -= 10;
      const long last = year % 100 + std::uniform_int_distribution<long>(1, 99 - year % 100)(rng);
      if (last < 10) continue;
      std::string written = l.frames[static_cast<std::size_t>(i) % l.frames.size()];
      replace_all(written, "%s", std::to_string(year) + dashes[static_cast<std::size_t>(i) % dashes.size()] +
                                     std::to_string(last));
      const std::string spoken = tn(written, l.code);
      // ICU has no Hindi rules for a year: a year is said in hundreds there
      // ("उन्नीस सौ उनतालीस"), a hundred of years not.
      const std::string said_year = std::string(l.code) == "hi"
                                        ? spell("hi", year / 100, nullptr) + " सौ" +
                                              (year % 100 == 0 ? std::string() : " " + spell("hi", year % 100, nullptr))
                                        : spell(l.code, year, "%spellout-numbering-year");
      const std::string wanted = one_convention(said_year) + " " + l.joiner +
                                 " " + one_convention(spell(l.code, last, nullptr));
      const bool ok = one_convention(spoken).find(wanted) != std::string::npos;
      EXPECT_TRUE(ok) << l.code << ": \"" << written << "\" -> \"" << spoken << "\" (wanted \"" << wanted << "\")";
      right += ok;
    }
    std::cout << "[year spans] " << l.code << ": " << right << " said as years\n";
  }
}

}  // namespace year_spans_icu_test
