// Ranges whose ends are decimals, beside a scale word, a currency or a unit
// ("每人1.5-2万元", "$1.5–2 billion", "£1.5–2m", "₹1.5–2 लाख"), in the seven
// grammar languages, drawn from a fixed seed. Each end is spelled by ICU's
// rule-based spell-out (which we did not write): the reading must say the
// first end, decimal point and all, right before the language's range word,
// the second end right after it, and no minus word, no dash and no digit may
// be left in it (a dash between two values is never a sign, a decimal point
// never goes unsaid).
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "voxlet/itn/fst/sentence_tables.h"

namespace decimal_ranges_icu_test {

using voxlet::itn::fst::tables::replace_all;
using voxlet::itn::fst::tables::tn;

struct Language {
  const char* code;
  bool spaced;
  char mark;  // the decimal mark it writes
  const char* to;
  const char* minus;
  std::vector<const char*> shapes;
  std::vector<const char*> dashes;
};

const std::vector<Language>& languages() {
  static const std::vector<Language> all = {
      {"en", true, '.', "to", "minus", {"$%s%s%s billion", "£%s%s%sm", "%s%s%s km", "$%s%s%s million"}, {"-", "–"}},
      {"de", true, ',', "bis", "minus", {"%s%s%s Mio. €", "%s%s%s km", "%s%s%s kg"}, {"-", "–"}},
      {"fr", true, ',', "à", "moins", {"%s%s%s km", "%s%s%s kg", "%s%s%s %%"}, {"-", "–"}},
      {"es", true, ',', "a", "menos", {"%s%s%s km", "%s%s%s kg", "%s%s%s millones de euros"}, {"-", "–"}},
      {"hi", true, '.', "से", "ऋण", {"₹%s%s%s लाख", "%s%s%s करोड़ रुपये", "%s%s%s km"}, {"-", "–"}},
      {"ja", false, '.', "から", "マイナス", {"%s%s%s万円", "%s%s%s億円", "%s%s%skg"}, {"-", "〜", "–"}},
      {"zh", false, '.', "到", "负", {"每人%s%s%s万元", "%s%s%s亿元", "%s%s%s公斤"}, {"-", "~", "–", " - "}},
  };
  return all;
}

// Spellings that differ by convention only, as the other range tests accept
// them: ICU writes "一・五" and "〇" where Japanese and Chinese readers say
// "一点五" and "零", and parts compound numbers with hyphens.
std::string one_convention(std::string s) {
  for (const auto& [theirs, ours] : std::vector<std::pair<std::string, std::string>>{
           {"\u00AD", ""}, {"-", " "}, {"・", "点"}, {"〇", "零"}, {"两", "二"}, {"一千", "千"},
           {"पन्द्रह", "पंद्रह"}, {"तिरेसठ", "तिरसठ"}, {"पंचानबे", "पचानबे"}}) {
    replace_all(s, theirs, ours);
  }
  return s;
}

std::string spell(const char* lang, double v) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RuleBasedNumberFormat f(icu::URBNF_SPELLOUT, icu::Locale(lang), status);
  EXPECT_TRUE(U_SUCCESS(status)) << lang;
  icu::UnicodeString out;
  f.format(v, out);
  std::string s;
  out.toUTF8String(s);
  return one_convention(s);
}

// Whether `c` could continue a number said in Chinese or Japanese characters.
bool number_character(const std::string& s, std::size_t at, bool before) {
  // A scale word after a number ("万", "億") is said with it, not part of it.
  static const std::vector<std::string> kChars = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九",
                                                  "十", "百", "千", "点"};
  for (const std::string& c : kChars) {
    if (before ? at >= c.size() && s.compare(at - c.size(), c.size(), c) == 0 : s.compare(at, c.size(), c) == 0) {
      return true;
    }
  }
  return false;
}

// The ways a reader says a number written as `written` (ASCII digits and
// '.'): the whole part, the language's word for the decimal mark, and the
// digits after it one by one or (as French and Spanish readers also say
// them) as one number; zeros written after the mark are said.
std::vector<std::string> sayings(const Language& l, const std::string& written) {
  const std::size_t dot = written.find('.');
  const std::string whole = spell(l.code, std::stod(written.substr(0, dot)));
  if (dot == std::string::npos) return {whole};
  // The mark's word as ICU says it between a one and a five.
  std::string mark = spell(l.code, 1.5);
  mark = mark.substr(spell(l.code, 1).size(), mark.size() - spell(l.code, 1).size() - spell(l.code, 5).size());
  const std::string places = written.substr(dot + 1);
  std::string one_by_one;
  for (char d : places) {
    if (!one_by_one.empty() && l.spaced) one_by_one += ' ';
    one_by_one += spell(l.code, d - '0');
  }
  std::vector<std::string> out{whole + mark + one_by_one};
  if (places.size() > 1 && places[0] != '0') out.push_back(whole + mark + spell(l.code, std::stod(places)));
  return out;
}

// Why `spoken` is not the range of `first` and `second` said whole, or "".
std::string misread(const Language& l, const std::string& spoken, const std::vector<std::string>& first,
                    const std::vector<std::string>& second) {
  if (spoken.find(l.minus) != std::string::npos) return "a minus word";
  for (const char* dash : {"–", "〜", "~", " - "}) {
    if (spoken.find(dash) != std::string::npos) return "a dash left";
  }
  for (char c : spoken) {
    if (c >= '0' && c <= '9') return "a digit left";
  }
  std::string heard = one_convention(spoken);
  // A Spanish one before a noun is "un" ("veintiún kilómetros").
  if (std::string(l.code) == "es") {
    heard += ' ';
    replace_all(heard, "ún ", "uno ");
    replace_all(heard, " un ", " uno ");
    heard.pop_back();
  }
  const std::string to = l.spaced ? std::string(" ") + l.to + " " : std::string(l.to);
  const std::size_t at = heard.find(to);
  if (at == std::string::npos || heard.find(to, at + 1) != std::string::npos) return "not one range word";
  const std::string left = heard.substr(0, at), right = heard.substr(at + to.size());
  const auto ends_with = [&](const std::string& said) {
    return left.size() >= said.size() && left.compare(left.size() - said.size(), said.size(), said) == 0 &&
           (left.size() == said.size() ||
            (l.spaced ? left[left.size() - said.size() - 1] == ' ' : !number_character(left, left.size() - said.size(), true)));
  };
  const auto starts_with = [&](const std::string& said) {
    return right.compare(0, said.size(), said) == 0 &&
           (right.size() == said.size() || (l.spaced ? right[said.size()] == ' ' : !number_character(right, said.size(), false)));
  };
  if (std::none_of(first.begin(), first.end(), ends_with)) return "the first end is not said before the range word";
  if (std::none_of(second.begin(), second.end(), starts_with)) return "the second end is not said after the range word";
  return "";
}

std::string written_number(double v, int places, char mark) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", places, v);
  std::string s = buf;
  for (char& c : s)
    if (c == '.') c = mark;
  return s;
}

TEST(DecimalRanges, AFirstEndWithADecimalPointSaysBothEndsAroundTheRangeWord) {
  std::mt19937 rng(151215);
  constexpr int kPerShape = 30;
  for (const Language& l : languages()) {
    for (const char* shape : l.shapes) {
      int right = 0;
      for (int i = 0; i < kPerShape; ++i) {
        // The first end has one or two places; the second is whole as often
        // as not, and always above the first.
        const int places = std::uniform_int_distribution<int>(1, 4)(rng) == 4 ? 2 : 1;
        const int whole = std::uniform_int_distribution<int>(0, 19)(rng);
        const int tenths = std::uniform_int_distribution<int>(1, places == 1 ? 9 : 99)(rng);
        const double a = whole + tenths / (places == 1 ? 10.0 : 100.0);
        const bool b_whole = std::uniform_int_distribution<int>(0, 1)(rng) == 0;
        const double b = b_whole ? whole + std::uniform_int_distribution<int>(1, 10)(rng)
                                 : whole + std::uniform_int_distribution<int>(11, 99)(rng) / 10.0;
        const int b_places = b == static_cast<int>(b) ? 0 : 1;
        const std::string first = written_number(a, places, l.mark);
        const std::string second = written_number(b, b_places, l.mark);
        const std::string& dash = l.dashes[std::uniform_int_distribution<std::size_t>(0, l.dashes.size() - 1)(rng)];
        char buf[128];
        std::snprintf(buf, sizeof buf, shape, first.c_str(), dash.c_str(), second.c_str());
        const std::string written = buf;
        const std::string spoken = tn(written, l.code);
        const std::string why =
            misread(l, spoken, sayings(l, written_number(a, places, '.')), sayings(l, written_number(b, b_places, '.')));
        EXPECT_EQ(why, "") << l.code << ": \"" << written << "\" -> \"" << spoken << "\"";
        right += why.empty();
      }
      std::cout << "[decimal ranges] " << l.code << " \"" << shape << "\": " << right << " of " << kPerShape << "\n";
    }
  }
}

// The readings the red team found, each a value said as another value.
TEST(DecimalRanges, TheReadingsOnceHeardAsOtherValues) {
  struct Case {
    const char* lang;
    const char* written;
    const char* said;
  };
  const std::vector<Case> cases = {
      {"zh", "每人1.5-2万元", "每人一点五到二万元"},
      {"zh", "10 - 20元", "十到二十元"},
      {"ja", "1.5-2万円", "一点五から二万円"},
      {"ja", "1.5〜2億円", "一点五から二億円"},
      {"en", "$1.5–2 billion", "one point five to two billion dollars"},
      {"en", "£1.5–2m", "one point five to two million pounds"},
      {"hi", "₹1.5–2 लाख", "एक दशमलव पाँच से दो लाख रुपये"},
  };
  for (const Case& c : cases) EXPECT_EQ(tn(c.written, c.lang), c.said) << c.lang << ": " << c.written;
}

}  // namespace decimal_ranges_icu_test
