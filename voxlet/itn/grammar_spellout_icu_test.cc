// The grammar normalizers' number words checked against ICU's rule-based
// spell-out, which we did not write: cardinals and ordinals in Spanish,
// German and Hindi, cardinals in French, Japanese and Chinese, over every
// number up to 2,100 and a seeded sample of larger ones. Where ICU's
// spelling differs from ours only by a convention that readers accept either
// way (German soft hyphens, "undécimo" or "decimoprimero", Hindi "पंद्रह" or
// "पन्द्रह", French "vingt-et-un" and the "s" of "quatre-vingts millions",
// Japanese "千" or "一千", Chinese "两千" or "二千" and the "零" after a
// scale word), both sides are brought to one spelling before comparing;
// nothing else is. A bare number from 1100 to 1999
// is read as a year, as people say it ("neunzehnhundertneunundneunzig").
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "voxlet/itn/fst/sentence_tables.h"

namespace grammar_spellout_icu_test {

using voxlet::itn::fst::tables::replace_all;
using voxlet::itn::fst::tables::tn;

// Spellings that differ by convention only, mapped to one of them.
std::string one_convention(std::string s) {
  for (const auto& [theirs, ours] : std::vector<std::pair<std::string, std::string>>{
           {"\u00AD", ""},                           // German soft hyphens inside compounds
           {"decimoprimer", "undécim"},              // 11th: both are standard Spanish
           {"decimosegund", "duodécim"},             // 12th
           {"octingésim", "octingentésim"},          // 800th: ICU's shortened form
           {"पन्द्रह", "पंद्रह"}, {"तिरेसठ", "तिरसठ"}, {"पंचानबे", "पचानबे"},
           {"-et-", " et "},                         // French "vingt-et-un" of the 1990 spelling
           {"vingts ", "vingt "}, {"cents ", "cent "},  // "quatre-vingts millions": millions is a noun
           {"一千", "千"}, {"〇", "零"}, {"两", "二"}, {"亿零", "亿"}, {"億零", "億"}, {"万零", "万"}}) {
    replace_all(s, theirs, ours);
  }
  return s;
}

class Spellout {
 public:
  Spellout(const char* locale, const char* rule_set) {
    UErrorCode status = U_ZERO_ERROR;
    f_ = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale(locale), status);
    EXPECT_TRUE(U_SUCCESS(status)) << locale;
    status = U_ZERO_ERROR;
    f_->setDefaultRuleSet(icu::UnicodeString::fromUTF8(rule_set), status);
    EXPECT_TRUE(U_SUCCESS(status)) << locale << " " << rule_set;
  }
  std::string operator()(long long n) const {
    icu::UnicodeString out;
    f_->format(static_cast<int64_t>(n), out);
    std::string s;
    out.toUTF8String(s);
    return one_convention(s);
  }

 private:
  std::unique_ptr<icu::RuleBasedNumberFormat> f_;
};

std::vector<long long> samples(long long max) {
  std::vector<long long> v;
  for (long long i = 0; i <= 2100 && i <= max; ++i) v.push_back(i);
  std::mt19937_64 rng(52);
  for (int i = 0; i < 1500; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 9);
    long long mod = 1;
    for (int d = 0; d < digits; ++d) mod *= 10;
    const long long n = static_cast<long long>(rng() % static_cast<unsigned long long>(mod));
    if (n <= max) v.push_back(n);
  }
  for (long long x : {1000000LL, 1000001LL, 2000000LL, 21000LL, 100100LL, 101000LL, 999999999LL})
    if (x <= max) v.push_back(x);
  return v;
}

TEST(GrammarSpelloutAgainstIcu, SpanishCardinalsAndOrdinals) {
  const Spellout cardinal("es", "%spellout-numbering");
  const auto grouped = [](long long n) {
    const std::string digits = std::to_string(n);
    std::string g;
    for (std::size_t i = 0; i < digits.size(); ++i) {
      if (i > 0 && (digits.size() - i) % 3 == 0) g += '.';
      g += digits[i];
    }
    return g;
  };
  // A run of nine digits from 6 on is a telephone number; written grouped it
  // is the number.
  for (long long n : samples(999999999999LL)) {
    const std::string written = n >= 600000000 && n <= 999999999 ? grouped(n) : std::to_string(n);
    ASSERT_EQ(tn(written, "es"), cardinal(n)) << written;
  }
  for (long long n : {1000000000LL, 2500000000LL, 21000000000LL, 1001000000LL, 999999999999LL}) {
    ASSERT_EQ(tn(grouped(n), "es"), cardinal(n)) << grouped(n);
  }

  // Before a feminine noun; ICU leaves the thousands multiplier masculine,
  // so the comparison stays below a thousand ("doscientas", "veintiuna").
  const Spellout feminine("es", "%spellout-cardinal-feminine");
  for (long long n = 1; n < 1000; ++n) ASSERT_EQ(tn(std::to_string(n) + " personas", "es"), feminine(n) + " personas") << n;

  // Every ordinal the classifier takes is spoken, in both genders.
  const Spellout ord_m("es", "%spellout-ordinal-masculine");
  const Spellout ord_f("es", "%spellout-ordinal-feminine");
  for (long long n = 1; n <= 1000; ++n) {
    ASSERT_EQ(tn(std::to_string(n) + "º", "es"), ord_m(n)) << n;
    ASSERT_EQ(tn(std::to_string(n) + "ª", "es"), ord_f(n)) << n;
  }
}

TEST(GrammarSpelloutAgainstIcu, GermanCardinalsAndOrdinals) {
  const Spellout cardinal("de", "%spellout-numbering");
  const Spellout year("de", "%spellout-numbering-year");
  for (long long n : samples(999999999999LL)) {
    ASSERT_EQ(tn(std::to_string(n), "de"), n >= 1100 && n <= 1999 ? year(n) : cardinal(n)) << n;
  }
  const Spellout ordinal("de", "%spellout-ordinal");
  for (long long n : samples(999999)) {
    if (n == 0) continue;
    ASSERT_EQ(tn("der " + std::to_string(n) + ". Versuch", "de"), "der " + ordinal(n) + " Versuch") << n;
  }
}

TEST(GrammarSpelloutAgainstIcu, HindiCardinalsAndOrdinals) {
  const Spellout cardinal("hi", "%spellout-numbering");
  // ICU has no Hindi year reading ("उन्नीस सौ निन्यानबे"), so the years are left out.
  for (long long n : samples(999999999)) {
    if (n >= 1100 && n <= 1999) continue;
    ASSERT_EQ(tn(std::to_string(n), "hi"), cardinal(n)) << n;
  }
  // ICU writes the feminine ending without its nasal mark ("पाँचवी"); we
  // write "पाँचवीं". The masculine is compared as it is.
  const Spellout ord_m("hi", "%spellout-ordinal-masculine");
  const Spellout ord_f("hi", "%spellout-ordinal-feminine");
  for (long long n = 1; n <= 999; ++n) {
    ASSERT_EQ(tn(std::to_string(n) + "वाँ", "hi"), ord_m(n)) << n;
    std::string f = tn(std::to_string(n) + "वीं", "hi");
    if (f.size() >= 3 && f.compare(f.size() - 3, 3, "ं") == 0) f.erase(f.size() - 3);
    ASSERT_EQ(f, ord_f(n)) << n;
  }
}

TEST(GrammarSpelloutAgainstIcu, FrenchJapaneseAndChineseCardinals) {
  const Spellout fr("fr", "%spellout-numbering");
  for (long long n : samples(999999999999LL)) ASSERT_EQ(one_convention(tn(std::to_string(n), "fr")), fr(n)) << n;
  const Spellout ja("ja", "%spellout-numbering");
  for (long long n : samples(999999999999LL)) ASSERT_EQ(one_convention(tn(std::to_string(n), "ja")), ja(n)) << n;
  const Spellout zh("zh", "%spellout-numbering");
  for (long long n : samples(999999999999LL)) ASSERT_EQ(one_convention(tn(std::to_string(n), "zh")), zh(n)) << n;
}

}  // namespace grammar_spellout_icu_test
