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
namespace tables = voxlet::itn::fst::tables;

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


// A range whose first end, or both, lie below zero, joined by a word or a
// dash and followed by a unit ("-5 to -10°C", "-5〜3℃", "zwischen -5 und
// -3 Grad"): each end keeps its own sign, and the word between stays the
// one word it is. The ends are drawn from a seed, the second end below zero
// or not; the places are ICU's country names, as above.
TEST(SignedValues, EachEndOfARangeBelowZeroSaysItsSign) {
  struct Frames {
    const char* code;
    std::vector<std::string> frames;
  };
  const std::vector<Frames> all = {
      {"en", {"Lows of %a to %b°C in %p.", "From %a to %b degrees in %p.", "In %p it was %a to %b today."}},
      {"de", {"In %p von %a bis %b °C.", "In %p zwischen %a und %b Grad.", "Heute %a bis %b Grad in %p."}},
      {"fr", {"En %p de %a à %b °C.", "En %p entre %a et %b degrés.", "Aujourd'hui %a à %b degrés en %p."}},
      {"es", {"En %p de %a a %b °C.", "En %p entre %a y %b grados.", "Hoy %a a %b grados en %p."}},
      {"hi", {"%p में %a से %b डिग्री।", "आज %p में तापमान %a से %b रहा।"}},
      {"ja", {"%pは%a〜%b℃。", "%pは%a～%b℃でした。", "%pは%aから%b℃。"}},
      {"zh", {"%p%a~%b℃。", "%p气温%a到%b℃。", "%p%a至%b摄氏度。"}},
  };
  std::mt19937 rng(5103);
  constexpr int kPerLanguage = 60;
  for (const Frames& l : all) {
    const std::vector<std::string> names = places(l.code);
    ASSERT_GT(names.size(), 50u) << l.code;
    int right = 0;
    for (int i = 0; i < kPerLanguage; ++i) {
      const int a = -std::uniform_int_distribution<int>(2, 40)(rng);
      const int b = i % 2 == 0 ? a + std::uniform_int_distribution<int>(1, -a - 1)(rng)
                               : std::uniform_int_distribution<int>(1, 30)(rng);
      std::string written = l.frames[static_cast<std::size_t>(i) % l.frames.size()];
      replace_all(written, "%p", names[std::uniform_int_distribution<std::size_t>(0, names.size() - 1)(rng)]);
      replace_all(written, "%a", std::to_string(a));
      replace_all(written, "%b", std::to_string(b));
      const std::string spoken = tn(written, l.code);
      const std::string heard = one_convention(spoken);
      // Before a unit, a number ending in one is said as its article is
      // ("minus ein Grad", "veintiún grados"), which the spell-out of a bare
      // number is not: either is heard as the value.
      const auto find = [&](const std::string& said, std::size_t from, std::size_t* length) {
        std::vector<std::string> forms = {said};
        if (std::string(l.code) == "de" && said.ends_with("eins")) forms.push_back(said.substr(0, said.size() - 1));
        if (std::string(l.code) == "es" && said.ends_with("veintiuno")) forms.push_back(said.substr(0, said.size() - 3) + "\u00FAn");
        if (std::string(l.code) == "es" && said.ends_with("uno")) forms.push_back(said.substr(0, said.size() - 1));
        for (const std::string& f : forms) {
          const std::size_t at = heard.find(f, from);
          // Whole words only: "un" is no value inside "uno".
          const std::size_t end = at + f.size();
          const bool spaced = std::string(l.code) == "de" || std::string(l.code) == "es";
          if (at != std::string::npos && (!spaced || end == heard.size() || heard[end] == ' ' || heard[end] == '.')) {
            *length = f.size();
            return at;
          }
        }
        return std::string::npos;
      };
      const std::string first = one_convention(spell(l.code, a)), second = one_convention(spell(l.code, b));
      std::size_t first_length = 0, second_length = 0;
      const std::size_t at = find(first, 0, &first_length);
      const std::size_t then = at == std::string::npos ? at : find(second, at + first_length, &second_length);
      // Nothing but the range's word (or nothing) between the two ends: a
      // sign read as that word says it twice ("to to ten").
      bool ok = then != std::string::npos;
      if (ok) {
        const std::string between = heard.substr(at + first_length, then - at - first_length);
        ok = between.find('-') == std::string::npos && between.find("\u301C") == std::string::npos &&
             between.find("\uFF5E") == std::string::npos && between.find('~') == std::string::npos &&
             tables::split_words(between).size() <= 1;
      }
      EXPECT_TRUE(ok) << l.code << ": \"" << written << "\" -> \"" << spoken << "\" (wanted \"" << first
                      << "\" then \"" << second << "\")";
      right += ok;
    }
    std::cout << "[signed ranges] " << l.code << ": " << right << " of " << kPerLanguage << " say each end's sign\n";
  }
}

}  // namespace signed_values_icu_test
