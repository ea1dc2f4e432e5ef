// Ranges of values in the seven grammar languages: clock times with minutes,
// percentages, amounts of money and measures, two of one kind joined by a
// hyphen or a dash, generated from a fixed seed. Each reading is read back
// with a reader of number words built here from ICU's rule-based spell-out
// (which we did not write), never from the grammars' tables: the text on each
// side of the language's range word must hold exactly the values written on
// that side, and no minus word may stand anywhere in it (a dash between two
// values is never a sign).
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "voxlet/itn/fst/sentence_tables.h"

namespace value_ranges_icu_test {

using voxlet::itn::fst::tables::characters;
using voxlet::itn::fst::tables::replace_all;
using voxlet::itn::fst::tables::split_words;
using voxlet::itn::fst::tables::tn;

// Spellings that differ by convention only (the same ones the cardinal
// comparison with ICU accepts), and hyphens read as spaces, so that ICU's
// words and ours are compared in one spelling.
std::string one_convention(std::string s) {
  for (const auto& [theirs, ours] : std::vector<std::pair<std::string, std::string>>{
           {"\u00AD", ""}, {"-", " "}, {"पन्द्रह", "पंद्रह"}, {"तिरेसठ", "तिरसठ"}, {"पंचानबे", "पचानबे"},
           {"一千", "千"}, {"〇", "零"}, {"两", "二"}, {"亿零", "亿"}, {"億零", "億"}, {"万零", "万"}}) {
    replace_all(s, theirs, ours);
  }
  return s;
}

// Reads the numbers of a text: at each place the longest run of words (or,
// in a language written without spaces, of characters) that ICU spells some
// number 0..9999 with, in any of the locale's cardinal rule sets, is that
// number; anything else (a unit, the hour word, a currency) is passed over.
// Zeros are dropped: they are how minutes such as "05" are said, not values.
class NumberReader {
 public:
  // With `ordinals`, the locale's ordinal rule sets ("ersten", "dritten")
  // are read as well.
  NumberReader(const char* locale, bool spaced, bool ordinals = false) : spaced_(spaced) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RuleBasedNumberFormat f(icu::URBNF_SPELLOUT, icu::Locale(locale), status);
    EXPECT_TRUE(U_SUCCESS(status)) << locale;
    for (int32_t i = 0; i < f.getNumberOfRuleSetNames(); ++i) {
      std::string name;
      f.getRuleSetName(i).toUTF8String(name);
      if (name.rfind("%spellout-cardinal", 0) != 0 && name.rfind("%spellout-numbering", 0) != 0 &&
          !(ordinals && name.rfind("%spellout-ordinal", 0) == 0)) {
        continue;
      }
      if (name.find("year") != std::string::npos) continue;
      status = U_ZERO_ERROR;
      f.setDefaultRuleSet(f.getRuleSetName(i), status);
      for (int64_t n = 0; n <= 9999; ++n) {
        icu::UnicodeString out;
        f.format(n, out);
        std::string s;
        out.toUTF8String(s);
        s = one_convention(s);
        table_.emplace(s, n);
        longest_ = std::max(longest_, spaced_ ? split_words(s).size() : characters(s).size());
      }
    }
  }

  std::vector<int64_t> read(const std::string& text) const {
    const std::vector<std::string> units = spaced_ ? split_words(one_convention(text)) : characters(one_convention(text));
    std::vector<int64_t> values;
    for (std::size_t i = 0; i < units.size();) {
      std::size_t taken = 0;
      int64_t value = 0;
      std::string run;
      for (std::size_t j = i; j < units.size() && j - i < longest_; ++j) {
        run += (spaced_ && j > i ? " " : "") + units[j];
        const auto it = table_.find(run);
        if (it != table_.end()) {
          taken = j - i + 1;
          value = it->second;
        }
      }
      if (taken == 0) {
        ++i;
        continue;
      }
      if (value != 0) values.push_back(value);
      i += taken;
    }
    return values;
  }

 private:
  bool spaced_;
  std::size_t longest_ = 1;
  std::map<std::string, int64_t> table_;
};

// What each language says between the two values of a range, and before a
// negative number; and how it writes amounts and measures.
struct Language {
  const char* code;
  const char* locale;
  bool spaced;
  const char* to;
  const char* minus;
  const char* money;  // "%d" with the currency sign where the language puts it
  const char* measure;
  const char* percent;
  const char* percent_words;  // how it says "%", passed over when reading ("cent" is a number)
};

const std::vector<Language>& languages() {
  static const std::vector<Language> all = {
      {"en", "en", true, "to", "minus", "$%d", "%d km", "%d%%", "percent"},
      {"de", "de", true, "bis", "minus", "%d €", "%d km", "%d %%", "Prozent"},
      {"fr", "fr", true, "à", "moins", "%d €", "%d km", "%d %%", "pour cent"},
      {"es", "es", true, "a", "menos", "%d €", "%d km", "%d %%", "por ciento"},
      {"hi", "hi", true, "से", "ऋण", "₹%d", "%d km", "%d%%", "प्रतिशत"},
      {"ja", "ja", false, "から", "マイナス", "%d円", "%dkm", "%d%%", "パーセント"},
      {"zh", "zh", false, "到", "负", "%d元", "%dkm", "%d%%", "百分之"},
  };
  return all;
}

// The language of a code of nemo_tn_fst.
const Language& language(const std::string& code) {
  for (const Language& each : languages())
    if (code == each.code) return each;
  ADD_FAILURE() << "no language " << code;
  return languages().front();
}

std::string format(const char* pattern, int v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, pattern, v);
  return buf;
}

// The text on each side of the range word, or nothing when the word does not
// stand exactly once.
bool split_at(const std::string& spoken, const Language& l, std::string& left, std::string& right) {
  const std::string to = l.spaced ? std::string(" ") + l.to + " " : std::string(l.to);
  const std::size_t at = spoken.find(to);
  if (at == std::string::npos || spoken.find(to, at + 1) != std::string::npos) return false;
  left = spoken.substr(0, at);
  right = spoken.substr(at + to.size());
  return true;
}

// Why a reading is not the range of `first` and `second`, or "" when it is.
std::string misread(const std::string& spoken, const Language& l, const NumberReader& reader,
                    const std::vector<int64_t>& first, const std::vector<int64_t>& second) {
  if (spoken.find(l.minus) != std::string::npos) return "a minus word";
  std::string left, right;
  if (!split_at(spoken, l, left, right)) return "not one range word";
  const auto show = [](const std::vector<int64_t>& v) {
    std::string s;
    for (int64_t x : v) s += std::to_string(x) + " ";
    return s;
  };
  for (std::string* side : {&left, &right}) replace_all(*side, l.percent_words, " ");
  if (reader.read(left) != first) return "left side reads " + show(reader.read(left));
  if (reader.read(right) != second) return "right side reads " + show(reader.read(right));
  return "";
}

// A dash without the spaces written around it.
std::string text_of(const std::string& dash) {
  const std::size_t b = dash.find_first_not_of(' '), e = dash.find_last_not_of(' ');
  return b == std::string::npos ? dash : dash.substr(b, e - b + 1);
}

const std::vector<std::string> kDashes = {"-", "–", " - ", " – "};

struct Drawn {
  std::string written;
  std::vector<int64_t> first, second;
};

// Two values of one kind, the first below the second.
std::vector<Drawn> draw(const Language& l, const std::string& kind, int count, std::mt19937& rng) {
  std::vector<Drawn> out;
  std::uniform_int_distribution<int> hour(1, 22), minute(1, 59), amount(1, 998), dash(0, 3);
  while (static_cast<int>(out.size()) < count) {
    const std::string& d = kDashes[dash(rng)];
    if (kind == "time") {
      const int h1 = hour(rng), m1 = minute(rng), h2 = std::uniform_int_distribution<int>(h1 + 1, 23)(rng), m2 = minute(rng);
      char buf[64];
      std::snprintf(buf, sizeof buf, "%d:%02d%s%d:%02d", h1, m1, d.c_str(), h2, m2);
      out.push_back({buf, {h1, m1}, {h2, m2}});
    } else {
      const int a = amount(rng), b = std::uniform_int_distribution<int>(a + 1, 999)(rng);
      const char* pattern = kind == "percentage" ? l.percent : kind == "money" ? l.money : l.measure;
      out.push_back({format(pattern, a) + d + format(pattern, b), {a}, {b}});
    }
  }
  return out;
}

TEST(ValueRanges, EveryKindInEveryLanguageReadsBackToItsTwoValues) {
  std::mt19937 rng(20241215);
  constexpr int kPerKind = 40;
  for (const Language& l : languages()) {
    const NumberReader reader(l.locale, l.spaced);
    for (const std::string kind : {"time", "percentage", "money", "measure"}) {
      int right = 0;
      for (const Drawn& c : draw(l, kind, kPerKind, rng)) {
        const std::string spoken = tn(c.written, l.code);
        const std::string why = misread(spoken, l, reader, c.first, c.second);
        EXPECT_EQ(why, "") << l.code << " " << kind << ": \"" << c.written << "\" -> \"" << spoken << "\"";
        right += why.empty();
      }
      std::cout << "[ranges] " << l.code << " " << kind << ": " << right << " of " << kPerKind << " read as ranges\n";
    }
  }
}

// Readings of ranges that were heard as other values; the invariants above
// must reject each, and the grammars must no longer give them.
TEST(ValueRanges, KnownWrongReadingsAreRejected) {
  struct Wrong {
    const char* lang;
    const char* written;
    const char* wrong;
    std::vector<int64_t> first, second;
  };
  const std::vector<Wrong> wrongs = {
      {"ja", "8:30-12:15", "八時三十分マイナス一二時十五分", {8, 30}, {12, 15}},
      {"zh", "8:30-12:15", "八点三十分负一两点十五分", {8, 30}, {12, 15}},
      {"zh", "5%-8%", "百分之五百分之负八", {5}, {8}},
      {"en", "8:30-12:15", "eight thirty-twelve fifteen", {8, 30}, {12, 15}},
      {"fr", "9 h - 17 h", "neuf heures - dix-sept heures", {9}, {17}},
  };
  for (const Wrong& w : wrongs) {
    const Language* l = &language(w.lang);
    const NumberReader reader(l->locale, l->spaced);
    EXPECT_NE(misread(w.wrong, *l, reader, w.first, w.second), "") << w.lang << " accepts \"" << w.wrong << "\"";
    const std::string spoken = tn(w.written, w.lang);
    EXPECT_EQ(misread(spoken, *l, reader, w.first, w.second), "")
        << w.lang << ": \"" << w.written << "\" -> \"" << spoken << "\"";
  }
}

// A value whose unit or currency stands after the last number only ("200-300
// 元", "20–30 €", "1500 km"), or beside a number alone in a sentence: a
// reading may leave the unit unsaid or say it once, but every value written
// must be read back, in order, and no other. Amounts are drawn round as
// often as not, since a round amount's zeros are what a unit after it can
// take for its own ("300元" read as 30 and a price of 0).
TEST(ValueRanges, AValueBesideAUnitOnOneSideIsNeverReadAsAnotherValue) {
  std::mt19937 rng(20261215);
  constexpr int kPerLanguage = 60;
  const auto amount = [&rng](int low) {
    int v = std::uniform_int_distribution<int>(low, 9999)(rng);
    const int round = std::uniform_int_distribution<int>(0, 3)(rng);
    for (int k = 0; k < round && v >= 10; ++k) v = v / 10 * 10;
    return std::max(v, low);
  };
  struct Unit {
    const char* spaced;    // after a space, in languages written with spaces
    const char* unspaced;  // directly after the number
  };
  const std::vector<Unit> units = {{"€", "元"}, {"km", "km"}, {"kg", "円"}, {"%", "%"}, {"$", "人"}};
  for (const Language& l : languages()) {
    const NumberReader reader(l.locale, l.spaced);
    int right = 0;
    for (int i = 0; i < kPerLanguage; ++i) {
      const Unit& u = units[std::uniform_int_distribution<std::size_t>(0, units.size() - 1)(rng)];
      const std::string unit = l.spaced ? std::string(" ") + u.spaced : u.unspaced;
      const int a = amount(1);
      std::vector<int64_t> values{a};
      std::string written;
      if (i % 2 == 0) {
        const int b = amount(a + 1);
        if (b <= a) continue;
        values.push_back(b);
        written = std::to_string(a) + kDashes[std::uniform_int_distribution<int>(0, 1)(rng)] + std::to_string(b) + unit;
      } else {
        written = std::to_string(a) + unit;
      }
      written = (l.spaced ? std::string("x ") : std::string("x")) + written + (l.spaced ? " y." : "y。");
      const std::string spoken = tn(written, l.code);
      std::vector<int64_t> wanted;
      for (int64_t v : values)
        if (v != 0) wanted.push_back(v);
      std::string heard = spoken;
      replace_all(heard, l.percent_words, " ");
      replace_all(heard, ",", " ");
      const std::vector<int64_t> read = reader.read(heard);
      // Digits said one by one cannot say another value either.
      std::vector<int64_t> digits;
      for (int64_t v : values)
        for (char d : std::to_string(v))
          if (d != '0') digits.push_back(d - '0');
      const bool as_written = read == wanted || read == digits;
      const bool minus = spoken.find(l.minus) != std::string::npos;
      EXPECT_TRUE(as_written && !minus) << l.code << ": \"" << written << "\" -> \"" << spoken << "\"";
      right += as_written && !minus;
    }
    std::cout << "[beside a unit] " << l.code << ": " << right << " read back whole\n";
  }
}

// Readings that said another value than the one written.
TEST(ValueRanges, TheValuesOnceSaidWrongReadBack) {
  struct Case {
    const char* lang;
    const char* written;
    std::vector<int64_t> values;
  };
  const std::vector<Case> cases = {
      {"zh", "每人200-300元。", {200, 300}},
      {"zh", "2000-3000元", {2000, 3000}},
      {"zh", "价格是1500元到2500元。", {1500, 2500}},
  };
  for (const Case& c : cases) {
    const Language* l = &language(c.lang);
    const NumberReader reader(l->locale, l->spaced);
    const std::string spoken = tn(c.written, c.lang);
    EXPECT_EQ(reader.read(spoken), c.values) << c.lang << ": \"" << c.written << "\" -> \"" << spoken << "\"";
  }
}

// A range whose first value is below zero ("-5〜3℃", "-3–5 °C"): the sign is
// said, once, before the first value, and both values read back. Drawn from a
// seed with each language's own way of writing a temperature.
TEST(ValueRanges, ARangeFromBelowZeroSaysItsSign) {
  std::mt19937 rng(-5);
  std::uniform_int_distribution<int> low(1, 40), high(1, 40);
  for (const Language& l : languages()) {
    const NumberReader reader(l.locale, l.spaced);
    // The dashes each way of writing joins a range with.
    const std::vector<std::string> dashes =
        l.spaced ? std::vector<std::string>{"\u2013"}
                 : std::vector<std::string>{"\u2013", "\u301C", "\uFF5E", "~", "-", "\u2014"};
    int right = 0;
    constexpr int kCount = 30;
    for (int i = 0; i < kCount; ++i) {
      const int a = low(rng), b = high(rng);
      const std::string unit = l.spaced ? " \u00B0C" : "\u2103";
      const std::string& dash = dashes[std::uniform_int_distribution<std::size_t>(0, dashes.size() - 1)(rng)];
      const std::string written = "-" + std::to_string(a) + dash + std::to_string(b) + unit;
      const std::string spoken = tn(written, l.code);
      const std::size_t minus = spoken.find(l.minus);
      const bool once = minus != std::string::npos && spoken.find(l.minus, minus + 1) == std::string::npos;
      std::string after = once ? spoken.substr(minus + std::string(l.minus).size()) : spoken;
      const bool sign_first = once && reader.read(spoken.substr(0, minus)).empty();
      // Each end on its side of the range word, and no dash left as written.
      std::string left, rest;
      const bool ranged = split_at(after, l, left, rest) && reader.read(left) == std::vector<int64_t>{a} &&
                          reader.read(rest) == std::vector<int64_t>{b} && spoken.find(dash) == std::string::npos;
      const bool ok = once && sign_first && ranged;
      EXPECT_TRUE(ok) << l.code << ": \"" << written << "\" -> \"" << spoken << "\"";
      right += ok;
    }
    std::cout << "[below zero] " << l.code << ": " << right << " of " << kCount << "\n";
  }
}

// A range with its currency written once, before the first end or after the
// second ("£10–15", "200–300 €"), or at both ends: both ends are said, with
// the language's range word between them and the currency's word after the
// range word, and neither the sign nor the dash is left as written. Amounts
// and the way of writing are drawn from a seed; the currency words are this
// test's own.
TEST(ValueRanges, ARangeWithItsCurrencyOnEitherSideSaysBothEndsAndTheCurrency) {
  struct Currency {
    const char* lang;
    const char* sign;
    bool before;       // written before the number
    const char* word;  // what a native speaker says for it after a number above one
  };
  const std::vector<Currency> currencies = {
      {"en", "$", true, "dollars"}, {"en", "£", true, "pounds"},  {"de", "€", false, "Euro"},
      {"fr", "€", false, "euros"},  {"es", "€", false, "euros"},  {"hi", "₹", true, "रुपये"},
      {"ja", "円", false, "円"},    {"zh", "元", false, "元"},
  };
  std::mt19937 rng(961215);
  constexpr int kPerCurrency = 30;
  for (const Currency& c : currencies) {
    const Language* l = &language(c.lang);
    const NumberReader reader(l->locale, l->spaced);
    int right = 0;
    for (int i = 0; i < kPerCurrency; ++i) {
      const int a = std::uniform_int_distribution<int>(2, 998)(rng);
      const int b = std::uniform_int_distribution<int>(a + 1, 999)(rng);
      const std::string dash = std::vector<std::string>{"-", "–", "—"}[std::uniform_int_distribution<int>(0, 2)(rng)];
      const int where = std::uniform_int_distribution<int>(0, 1)(rng);  // once, or at both ends
      const std::string gap = l->spaced && !c.before ? " " : "";
      const auto priced = [&](int v) { return c.before ? c.sign + std::to_string(v) : std::to_string(v) + gap + c.sign; };
      std::string range;
      if (where == 1) {
        range = priced(a) + dash + priced(b);
      } else if (c.before) {
        range = c.sign + std::to_string(a) + dash + std::to_string(b);
      } else {
        range = std::to_string(a) + dash + std::to_string(b) + gap + c.sign;
      }
      const std::string written = l->spaced ? "x " + range + " y." : "x" + range + "y。";
      const std::string spoken = tn(written, c.lang);
      std::string left, rest;
      std::string why;
      if (!split_at(spoken, *l, left, rest)) {
        why = "not one range word";
      } else if (reader.read(left) != std::vector<int64_t>{a}) {
        why = "first end";
      } else if (reader.read(rest) != std::vector<int64_t>{b}) {
        why = "second end";
      } else if (rest.find(c.word) == std::string::npos) {
        why = "currency unsaid";
      } else if (std::string(c.sign) != c.word && spoken.find(c.sign) != std::string::npos) {
        why = "sign left";
      } else if (spoken.find(dash == "-" ? std::string(" - ") : dash) != std::string::npos) {
        // A hyphen inside number words ("quatre-vingt-dix") is how they are
        // spelled; one that stands apart or a dash is the range left unsaid.
        why = "dash left";
      }
      EXPECT_EQ(why, "") << c.lang << ": \"" << written << "\" -> \"" << spoken << "\"";
      right += why.empty();
    }
    std::cout << "[currency ranges] " << c.lang << " " << c.sign << ": " << right << " of " << kPerCurrency << "\n";
  }
}

// Ranges of dates and years in Japanese and of days in German, drawn from a
// seed: "3月1日〜3月5日" and "2019年–2021年" say both dates or years with
// "から"; "vom 1.–3. Oktober" says both days as ordinals with "bis". The days
// and years are read back by ICU (ordinals too), the words are this test's.
TEST(ValueRanges, RangesOfDatesAndYearsSayBothEnds) {
  std::mt19937 rng(31215);
  const NumberReader ja(static_cast<const char*>("ja"), false);
  const NumberReader de(static_cast<const char*>("de"), true, true);
  const std::vector<std::string> monate = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                                           "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
  std::uniform_int_distribution<int> month(1, 12), day(1, 27), year(1950, 2040), dash(0, 2);
  const std::vector<std::string> ja_dashes = {"〜", "–", "～"};
  constexpr int kCount = 25;
  int right = 0;
  for (int i = 0; i < kCount; ++i) {
    const int m1 = month(rng), d1 = day(rng), m2 = std::uniform_int_distribution<int>(m1, 12)(rng);
    const int d2 = m2 == m1 ? std::uniform_int_distribution<int>(d1 + 1, 28)(rng) : day(rng);
    const std::string dates = std::to_string(m1) + "月" + std::to_string(d1) + "日" + ja_dashes[dash(rng)] +
                              std::to_string(m2) + "月" + std::to_string(d2) + "日";
    const int y1 = year(rng), y2 = std::uniform_int_distribution<int>(y1 + 1, 2050)(rng);
    const std::string years = std::to_string(y1) + "年" + ja_dashes[dash(rng)] + std::to_string(y2) + "年";
    for (const auto& [written, wanted] : std::vector<std::pair<std::string, std::vector<int64_t>>>{
             {dates + "に", {m1, d1, m2, d2}}, {years + "に", {y1, y2}}}) {
      const std::string spoken = tn(written, "ja");
      std::string left, rest;
      const bool dashless = std::none_of(ja_dashes.begin(), ja_dashes.end(),
                                         [&](const std::string& d) { return spoken.find(d) != std::string::npos; });
      const bool ok = split_at(spoken, languages()[5], left, rest) && ja.read(spoken) == wanted && dashless;
      EXPECT_TRUE(ok) << "ja: \"" << written << "\" -> \"" << spoken << "\"";
      right += ok;
    }
    const int t1 = day(rng), t2 = std::uniform_int_distribution<int>(t1 + 1, 28)(rng);
    const std::string monat = monate[static_cast<std::size_t>(month(rng) - 1)];
    const std::string written = "Wir sind vom " + std::to_string(t1) + ".–" + std::to_string(t2) + ". " + monat + " weg.";
    const std::string spoken = tn(written, "de");
    std::string left, rest;
    const bool ok = split_at(spoken, languages()[1], left, rest) && de.read(left) == std::vector<int64_t>{t1} &&
                    de.read(rest) == std::vector<int64_t>{t2} && rest.find(monat) != std::string::npos &&
                    spoken.find('.') == spoken.size() - 1;
    EXPECT_TRUE(ok) << "de: \"" << written << "\" -> \"" << spoken << "\"";
    right += ok;
  }
  std::cout << "[date ranges] " << right << " of " << 3 * kCount << "\n";
}

// Two years joined by a hyphen, an en dash or an em dash ("1998—2002") are a
// span of years, each end said as a year is, in English, German and Hindi:
// ICU's year spell-out ("neunzehnhundertachtundneunzig", Hindi's hundreds
// from ICU's cardinals) on each side of the range word, never the count
// ("eintausendneunhundert...", "एक हज़ार नौ सौ"). Years drawn from a seed.
TEST(ValueRanges, TwoYearsJoinedByAnyDashAreSaidAsYears) {
  std::mt19937 rng(19982002);
  std::uniform_int_distribution<int> year(1100, 2089);
  const std::vector<std::string> dashes = {"-", "\u2013", "\u2014"};
  for (const Language& l : {language("en"), language("de"), language("hi")}) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RuleBasedNumberFormat f(icu::URBNF_SPELLOUT, icu::Locale(l.locale), status);
    ASSERT_TRUE(U_SUCCESS(status)) << l.code;
    // ICU's Hindi has no year rules: a year before 2000 is said in its
    // hundreds ("उन्नीस सौ इकतालीस"), made here of ICU's cardinals.
    const bool hundreds = std::string(l.code) == "hi";
    f.setDefaultRuleSet(icu::UnicodeString::fromUTF8(hundreds ? "%spellout-numbering" : "%spellout-numbering-year"),
                        status);
    ASSERT_TRUE(U_SUCCESS(status)) << l.code;
    const auto spell = [&f](int v) {
      icu::UnicodeString out;
      f.format(static_cast<int32_t>(v), out);
      std::string s;
      out.toUTF8String(s);
      return one_convention(s);
    };
    const auto said_as_year = [&](int y) {
      if (!hundreds || y >= 2000) return spell(y);
      return spell(y / 100) + " सौ" + (y % 100 != 0 ? " " + spell(y % 100) : std::string());
    };
    constexpr int kCount = 30;
    int right = 0;
    for (int i = 0; i < kCount; ++i) {
      const int y1 = year(rng), y2 = std::uniform_int_distribution<int>(y1 + 1, y1 + 10)(rng);
      const std::string& dash = dashes[static_cast<std::size_t>(i) % dashes.size()];
      const std::string written = std::to_string(y1) + dash + std::to_string(y2);
      const std::string spoken = one_convention(tn(written, l.code));
      std::string left, rest;
      const bool ok = split_at(spoken, l, left, rest) && left == said_as_year(y1) && rest == said_as_year(y2);
      EXPECT_TRUE(ok) << l.code << ": \"" << written << "\" -> \"" << spoken << "\" (wanted \""
                      << said_as_year(y1) << " " << l.to << " " << said_as_year(y2) << "\")";
      right += ok;
    }
    std::cout << "[year spans] " << l.code << ": " << right << " of " << kCount << "\n";
  }
}

// A Japanese month and day written with a slash before a particle of time
// ("5/20までに") is said as that date, never as the fraction the slash also
// writes; before a counter ("1/2カップ") it stays a fraction. Drawn from a
// seed; read back by ICU.
TEST(ValueRanges, AJapaneseMonthAndDayAreSaidAsADate) {
  std::mt19937 rng(520);
  const NumberReader ja(static_cast<const char*>("ja"), false);
  const std::vector<std::string> particles = {"までに", "まで", "から", "に", "は", "(水)", "、"};
  const std::vector<std::string> counters = {"カップ", "杯", "個"};
  std::uniform_int_distribution<int> month(1, 12), day(1, 28), pick(0, 100);
  constexpr int kCount = 40;
  int right = 0;
  for (int i = 0; i < kCount; ++i) {
    const int m = month(rng), d = day(rng);
    const std::string& particle = particles[static_cast<std::size_t>(pick(rng)) % particles.size()];
    const std::string written = "締切は" + std::to_string(m) + "/" + std::to_string(d) + particle;
    const std::string spoken = tn(written, "ja");
    const std::string month_day = "月";
    const bool ok = ja.read(spoken) == std::vector<int64_t>{m, d} && spoken.find("分の") == std::string::npos &&
                    spoken.find(month_day) != std::string::npos && spoken.find("/") == std::string::npos;
    EXPECT_TRUE(ok) << "\"" << written << "\" -> \"" << spoken << "\"";
    right += ok;
    const std::string& counter = counters[static_cast<std::size_t>(pick(rng)) % counters.size()];
    const std::string amount = std::to_string(m) + "/" + std::to_string(d + 12) + counter;
    const std::string said = tn(amount, "ja");
    EXPECT_NE(said.find("分の"), std::string::npos) << "\"" << amount << "\" -> \"" << said << "\"";
  }
  std::cout << "[ja month/day] " << right << " of " << kCount << " said as dates\n";
}

// Chinese ranges of years and of counts of years, drawn from a seed:
// "2020–2022年" says both years digit by digit, each with 年; "3-5年" counts
// years and says "三到五年". Digits and numbers are ICU's Chinese spell-out.
TEST(ValueRanges, ChineseRangesOfYearsAndOfCountsOfYears) {
  std::mt19937 rng(2022);
  const auto zh = [](int64_t n) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RuleBasedNumberFormat f(icu::URBNF_SPELLOUT, icu::Locale("zh"), status);
    icu::UnicodeString out;
    f.format(n, out);
    std::string s;
    out.toUTF8String(s);
    return one_convention(s);
  };
  const auto digit_by_digit = [&zh](int year) {
    std::string out;
    for (char d : std::to_string(year)) out += zh(d - '0');
    return out;
  };
  std::uniform_int_distribution<int> year(1950, 2040), count(1, 19), dash(0, 2);
  const std::vector<std::string> dashes = {"-", "–", "~"};
  constexpr int kCount = 25;
  int right = 0;
  for (int i = 0; i < kCount; ++i) {
    const int y1 = year(rng), y2 = std::uniform_int_distribution<int>(y1 + 1, 2050)(rng);
    const int c1 = count(rng), c2 = std::uniform_int_distribution<int>(c1 + 1, 20)(rng);
    for (const auto& [written, wanted] : std::vector<std::pair<std::string, std::string>>{
             {std::to_string(y1) + dashes[dash(rng)] + std::to_string(y2) + "年",
              digit_by_digit(y1) + "年到" + digit_by_digit(y2) + "年"},
             {std::to_string(c1) + dashes[dash(rng)] + std::to_string(c2) + "年", zh(c1) + "到" + zh(c2) + "年"}}) {
      const std::string spoken = one_convention(tn(written, "zh"));
      EXPECT_EQ(spoken, wanted) << written;
      right += spoken == wanted;
    }
  }
  std::cout << "[zh year ranges] " << right << " of " << 2 * kCount << "\n";
}

// A range of clock times with a word for the part of the day beside either
// end or both ("午前9時〜午後5時", "9点-下午5点", "सुबह 9 बजे-शाम 5 बजे"): the
// dash is said as the range word, both ends read back with their minutes,
// and every part-of-day word written is said. Hours, minutes, the words and
// the dash are drawn from a seed; the part-of-day words are this test's own.
TEST(ValueRanges, AClockRangeWithAPartOfTheDayOnEitherSideSaysBothEnds) {
  struct Clock {
    const char* lang;
    std::vector<std::string> parts;  // words for a part of the day, said before the hour
    const char* hour;                // written after the hour
    const char* minute;              // after the minutes; nullptr where the language writes none
    std::vector<std::string> dashes;
    std::vector<std::string> after;
  };
  const std::vector<Clock> clocks = {
      {"ja", {"午前", "午後", "朝", "夜", "夕方"}, "時", "分", {"〜", "～", "-", "–", "~"}, {"", "まで", "に"}},
      {"zh", {"上午", "下午", "早上", "晚上", "中午", "凌晨"}, "点", "分", {"-", "–", "~", "～"}, {"", "营业", "。"}},
      {"hi", {"सुबह", "दोपहर", "शाम", "रात"}, " बजे", nullptr, {"-", "–", " - "}, {"", " तक"}},
  };
  std::mt19937 rng(95);
  constexpr int kPerLanguage = 40;
  for (const Clock& c : clocks) {
    const Language* l = &language(c.lang);
    const NumberReader reader(l->locale, l->spaced);
    const auto pick = [&rng](const std::vector<std::string>& v) -> const std::string& {
      return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
    };
    int right = 0;
    for (int i = 0; i < kPerLanguage; ++i) {
      const int h1 = std::uniform_int_distribution<int>(1, 11)(rng), h2 = std::uniform_int_distribution<int>(1, 12)(rng);
      const bool minutes = c.minute != nullptr && std::uniform_int_distribution<int>(0, 2)(rng) == 0;
      const int m1 = std::uniform_int_distribution<int>(1, 59)(rng), m2 = std::uniform_int_distribution<int>(1, 59)(rng);
      const int where = i % 3;  // a part of the day before the first end, the second, or both
      const std::string p1 = where != 1 ? pick(c.parts) : "", p2 = where != 0 ? pick(c.parts) : "";
      const std::string gap = l->spaced ? " " : "";
      const auto end = [&](const std::string& part, int h, int m) {
        return (part.empty() ? "" : part + gap) + std::to_string(h) + c.hour +
               (minutes ? std::to_string(m) + c.minute : std::string());
      };
      const std::string dash = pick(c.dashes);
      const std::string written = end(p1, h1, m1) + dash + end(p2, h2, m2) + pick(c.after);
      const std::string spoken = tn(written, c.lang);
      std::vector<int64_t> first{h1}, second{h2};
      if (minutes) first.push_back(m1), second.push_back(m2);
      std::string why = misread(spoken, *l, reader, first, second);
      if (why.empty() && spoken.find(text_of(dash)) != std::string::npos) why = "dash left";
      for (const std::string& part : {p1, p2}) {
        if (why.empty() && !part.empty() && spoken.find(part) == std::string::npos) why = part + " unsaid";
      }
      EXPECT_EQ(why, "") << c.lang << ": \"" << written << "\" -> \"" << spoken << "\"";
      right += why.empty();
    }
    std::cout << "[part of day ranges] " << c.lang << ": " << right << " of " << kPerLanguage << "\n";
  }
}

// A currency sign written after a range's second end, in a language that
// writes it so ("10–15 $", "20-30 £"): both ends are said with the range
// word between them, the currency is said after the second, and no sign is
// left as written. Amounts, signs and dashes are drawn from a seed; the
// currency words are this test's own.
TEST(ValueRanges, ACurrencySignAfterARangeIsSaidAfterItsSecondEnd) {
  struct Sign {
    const char* lang;
    const char* sign;
    const char* word;  // a stem that every form of the currency's word holds
  };
  const std::vector<Sign> signs = {
      {"es", "$", "dólar"}, {"es", "£", "libra"}, {"es", "¥", "yen"}, {"fr", "$", "dollar"}, {"fr", "£", "livre"},
      {"fr", "¥", "yen"},   {"de", "$", "Dollar"}, {"de", "£", "Pfund"}, {"de", "¥", "Yen"},  {"hi", "$", "डॉलर"},
  };
  std::mt19937 rng(1015);
  constexpr int kPerSign = 12;
  for (const Sign& c : signs) {
    const Language* l = &language(c.lang);
    const NumberReader reader(l->locale, l->spaced);
    int right = 0;
    for (int i = 0; i < kPerSign; ++i) {
      const int a = std::uniform_int_distribution<int>(2, 998)(rng);
      const int b = std::uniform_int_distribution<int>(a + 1, 999)(rng);
      const std::string dash = std::vector<std::string>{"-", "–"}[std::uniform_int_distribution<int>(0, 1)(rng)];
      const std::string written = "x " + std::to_string(a) + dash + std::to_string(b) + " " + c.sign + " y.";
      const std::string spoken = tn(written, c.lang);
      std::string left, rest;
      std::string why;
      if (!split_at(spoken, *l, left, rest)) {
        why = "not one range word";
      } else if (reader.read(left) != std::vector<int64_t>{a}) {
        why = "first end";
      } else if (reader.read(rest) != std::vector<int64_t>{b}) {
        why = "second end";
      } else if (rest.find(c.word) == std::string::npos) {
        why = "currency unsaid";
      } else if (spoken.find(c.sign) != std::string::npos) {
        why = "sign left";
      }
      EXPECT_EQ(why, "") << c.lang << ": \"" << written << "\" -> \"" << spoken << "\"";
      right += why.empty();
    }
    std::cout << "[signs after ranges] " << c.lang << " " << c.sign << ": " << right << " of " << kPerSign << "\n";
  }
}

// English, Japanese and Chinese write a currency's sign before its number,
// but text pasted from elsewhere puts it after ("10 $", "39¥-296¥"): the
// sign is still said, after each end or once after the range, and the dash
// after a sign is never a minus ("三十九¥负二百九十六¥" says another value).
// Amounts, dashes and where the signs stand are drawn from a seed; the
// currency words are this test's.
TEST(ValueRanges, ACurrencySignAfterItsNumberIsSaidAndItsDashIsNoMinus) {
  struct Sign {
    const char* lang;
    const char* sign;
    const char* word;
  };
  const std::vector<Sign> signs = {
      {"en", "$", "dollar"}, {"en", "€", "euro"}, {"en", "£", "pound"}, {"en", "¥", "yen"},
      {"zh", "$", "美元"},   {"zh", "€", "欧元"}, {"zh", "¥", "元"},    {"ja", "$", "ドル"},
      {"ja", "¥", "円"},     {"ja", "€", "ユーロ"},
  };
  std::mt19937 rng(39296);
  constexpr int kPerSign = 12;
  for (const Sign& c : signs) {
    const Language* l = &language(c.lang);
    const NumberReader reader(l->locale, l->spaced);
    int right = 0;
    for (int i = 0; i < kPerSign; ++i) {
      const int a = std::uniform_int_distribution<int>(2, 998)(rng);
      const int b = std::uniform_int_distribution<int>(a + 1, 999)(rng);
      const std::string dash = std::vector<std::string>{"-", "–", "—"}[std::uniform_int_distribution<int>(0, 2)(rng)];
      const std::string gap = l->spaced && i % 2 == 0 ? " " : "";
      const int shape = i % 3;  // one amount, a range signed at its end, a range signed at both ends
      std::string value = std::to_string(a) + gap + c.sign;
      if (shape == 1) value = std::to_string(a) + dash + std::to_string(b) + gap + c.sign;
      if (shape == 2) value += dash + std::to_string(b) + gap + c.sign;
      const std::string written = l->spaced                   ? "It costs " + value + " now."
                                  : std::string(c.lang) == "ja" ? "価格は" + value + "です。"
                                                                : "价格" + value + "左右。";
      const std::string spoken = tn(written, c.lang);
      const std::vector<int64_t> values = shape == 0 ? std::vector<int64_t>{a} : std::vector<int64_t>{a, b};
      std::string why;
      if (spoken.find(c.sign) != std::string::npos) {
        why = "sign left";
      } else if (spoken.find(l->minus) != std::string::npos) {
        why = "a minus word";
      } else if (spoken.find(c.word) == std::string::npos) {
        why = "currency unsaid";
      } else if (reader.read(spoken) != values) {
        why = "values";
      } else if (shape != 0 && spoken.find(l->to) == std::string::npos) {
        why = "no range word";
      }
      EXPECT_EQ(why, "") << c.lang << ": \"" << written << "\" -> \"" << spoken << "\"";
      right += why.empty();
    }
    std::cout << "[signs after numbers] " << c.lang << " " << c.sign << ": " << right << " of " << kPerSign << "\n";
  }
}

// Japanese and Chinese write numbers in full-width digits as often as in
// ASCII ("３０％", "５％〜１０％"): the value and its percent are said as they
// are for the same number in ASCII digits, and no digit or sign is left as
// written. Values, the percent sign's width and the frames are drawn from a
// seed; each value is read back by ICU.
TEST(ValueRanges, FullWidthDigitsSayTheirValueAndTheirPercent) {
  const auto full_width = [](int v) {
    std::string out;
    for (char d : std::to_string(v)) out += "\xEF\xBC" + std::string(1, static_cast<char>(0x90 + (d - '0')));
    return out;
  };
  struct Frame {
    const char* lang;
    std::vector<std::string> before, after;
  };
  const std::vector<Frame> frames = {
      {"ja", {"", "支持率は", "前年比"}, {"", "です。", "増", "の人"}},
      {"zh", {"", "增长", "支持率为"}, {"", "。", "左右"}},
  };
  std::mt19937 rng(3030);
  constexpr int kPerLanguage = 40;
  for (const Frame& f : frames) {
    const Language* l = &language(f.lang);
    const NumberReader reader(l->locale, l->spaced);
    int right = 0;
    for (int i = 0; i < kPerLanguage; ++i) {
      const int a = std::uniform_int_distribution<int>(1, 999)(rng), b = std::uniform_int_distribution<int>(a + 1, 1000)(rng);
      const std::string percent = i % 2 == 0 ? "％" : "%";
      const bool range = i % 3 == 0;
      const std::string value = range ? full_width(a) + percent + (i % 2 == 0 ? "〜" : "-") + full_width(b) + percent
                                      : full_width(a) + percent;
      const std::string written = f.before[std::uniform_int_distribution<std::size_t>(0, f.before.size() - 1)(rng)] +
                                  value + f.after[std::uniform_int_distribution<std::size_t>(0, f.after.size() - 1)(rng)];
      const std::string spoken = tn(written, f.lang);
      std::string heard = spoken;
      std::size_t percents = 0;
      for (std::size_t at = 0; (at = heard.find(l->percent_words, at)) != std::string::npos; at += 1) ++percents;
      replace_all(heard, l->percent_words, " ");
      std::string why;
      if (spoken.find("％") != std::string::npos || spoken.find('%') != std::string::npos) why = "percent sign left";
      else if (spoken.find("\xEF\xBC") != std::string::npos && spoken.find("\xEF\xBC\x8C") == std::string::npos &&
               spoken.find("\xEF\xBC\x81") == std::string::npos) {
        why = "a full-width mark left";
      } else if (reader.read(heard) != (range ? std::vector<int64_t>{a, b} : std::vector<int64_t>{a})) {
        why = "values";
      } else if (percents != (range ? 2u : 1u) && !(range && percents == 1u && std::string(f.lang) == "ja")) {
        // Japanese says one "パーセント" after a range as it does for "3〜5%".
        why = "percent unsaid";
      }
      EXPECT_EQ(why, "") << f.lang << ": \"" << written << "\" -> \"" << spoken << "\"";
      right += why.empty();
    }
    std::cout << "[full-width digits] " << f.lang << ": " << right << " of " << kPerLanguage << "\n";
  }
}

// A full-width dollar sign before full-width or ASCII digits ("＄１０",
// "＄１０～＄１５") is the currency it writes: it is said, never left as
// written beside the number. Amounts drawn from a seed; the currency words
// are this test's.
TEST(ValueRanges, AFullWidthDollarSignIsSaidAsItsCurrency) {
  const auto full_width = [](int v) {
    std::string out;
    for (char d : std::to_string(v)) out += "\xEF\xBC" + std::string(1, static_cast<char>(0x90 + (d - '0')));
    return out;
  };
  const std::vector<std::pair<const char*, const char*>> currencies = {{"zh", "美元"}, {"ja", "ドル"}};
  std::mt19937 rng(1015);
  constexpr int kPerLanguage = 20;
  for (const auto& [code, dollars] : currencies) {
    const Language& l = language(code);
    const NumberReader reader(l.locale, l.spaced);
    int right = 0;
    for (int i = 0; i < kPerLanguage; ++i) {
      const int a = std::uniform_int_distribution<int>(1, 999)(rng), b = std::uniform_int_distribution<int>(a + 1, 1000)(rng);
      const auto number = [&](int v) { return i % 2 == 0 ? full_width(v) : std::to_string(v); };
      const bool range = i % 3 != 0;
      const std::string written =
          (std::string(code) == "ja" ? "価格：＄" : "价格：＄") + number(a) + (range ? "～＄" + number(b) : std::string()) +
          (std::string(code) == "ja" ? "です。" : "。");
      const std::string spoken = tn(written, code);
      std::string why;
      if (spoken.find("＄") != std::string::npos || spoken.find('$') != std::string::npos) why = "sign left";
      else if (spoken.find(dollars) == std::string::npos) why = "currency unsaid";
      else if (reader.read(spoken) != (range ? std::vector<int64_t>{a, b} : std::vector<int64_t>{a})) why = "values";
      EXPECT_EQ(why, "") << code << ": \"" << written << "\" -> \"" << spoken << "\"";
      right += why.empty();
    }
    std::cout << "[full-width dollar] " << code << ": " << right << " of " << kPerLanguage << "\n";
  }
}

// A decimal written with a point in German ("2.5 kg", as figures are often
// pasted), before a unit or a currency, alone or as a range's end: it is
// said as one number with its point or comma word ("zwei Komma fünf"),
// never as two numbers with a stop between them ("zwei.fünf Kilogramm").
// A point before three digits groups thousands ("1.500 kg") and is left to
// that reading. Values, units and frames are drawn from a seed; the units
// are this test's own, the numbers read back by ICU.
TEST(ValueRanges, AGermanDecimalWithAPointBeforeAUnitIsOneNumber) {
  const NumberReader reader(static_cast<const char*>("de"), true);
  const std::vector<std::string> units = {"kg", "km", "m", "€", "Liter", "cm", "g"};
  std::mt19937 rng(25);
  constexpr int kCount = 40;
  int right = 0;
  for (int i = 0; i < kCount; ++i) {
    const int whole = std::uniform_int_distribution<int>(1, 99)(rng);
    const int fraction = std::uniform_int_distribution<int>(1, 9)(rng);  // one digit: no zero to drop
    const std::string& unit = units[std::uniform_int_distribution<std::size_t>(0, units.size() - 1)(rng)];
    const bool range = i % 3 == 0;
    // Each end is said with its point or comma word, or as a price in euros
    // and cents ("dreiundachtzig Euro und dreißig Cent" for "83.3 €").
    std::vector<std::pair<int, int>> ends{{whole, fraction}};
    std::string written_value = std::to_string(whole) + "." + std::to_string(fraction);
    if (range) {
      const int whole2 = std::uniform_int_distribution<int>(whole + 1, 100)(rng);
      const int fraction2 = std::uniform_int_distribution<int>(1, 9)(rng);
      written_value += "–" + std::to_string(whole2) + "." + std::to_string(fraction2);
      ends.push_back({whole2, fraction2});
    }
    const std::string written = "Es sind " + written_value + " " + unit + (i % 2 == 0 ? "." : " mehr als sonst.");
    const std::string spoken = tn(written, "de");
    std::size_t marks = 0;
    for (const std::string w : {"Komma", "Punkt", "Cent"})
      for (std::size_t at = 0; (at = spoken.find(w, at)) != std::string::npos; at += w.size()) ++marks;
    std::vector<std::vector<int64_t>> readings{{}};
    for (const auto& [w, f] : ends) {
      std::vector<std::vector<int64_t>> longer;
      for (const auto& r : readings) {
        for (int cents : unit == "€" ? std::vector<int>{f, 10 * f} : std::vector<int>{f}) {
          longer.push_back(r);
          longer.back().push_back(w);
          longer.back().push_back(cents);
        }
      }
      readings = longer;
    }
    const std::string inside = spoken.substr(0, spoken.size() - 1);
    const std::vector<int64_t> read = reader.read(spoken);
    std::string why;
    if (inside.find('.') != std::string::npos || inside.find(',') != std::string::npos) why = "a mark inside the sentence";
    else if (marks != ends.size()) why = "the point unsaid";
    else if (std::find(readings.begin(), readings.end(), read) == readings.end()) why = "values";
    EXPECT_EQ(why, "") << "\"" << written << "\" -> \"" << spoken << "\"";
    right += why.empty();
  }
  std::cout << "[de point decimals] " << right << " of " << kCount << "\n";
  // Thousands grouped by a point stay one whole number.
  EXPECT_EQ(reader.read(tn("Es sind 1.500 kg.", "de")), std::vector<int64_t>{1500});
  // One digit of cents after a comma was two numbers too ("dreiundachtzig,drei Euro").
  const std::string cents = tn("Es kostet 83,3 €.", "de");
  EXPECT_EQ(reader.read(cents), (std::vector<int64_t>{83, 30})) << cents;
  EXPECT_EQ(cents.find(','), std::string::npos) << cents;
}

// French and Spanish, and German before "%": a decimal written with a point
// before a unit or a percent sign ("2.5 kg", "2.5 %") is one number said
// with its decimal word and its unit or percent, never two numbers parted
// by a stop, nor a sign left unsaid. Drawn from a seed; units and words are
// this test's own, the numbers read back by ICU.
TEST(ValueRanges, APointDecimalBeforeAUnitOrAPercentSaysItsValueAndItsSign) {
  struct Way {
    const char* lang;
    const char* frame;  // "%v" the value
    std::vector<std::string> units;
    std::vector<std::string> points;   // the decimal words
    std::vector<std::string> percent;  // what "%" is said as
  };
  const std::vector<Way> ways = {
      {"fr", "Il y a %v de plus.", {"kg", "km", "m", "%"}, {"virgule", "point"}, {"pour cent"}},
      {"es", "Hay %v más.", {"kg", "km", "m", "%"}, {"coma", "punto"}, {"por ciento"}},
      {"de", "Es sind %v mehr.", {"%"}, {"Komma", "Punkt"}, {"Prozent"}},
  };
  std::mt19937 rng(205);
  constexpr int kPerLanguage = 24;
  for (const Way& w : ways) {
    const NumberReader reader(w.lang, true);
    int right = 0;
    for (int i = 0; i < kPerLanguage; ++i) {
      const int whole = std::uniform_int_distribution<int>(1, 99)(rng), fraction = std::uniform_int_distribution<int>(1, 9)(rng);
      const std::string& unit = w.units[std::uniform_int_distribution<std::size_t>(0, w.units.size() - 1)(rng)];
      std::string written = w.frame;
      replace_all(written, "%v", std::to_string(whole) + "." + std::to_string(fraction) + " " + unit);
      const std::string spoken = tn(written, w.lang);
      std::string heard = spoken;
      for (const std::string& p : w.percent) replace_all(heard, p, " ");
      const bool point_said = std::any_of(w.points.begin(), w.points.end(),
                                          [&](const std::string& p) { return spoken.find(" " + p + " ") != std::string::npos; });
      std::string why;
      if (spoken.substr(0, spoken.size() - 1).find('.') != std::string::npos) why = "a stop inside the sentence";
      else if (spoken.find('%') != std::string::npos) why = "the percent sign left";
      else if (!point_said) why = "the point unsaid";
      else if (reader.read(heard) != std::vector<int64_t>{whole, fraction}) why = "values";
      EXPECT_EQ(why, "") << w.lang << ": \"" << written << "\" -> \"" << spoken << "\"";
      right += why.empty();
    }
    std::cout << "[point decimals] " << w.lang << ": " << right << " of " << kPerLanguage << "\n";
  }
}


// A range whose both ends are below zero ("-5 – -3 €", "-8〜-2℃"): the
// dash is the range's, the minus glued to the second end that end's sign.
// Both ends are said with their signs on each side of the range word, and
// neither dash is left as written. Values, dashes and what follows the
// range are drawn from a seed; the units are this test's own.
TEST(ValueRanges, ARangeOfTwoValuesBelowZeroSaysBothSignsAndItsWord) {
  std::mt19937 rng(-53);
  std::uniform_int_distribution<int> value(1, 99);
  for (const Language& l : languages()) {
    const NumberReader reader(l.locale, l.spaced);
    const std::vector<std::string> dashes = l.spaced ? std::vector<std::string>{" \u2013 ", "\u2013", " \u2014 "}
                                                     : std::vector<std::string>{"\u301C", "\uFF5E", "~", "\u2013"};
    const std::vector<std::string> units = l.spaced ? std::vector<std::string>{" \u00B0C", " \u20AC", " km"}
                                                    : std::vector<std::string>{"\u2103", "km"};
    int right = 0;
    constexpr int kCount = 30;
    for (int i = 0; i < kCount; ++i) {
      const int a = value(rng), b = value(rng);
      const std::string& dash = dashes[std::uniform_int_distribution<std::size_t>(0, dashes.size() - 1)(rng)];
      const std::string& unit = units[std::uniform_int_distribution<std::size_t>(0, units.size() - 1)(rng)];
      const std::string written = "-" + std::to_string(a) + dash + "-" + std::to_string(b) + unit;
      const std::string spoken = tn(written, l.code);
      std::string left, rest, why;
      if (!split_at(spoken, l, left, rest)) {
        why = "not one range word";
      } else if (left.find(l.minus) == std::string::npos || rest.find(l.minus) == std::string::npos) {
        why = "a sign unsaid";
      } else if (reader.read(left) != std::vector<int64_t>{a} || reader.read(rest) != std::vector<int64_t>{b}) {
        why = "another value";
      } else if (spoken.find(text_of(dash)) != std::string::npos) {
        why = "dash left";
      }
      EXPECT_EQ(why, "") << l.code << ": \"" << written << "\" -> \"" << spoken << "\"";
      right += why.empty();
    }
    std::cout << "[both below zero] " << l.code << ": " << right << " of " << kCount << "\n";
  }
}

}  // namespace value_ranges_icu_test
