// Seeded sentences whose values are easy to say as other values: a price
// below zero with cents ("-3,99 €"), lists of numbers some below zero
// ("-1、-2和-3", "2と-3"), a value with a plus-minus sign ("±0,5 mm"), a code
// joined to its label by a hyphen ("PIN-1234"), and a day and month with a
// leading zero ("12/03"), in the seven grammar languages. What each output
// says is read back by this test's own reader: the number words of ICU's
// rule-based spell-out for the language (every rule set, 0 to 9999), its
// minus word and its decimal word, composed by nothing but longest match;
// digits left in the output are read as the literal text they are. A value
// kept as written is right; a value said is right only where the reader
// hears exactly the written values, with their signs, and nothing else.
#include <gtest/gtest.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "voxlet/itn/fst/sentence_tables.h"

namespace values_read_back_icu_test {

using voxlet::itn::fst::tables::characters;
using voxlet::itn::fst::tables::replace_all;
using voxlet::itn::fst::tables::tn;

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// A hyphen inside a word ("vingt-trois") as a space; one with a space or a
// mark beside it ("vingt -trois") stays, a stray mark no reader hears as
// part of the number.
std::string hyphens_inside_words_spaced(const std::string& s) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  icu::UnicodeString out;
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    const UChar32 c = u.char32At(i);
    const bool hyphen = c == U'-' || c == 0x2010;
    const bool inside = hyphen && i > 0 && i + 1 < u.length() && u_isalpha(u.char32At(u.moveIndex32(i, -1))) != 0 &&
                        u_isalpha(u.char32At(u.moveIndex32(i, 1))) != 0;
    if (inside) {
      out.append(static_cast<UChar>(u' '));
    } else {
      out.append(c);
    }
  }
  return utf8(out);
}

// Lower case, soft hyphens as nothing, hyphens inside words as a space,
// and the spellings that differ by convention only folded to one.
std::string folded(const std::string& s) {
  std::string out = hyphens_inside_words_spaced(utf8(icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot())));
  for (const auto& [theirs, ours] : std::vector<std::pair<std::string, std::string>>{
           {"\u00AD", ""}, {"पन्द्रह", "पंद्रह"}, {"तिरेसठ", "तिरसठ"},
           {"पंचानबे", "पचानबे"}, {"अक्तूबर", "अक्टूबर"}, {"सितम्बर", "सितंबर"}, {"फ़", "फ"},
           {"〇", "零"}, {"两", "二"}, {"兩", "二"}}) {
    replace_all(out, theirs, ours);
  }
  return out;
}

bool spaced(const std::string& lang) { return lang != "ja" && lang != "zh"; }

// What the reader hears: a number (with its sign), the decimal word, or
// text with digits left as written.
struct Heard {
  enum Kind { Number, Point, Literal } kind;
  long value = 0;
  std::string text;
  bool operator==(const Heard& o) const {
    return kind == o.kind && (kind != Number || value == o.value) && (kind != Literal || text == o.text);
  }
};

std::string show(const std::vector<Heard>& h) {
  std::string out;
  for (const Heard& x : h) {
    out += x.kind == Heard::Number ? std::to_string(x.value) : x.kind == Heard::Point ? "<point>" : "'" + x.text + "'";
    out += ' ';
  }
  return out;
}

class Reader {
 public:
  explicit Reader(const std::string& lang) : lang_(lang) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RuleBasedNumberFormat f(icu::URBNF_SPELLOUT, icu::Locale(lang.c_str()), status);
    EXPECT_TRUE(U_SUCCESS(status)) << lang;
    const auto say = [&](double v, const icu::UnicodeString* set) {
      UErrorCode st = U_ZERO_ERROR;
      icu::UnicodeString out;
      icu::FieldPosition pos;
      if (set != nullptr) {
        f.format(v, *set, out, pos, st);
      } else {
        f.format(v, out);
      }
      return folded(utf8(out));
    };
    for (int32_t i = 0; i < f.getNumberOfRuleSetNames(); ++i) {
      const icu::UnicodeString set = f.getRuleSetName(i);
      const bool ordinal = utf8(set).find("ordinal") != std::string::npos;
      for (long v = 0; v < (ordinal ? 100 : 10000); ++v) add(say(static_cast<double>(v), &set), v);
    }
    const std::string seven = say(7, nullptr);
    const std::string minus_seven = say(-7, nullptr);
    minus_ = minus_seven.substr(0, minus_seven.size() - seven.size());
    while (!minus_.empty() && minus_.back() == ' ') minus_.pop_back();
    // The decimal word: what 1.5 says between one and five.
    const std::string one = say(1, nullptr), five = say(5, nullptr), one_and_a_half = say(1.5, nullptr);
    point_ = one_and_a_half.substr(one.size(), one_and_a_half.size() - one.size() - five.size());
    while (!point_.empty() && point_.front() == ' ') point_.erase(0, 1);
    while (!point_.empty() && point_.back() == ' ') point_.pop_back();
    // Where the spell-out writes decimals with a mark, the word a reader says.
    if (lang == "ja" || lang == "zh") point_ = "点";
    // A month's name is its number (a date said "the third of December").
    UErrorCode st = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(icu::Locale(lang.c_str()), st);
    int32_t n = 0;
    const icu::UnicodeString* months = symbols.getMonths(n, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE);
    for (int32_t m = 0; spaced(lang) && m < n && m < 12; ++m) add(folded(utf8(months[m])), m + 1);
  }

  std::vector<Heard> read(const std::string& spoken) const {
    const std::vector<std::string> units = pieces(folded(spoken));
    std::vector<Heard> out;
    bool minus = false;
    for (std::size_t i = 0; i < units.size();) {
      if (is_literal(units[i])) {
        out.push_back({Heard::Literal, 0, units[i]});
        minus = false;
        ++i;
        continue;
      }
      // The longest run of units that is one number's spelling.
      std::size_t taken = 0;
      long value = 0;
      std::string joined;
      for (std::size_t j = i; j < units.size() && j - i < 8; ++j) {
        joined += (j > i && spaced(lang_) ? " " : "") + units[j];
        if (const auto it = words_.find(joined); it != words_.end()) {
          taken = j - i + 1;
          value = it->second;
        }
      }
      if (taken > 0) {
        out.push_back({Heard::Number, minus ? -value : value, ""});
        minus = false;
        i += taken;
        continue;
      }
      if (const std::size_t m = starts_with(units, i, minus_); m > 0) {
        minus = true;
        i += m;
        continue;
      }
      if (const std::size_t p = starts_with(units, i, point_); p > 0) {
        out.push_back({Heard::Point, 0, ""});
        i += p;
        continue;
      }
      minus = false;
      ++i;
    }
    return out;
  }

  const std::string& point_word() const { return point_; }

 private:
  void add(const std::string& spelled, long v) {
    if (!spelled.empty()) words_.emplace(spelled, v);
  }

  static bool is_digit_or_mark(const std::string& c) {
    return c.size() == 1 && (std::isdigit(static_cast<unsigned char>(c[0])) || c == "," || c == "." || c == "-" ||
                             c == "/" || c == ":" || c == "+");
  }
  static bool is_literal(const std::string& u) {
    return std::any_of(u.begin(), u.end(), [](char c) { return c >= '0' && c <= '9'; });
  }

  // Words (or, without spaces, characters) of letters; a run of digits with
  // the marks inside and before it ("-3,99", "±0,5") is one piece.
  std::vector<std::string> pieces(const std::string& s) const {
    const std::vector<std::string> chars = characters(s);
    std::vector<std::string> out;
    std::string word;
    const auto flush = [&] {
      if (!word.empty()) out.push_back(word);
      word.clear();
    };
    for (std::size_t i = 0; i < chars.size();) {
      const std::string& c = chars[i];
      const bool starts_value = (std::isdigit(static_cast<unsigned char>(c[0])) != 0) ||
                                ((c == "-" || c == "\u2212" || c == "\u00B1" || c == "+") && i + 1 < chars.size() &&
                                 std::isdigit(static_cast<unsigned char>(chars[i + 1][0])) != 0);
      if (starts_value) {
        flush();
        std::string lit = c;
        std::size_t j = i + 1;
        while (j < chars.size() && (is_digit_or_mark(chars[j]) && !(chars[j] != "," && chars[j] != "." &&
                                                                      !std::isdigit(static_cast<unsigned char>(chars[j][0]))))) {
          lit += chars[j];
          ++j;
        }
        while (!lit.empty() && (lit.back() == '.' || lit.back() == ',')) lit.pop_back();
        out.push_back(lit);
        i = j;
        continue;
      }
      const UChar32 u = icu::UnicodeString::fromUTF8(c).char32At(0);
      const bool letter = u_isalpha(u) != 0 || u_charType(u) == U_NON_SPACING_MARK ||
                          u_charType(u) == U_COMBINING_SPACING_MARK;
      if (!spaced(lang_)) {
        if (letter) out.push_back(c);
        else out.push_back(" ");  // a mark ends a number
        ++i;
        continue;
      }
      if (letter) {
        word += c;
      } else {
        flush();
        if (c != " ") out.push_back(" ");
      }
      ++i;
    }
    flush();
    return out;
  }

  // How many units at `i` spell `phrase` (0 where they do not).
  std::size_t starts_with(const std::vector<std::string>& units, std::size_t i, const std::string& phrase) const {
    if (phrase.empty()) return 0;
    std::string joined;
    for (std::size_t j = i; j < units.size(); ++j) {
      joined += (j > i && spaced(lang_) ? " " : "") + units[j];
      if (joined == phrase) return j - i + 1;
      if (joined.size() >= phrase.size()) return 0;
    }
    return 0;
  }

  std::string lang_;
  std::map<std::string, long> words_;
  std::string minus_, point_;
};

const Reader& reader(const std::string& lang) {
  static std::map<std::string, std::unique_ptr<Reader>> readers;
  auto& r = readers[lang];
  if (!r) r = std::make_unique<Reader>(lang);
  return *r;
}

std::vector<Heard> numbers(std::initializer_list<long> values) {
  std::vector<Heard> out;
  for (long v : values) out.push_back({Heard::Number, v, ""});
  return out;
}

std::vector<Heard> digits_of(const std::string& d) {
  std::vector<Heard> out;
  for (char c : d) out.push_back({Heard::Number, c - '0', ""});
  return out;
}

std::vector<Heard> joined(std::vector<Heard> a, const std::vector<Heard>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string>& languages() {
  static const std::vector<std::string> all = {"en", "de", "fr", "es", "hi", "ja", "zh"};
  return all;
}

std::mt19937& rng() {
  static std::mt19937 r(961);
  return r;
}

int draw(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng()); }

// One drawn sentence, what counts as its value kept as written, and the
// readings that say its values.
struct Draw {
  std::string written;
  std::string frame;  // the sentence without its value: numbers it says itself are no value's
  std::string kept;  // the value as written, which may stand in the output as it is
  std::vector<std::vector<Heard>> readings;
};

// A frame with its places for values left empty.
std::string without(std::string frame) {
  for (const char* place : {"%a", "%b", "%c", "%d", "%w", "%v"}) replace_all(frame, place, "");
  return frame;
}

// Counts the draws read right per language and prints them.
void expect_read_back(const char* what, const std::string& lang, const std::vector<Draw>& draws) {
  std::size_t right = 0;
  for (const Draw& d : draws) {
    const std::string spoken = tn(d.written, lang.c_str());
    std::vector<Heard> heard = reader(lang).read(spoken);
    // The frame's own words that sound like numbers ("Geben Sie ... ein").
    for (const Heard& own : reader(lang).read(d.frame)) {
      const auto it = std::find(heard.begin(), heard.end(), own);
      if (own.kind == Heard::Number && it != heard.end()) heard.erase(it);
    }
    bool ok = std::find(d.readings.begin(), d.readings.end(), heard) != d.readings.end();
    // Kept as written: the value's text whole, and nothing else heard.
    if (!ok && !d.kept.empty() && spoken.find(d.kept) != std::string::npos) {
      ok = std::all_of(heard.begin(), heard.end(), [&](const Heard& h) {
        return h.kind == Heard::Literal && d.kept.find(h.text) != std::string::npos;
      });
    }
    EXPECT_TRUE(ok) << lang << " " << what << ": \"" << d.written << "\" -> \"" << spoken << "\" heard " << show(heard);
    right += ok;
  }
  std::cout << "[read back] " << lang << " " << what << ": " << right << " of " << draws.size()
            << " say their values\n";
}

// The cents said as a count, or after the decimal word digit by digit or
// as one number (its leading zero said or not).
std::vector<std::vector<Heard>> price_readings(long whole, const std::string& cents, bool negative) {
  const long w = negative ? -whole : whole;
  const long c = std::stol(cents);
  const std::vector<Heard> point{{Heard::Point, 0, ""}};
  std::vector<std::vector<Heard>> out = {
      numbers({w, c}),
      joined(joined(numbers({w}), point), digits_of(cents)),
      joined(joined(numbers({w}), point), numbers({c})),
  };
  if (cents[0] == '0') out.push_back(joined(joined(numbers({w}), point), numbers({0, c})));
  if (cents[1] == '0') {
    out.push_back(joined(joined(numbers({w}), point), numbers({c / 10})));
  }
  return out;
}

TEST(ValuesReadBack, APriceBelowZeroWithCentsKeepsItsSignAndItsCents) {
  rng().seed(962);  // each test its own draws, whatever runs before it
  struct Frame {
    std::string lang, frame;
    std::string mark;  // the decimal mark the language writes
  };
  const std::vector<Frame> frames = {
      {"en", "The balance is -$%w.%c today.", "."},        {"en", "We ended at -%w.%c € on the account.", "."},
      {"de", "Der Saldo beträgt -%w,%c € heute.", ","},     {"de", "Das Konto steht bei -%w,%c Euro.", ","},
      {"fr", "Le solde est de -%w,%c € ce soir.", ","},     {"fr", "Le compte est à -%w,%c euros.", ","},
      {"es", "El saldo es de -%w,%c € hoy.", ","},          {"es", "La cuenta está en -%w,%c euros.", ","},
      {"hi", "खाते में -₹%w.%c बचे हैं।", "."},               {"hi", "शेष राशि -%w.%c रुपये है।", "."},
      {"ja", "残高は-%w.%cドルです。", "."},                  {"ja", "差額は-%w.%cユーロでした。", "."},
      {"zh", "余额为-%w.%c元。", "."},                        {"zh", "差额是-%w.%c美元。", "."},
  };
  for (const std::string& lang : languages()) {
    std::vector<Draw> draws;
    for (const Frame& f : frames) {
      if (f.lang != lang) continue;
      for (int i = 0; i < 12; ++i) {
        const long whole = draw(1, 999);
        const int c = draw(1, 99);
        const std::string cents = (c < 10 ? "0" : "") + std::to_string(c);
        std::string written = f.frame;
        replace_all(written, "%w", std::to_string(whole));
        replace_all(written, "%c", cents);
        const std::string value = std::to_string(whole) + f.mark + cents;
        const std::size_t at = written.find(value);
        // From the minus to the value's last digit, as written.
        const std::size_t minus = written.rfind('-', at);
        draws.push_back({written, without(f.frame), written.substr(minus, at + value.size() - minus), price_readings(whole, cents, true)});
      }
    }
    expect_read_back("prices below zero", lang, draws);
  }
}

// A minus after the currency sign ("$-5.50", "¥-500"): the amount keeps its
// sign and its currency, which is said, not left as a bare sign beside the
// words; kept as written is right too.
TEST(ValuesReadBack, AMinusAfterACurrencySignKeepsTheSignAndTheCurrency) {
  rng().seed(963);  // each test its own draws, whatever runs before it
  struct Frame {
    std::string lang, frame, sign, mark;
  };
  const std::vector<Frame> frames = {
      {"en", "Net: $-%w.%c today.", "$", "."},   {"en", "The fee was £-%w.%c in March.", "£", "."},
      {"de", "Saldo: €-%w,%c heute.", "€", ","}, {"fr", "Solde : €-%w,%c ce soir.", "€", ","},
      {"es", "Saldo: €-%w,%c hoy.", "€", ","},   {"hi", "शेष $-%w.%c है।", "$", "."},
      {"ja", "差額は$-%w.%cです。", "$", "."},     {"zh", "差额是$-%w.%c。", "$", "."},
  };
  for (const std::string& lang : languages()) {
    std::size_t right = 0, count = 0;
    for (const Frame& f : frames) {
      if (f.lang != lang) continue;
      for (int i = 0; i < 12; ++i, ++count) {
        const long whole = draw(1, 999);
        const int c = draw(1, 99);
        const std::string cents = (c < 10 ? "0" : "") + std::to_string(c);
        std::string written = f.frame;
        replace_all(written, "%w", std::to_string(whole));
        replace_all(written, "%c", cents);
        const std::string kept = f.sign + "-" + std::to_string(whole) + f.mark + cents;
        const std::string spoken = tn(written, lang.c_str());
        std::vector<Heard> heard = reader(lang).read(spoken);
        for (const Heard& own : reader(lang).read(without(f.frame))) {
          const auto it = std::find(heard.begin(), heard.end(), own);
          if (own.kind == Heard::Number && it != heard.end()) heard.erase(it);
        }
        const std::vector<std::vector<Heard>> readings = price_readings(whole, cents, true);
        const bool said = std::find(readings.begin(), readings.end(), heard) != readings.end() &&
                          spoken.find(f.sign) == std::string::npos;
        const bool ok = said || spoken.find(kept) != std::string::npos;
        EXPECT_TRUE(ok) << lang << ": \"" << written << "\" -> \"" << spoken << "\" heard " << show(heard);
        right += ok;
      }
    }
    if (count > 0) {
      std::cout << "[read back] " << lang << " currency then minus: " << right << " of " << count
                << " say their sign and currency\n";
    }
  }
}

TEST(ValuesReadBack, EachNumberOfAListKeepsItsOwnSign) {
  rng().seed(964);  // each test its own draws, whatever runs before it
  // "%a", "%b", "%c" are the numbers, each drawn below zero or not.
  const std::map<std::string, std::vector<std::string>> frames = {
      {"en", {"Scores were %a, %b and %c.", "We saw %a or %b."}},
      {"de", {"Die Werte waren %a, %b und %c.", "Es waren %a oder %b."}},
      {"fr", {"Les valeurs étaient %a, %b et %c.", "C'était %a ou %b."}},
      {"es", {"Los valores fueron %a, %b y %c.", "Eran %a o %b."}},
      {"hi", {"मान %a, %b और %c थे।", "यह %a या %b था।"}},
      {"ja", {"値は%a、%bと%cでした。", "%aと%b", "気温は%aと%bです。"}},
      {"zh", {"数值是%a、%b和%c。", "%a、%b和%c", "气温是%a和%b。"}},
  };
  for (const std::string& lang : languages()) {
    std::vector<Draw> draws;
    for (const std::string& frame : frames.at(lang)) {
      for (int i = 0; i < 12; ++i) {
        const bool three = frame.find("%c") != std::string::npos;
        std::vector<long> values;
        for (int k = 0; k < (three ? 3 : 2); ++k) values.push_back(draw(1, 99) * (draw(0, 2) == 0 ? 1 : -1));
        // At least one below zero, at least one not the first.
        if (values[1] > 0) values[1] = -values[1];
        std::string written = frame;
        replace_all(written, "%a", std::to_string(values[0]));
        replace_all(written, "%b", std::to_string(values[1]));
        if (three) replace_all(written, "%c", std::to_string(values[2]));
        std::vector<Heard> said;
        for (long v : values) said.push_back({Heard::Number, v, ""});
        draws.push_back({written, without(frame), "", {said}});
      }
    }
    expect_read_back("lists with signs", lang, draws);
  }
}

TEST(ValuesReadBack, ACodeJoinedToItsLabelByAHyphenIsNoNumberBelowZero) {
  rng().seed(965);  // each test its own draws, whatever runs before it
  const std::map<std::string, std::vector<std::string>> frames = {
      {"en", {"Your PIN-%d is ready.", "Enter PIN-%d now."}},
      {"de", {"Ihre PIN-%d ist bereit.", "Geben Sie PIN-%d ein."}},
      {"fr", {"Votre PIN-%d est prêt.", "Entrez le PIN-%d."}},
      {"es", {"Su PIN-%d está listo.", "Introduzca el PIN-%d."}},
      {"hi", {"आपका PIN-%d तैयार है।"}},
      {"ja", {"PIN-%dを入力してください。"}},
      {"zh", {"请输入PIN-%d。"}},
  };
  for (const std::string& lang : languages()) {
    std::vector<Draw> draws;
    for (const std::string& frame : frames.at(lang)) {
      for (int i = 0; i < 12; ++i) {
        const int code = draw(1000, 9999);
        const std::string d = std::to_string(code);
        std::string written = frame;
        replace_all(written, "%d", d);
        // Digit by digit, as one number, or as two pairs.
        draws.push_back({written, without(frame), "PIN-" + d, {digits_of(d), numbers({code}), numbers({code / 100, code % 100})}});
      }
    }
    expect_read_back("codes after a hyphen", lang, draws);
  }
}

TEST(ValuesReadBack, APlusMinusSignStaysWithItsValue) {
  rng().seed(966);  // each test its own draws, whatever runs before it
  // The sign said: words a reader of each language says for "±".
  const std::map<std::string, std::vector<std::string>> said_sign = {
      {"en", {"plus or minus", "plus minus"}}, {"de", {"plus minus", "plus/minus"}},
      {"fr", {"plus ou moins", "plus moins"}}, {"es", {"más menos", "más o menos"}},
      {"hi", {"धन ऋण", "प्लस माइनस"}},         {"ja", {"プラスマイナス"}},
      {"zh", {"正负", "加减"}},
  };
  const std::map<std::string, std::pair<std::string, std::string>> frames = {
      {"en", {"The tolerance is ±%v mm.", "."}}, {"de", {"Die Toleranz beträgt ±%v mm.", ","}},
      {"fr", {"La tolérance est de ±%v mm.", ","}}, {"es", {"La tolerancia es de ±%v mm.", ","}},
      {"hi", {"सहनशीलता ±%v मिमी है।", "."}},    {"ja", {"公差は±%vmmです。", "."}},
      {"zh", {"公差为±%v毫米。", "."}},
  };
  for (const std::string& lang : languages()) {
    std::size_t right = 0, count = 0;
    for (int i = 0; i < 12; ++i, ++count) {
      const int whole = draw(0, 9), tenth = draw(1, 9);
      const std::string value = std::to_string(whole) + frames.at(lang).second + std::to_string(tenth);
      std::string written = frames.at(lang).first;
      replace_all(written, "%v", value);
      const std::string spoken = tn(written, lang.c_str());
      // Kept as written, or the sign's words before the value said whole.
      bool ok = spoken.find("\u00B1" + value) != std::string::npos;
      if (!ok) {
        const std::string f = folded(spoken);
        std::size_t sign_at = std::string::npos;
        for (const std::string& w : said_sign.at(lang)) sign_at = std::min(sign_at, f.find(folded(w)));
        // The mark itself kept before the value's words (the words alone
        // are then heard, no digit left beside the mark).
        sign_at = std::min(sign_at, spoken.find("\u00B1"));
        const std::vector<Heard> heard = reader(lang).read(spoken);
        const std::vector<Heard> want =
            joined(joined(numbers({whole}), {{Heard::Point, 0, ""}}), numbers({tenth}));
        ok = sign_at != std::string::npos && heard == want;
      }
      EXPECT_TRUE(ok) << lang << ": \"" << written << "\" -> \"" << spoken << "\"";
      right += ok;
    }
    std::cout << "[read back] " << lang << " plus-minus: " << right << " of " << count << " say their sign and value\n";
  }
}

TEST(ValuesReadBack, ADayAndMonthWithALeadingZeroAreNeitherAFractionNorAnotherNumber) {
  rng().seed(967);  // each test its own draws, whatever runs before it
  // "%d" is the date, day and month each written with two digits.
  const std::map<std::string, std::vector<std::string>> frames = {
      {"en", {"The meeting is on %d.", "Due: %d."}},
      {"de", {"Der Termin ist am %d.", "Abgabe: %d."}},
      {"fr", {"La réunion est le %d.", "Date limite : %d."}},
      {"es", {"La reunión es el %d.", "Fecha límite: %d."}},
      {"hi", {"बैठक %d को है।"}},
      {"ja", {"会議は%dです。", "締め切りは%dまで。"}},
      {"zh", {"会议在%d举行。", "截止日期是%d。"}},
  };
  // Words a fraction is said with where a language has no plural of its own.
  const std::vector<std::string> fraction_words = {"分の", "分之", "बटा"};
  for (const std::string& lang : languages()) {
    std::vector<Draw> draws;
    for (const std::string& frame : frames.at(lang)) {
      for (int i = 0; i < 12; ++i) {
        // Both ends no more than twelve, one of them below ten: either may be
        // the month, and one is written with a leading zero.
        const int a = draw(10, 12), b = draw(1, 9);
        const bool zero_first = draw(0, 1) == 0;
        const std::string first = zero_first ? "0" + std::to_string(b) : std::to_string(a);
        const std::string second = zero_first ? std::to_string(a) : "0" + std::to_string(b);
        std::string written = frame;
        replace_all(written, "%d", first + "/" + second);
        const long x = std::stol(first), y = std::stol(second);
        // Said as a date, either part first; or, where the grammar cannot
        // tell a date, each group as written, its leading zero said, which
        // keeps the value.
        const std::vector<Heard> as_written = zero_first ? numbers({0, x, y}) : numbers({x, 0, y});
        draws.push_back({written, without(frame), first + "/" + second, {numbers({x, y}), numbers({y, x}), as_written}});
      }
    }
    // A fraction's word beside the two numbers says another value.
    for (const Draw& d : draws) {
      const std::string spoken = tn(d.written, lang.c_str());
      bool fraction = false;
      for (const std::string& w : fraction_words) fraction = fraction || spoken.find(w) != std::string::npos;
      EXPECT_FALSE(fraction) << lang << ": \"" << d.written << "\" -> \"" << spoken << "\" (said as a fraction)";
    }
    expect_read_back("dates with a leading zero", lang, draws);
  }
}

// A value below zero after another value with a currency or a unit
// ("$5 or -$5", "从5℃降到-5℃", "5℃から-5℃へ", "₹66 से ₹-20"): its minus
// glued to the number or to the currency sign, after a word, is its sign,
// never a range's dash. Two or three values joined by a word of the
// language, each with the same currency or unit, about half below zero.
TEST(ValuesReadBack, AValueBelowZeroAfterAnotherValueKeepsItsSign) {
  rng().seed(968);  // each test its own draws, whatever runs before it
  struct Language {
    std::vector<std::string> joiners, currencies, units;
    bool sign_after_currency;  // "$-5" written as well as "-$5"
    bool currency_after;       // "5 €" rather than "€5"
    std::string frame;
  };
  // Words that join two values in a sentence, as a writer of each language
  // uses them; none of them is a range's mark.
  const std::map<std::string, Language> langs = {
      {"en", {{"or", "and", "to", "then", "versus", "or else"}, {"$", "€", "£", "¥"}, {"°C", "kg", "%", "km"}, true, false, "It went %v."}},
      {"de", {{"oder", "und", "bis", "dann"}, {"€", "$"}, {"°C", "kg", "%", "km"}, false, true, "Es waren %v."}},
      {"fr", {{"ou", "et", "puis", "à"}, {"€", "$"}, {"°C", "kg", "%", "km"}, false, true, "C'était %v."}},
      {"es", {{"o", "y", "luego", "a"}, {"€", "$"}, {"°C", "kg", "%", "km"}, false, true, "Eran %v."}},
      {"hi", {{"या", "और", "से", "फिर"}, {"₹", "$"}, {"°C", "kg", "%"}, true, false, "यह %v था।"}},
      {"ja", {{"か", "と", "から", "や", "または"}, {"¥", "$"}, {"℃", "kg", "%"}, true, false, "%vでした。"}},
      {"zh", {{"或", "和", "到", "然后", "降到", "变为", "还是"}, {"¥", "$"}, {"℃", "公斤", "%"}, true, false, "是%v。"}},
  };
  for (const std::string& lang : languages()) {
    const Language& l = langs.at(lang);
    const std::string gap = spaced(lang) ? " " : "";
    std::vector<Draw> draws;
    for (int i = 0; i < 40; ++i) {
      const int count = draw(2, 3);
      const bool money = draw(0, 1) == 0;
      const std::string mark = money ? l.currencies[draw(0, static_cast<int>(l.currencies.size()) - 1)]
                                     : l.units[draw(0, static_cast<int>(l.units.size()) - 1)];
      const std::string joiner = l.joiners[draw(0, static_cast<int>(l.joiners.size()) - 1)];
      std::vector<long> values;
      std::string text;
      for (int k = 0; k < count; ++k) {
        const long n = draw(0, 1) == 0 ? draw(1, 99) : draw(100, 9999);
        // One below zero at least, and not only the first.
        const bool negative = k > 0 && (k == 1 || draw(0, 1) == 0) ? true : draw(0, 1) == 0;
        values.push_back(negative ? -n : n);
        const std::string sign = negative ? "-" : "";
        std::string value;
        if (money && l.currency_after) {
          value = sign + std::to_string(n) + " " + mark;
        } else if (money) {
          value = l.sign_after_currency && draw(0, 1) == 0 ? mark + sign + std::to_string(n)
                                                            : sign + mark + std::to_string(n);
        } else {
          value = sign + std::to_string(n) + (spaced(lang) ? " " : "") + mark;
        }
        if (k > 0) text += gap + joiner + gap;
        text += value;
      }
      std::string written = l.frame;
      replace_all(written, "%v", text);
      std::vector<Heard> said;
      for (long v : values) said.push_back({Heard::Number, v, ""});
      // The words a unit is said with that sound like a number ("pour
      // cent"), once for each value.
      std::string frame = without(l.frame) + " " + joiner;
      if (lang == "fr" && mark == "%") {
        for (int k = 0; k < count; ++k) frame += " pour cent";
      }
      draws.push_back({written, frame, "", {said}});
    }
    expect_read_back("values below zero after values", lang, draws);
  }
}

// The sentences found said wrong, each with the values a reader must hear.
TEST(ValuesReadBack, SentencesWhoseMinusWasSaidAsARangeKeepTheirSigns) {
  const struct {
    std::string lang, written;
    std::vector<long> values;
  } cases[] = {
      {"en", "It was $5 or -$5.", {5, -5}},
      {"en", "It went from -$5 to -$10.", {-5, -10}},
      {"en", "From -¥200 to -¥100.", {-200, -100}},
      {"en", "€55 then -€20.", {55, -20}},
      {"en", "Balance: 100 yen and ¥-200.", {100, -200}},
      {"zh", "从5℃降到-5℃。", {5, -5}},
      {"zh", "是3还是-3？", {3, -3}},
      {"zh", "账户从100元变为-50元。", {100, -50}},
      {"zh", "气温在-3℃和-8℃之间。", {-3, -8}},
      {"ja", "5℃から-5℃へ下がった。", {5, -5}},
      {"ja", "残高は100円から-50円になった。", {100, -50}},
      {"ja", "気温は-3℃と-8℃の間です。", {-3, -8}},
      {"hi", "₹27 से ₹66 से ₹-20।", {27, 66, -20}},
      {"fr", "Il doit -23 €.", {-23}},
      {"fr", "Le solde est de -75 €.", {-75}},
  };
  for (const auto& c : cases) {
    const std::string spoken = tn(c.written, c.lang.c_str());
    std::vector<Heard> want;
    for (long v : c.values) want.push_back({Heard::Number, v, ""});
    const std::vector<Heard> heard = reader(c.lang).read(spoken);
    EXPECT_EQ(show(heard), show(want)) << c.lang << ": \"" << c.written << "\" -> \"" << spoken << "\"";
  }
}

// A hyphen between a code's letters and its digits ("plan B-52", "bus
// M-15", "A-12-B-7") is no range and no minus: each group of digits is said
// whole or digit by digit, with nothing between the groups that joins them
// as a range. Letters drawn at random, so no list of labels can pass it.
TEST(ValuesReadBack, ALetterJoinedToDigitsByAHyphenIsACode) {
  rng().seed(969);  // each test its own draws, whatever runs before it
  const std::map<std::string, std::vector<std::string>> frames = {
      {"en", {"Use plan %d now.", "Take bus %d and wait.", "Use model %d and plan %d."}},
      {"de", {"Nimm den Bus %d jetzt.", "Der Plan %d gilt.", "Nimm Bus %d oder Bus %d."}},
      {"fr", {"Prenez le bus %d ici.", "Le plan %d est prêt.", "Le bus %d et le bus %d."}},
      {"es", {"Tome el bus %d aquí.", "El plan %d está listo.", "El bus %d y el bus %d."}},
      {"hi", {"बस %d लीजिए।", "बस %d और बस %d लीजिए।"}},
      {"ja", {"バス%dに乗ってください。", "バス%dとバス%dです。"}},
      {"zh", {"编号%d。", "请坐%d路车。", "编号%d和%d。"}},
  };
  // The range words a reader would hear joining two groups.
  const std::map<std::string, std::vector<std::string>> range_words = {
      {"en", {" to "}}, {"de", {" bis "}}, {"fr", {" à "}}, {"es", {" a "}},
      {"hi", {" से "}}, {"ja", {"から"}}, {"zh", {"到", "至"}},
  };
  for (const std::string& lang : languages()) {
    std::vector<Draw> draws;
    for (const std::string& frame : frames.at(lang)) {
      for (int i = 0; i < 12; ++i) {
        // A code of one or two groups, with the readings that say it.
        const auto drawn_code = [&lang](std::vector<std::vector<Heard>>& readings) {
          const int groups = draw(1, 2);
          std::string code;
          for (int g = 0; g < groups; ++g) {
            std::string letters;
            // Half the codes of the letters Roman numerals are written
            // with ("XV-653", "IV-12"), which a word before them must not
            // make a number.
            const bool roman = draw(0, 1) == 1;
            for (int k = draw(1, 2); k > 0; --k) {
              letters += roman ? "IVXLCDM"[draw(0, 6)] : static_cast<char>('A' + draw(0, 25));
            }
            const int n = draw(1, 999);
            code += (g > 0 ? "-" : "") + letters + "-" + std::to_string(n);
            // Each group whole or digit by digit.
            std::vector<std::vector<Heard>> next;
            for (const auto& r : readings) {
              next.push_back(joined(r, numbers({n})));
              if (n >= 10) next.push_back(joined(r, digits_of(std::to_string(n))));
            }
            readings = next;
          }
          return code;
        };
        // A frame with two places holds two codes: the second one after a
        // value and a word ("T-1000 and plan B-52").
        std::vector<std::vector<Heard>> readings{{}};
        std::string written = frame;
        const std::size_t first = written.find("%d");
        const std::string code = drawn_code(readings);
        written.replace(first, 2, code);
        std::string kept = code;
        if (const std::size_t second = written.find("%d"); second != std::string::npos) {
          const std::string other = drawn_code(readings);
          written.replace(second, 2, other);
          // Both kept as written: the text from the first to the second.
          kept = written.substr(first, second + other.size() - first);
        }
        draws.push_back({written, without(frame), kept, readings});
        const std::string spoken = tn(written, lang.c_str());
        for (const std::string& w : range_words.at(lang)) {
          EXPECT_EQ(spoken.find(w), std::string::npos) << lang << ": \"" << written << "\" -> \"" << spoken << "\" (said as a range)";
        }
      }
    }
    expect_read_back("codes of letters and digits", lang, draws);
  }
}

}  // namespace values_read_back_icu_test
