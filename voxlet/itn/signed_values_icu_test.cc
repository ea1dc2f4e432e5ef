// A minus sign written straight before a number is said wherever the number
// stands: after a word, after a comma, as the second of two values ("It fell
// to -5 overnight, -3 by noon", "Oslo -5, Bergen -3"), in the seven grammar
// languages. The values are drawn from a seed; the places around them are
// the names of countries in each language as ICU's locale data writes them
// (a lexicon no grammar reads); what a native reader says for each value is
// ICU's rule-based spell-out of the negative number.
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "voxlet/itn/fst/sentence_tables.h"

namespace signed_values_icu_test {

using voxlet::itn::fst::tables::replace_all;
using voxlet::itn::fst::tables::tn;

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string spell(const char* lang, int v) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RuleBasedNumberFormat f(icu::URBNF_SPELLOUT, icu::Locale(lang), status);
  EXPECT_TRUE(U_SUCCESS(status)) << lang;
  icu::UnicodeString out;
  f.format(static_cast<int32_t>(v), out);
  return utf8(out);
}

// Spellings that differ by convention only, and hyphens and soft hyphens
// inside number words, which part nothing.
std::string one_convention(std::string s) {
  for (const auto& [theirs, ours] : std::vector<std::pair<std::string, std::string>>{
           {"\u00AD", ""}, {"-", " "}, {"पन्द्रह", "पंद्रह"}, {"तिरेसठ", "तिरसठ"}, {"पंचानबे", "पचानबे"},
           {"〇", "零"}, {"两", "二"}}) {
    replace_all(s, theirs, ours);
  }
  std::string out;
  for (char c : s) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

// The names of countries in `lang` that are one word of letters.
std::vector<std::string> places(const char* lang) {
  std::vector<std::string> out;
  const icu::Locale in(lang);
  for (const char* const* code = icu::Locale::getISOCountries(); *code != nullptr; ++code) {
    icu::UnicodeString name;
    icu::Locale("", *code).getDisplayCountry(in, name);
    bool letters = name.length() >= 2;
    for (int32_t i = 0; i < name.length() && letters; i = name.moveIndex32(i, 1)) {
      const UChar32 c = name.char32At(i);
      letters = u_isalpha(c) != 0 || u_getCombiningClass(c) != 0 || u_charType(c) == U_NON_SPACING_MARK ||
                u_charType(c) == U_COMBINING_SPACING_MARK;
    }
    // A name ICU has no word for in this language is its code.
    if (letters && utf8(name) != *code) out.push_back(utf8(name));
  }
  return out;
}

struct Language {
  const char* code;
  // "%p" and "%q" are places, "%a" and "%b" the two numbers with their signs.
  std::vector<std::string> frames;
};

const std::vector<Language>& languages() {
  static const std::vector<Language> all = {
      {"en", {"Lows today: %p %a, %q %b.", "It fell to %a overnight, %b by noon.", "In %p it was %a, in %q %b."}},
      {"de", {"Tiefstwerte heute: %p %a, %q %b.", "Es fiel nachts auf %a, bis Mittag %b.", "In %p waren es %a, in %q %b."}},
      {"fr", {"Minimales du jour : %p %a, %q %b.", "Il a fait %a la nuit, %b à midi.", "En %p il faisait %a, en %q %b."}},
      {"es", {"Mínimas de hoy: %p %a, %q %b.", "Bajó a %a por la noche, %b al mediodía.", "En %p hubo %a, en %q %b."}},
      {"hi", {"आज का न्यूनतम: %p %a, %q %b।", "रात में तापमान %a, दोपहर तक %b रहा।"}},
      {"ja", {"今日の最低気温：%p%a、%q%b。", "夜は%a、昼は%bでした。", "%pは%a、%qは%bでした。"}},
      {"zh", {"今天最低气温：%p%a，%q%b。", "夜间降到%a，中午%b。", "%p是%a，%q是%b。"}},
  };
  return all;
}

TEST(SignedValues, AMinusSignAfterAWordOrACommaIsSaid) {
  std::mt19937 rng(20261216);
  constexpr int kPerLanguage = 60;
  for (const Language& l : languages()) {
    const std::vector<std::string> names = places(l.code);
    ASSERT_GT(names.size(), 50u) << l.code;
    const auto pick = [&](const std::vector<std::string>& v) {
      return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
    };
    int right = 0;
    for (int i = 0; i < kPerLanguage; ++i) {
      const int a = std::uniform_int_distribution<int>(2, 99)(rng), b = std::uniform_int_distribution<int>(2, 99)(rng);
      std::string written = l.frames[static_cast<std::size_t>(i) % l.frames.size()];
      replace_all(written, "%p", pick(names));
      replace_all(written, "%q", pick(names));
      replace_all(written, "%a", "-" + std::to_string(a));
      replace_all(written, "%b", "-" + std::to_string(b));
      const std::string spoken = tn(written, l.code);
      const std::string heard = one_convention(spoken);
      const std::string first = one_convention(spell(l.code, -a)), second = one_convention(spell(l.code, -b));
      const std::size_t at = heard.find(first);
      const bool ok = at != std::string::npos && heard.find(second, at + first.size()) != std::string::npos;
      EXPECT_TRUE(ok) << l.code << ": \"" << written << "\" -> \"" << spoken << "\" (wanted \"" << first
                      << "\" then \"" << second << "\")";
      right += ok;
    }
    std::cout << "[signs] " << l.code << ": " << right << " of " << kPerLanguage << " say both signs\n";
  }
}

}  // namespace signed_values_icu_test
