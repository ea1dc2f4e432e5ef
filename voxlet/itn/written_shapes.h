// Written shapes of numbers for the tests of the grammar normalizers: a
// seeded generator of the ways each language writes numbers, money, times,
// dates, telephone numbers, addresses, ranges, fractions, ordinals and Roman
// numerals, and the checks a reading must pass whatever the shape was.
//
// Test code only; header-only so that each test program takes what it uses.
// A `Shapes` generator is a plain value: the same seed gives the same cases
// in the same order on every machine (std::mt19937_64 is fully specified,
// and nothing here uses the standard distributions, which are not).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace voxlet::itn::shapes {

enum class Kind { Number, Decimal, Money, Time, Date, Phone, Address, Range, Fraction, Ordinal, Roman, Measure };

inline const char* kind_name(Kind k) {
  static const char* const kNames[] = {"number", "decimal", "money",    "time",    "date",  "phone",
                                       "ip",     "range",   "fraction", "ordinal", "roman", "measure"};
  return kNames[static_cast<int>(k)];
}

inline const std::vector<Kind>& all_kinds() {
  static const std::vector<Kind> kinds = {Kind::Number, Kind::Decimal, Kind::Money,    Kind::Time,
                                          Kind::Date,   Kind::Phone,   Kind::Address,  Kind::Range,
                                          Kind::Fraction, Kind::Ordinal, Kind::Roman, Kind::Measure};
  return kinds;
}

// The longest whole number every language reads as a number; a longer run of
// digits is said digit by digit.
inline constexpr std::size_t kLongestNumber = 24;

// How a number of the text must be said, whatever words a language uses.
enum class Role {
  Count,     // a cardinal (a counted noun may change its form: "una", "两")
  Pure,      // a cardinal where no noun is counted (a decimal's whole part)
  Whole,     // the whole number before a fraction
  Amount,    // the whole part of a decimal, money or a measure: a cardinal,
             // or past twelve digits (more than such classes say as a
             // number) digit by digit
  Year,      // a year: as a year, as a cardinal, or digit by digit
  Ordinal,   // an ordinal
  Day,       // a day of a month: as an ordinal or a cardinal
  Hours,     // the hours of a time
  Minutes,   // minutes or seconds: "00" may go unsaid
  Fraction,  // the digits after a decimal mark
  Cents,     // the minor unit of money: as a number, or as the digits after a mark
  Spelled,   // digit by digit
};

struct Said {
  std::string digits;
  Role role;
};

inline const std::vector<std::string>& all_languages() {
  static const std::vector<std::string> langs = {"de", "en", "es", "fr", "hi", "ja", "zh"};
  return langs;
}

struct Case {
  std::string text;      // the written text, in a sentence or alone
  std::string bare;      // the shape alone
  std::string digits;    // Number: the value's digits; empty otherwise
  bool plain = false;    // Number: written without any separator
  std::string sep;       // Number: the separator between its groups
  std::string named;     // a word the reading must hold: a money's currency, a date's month
  // The numbers the reading must say, in this order unless `any_order`.
  std::vector<Said> said;
  bool any_order = false;
  // A word stands between each two of its numbers: a range's "to", a
  // decimal's mark ("Komma", "point", "点").
  bool word_between = false;
  // The last number is followed by a scale word it multiplies ("3,5 Mio.").
  bool scaled = false;
};

// A currency as a language writes it, and a word its reading holds.
struct Currency {
  std::string written;  // symbol or code
  std::string named;    // "euro", "dólar", ...
};

// What each language writes.
struct Language {
  std::string code;
  std::vector<std::string> group_seps;  // between groups of three
  bool lakh = false;                    // also 12,34,567
  std::string decimal_mark;
  std::vector<Currency> currencies;
  std::vector<std::string> scales;      // scale words written after an amount
  bool symbol_after = true;             // "5 €" as well as "€5"
  std::vector<std::string> time_seps;   // between hours and minutes
  std::string hour_word;                // after the time, where it says it is one
  std::vector<std::string> months;
  std::vector<std::string> ordinal_suffixes;  // written after the digits
  std::string ordinal_prefix;                 // 第
  std::string ordinal_noun;                   // a noun after an ordinal
  std::vector<std::string> labels;            // label nouns the grammar lists
  std::string range_noun;                     // a noun after a range
  bool spaced = true;
  std::vector<std::pair<std::string, std::string>> frames;  // before and after a shape
  std::string time_at;  // before a time whose hours and minutes a dot parts, where no word after says it
};

inline const std::vector<Language>& languages() {
  static const std::vector<Language> all = {
      {"de",
       {".", " ", "\u00A0", "\u202F"},
       false,
       ",",
       {{"€", "Euro"}, {"EUR", "Euro"}, {"$", "Dollar"}, {"USD", "Dollar"}, {"£", "Pfund"}, {"GBP", "Pfund"},
        {"CHF", "Franken"}, {"¥", "Yen"}, {"JPY", "Yen"}},
       {"Mio.", "Millionen", "Mrd.", "Milliarden"},
       true,
       {":", "."},
       "Uhr",
       {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober", "November",
        "Dezember"},
       {"."},
       "",
       "Platz",
       {"Teil", "Band", "Kapitel", "Akt", "Folge", "Staffel", "Stufe", "Phase", "Klasse", "Buch", "Abschnitt"},
       "Euro",
       true,
       {{"", ""}, {"Wir notierten ", " gestern."}, {"Es hieß ", "."}},
       ""},
      {"en",
       {","},
       false,
       ".",
       {{"$", "dollar"}, {"USD", "dollar"}, {"€", "euro"}, {"EUR", "euro"}, {"£", "pound"}, {"GBP", "pound"},
        {"CHF", "franc"}, {"¥", "yen"}, {"JPY", "yen"}, {"₹", "rupee"}, {"INR", "rupee"}},
       {"million", "billion", "thousand"},
       false,
       {":"},
       "",
       {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November",
        "December"},
       {"th"},
       "",
       "place",
       {"Chapter", "Part", "Phase", "Volume", "Act", "Book", "Episode", "Type", "Level", "Stage", "Round", "Season"},
       "people",
       true,
       {{"", ""}, {"We noted ", " today."}, {"It said ", "."}},
       ""},
      {"es",
       {".", " ", "\u00A0", "\u202F"},
       false,
       ",",
       {{"€", "euro"}, {"EUR", "euro"}, {"$", "dólar"}, {"USD", "dólar"}, {"£", "libra"}, {"GBP", "libra"},
        {"CHF", "franco"}, {"¥", "yen"}, {"JPY", "yen"}, {"MXN", "peso"}},
       {"millones", "mil millones", "mil"},
       true,
       {":", "."},
       "h",
       {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre",
        "noviembre", "diciembre"},
       {"º", "ª", ".º", ".ª"},
       "",
       "lugar",
       {"tomo", "capítulo", "libro", "volumen", "parte", "acto", "fase", "tipo"},
       "personas",
       true,
       {{"", ""}, {"Anotamos ", " hoy."}, {"Decía ", "."}},
       ""},
      {"fr",
       {" ", "\u00A0", "\u202F", "."},
       false,
       ",",
       {{"€", "euro"}, {"EUR", "euro"}, {"$", "dollar"}, {"USD", "dollar"}, {"£", "livre"}, {"GBP", "livre"},
        {"CHF", "franc"}, {"¥", "yen"}, {"JPY", "yen"}},
       {"millions", "milliards"},
       true,
       {":", "h", "."},
       "",
       {"janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre", "octobre", "novembre",
        "décembre"},
       {"e", "ème"},
       "",
       "place",
       {"livre", "tome", "chapitre", "volume", "acte", "partie", "phase", "type"},
       "personnes",
       true,
       {{"", ""}, {"Nous avons noté ", " hier."}, {"Il disait ", "."}},
       "à "},
      {"hi",
       {","},
       true,
       ".",
       {{"₹", "रुप"}, {"Rs.", "रुप"}, {"INR", "रुप"}, {"$", "डॉलर"}, {"USD", "डॉलर"}, {"€", "यूरो"}, {"£", "पाउंड"},
        {"¥", "येन"}, {"₺", "लीरा"}, {"₩", "वॉन"}},
       {"हज़ार", "लाख", "करोड़"},
       false,
       {":", "."},
       "बजे",
       {"जनवरी", "फ़रवरी", "मार्च", "अप्रैल", "मई", "जून", "जुलाई", "अगस्त", "सितंबर", "अक्टूबर", "नवंबर", "दिसंबर"},
       {"वाँ", "वीं", "वें"},
       "",
       "स्थान",
       {"खंड", "भाग", "अध्याय", "पाठ"},
       "लोग",
       true,
       {{"", ""}, {"हमने ", " लिखा।"}, {"उसने कहा ", "।"}},
       ""},
      {"ja",
       {","},
       false,
       ".",
       {{"¥", "円"}, {"$", "ドル"}, {"€", "ユーロ"}},
       {},
       false,
       {":"},
       "",
       {},
       {"番目"},
       "第",
       "",
       {},
       "",
       false,
       {{"", ""}, {"記録は", "です。"}},
       ""},
      {"zh",
       {","},
       false,
       ".",
       {{"¥", "元"}, {"$", "美元"}, {"€", "欧元"}, {"£", "英镑"}},
       {},
       false,
       {":"},
       "",
       {},
       {},
       "第",
       "",
       {},
       "个",
       false,
       {{"", ""}, {"记录是", "。"}},
       ""},
  };
  return all;
}

inline const Language& language(std::string_view code) {
  for (const Language& l : languages())
    if (l.code == code) return l;
  return languages().front();
}

class Shapes {
 public:
  explicit Shapes(uint64_t seed) : rng_(seed) {}

  // A number below `n` (n > 0).
  uint64_t below(uint64_t n) { return rng_() % n; }
  bool coin() { return (rng_() & 1) != 0; }
  template <typename T>
  const T& pick(const std::vector<T>& v) {
    return v[below(v.size())];
  }

  // `count` digits, the first not zero.
  std::string digits(int count) {
    std::string s(1, static_cast<char>('1' + below(9)));
    for (int i = 1; i < count; ++i) s += static_cast<char>('0' + below(10));
    return s;
  }
  std::string number_below(uint64_t n) { return std::to_string(below(n)); }

  // The digits grouped in threes from the right with `sep` (Indian lakh
  // groups: the lowest three, then twos).
  static std::string grouped(const std::string& d, const std::string& sep, bool lakh = false) {
    std::string out;
    const std::size_t n = d.size();
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t left = n - i;
      if (i > 0 && (lakh ? (left == 3 || (left > 3 && (left - 3) % 2 == 0)) : left % 3 == 0)) out += sep;
      out += d[i];
    }
    return out;
  }

  Case make(const Language& l, Kind k) {
    Case c = make_bare(l, k);
    c.bare = c.text;
    const auto& frame = pick(l.frames);
    c.text = frame.first + c.text + frame.second;
    return c;
  }

 private:
  static Case shape(std::string text) {
    Case c;
    c.text = std::move(text);
    return c;
  }
  std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

  Case make_bare(const Language& l, Kind k) {
    switch (k) {
      case Kind::Number: return number(l);
      case Kind::Decimal: return decimal(l);
      case Kind::Money: return money(l);
      case Kind::Time: return time(l);
      case Kind::Date: return date(l);
      case Kind::Phone: return phone(l);
      case Kind::Address: return address(l);
      case Kind::Range: return range(l);
      case Kind::Fraction: return fraction(l);
      case Kind::Ordinal: return ordinal(l);
      case Kind::Roman: return roman(l);
      case Kind::Measure: return measure(l);
    }
    return {};
  }

  Case number(const Language& l) {
    Case c;
    // Past the longest number a language reads too: such a run is said
    // digit by digit, never as another value.
    c.digits = digits(1 + static_cast<int>(below(30)));
    const uint64_t way = below(l.group_seps.size() + (l.lakh ? 2 : 1));
    if (way == 0 || c.digits.size() < 4) {
      c.text = c.digits;
      c.plain = true;
    } else if (way <= l.group_seps.size()) {
      c.sep = l.group_seps[way - 1];
      c.text = grouped(c.digits, c.sep);
    } else {
      c.sep = ",";
      c.text = grouped(c.digits, ",", true);
    }
    c.said = {{c.digits, c.digits.size() > kLongestNumber ? Role::Spelled : Role::Count}};
    return c;
  }

  // A whole part of one to `most` digits, "0" one time in three.
  // The whole part of a decimal, an amount or a measure: one to `most`
  // digits, and one time in five up to thirty, past the longest number.
  std::string amount_digits(int most) {
    if (below(5) == 0) return digits(13 + static_cast<int>(below(18)));
    return digits(1 + static_cast<int>(below(most)));
  }
  static Role amount_role(const std::string& digits, Role usual) {
    return digits.size() > kLongestNumber ? Role::Spelled : digits.size() > 12 ? Role::Amount : usual;
  }

  Case decimal(const Language& l) {
    const std::string w = below(3) == 0 ? "0" : amount_digits(9);
    const std::string frac = std::to_string(below(10)) + (coin() ? digits(1 + static_cast<int>(below(3))) : "");
    std::string text = w + l.decimal_mark + frac;
    if (below(3) == 0) text += l.spaced ? " %" : "%";
    Case c = shape(text);
    c.said = {{w, amount_role(w, Role::Pure)}, {frac, Role::Fraction}};
    c.word_between = true;
    return c;
  }

  Case money(const Language& l) {
    const Currency& cur = pick(l.currencies);
    std::string amount = amount_digits(7);
    std::vector<Said> said = {{amount, amount_role(amount, Role::Count)}};
    if (coin()) {
      const std::string cents = two(static_cast<int>(below(100)));
      amount += l.decimal_mark + cents;
      said.push_back({cents, Role::Cents});
    }
    std::string scale;
    if (!l.scales.empty() && below(3) == 0) {
      scale = " " + pick(l.scales);
      amount = digits(1 + static_cast<int>(below(3)));
      said = {{amount, Role::Count}};
      if (coin()) {
        const std::string tenth = std::to_string(1 + below(9));
        amount += l.decimal_mark + tenth;
        said = {{said[0].digits, Role::Pure}, {tenth, Role::Fraction}};
      }
    }
    const bool symbol_first = !l.symbol_after || coin();
    const bool code = cur.written.size() == 3 && cur.written[0] >= 'A' && cur.written[0] <= 'Z';
    const std::string gap = code || coin() ? " " : "";
    Case c;
    c.text = symbol_first ? cur.written + gap + amount + scale : amount + scale + (l.spaced ? " " : "") + cur.written;
    c.named = cur.named;
    c.said = said;
    c.scaled = !scale.empty();
    c.word_between = said.size() > 1;
    return c;
  }

  Case time(const Language& l) {
    const std::string sep = pick(l.time_seps);
    const int h = static_cast<int>(below(24));
    const std::string minutes = two(static_cast<int>(below(60)));
    std::string text = (coin() ? two(h) : std::to_string(h)) + sep + minutes;
    // A dot between the hours and the minutes is a time where a word says so.
    if ((sep == "." || coin()) && !l.hour_word.empty()) text += " " + l.hour_word;
    if (sep == "." && l.hour_word.empty()) text = l.time_at + text;
    Case c = shape(text);
    c.said = {{std::to_string(h), Role::Hours}, {minutes, Role::Minutes}};
    return c;
  }

  Case date(const Language& l) {
    const int d = 1 + static_cast<int>(below(28)), m = 1 + static_cast<int>(below(12));
    const std::string y = std::to_string(1900 + below(200));
    const bool pad = coin();
    const std::string dd = pad ? two(d) : std::to_string(d), mm = pad ? two(m) : std::to_string(m);
    const std::string month = l.months.empty() ? "月" : l.months[static_cast<std::size_t>(m - 1)];
    Case c;
    switch (below(l.months.empty() ? 3 : 4)) {
      // English puts the month first where it writes slashes.
      case 0: c = shape(l.code == "en" ? mm + "/" + dd + "/" + y : dd + "/" + mm + "/" + y); break;
      case 1: c = shape(dd + "." + mm + "." + y); break;
      case 2: c = shape(y + "-" + two(m) + "-" + two(d)); break;
      default:
        if (l.code == "de") c = shape(std::to_string(d) + ". " + month + " " + y);
        else if (l.code == "es") c = shape(std::to_string(d) + " de " + month + " de " + y);
        else if (l.code == "en") c = shape(month + " " + std::to_string(d) + ", " + y);
        else c = shape(std::to_string(d) + " " + month + " " + y);
    }
    c.named = month;
    // Languages order the day, the month and the year their own way.
    c.said = {{std::to_string(d), Role::Day}, {y, Role::Year}};
    if (l.months.empty()) c.said.push_back({std::to_string(m), Role::Pure});
    c.any_order = true;
    return c;
  }

  Case phone(const Language& l) {
    switch (below(5)) {
      case 0: return shape("+" + std::to_string(1 + below(98)) + " " + digits(2) + std::to_string(below(10)) +
                          std::to_string(100000 + below(900000)));
      case 1: return shape(digits(3) + "-" + digits(3) + "-" + digits(4));
      case 2: return shape("(0" + digits(2) + ") " + digits(4) + "-" + digits(4));
      case 3: return shape("+" + std::to_string(1 + below(98)) + " " + digits(1) + " " + digits(2) + " " + digits(2) + " " +
                          digits(2) + " " + digits(2));
      default: return shape(l.code == "hi" ? "9" + digits(4) + " " + digits(5) : "0" + digits(2) + " " + digits(7));
    }
  }

  // An address reading says its dots.
  Case address(const Language& l) {
    static const std::vector<std::pair<std::string, std::string>> kDot = {
        {"de", "Punkt"}, {"en", "dot"}, {"es", "punto"}, {"fr", "point"}, {"hi", "डॉट"}, {"ja", "点"}, {"zh", "点"}};
    Case c = shape(number_below(256) + "." + number_below(256) + "." + number_below(256) + "." + number_below(256));
    for (const auto& [code, dot] : kDot)
      if (code == l.code) c.named = dot;
    return c;
  }

  // A dash joins any two numbers into a range; a hyphen only short ones,
  // since longer ones joined by it are as often a code or a telephone
  // number ("555-1234").
  Case range(const Language& l) {
    static const std::vector<std::string> kDashes = {"-", "–", "—"};
    const std::string dash = pick(kDashes);
    const std::string a = dash == "-" ? std::to_string(1 + below(499)) : digits(1 + static_cast<int>(below(4)));
    const std::string b = std::to_string(std::stoull(a) + 1 + below(dash == "-" ? 499 : 500));
    std::string text = a + dash + b;
    const uint64_t after = below(4);
    if (after == 1 && !l.range_noun.empty()) text += (l.spaced ? " " : "") + l.range_noun;
    if (after == 2) text += l.spaced && l.code != "en" && l.code != "hi" ? " %" : "%";
    std::string unit_word;
    if (after == 3) {
      const auto& [code, word] = pick(units_of(l));
      text += (l.spaced ? " " : "") + code;
      unit_word = word;
    }
    Case c = shape(text);
    c.named = unit_word;
    // Two years may be said as years ("1990–1995"); without 年 Japanese and
    // Chinese count them.
    const auto year = [](const std::string& n) { return n.size() == 4 && (n[0] == '1' || n.compare(0, 2, "20") == 0); };
    const Role role = year(a) && year(b) && l.spaced ? Role::Year : Role::Count;
    c.said = {{a, role}, {b, role}};
    c.word_between = true;
    return c;
  }

  // The numerator is said before or after the denominator, and one of it
  // often as an article ("a half", "un demi"): only the others are checked.
  Case fraction(const Language& l) {
    const std::string numerator = std::to_string(1 + below(9));
    std::string text = numerator + "/" + std::to_string(2 + below(15));
    Case c;
    if (coin()) {
      const std::string w = std::to_string(1 + below(20));
      c = shape(w + " " + text);
      // German joins a half to its whole number ("fünfeinhalb").
      if (!(l.code == "de" && text == "1/2")) c.said = {{w, Role::Whole}};
    } else {
      c = shape(text);
    }
    if (numerator != "1") c.said.push_back({numerator, Role::Pure});
    c.any_order = true;
    return c;
  }

  Case ordinal(const Language& l) {
    const std::string n = std::to_string(1 + below(coin() ? 100 : 3000));
    Case c;
    c.said = {{n, Role::Ordinal}};
    if (!l.ordinal_prefix.empty() && (l.ordinal_suffixes.empty() || coin())) {
      Case p = shape(l.ordinal_prefix + n);
      p.said = c.said;
      return p;
    }
    std::string suffix = pick(l.ordinal_suffixes);
    if (l.code == "en") {
      const uint64_t v = std::stoull(n);
      const uint64_t last = v % 10, tens = v / 10 % 10;
      suffix = tens == 1 ? "th" : last == 1 ? "st" : last == 2 ? "nd" : last == 3 ? "rd" : "th";
    }
    std::string text = n + suffix;
    if (!l.ordinal_noun.empty()) text += " " + l.ordinal_noun;
    // A German ordinal is told from a number that ends a sentence by the
    // article before it.
    if (l.code == "de") text = "den " + text;
    c.text = text;
    return c;
  }

  // Units of measure the language writes, each with a word its reading holds.
  static const std::vector<std::pair<std::string, std::string>>& units_of(const Language& l) {
    static const std::vector<std::vector<std::pair<std::string, std::string>>> kUnits = {
        {{"km", "Kilometer"}, {"kg", "Kilogramm"}, {"ml", "Milliliter"}, {"°C", "Grad"}, {"m²", "Quadratmeter"}},
        {{"km", "kilometer"}, {"kg", "kilogram"}, {"ml", "milliliter"}, {"°C", "degree"}, {"mph", "mile"}},
        {{"km", "kilómetro"}, {"kg", "kilo"}, {"ml", "mililitro"}, {"°C", "grado"}, {"m²", "metro"}},
        {{"km", "kilomètre"}, {"kg", "kilogramme"}, {"ml", "millilitre"}, {"°C", "degré"}, {"m²", "mètre"}},
        {{"km", "किलोमीटर"}, {"kg", "किलोग्राम"}, {"ml", "मिलीलीटर"}, {"°C", "डिग्री"}, {"m", "मीटर"}},
        {{"km", "キロメートル"}, {"kg", "キログラム"}, {"ml", "ミリリットル"}, {"°C", "度"}, {"m", "メートル"}},
        // Not "kg": its word 千克 opens with a numeral, which no check can tell
        // from the number before it.
        {{"km", "公里"}, {"ml", "毫升"}, {"°C", "摄氏度"}, {"m", "米"}, {"GB", "吉字节"}}};
    return kUnits[static_cast<std::size_t>(&l - &languages()[0])];
  }

  // A number and a unit of measure the language writes.
  Case measure(const Language& l) {
    const auto& units = units_of(l);
    const auto& [code, word] = pick(units);
    const std::string w = amount_digits(6);
    std::string text = w;
    Case c;
    c.said = {{w, amount_role(w, Role::Count)}};
    if (coin()) {
      const std::string frac = std::to_string(below(10)) + (coin() ? std::to_string(below(10)) : "");
      text += l.decimal_mark + frac;
      c.said = {{w, amount_role(w, Role::Pure)}, {frac, Role::Fraction}};
      c.word_between = true;
    }
    c.text = text + (l.spaced ? " " : "") + code;
    c.named = word;
    return c;
  }

  // A made-up word of the language's letters: on no list a grammar keeps.
  std::string word(const Language& l, bool capital) {
    static const std::vector<std::string> latin_c = {"b", "d", "f", "g", "l", "m", "n", "p", "r", "s", "t", "z"};
    static const std::vector<std::string> latin_v = {"a", "e", "o", "u"};
    static const std::vector<std::string> deva_c = {"क", "ग", "त", "न", "प", "म", "र", "ल", "स"};
    static const std::vector<std::string> deva_v = {"", "ा", "ि", "ो"};
    std::string w;
    const int syllables = 2 + static_cast<int>(below(2));
    for (int i = 0; i < syllables; ++i) {
      if (l.code == "hi") {
        w += pick(deva_c) + pick(deva_v);
      } else {
        std::string c = pick(latin_c);
        if (i == 0 && capital) c[0] = static_cast<char>(c[0] - 'a' + 'A');
        w += c + pick(latin_v);
      }
    }
    return w + (l.code == "hi" ? "" : pick(latin_c));
  }

  Case roman(const Language& l) {
    static const char* const kOnes[] = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
    static const char* const kTens[] = {"", "X", "XX", "XXX"};
    // A label noun of the grammar's own, or a noun of no list: small in
    // every language but German, whose nouns are capitalized. After a word
    // of no list a numeral of one letter may as well be a letter ("la letra
    // X"), so only numerals of two letters or more follow one.
    const bool listed = !l.labels.empty() && coin();
    std::string label = listed ? pick(l.labels) : word(l, l.code == "de");
    std::string numeral;
    do {
      const int v = 2 + static_cast<int>(below(38));
      numeral = std::string(kTens[v / 10]) + kOnes[v % 10];
    } while (!listed && numeral.size() < 2);
    if (l.code == "en" && coin()) {
      for (char& ch : label) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
      if (coin()) for (char& ch : numeral) ch = static_cast<char>(ch - 'A' + 'a');
    }
    return shape(label + " " + numeral);
  }

  std::mt19937_64 rng_;
};

}  // namespace voxlet::itn::shapes
