// English: numbers, ordinals, decimals, fractions, money, measures, dates,
// times, telephone numbers, electronic addresses and abbreviations.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "voxlet/itn/fst/grammars/languages.h"

namespace voxlet::itn::fst::grammars {

namespace en {
namespace {

const std::vector<std::string> kOnes = {"zero",    "one",     "two",       "three",    "four",
                                        "five",    "six",     "seven",     "eight",    "nine",
                                        "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                        "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
const std::vector<std::string> kTens = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
const std::vector<std::string> kScales = {"",            "thousand",    "million",    "billion",
                                          "trillion",    "quadrillion", "quintillion", "sextillion"};

std::string say2(int v) {
  if (v < 20) return kOnes[v];
  return kTens[v / 10] + (v % 10 ? " " + kOnes[v % 10] : "");
}

G en_group(int k, bool top) {
  G hundreds = number_table(1, 9, 1, [](int d) { return kOnes[d] + " hundred"; });
  // No space after a round hundred: an ordinal rewrites the last word.
  G tail2 = del("00") | (ins(" ") + number_table(1, 99, 2, say2));
  G three = hundreds + tail2;
  G g = top ? (number_table(1, 99, 0, say2) | three)
            : (three | (del("0") + number_table(1, 99, 2, say2)));
  if (k > 0) g = g + ins(" " + kScales[k]);
  return g;
}

// A year said the way years are ("nineteen ninety", "twenty ten", "nineteen
// hundred", "two thousand"), for the decades.
std::string year_words(int y) {
  if (y < 100) return say2(y);
  const int hi = y / 100, lo = y % 100;
  if (y % 1000 == 0) return kOnes[y / 1000] + " thousand";
  if (lo == 0) return say2(hi) + " hundred";
  return say2(hi) + " " + say2(lo);
}

// "the 1990s": the year's last word in the plural.
std::string decade_words(int y) {
  std::string w = year_words(y);
  if (w.back() == 'y') return w.substr(0, w.size() - 1) + "ies";
  return w + "s";
}

std::string roman(int v) {
  static const std::vector<std::pair<int, std::string>> kParts = {
      {50, "L"}, {40, "XL"}, {10, "X"}, {9, "IX"}, {5, "V"}, {4, "IV"}, {1, "I"}};
  std::string out;
  for (const auto& [value, letters] : kParts)
    while (v >= value) {
      out += letters;
      v -= value;
    }
  return out;
}

// The number words and written number patterns most families read.
struct Numbers {
  G card;         // digits to cardinal words
  G ordw;         // digits to ordinal words
  G spell;        // digits said one by one
  G integer;      // a whole number as written, without its grouping commas
  G neg;          // the sign in the classifier
  G vneg;         // the sign in the verbalizer
  G frac_digits;  // the digits after a decimal point
  G card_long;     // digits to cardinal words, to 24 digits
  G integer_long;  // a whole number as written, to 24 digits
};

Numbers buildNumbers() {
  NumberSystem ns{{3, 3, 3, 3, 3}, en_group, "zero", " "};
  const G card = cardinal_words(ns);
  // Whole numbers alone are read to 24 digits; the other classes read the
  // numbers they meet (to a thousand billion), which keeps their
  // verbalizers small.
  const G card_long = cardinal_words(NumberSystem{{3, 3, 3, 3, 3, 3, 3, 3}, en_group, "zero", " "});
  const CharSet word_chars = CharSet::range('a', 'z');
  std::vector<std::pair<std::string, std::string>> last = {
      {"one", "first"},    {"two", "second"}, {"three", "third"},   {"five", "fifth"},
      {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"}};
  for (int i = 2; i < 10; ++i) last.push_back({kTens[i], kTens[i].substr(0, kTens[i].size() - 1) + "ieth"});
  for (const char* w : {"zero", "four", "six", "seven", "ten", "eleven", "thirteen", "fourteen", "fifteen", "sixteen",
                        "seventeen", "eighteen", "nineteen", "hundred", "thousand", "million", "billion", "trillion"}) {
    last.push_back({w, std::string(w) + "th"});
  }
  const G ordw = optimize(rewrite_last_word(card, string_map(last), word_chars));
  const G spell = spell_digits(kOnes);
  const G integer_long = plain_integer(24) | grouped_integer(",", 8);
  const G integer = plain_integer(15) | grouped_integer(",", 5);
  const G neg = opt(tnegative());
  const G frac_digits = plus(digit());
  const G vneg = opt(vfield("negative", cross("-", "minus ")));
  // Past fifteen digits a decimal, an amount or a measure is said digit by digit.
  return {card | said_past(15, spell), ordw,        spell,   integer | whole_past(integer, {","}), neg, vneg,
          frac_digits,                 card_long, integer_long};
}

// "21st", "2ND": digits with the suffix of their last word.
G ordinalDigits() {
  const G ord_st = acc("1") | (chars(CharSet::of(U"23456789")) + acc("1")) |
                   (nonzero_digit() + star(digit()) + chars(CharSet::of(U"023456789")) + acc("1"));
  const G ord_nd = acc("2") | (chars(CharSet::of(U"23456789")) + acc("2")) |
                   (nonzero_digit() + star(digit()) + chars(CharSet::of(U"023456789")) + acc("2"));
  const G ord_rd = acc("3") | (chars(CharSet::of(U"23456789")) + acc("3")) |
                   (nonzero_digit() + star(digit()) + chars(CharSet::of(U"023456789")) + acc("3"));
  const G ord_th = chars(CharSet::of(U"456789")) | (nonzero_digit() + star(digit()) + chars(CharSet::of(U"0456789"))) |
                   (opt(nonzero_digit() + star(digit())) + acc("1") + chars(CharSet::of(U"123")));
  return (ord_st + (del("st") | del("ST"))) | (ord_nd + (del("nd") | del("ND"))) | (ord_rd + (del("rd") | del("RD"))) |
         (ord_th + (del("th") | del("TH")));
}

// Four-digit numbers read as years when they stand alone.
G yearLike() { return (acc("1") + chars(CharSet::range('1', '9')) + digits_n(2)) | (acc("20") + digits_n(2)); }

// Years: "nineteen ninety nine", "nineteen oh five", "two thousand five", "twenty twenty four".
G yearWords(const G& card) {
  const G hi2 = number_table(11, 20, 2, say2) | number_table(21, 99, 2, say2);
  return weight(cross("2000", "two thousand"), -0.5f) |
         weight(del("200") + ins("two thousand ") + number_table(1, 9, 1, say2), -0.5f) |
         (hi2 + ins(" ") +
          (cross("00", "hundred") | (del("0") + ins("oh ") + number_table(1, 9, 1, say2)) |
           number_table(10, 99, 2, say2))) |
         weight(card, 1.0f);
}

// Whole numbers: "-42", "1,234,567".
ClassFamily buildCardinal(const Numbers& n) {
  ClassFamily f;
  f.classes.push_back({tgroup("cardinal", n.neg + tfield("integer", n.integer_long)), 1.1f});
  f.verbalizers.push_back(vgroup("cardinal", n.vneg + vfield("integer", n.card_long)));
  return f;
}

// Ordinals written with their suffix: "1st", "22nd", "103rd".
ClassFamily buildOrdinal(const Numbers& n) {
  ClassFamily f;
  // Only as long as the ordinal words go: a longer one lost its suffix and
  // kept its digits.
  // "1,000th": grouped as cardinals are, the suffix after the last group.
  const G suffix = acc("st") | acc("nd") | acc("rd") | acc("th") | acc("ST") | acc("ND") | acc("RD") | acc("TH");
  const G written = (plus(digit()) + suffix) | (grouped_integer(",", 5) + suffix);
  const G ordinal_digits = compose(compose(written, ordinalDigits()), repeat(digit(), 1, 15));
  f.classes.push_back({tgroup("ordinal", tfield("integer", ordinal_digits)), 1.0f});
  f.verbalizers.push_back(vgroup("ordinal", vfield("integer", n.ordw)));
  return f;
}

// Decimals: "3.14", ".5".
ClassFamily buildDecimal(const Numbers& n) {
  ClassFamily f;
  f.classes.push_back({tgroup("decimal", n.neg + tfield("integer_part", n.integer) + del(".") +
                                             tfield("fractional_part", n.frac_digits)),
                       1.1f});
  f.classes.push_back({tgroup("decimal", n.neg + tfield("integer_part", ins("0")) + del(".") +
                                             tfield("fractional_part", n.frac_digits)),
                       1.2f});
  f.verbalizers.push_back(
      vgroup("decimal", n.vneg + vfield("integer_part", n.card) + ins(" point ") + vfield("fractional_part", n.spell)));
  return f;
}

// Fractions: "3/4", "1 1/2", "½".
ClassFamily buildFraction(const Numbers& n) {
  ClassFamily f;
  const G small = plain_integer(6);
  const G vulgar =
      (cross("½", "numerator: \"1\" denominator: \"2\" ")) | cross("¼", "numerator: \"1\" denominator: \"4\" ") |
      cross("¾", "numerator: \"3\" denominator: \"4\" ") | cross("⅓", "numerator: \"1\" denominator: \"3\" ") |
      cross("⅔", "numerator: \"2\" denominator: \"3\" ") | cross("⅛", "numerator: \"1\" denominator: \"8\" ");
  f.classes.push_back({tgroup("fraction", n.neg + opt(tfield("integer_part", small) + del_ws_opt()) + vulgar), 1.0f});
  f.classes.push_back({tgroup("fraction", n.neg + opt(tfield("integer_part", small) + del_ws()) +
                                              tfield("numerator", small) + del("/") + tfield("denominator", small)),
                       1.05f});

  // Small denominators come from a table; larger ones from the ordinal words.
  std::vector<std::pair<std::string, std::string>> den_sg_t = {{"2", "half"}, {"4", "quarter"}};
  std::vector<std::pair<std::string, std::string>> den_pl_t = {{"2", "halves"}, {"4", "quarters"}};
  const G den_sg = string_map(den_sg_t) | weight(n.ordw, 0.5f);
  const G den_pl = string_map(den_pl_t) | weight(n.ordw + ins("s"), 0.5f);
  const G num_den = (vfield("numerator", cross("1", "one")) + ins(" ") + vfield("denominator", den_sg)) |
                    weight(vfield("numerator", n.card) + ins(" ") + vfield("denominator", den_pl), 1.0f);
  f.verbalizers.push_back(vgroup("fraction", n.vneg + opt(vfield("integer_part", n.card) + ins(" and ")) + num_den));
  return f;
}

// Money: "$5", "€2.50", "$5 million", "99¢".
ClassFamily buildMoney(const Numbers& n) {
  ClassFamily f;
  const G cur_prefix = cross("$", "USD") | cross("US$", "USD") | cross("€", "EUR") | cross("£", "GBP") |
                       cross("¥", "JPY") | cross("₹", "INR") | cross("C$", "CAD") | cross("CA$", "CAD") |
                       cross("A$", "AUD") | cross("AU$", "AUD") | cross("₩", "KRW") | cross("CHF", "CHF");
  const G cur_code = acc("USD") | acc("EUR") | acc("GBP") | acc("JPY") | acc("INR") | acc("CNY") | acc("CAD") |
                     acc("AUD") | acc("CHF") | acc("KRW");
  // Decimals that are no cents ("€2.5", "$0.125") are a decimal number of
  // the currency: read as cents, "2.5" would say two euros and leave ".5".
  const G odd_decimals = digit() | (digits_n(3) + star(digit()));
  const G amount = tfield("integer_part", n.integer) +
                   opt(del(".") + (tfield("fractional_part", digits_n(2)) | tfield("decimal_part", odd_decimals)));
  // "-$5": the sign before the currency is the amount's.
  f.classes.push_back({tgroup("money", n.neg + tfield("currency", cur_prefix) + del_ws_opt() + amount), 1.0f});
  f.classes.push_back({tgroup("money", tfield("currency", cur_code) + del_ws() + amount), 1.0f});
  f.classes.push_back(
      {tgroup("money", amount + del_ws_opt() + tfield("currency", cur_code | cross("€", "EUR"))), 1.0f});
  f.range_sides = f.classes;
  // "$5 million", "€2.5bn", "$10k": the scale is said before the currency.
  const G scale_word = acc("thousand") | acc("million") | acc("billion") | acc("trillion");
  const G scale_abbr = cross("k", "thousand") | cross("K", "thousand") | cross("m", "million") | cross("M", "million") |
                       cross("mn", "million") | cross("bn", "billion") | cross("B", "billion") |
                       cross("tn", "trillion");
  const G scaled_amount = tfield("integer_part", n.integer) + opt(del(".") + tfield("fractional_part", n.frac_digits));
  // Set apart by a space, only a capital or a two-letter abbreviation is a
  // scale ("$2.5 M", "€3 bn"); "$5 m" may as well be a length.
  const G spaced_abbr = cross("K", "thousand") | cross("M", "million") | cross("mn", "million") |
                        cross("bn", "billion") | cross("B", "billion") | cross("tn", "trillion");
  f.classes.push_back(
      {tgroup("money", n.neg + tfield("currency", cur_prefix | (cur_code + del_ws())) + del_ws_opt() + scaled_amount +
                           ((del_ws() + tfield("quantity", scale_word | spaced_abbr)) | tfield("quantity", scale_abbr))),
       0.9f});
  // "99¢": cents alone.
  f.classes.push_back({tgroup("money", tfield("integer_part", ins("0")) +
                                           tfield("fractional_part", digits_n(2) | (ins("0") + digit())) + del("¢") +
                                           tfield("currency", ins("USD"))),
                       1.0f});
  MoneyWords mw;
  mw.currencies = {{"USD", "dollar", "dollars", "cent", "cents"},
                   {"EUR", "euro", "euros", "cent", "cents"},
                   {"GBP", "pound", "pounds", "penny", "pence"},
                   {"JPY", "yen", "yen", "", ""},
                   {"INR", "rupee", "rupees", "paisa", "paise"},
                   {"CNY", "yuan", "yuan", "fen", "fen"},
                   {"CAD", "Canadian dollar", "Canadian dollars", "cent", "cents"},
                   {"AUD", "Australian dollar", "Australian dollars", "cent", "cents"},
                   {"CHF", "Swiss franc", "Swiss francs", "centime", "centimes"},
                   {"KRW", "won", "won", "", ""}};
  mw.one = "one";
  mw.many = n.card;
  mw.minor = number_table(1, 99, 2, say2);
  mw.minor_one = "one";
  mw.conjunction = " and ";
  mw.card = n.card;
  mw.point = " point ";
  mw.fraction_words = n.spell;
  mw.minus = "minus ";
  f.verbalizers.push_back(verbalize_money(mw));
  // "$2.5 million" is "two point five million dollars".
  std::vector<G> scaled_money;
  for (const auto& c : mw.currencies) scaled_money.push_back(ins(" " + c.many) + vfield("currency", del(c.code)));
  f.verbalizers.push_back(vgroup(
      "money", n.vneg + vfield("integer_part", n.card) + opt(ins(" point ") + vfield("fractional_part", n.spell)) +
                   ins(" ") + vfield("quantity", acc("thousand") | acc("million") | acc("billion") | acc("trillion")) +
                   any_of(scaled_money)));
  // "€2.5" is "two point five euros".
  f.verbalizers.push_back(vgroup("money", n.vneg + vfield("integer_part", n.card) + ins(" point ") +
                                              vfield("decimal_part", n.spell) + any_of(scaled_money)));
  return f;
}

// The units of measure, with their words after one and after more.
std::vector<UnitWords> measureUnits() {
  return {{"kg", "kilogram", "kilograms"},
          {"g", "gram", "grams"},
          {"mg", "milligram", "milligrams"},
          {"km", "kilometer", "kilometers"},
          {"m", "meter", "meters"},
          {"cm", "centimeter", "centimeters"},
          {"mm", "millimeter", "millimeters"},
          {"mi", "mile", "miles"},
          {"ft", "foot", "feet"},
          {"lb", "pound", "pounds"},
          {"lbs", "pound", "pounds"},
          {"oz", "ounce", "ounces"},
          {"l", "liter", "liters"},
          {"ml", "milliliter", "milliliters"},
          {"km/h", "kilometer per hour", "kilometers per hour"},
          {"mph", "mile per hour", "miles per hour"},
          {"h", "hour", "hours"},
          {"min", "minute", "minutes"},
          {"s", "second", "seconds"},
          {"ms", "millisecond", "milliseconds"},
          {"GB", "gigabyte", "gigabytes"},
          {"MB", "megabyte", "megabytes"},
          {"KB", "kilobyte", "kilobytes"},
          {"TB", "terabyte", "terabytes"},
          {"Hz", "hertz", "hertz"},
          {"kHz", "kilohertz", "kilohertz"},
          {"GHz", "gigahertz", "gigahertz"},
          {"W", "watt", "watts"},
          {"kW", "kilowatt", "kilowatts"},
          {"V", "volt", "volts"},
          {"°C", "degree Celsius", "degrees Celsius"},
          {"°F", "degree Fahrenheit", "degrees Fahrenheit"},
          {"%", "percent", "percent"},
          {"m²", "square meter", "square meters"},
          {"m2", "square meter", "square meters"},
          {"km²", "square kilometer", "square kilometers"},
          {"cm²", "square centimeter", "square centimeters"},
          {"mm²", "square millimeter", "square millimeters"},
          {"ft²", "square foot", "square feet"},
          {"sq ft", "square foot", "square feet"},
          {"sq m", "square meter", "square meters"},
          {"sq mi", "square mile", "square miles"},
          {"mi²", "square mile", "square miles"},
          {"m³", "cubic meter", "cubic meters"},
          {"cm³", "cubic centimeter", "cubic centimeters"},
          {"ha", "hectare", "hectares"},
          {"yd", "yard", "yards"},
          {"in", "inch", "inches"},
          {"L", "liter", "liters"},
          {"mL", "milliliter", "milliliters"},
          {"gal", "gallon", "gallons"},
          {"tbsp", "tablespoon", "tablespoons"},
          {"tsp", "teaspoon", "teaspoons"},
          {"m/s", "meter per second", "meters per second"},
          {"kph", "kilometer per hour", "kilometers per hour"},
          {"mpg", "mile per gallon", "miles per gallon"},
          {"hr", "hour", "hours"},
          {"hrs", "hour", "hours"},
          {"sec", "second", "seconds"},
          {"secs", "second", "seconds"},
          {"mins", "minute", "minutes"},
          {"ns", "nanosecond", "nanoseconds"},
          {"kWh", "kilowatt hour", "kilowatt hours"},
          {"MWh", "megawatt hour", "megawatt hours"},
          {"MW", "megawatt", "megawatts"},
          {"GW", "gigawatt", "gigawatts"},
          {"mAh", "milliamp hour", "milliamp hours"},
          {"Mbps", "megabit per second", "megabits per second"},
          {"Gbps", "gigabit per second", "gigabits per second"},
          {"kcal", "kilocalorie", "kilocalories"},
          {"dB", "decibel", "decibels"},
          {"nm", "nanometer", "nanometers"},
          {"°", "degree", "degrees"}};
}

// Measures: "5 kg", "10km", "55 in.".
ClassFamily buildMeasure(const Numbers& n) {
  ClassFamily f;
  const std::vector<UnitWords> units = measureUnits();
  const G number_part =
      n.neg + tfield("integer_part", n.integer) + opt(del(".") + tfield("fractional_part", n.frac_digits));
  // A unit written apart from its number is read whatever it is. One that
  // touches the number is read unless it is "s" (or "in") after a whole number
  // of four digits or more: "the 1990s" is a decade, not a count of seconds.
  std::vector<UnitWords> touching;
  for (const auto& u : units)
    if (u.code != "s" && u.code != "in" && u.code.find(' ') == std::string::npos) touching.push_back(u);
  const std::vector<UnitWords> seconds_only = {{"s", "second", "seconds"}};
  const G short_number =
      n.neg + ((tfield("integer_part", plain_integer(3)) + opt(del(".") + tfield("fractional_part", n.frac_digits))) |
               (tfield("integer_part", n.integer) + del(".") + tfield("fractional_part", n.frac_digits)));
  std::vector<UnitWords> spaced = units;
  // "in" is a unit only written apart and never the word: "5 in a row".
  spaced.erase(std::remove_if(spaced.begin(), spaced.end(), [](const UnitWords& u) { return u.code == "in"; }),
               spaced.end());
  f.classes.push_back({tgroup("measure", number_part + del_ws() + tfield("units", unit_codes(spaced))), 1.0f});
  f.range_ends.push_back(f.classes.back());
  f.classes.push_back({tgroup("measure", number_part + tfield("units", unit_codes(touching))), 1.0f});
  f.range_sides = f.classes;
  f.classes.push_back({tgroup("measure", short_number + tfield("units", unit_codes(seconds_only))), 1.0f});
  // Inches only where the inch mark or a clear context says so: "a 55 in. TV".
  f.classes.push_back(
      {tgroup("measure", number_part + del_ws_opt() + tfield("units", cross("in.", "in") | cross("″", "in"))), 1.0f});
  const G spell_frac = ins(" point ") + vfield("fractional_part", n.spell);
  const G measure_sg = vfield("integer_part", cross("1", "one")) + ins(" ") + vfield("units", unit_words(units, true));
  const G measure_pl =
      vfield("integer_part", n.card) + opt(spell_frac) + ins(" ") + vfield("units", unit_words(units, false));
  f.verbalizers.push_back(vgroup("measure", n.vneg + (measure_sg | weight(measure_pl, 0.5f))));
  return f;
}

// Dates: "July 4, 2025", "the 4th of July", "12/31/2025", a year alone; and the decades
// that buildDecade finds, said as dates.
ClassFamily buildDate(const Numbers& n) {
  ClassFamily f;
  const std::vector<std::vector<std::string>> months = {{"January", "Jan"},
                                                        {"February", "Feb"},
                                                        {"March", "Mar"},
                                                        {"April", "Apr"},
                                                        {"May"},
                                                        {"June", "Jun"},
                                                        {"July", "Jul"},
                                                        {"August", "Aug"},
                                                        {"September", "Sep", "Sept"},
                                                        {"October", "Oct"},
                                                        {"November", "Nov"},
                                                        {"December", "Dec"}};
  std::vector<std::pair<std::string, std::string>> month_in, month_out;
  for (int m = 0; m < 12; ++m) {
    for (const auto& name : months[m]) {
      std::string lower = name;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (const auto& form : {name, lower}) {
        month_in.push_back({form, std::to_string(m + 1)});
        if (form.size() == 3 || form == "Sept" || form == "sept")
          month_in.push_back({form + ".", std::to_string(m + 1)});
      }
    }
    std::string lower = months[m][0];
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    month_out.push_back({std::to_string(m + 1), lower});
  }
  const G month_name = string_map(month_in);
  const G day = number_1_to(31);
  const G day_suffixed = day + opt(del("st") | del("nd") | del("rd") | del("th"));
  const G year = nonzero_digit() + digits_n(3);
  const G comma_ws = opt(del(",")) + del_ws();
  // A day above twelve written first can only be the day ("31/12/2025").
  std::vector<std::pair<std::string, std::string>> late_days;
  for (int d = 13; d <= 31; ++d) late_days.push_back({std::to_string(d), std::to_string(d)});
  std::vector<G> dates = {
      tfield("month", month_name) + del_ws() + tfield("day", day_suffixed) + opt(comma_ws + tfield("year", year)),
      tfield("day", day_suffixed) + del_ws() + tfield("month", month_name) + opt(comma_ws + tfield("year", year)),
      // "the 4th of July" keeps its order when spoken.
      tfield("day", day_suffixed) + del_ws() + tfield("morph", acc("of")) + del_ws() + tfield("month", month_name) +
          opt(comma_ws + tfield("year", year)),
      tfield("month", month_name) + del_ws() + tfield("year", year),
      tfield("month", number_1_to(12)) + del("/") + tfield("day", day) + del("/") + tfield("year", year),
      tfield("day", string_map(late_days)) + del("/") + tfield("month", number_1_to(12)) + del("/") +
          tfield("year", year),
      tfield("year", year) + del("-") + tfield("month", number_1_to(12)) + del("-") + tfield("day", day),
      tfield("year", year) + del("/") + tfield("month", number_1_to(12)) + del("/") + tfield("day", day),
      // Written with dots, a date puts the day first ("25.12.2020").
      tfield("day", day) + del(".") + tfield("month", number_1_to(12)) + del(".") + tfield("year", year)};
  f.classes.push_back({tgroup("date", any_of(dates)), 0.9f});
  const G year_like = yearLike();
  f.classes.push_back({tgroup("date", tfield("year", year_like)), 1.05f});
  const G yearw = yearWords(n.card);
  const G monthw = string_map(month_out);
  const G dayw = n.ordw;
  std::vector<std::pair<std::string, std::string>> decade_out;
  for (int d = 20; d <= 90; d += 10) decade_out.push_back({std::to_string(d), decade_words(d)});
  for (int y = 1000; y <= 2990; y += 10) decade_out.push_back({std::to_string(y), decade_words(y)});
  std::vector<G> dv = {vfield("month", monthw) + ins(" ") + vfield("day", dayw) + opt(ins(" ") + vfield("year", yearw)),
                       vfield("month", monthw) + ins(" ") + vfield("year", yearw), vfield("year", yearw),
                       vfield("day", dayw) + ins(" ") + vfield("morph", acc("of")) + ins(" ") +
                           vfield("month", monthw) + opt(ins(" ") + vfield("year", yearw)),
                       vfield("year", string_map(decade_out)) + vfield("morph", del("decade"))};
  f.verbalizers.push_back(vgroup("date", any_of(dv)));
  return f;
}

// Two numbers of three or four digits joined by a hyphen, as written, in
// the shapes that read as a range wherever they stand: of one length, with
// one first digit ("130-145", "1990-1995") or a round start ("100-250");
// a round start before a longer end ("500-1000"); or two years.
G rangeShapes() {
  std::vector<G> pairs;
  for (int len = 3; len <= 4; ++len) {
    for (char d = '1'; d <= '9'; ++d) {
      const G same_start = acc(std::string(1, d)) + digits_n(len - 1);
      pairs.push_back(same_start + acc("-") + same_start);
    }
    pairs.push_back(nonzero_digit() + digits_n(len - 2) + acc("0") + acc("-") + nonzero_digit() + digits_n(len - 1));
  }
  pairs.push_back(nonzero_digit() + digit() + acc("0") + acc("-") + nonzero_digit() + digits_n(3));
  pairs.push_back(yearLike() + acc("-") + yearLike());
  return any_of(pairs);
}

// Ranges written with a dash or a hyphen: "10–15%", "pages 30-45",
// "1990-1995", "2010—15". Two years are said as years, any other two
// numbers as numbers. A hyphen joins short numbers only: three digits and
// four are a local telephone number ("555-1234"), longer ones a code; and
// after a name or an article two numbers are a model's code unless they
// have a range's shape (buildCode).
ClassFamily buildRange(const Numbers& n) {
  ClassFamily f;
  const G dash = del("-") | del("–") | del("—");
  const G percent = opt(tfield("units", acc("%")));
  const G year_like = yearLike();
  f.classes.push_back(
      {tgroup("range", tfield("start", year_like) + dash + tfield("end", year_like | (nonzero_digit() + digit())) + percent),
       1.0f});
  const G number = ins("morph: \"number\" ");
  const G local_phone = digits_n(3) + acc("-") + digits_n(4);
  const G hyphened = tfield("start", plain_integer(4)) + del("-") + tfield("end", plain_integer(4));
  const G dashed = tfield("start", plain_integer(6)) + (del("–") | del("—")) + tfield("end", plain_integer(6));
  f.classes.push_back(
      {tgroup("range", number + (compose(minus(sigma_star(), local_phone), hyphened) | dashed) + percent), 1.05f});
  // A score after the verb that says it is one is said as written: "won
  // 3-1" is "won three-one".
  const G result = any_word({"won", "lost", "beat", "beats", "leads", "led", "trails", "trailed", "drew", "tied",
                             "wins", "loses", "win", "lose", "lead", "trail", "draw", "tie"});
  f.classes.push_back({tfield("name", result) + del_ws() + ins("} tokens { ") +
                           tgroup("cardinal", tfield("integer", plain_integer(2))) + del("-") +
                           ins("} tokens { name: \"-\" } tokens { ") + tgroup("cardinal", tfield("integer", plain_integer(2))),
                       context_weight(1)});
  const G yearw = yearWords(n.card);
  const G percentw = opt(vfield("units", cross("%", " percent")));
  f.verbalizers.push_back(vgroup("range", vfield("start", yearw) + ins(" to ") + vfield("end", yearw) + percentw));
  f.verbalizers.push_back(vgroup("range", vfield("morph", del("number")) + vfield("start", n.card) + ins(" to ") +
                                              vfield("end", n.card) + percentw));
  return f;
}

// Codes of letters and digits joined by a hyphen, read as their letters
// and digits: "F-16" is "F-sixteen", "COVID-19" "COVID-nineteen"; and two
// numbers that no range's shape has after an article or a name ("the
// 737-800", "Boeing 747-400"): "seven three seven-eight hundred". After any
// other word, or alone, such two numbers are a range as any two are: their
// shape cannot tell the two apart. Letters stay as written (one of them a
// capital: "pre-2000" is a word); one or two digits, and a round number,
// are said as a number, longer runs digit by digit.
ClassFamily buildCode(const Numbers& n) {
  ClassFamily f;
  const CharSet upper = CharSet::range('A', 'Z');
  const G letters = compose(repeat(chars(ascii_letters()), 1, 5), star(chars(ascii_letters())) + chars(upper) +
                                                                   star(chars(ascii_letters())));
  const G run = repeat(digit(), 1, 4);
  const G long_run = repeat(digit(), 3, 4);
  f.classes.push_back({tgroup("code", tfield("parts", letters + acc("-") + run)), 1.2f});
  // A hyphen between two long runs that has no range's shape and is no
  // local telephone number.
  const G digit_code = minus(long_run + acc("-") + long_run, rangeShapes() | (digits_n(3) + acc("-") + digits_n(4)));
  const G article_or_name = any_word({"the", "The", "a", "A", "an", "An"}) | (chars(upper) + plus(chars(ascii_letters())));
  f.classes.push_back({tfield("name", article_or_name) + del_ws() + ins("} tokens { ") +
                           tgroup("code", tfield("parts", digit_code)),
                       context_weight(1)});
  const G number = compose((nonzero_digit() + opt(digit())) | (nonzero_digit() + plus(acc("0"))), n.card);
  const G spelled = compose(minus(plus(digit()), (nonzero_digit() + opt(digit())) | (nonzero_digit() + plus(acc("0")))),
                            n.spell);
  const G part = plus(chars(ascii_letters())) | number | weight(spelled, 0.1f);
  f.verbalizers.push_back(vgroup("code", vfield("parts", part + star(acc("-") + part))));
  return f;
}

// Decades: "the 1990s", "the '80s", "1960's". Cheaper than a number with
// the unit "s", which they would otherwise be.
ClassFamily buildDecade() {
  ClassFamily f;
  std::vector<std::pair<std::string, std::string>> decade_in;
  for (int d = 20; d <= 90; d += 10) decade_in.push_back({std::to_string(d), std::to_string(d)});
  for (int y = 1010; y <= 2990; y += 10) decade_in.push_back({std::to_string(y), std::to_string(y)});
  const G apostrophe = del("'") | del("’");
  const G decade = opt(apostrophe) + tfield("year", string_map(decade_in)) + opt(apostrophe) + del("s") +
                   tfield("morph", ins("decade"));
  f.classes.push_back({tgroup("date", decade), 0.9f});
  return f;
}

// "1000s of fans", "100s of people": a power of ten in the plural counts
// in its scale. Without "of" after it, "10s" and "100s" may be seconds.
ClassFamily buildScalePlurals() {
  ClassFamily f;
  const G large = string_map({{"1000s", "thousands"},
                              {"1,000s", "thousands"},
                              {"10000s", "tens of thousands"},
                              {"10,000s", "tens of thousands"},
                              {"100000s", "hundreds of thousands"},
                              {"100,000s", "hundreds of thousands"},
                              {"1000000s", "millions"},
                              {"1,000,000s", "millions"}});
  const G small_scale = string_map({{"10s", "tens"}, {"100s", "hundreds"}});
  f.classes.push_back({tfield("name", large), 0.9f});
  f.classes.push_back(
      {tfield("name", small_scale) + del_ws() + ins("} tokens { ") + tfield("name", acc("of")), context_weight(1)});
  return f;
}

// Times: "14:30", "3pm", "3.30 p.m. EST".
ClassFamily buildTime() {
  ClassFamily f;
  const G suffix = ci("am", "am") | ci("a.m.", "am") | ci("pm", "pm") | ci("p.m.", "pm");
  const G zone = acc("UTC") | acc("GMT") | acc("EST") | acc("EDT") | acc("CST") | acc("CDT") | acc("MST") | acc("PST") |
                 acc("PDT") | acc("CET");
  const G hours24 = number_1_to(23) | cross("0", "0") | cross("00", "0");
  const G clock = tfield("hours", hours24) + del(":") + tfield("minutes", two_digit_0_59()) +
                  opt(del(":") + tfield("seconds", two_digit_0_59()));
  const G time_suffix = del_ws_opt() + tfield("suffix", suffix);
  const G time_zone = del_ws() + tfield("zone", zone);
  f.classes.push_back({tgroup("time", clock + opt(time_suffix) + opt(time_zone)), 1.0f});
  f.classes.push_back({tgroup("time", tfield("hours", number_1_to(12)) + time_suffix + opt(time_zone)), 1.0f});
  // "3.30pm": a dot between hours and minutes, with the suffix that makes it a time.
  f.classes.push_back({tgroup("time", tfield("hours", number_1_to(12)) + del(".") +
                                          tfield("minutes", two_digit_0_59()) + time_suffix + opt(time_zone)),
                       1.0f});
  f.range_sides = f.classes;
  const G minutes =
      cross("00", "") | (del("0") + ins("oh ") + number_table(1, 9, 1, say2)) | number_table(10, 59, 2, say2);
  const G seconds = ins(" and ") + vfield("seconds", number_table(0, 59, 2, say2)) + ins(" seconds");
  const G tsuffix = ins(" ") + vfield("suffix", cross("am", "a m") | cross("pm", "p m"));
  const G zone_spell = plus(chars(CharSet::range('A', 'Z')));
  const G zone_v = ins(" ") + vfield("zone", compose(zone_spell, chars(CharSet::range('A', 'Z')) +
                                                                     star(ins(" ") + chars(CharSet::range('A', 'Z')))));
  const G oclock = vfield("minutes", cross("00", "o'clock"));
  const G hoursw = vfield("hours", number_table(0, 23, 0, say2));
  std::vector<G> tv = {hoursw + ins(" ") + vfield("minutes", minutes) + opt(seconds) + tsuffix + opt(zone_v),
                       hoursw + tsuffix + opt(zone_v), weight(hoursw + ins(" ") + oclock + opt(zone_v), 0.1f),
                       weight(hoursw + ins(" ") + vfield("minutes", minutes) + opt(seconds) + opt(zone_v), 0.2f)};
  f.verbalizers.push_back(vgroup("time", any_of(tv)));
  return f;
}

// Telephone numbers: "(555) 123-4567", "+1 555-123-4567 ext. 204", "+44 20 7946 0958".
ClassFamily buildTelephone(const Numbers& n) {
  ClassFamily f;
  const G dash = del("-") | del(" ") | del(".");
  const G d3 = digits_n(3), d4 = digits_n(4);
  const G nanp = (((del("(") + d3 + del(")") + del_ws_opt()) | (d3 + dash)) + ins(" ") + d3 + dash + ins(" ") + d4);
  const G local = d3 + del("-") + ins(" ") + d4;
  const G intl_group = repeat(digit(), 1, 4);
  const G intl = intl_group + repeat(dash + ins(" ") + intl_group, 2, 5);
  // "ext. 204", "x204": an extension after the number.
  const G extension = opt(del_ws() + (del("ext.") | del("ext") | del("Ext.") | del("x")) + del_ws_opt() +
                          tfield("extension", digits_upto(5)));
  f.classes.push_back({tgroup("telephone", opt(tfield("country_code", del("+") + acc("1")) + (del(" ") | del("-"))) +
                                               tfield("number_part", nanp) + extension),
                       1.0f});
  // "1-800-555-0199": the trunk prefix as a group of its own.
  f.classes.push_back(
      {tgroup("telephone", tfield("number_part", acc("1") + del("-") + ins(" ") + nanp) + extension), 1.0f});
  f.classes.push_back({tgroup("telephone", tfield("number_part", local) + extension), 1.05f});
  f.classes.push_back({tgroup("telephone", tfield("country_code", del("+") + repeat(digit(), 1, 3)) + del(" ") +
                                               tfield("number_part", intl) + extension),
                       1.05f});
  f.classes.push_back(classify_international_phone());
  for (auto& c : classify_phone_shapes()) f.classes.push_back(c);
  const G group_spell = spell_digits(kOnes);
  const G phone = group_spell + star(cross(" ", ", ") + group_spell);
  f.verbalizers.push_back(vgroup("telephone", opt(vfield("country_code", ins("plus ") + n.spell) + ins(", ")) +
                                                  vfield("number_part", phone) +
                                                  opt(ins(", extension ") + vfield("extension", n.spell))));
  return f;
}

// E-mail and web addresses.
ClassFamily buildElectronic(const Numbers& n) {
  ClassFamily f;
  const CharSet alnum = ascii_letters() | digits_set();
  const G label = plus(chars(alnum | CharSet::of(U"-")));
  const G tld = acc("com") | acc("org") | acc("net") | acc("edu") | acc("gov") | acc("io") | acc("co") | acc("uk") |
                acc("de") | acc("fr") | acc("es") | acc("in") | acc("jp") | acc("cn") | acc("info") | acc("dev") |
                acc("ai") | acc("app") | acc("tv") | acc("us") | acc("ca") | acc("au") | acc("me") | acc("biz") |
                acc("eu") | acc("ie") | acc("nz") | acc("ly") | acc("xyz") | acc("org.uk");
  const G domain = star(label + acc(".")) + label + acc(".") + tld;
  const G user = plus(chars(alnum | CharSet::of(U"._%+-")));
  const G path = acc("/") + star(chars(alnum | CharSet::of(U"/._-~?=&%#")));
  const G protocol = acc("https://") | acc("http://");
  f.classes.push_back({tgroup("electronic", tfield("username", user) + del("@") + tfield("domain", domain)), 1.0f});
  f.classes.push_back(
      {tgroup("electronic", opt(tfield("protocol", protocol)) + tfield("domain", domain) + opt(tfield("path", path))),
       1.05f});
  for (auto& c : classify_digit_groups()) f.classes.push_back(c);
  std::vector<std::pair<std::string, std::string>> sym = {{".", " dot "},    {"-", " dash "},  {"_", " underscore "},
                                                          {"/", " slash "},  {"~", " tilde "}, {"?", " question mark "},
                                                          {"=", " equals "}, {"&", " and "},   {"%", " percent "},
                                                          {"+", " plus "},   {"#", " hash "},  {":", " colon "}};
  for (int d = 0; d < 10; ++d) sym.push_back({std::to_string(d), " " + kOnes[d] + " "});
  const G echar = chars(ascii_letters()) | string_map(sym);
  const G espell = plus(echar);
  const G www = weight(cross("www.", "w w w dot "), -0.5f);
  f.verbalizers.push_back(
      vgroup("electronic", opt(vfield("protocol", cross("https://", "h t t p s colon slash slash ") |
                                                      cross("http://", "h t t p colon slash slash "))) +
                               opt(vfield("username", espell) + ins(" at ")) + vfield("domain", opt(www) + espell) +
                               opt(vfield("path", espell))));
  f.verbalizers.push_back(verbalize_digit_groups(n.card, kOnes, {{".", "dot"}, {":", "colon"}, {"/", "slash"}}));
  return f;
}

// Abbreviations said in full: "Dr.", "e.g.", "w/o".
ClassFamily buildWhitelist() {
  ClassFamily f;
  const G abbreviations = table(
      {{"Dr.", "doctor"},          {"Mr.", "mister"},           {"Mrs.", "misses"},      {"Ms.", "miz"},
       {"Prof.", "professor"},     {"Jr.", "junior"},           {"Sr.", "senior"},       {"e.g.", "for example"},
       {"i.e.", "that is"},        {"etc.", "et cetera"},       {"vs.", "versus"},       {"approx.", "approximately"},
       {"Inc.", "incorporated"},   {"Ltd.", "limited"},         {"Co.", "company"},      {"Mt.", "mount"},
       {"Mr", "mister"},           {"Mrs", "misses"},           {"Dr", "doctor"},        {"Ms", "miz"},
       {"Capt.", "captain"},       {"Gen.", "general"},         {"Gov.", "governor"},    {"Sen.", "senator"},
       {"Rep.", "representative"}, {"Rev.", "reverend"},        {"Sgt.", "sergeant"},    {"Lt.", "lieutenant"},
       {"Col.", "colonel"},        {"Supt.", "superintendent"}, {"Dept.", "department"}, {"Univ.", "university"},
       {"Corp.", "corporation"},   {"a.k.a.", "also known as"}, {"vs", "versus"},        {"w/", "with"},
       {"w/o", "without"}});
  f.classes.push_back({tfield("name", abbreviations), 1.0f});
  return f;
}

// Street addresses: "123 Main St." is "one twenty three Main Street": a
// house number (with a letter, "221B"), one to three capitalized words or
// an ordinal ("5th Ave."), and the kind of street.
ClassFamily buildAddress(const Numbers& n) {
  ClassFamily f;
  const G ordinal_digits = ordinalDigits();
  const G cap_word = chars(CharSet::range('A', 'Z')) + plus(chars(CharSet::range('a', 'z')));
  const G street_ordinal = compose(ordinal_digits, repeat(digit(), 1, 2));
  const G street_word = cap_word | input(street_ordinal);
  const std::vector<std::pair<std::string, std::string>> street_types = {
      {"Street", "Street"},   {"St", "Street"},       {"Avenue", "Avenue"},       {"Ave", "Avenue"},
      {"Road", "Road"},       {"Rd", "Road"},         {"Boulevard", "Boulevard"}, {"Blvd", "Boulevard"},
      {"Drive", "Drive"},     {"Dr", "Drive"},        {"Lane", "Lane"},           {"Ln", "Lane"},
      {"Court", "Court"},     {"Ct", "Court"},        {"Place", "Place"},         {"Pl", "Place"},
      {"Highway", "Highway"}, {"Hwy", "Highway"},     {"Parkway", "Parkway"},     {"Pkwy", "Parkway"},
      {"Way", "Way"},         {"Terrace", "Terrace"}, {"Square", "Square"},       {"Sq", "Square"}};
  const G gap = del(plus(ws())) + ins(" ");
  const G house = nonzero_digit() + repeat(digit(), 0, 3) + opt(chars(CharSet::range('A', 'Z')));
  const G address = tgroup(
      "address", tfield("house", house) + gap +
                     tfield("street", street_word + repeat(gap + street_word, 0, 2) + gap + string_map(street_types)));
  // The abbreviation's full stop is part of it inside a sentence and the
  // sentence's own at the end.
  f.classes.push_back({address, 1.0f});
  f.not_last.push_back({tgroup("address", tfield("house", house) + gap +
                                              tfield("street", street_word + repeat(gap + street_word, 0, 2) + gap +
                                                                   string_map(street_types)) +
                                              del(".")),
                        0.9f});
  // House numbers in pairs of digits ("one twenty three", "twelve oh five",
  // "sixteen hundred"), short ones as numbers.
  const G pair_tail =
      cross("00", "hundred") | (del("0") + ins("oh ") + number_table(1, 9, 1, say2)) | number_table(10, 99, 2, say2);
  const G house_words = number_table(1, 99, 0, say2) | (number_table(1, 9, 1, say2) + ins(" ") + pair_tail) |
                        (number_table(10, 99, 2, say2) + ins(" ") + pair_tail) |
                        weight(number_table(1, 9, 1, say2) + cross("000", " thousand"), -0.5f);
  const G street_start = (optimize(compose(street_ordinal, n.ordw)) + acc(" ")) | chars(CharSet::range('A', 'Z'));
  f.verbalizers.push_back(
      vgroup("address", vfield("house", house_words + opt(ins(" ") + chars(CharSet::range('A', 'Z')))) + ins(" ") +
                            vfield("street", street_start + star(sigma()))));
  return f;
}

// Roman numerals where a word before them says they count: "World War
// II", "Chapter IV", "Type II", "Super Bowl LVIII" (letters I, V, X, L
// only, so "Section C" stays a letter).
ClassFamily buildRoman(const Numbers& n) {
  ClassFamily f;
  const G gap = del(plus(ws())) + ins(" ");
  std::vector<std::pair<std::string, std::string>> romans;
  for (int v = 1; v <= 89; ++v) romans.push_back({roman(v), std::to_string(v)});
  const G counted_by = acc("World War") | acc("Chapter") | acc("Part") | acc("Phase") | acc("Volume") | acc("Vol.") |
                       acc("Act") | acc("Book") | acc("Episode") | acc("Super Bowl") | acc("Title") | acc("Type") |
                       acc("Article") | acc("Level") | acc("Stage") | acc("Round") | acc("Season");
  f.classes.push_back({tgroup("roman", tfield("key", counted_by + gap) + tfield("integer", string_map(romans))), 1.0f});
  // Kings, queens and popes: a capitalized name before a Roman numeral is
  // "Henry the Eighth". The pronoun "I" after a word that opens a sentence
  // ("Then I left") and the names that carry a letter ("Malcolm X") are not.
  {
    const G name = chars(CharSet::range('A', 'Z')) + plus(chars(CharSet::range('a', 'z')));
    std::vector<G> openers, lettered;
    for (const char* w :
         {"Then",      "When",     "So",      "And",     "But",       "If",        "As",      "Now",   "Here",
          "There",     "What",     "Why",     "How",     "Where",     "Because",   "Since",   "While", "Today",
          "Yesterday", "Tomorrow", "Tonight", "Yes",     "No",        "Well",      "Oh",      "Maybe", "Perhaps",
          "Sometimes", "Once",     "Also",    "Still",   "Yet",       "Before",    "After",   "Until", "Unless",
          "Although",  "Though",   "Or",      "Nor",     "Did",       "Do",        "Can",     "Could", "Would",
          "Should",    "Will",     "Shall",   "Must",    "May",       "Might",     "Am",      "Have",  "Had",
          "Was",       "Were",     "Please",  "Thanks",  "That",      "This",      "Who",     "Which", "Whom",
          "Whenever",  "Wherever", "Hi",      "Hello",   "Actually",  "Honestly",  "Finally", "First", "Then",
          "Later",     "Soon",     "Again",   "Usually", "Often",     "Never",     "Always",  "Sure",  "Okay",
          "Ok",        "Anyway",   "Besides", "However", "Otherwise", "Therefore", "Thus",    "Hence", "Even",
          "Only",      "Just"}) {
      openers.push_back(acc(w));
    }
    for (const char* w :
         {"Malcolm", "Generation", "Planet", "Project", "Brand",   "Factor", "Vitamin", "Gen",  "Day",   "Grade",
          "Class",   "Size",       "Model",  "Version", "Windows", "Rocky",  "Apollo",  "Star", "Final", "Fantasy"}) {
      lettered.push_back(acc(w));
    }
    const G not_counting = minus(name, counted_by);
    std::vector<std::pair<std::string, std::string>> plain_numerals, with_i;
    for (const auto& p : roman_numerals(39)) {
      if (p.first == "I" || p.first == "V" || p.first == "X")
        with_i.push_back(p);
      else
        plain_numerals.push_back(p);
    }
    const auto king = [&](const G& names, const std::vector<std::pair<std::string, std::string>>& numerals) {
      return tfield("key", names + gap) + tfield("morph", ins("the")) + tfield("integer", string_map(numerals));
    };
    f.classes.push_back({tgroup("roman", king(minus(not_counting, any_of(lettered)), plain_numerals) |
                                             king(minus(not_counting, any_of(openers) | any_of(lettered)), with_i)),
                         context_weight(1)});
  }
  // "section iv", "part VII": after a small word the numeral names its item.
  f.classes.push_back(roman_after_word(plus(chars(CharSet::range('a', 'z'))), true));
  // The key is the text before the numeral; it holds no quotation mark, so
  // it never reads past its own field.
  const G key = vfield("key", star(chars(CharSet::any() - CharSet::of(U"\""))));
  f.verbalizers.push_back(vgroup("roman", key + vfield("integer", n.card)));
  f.verbalizers.push_back(
      vgroup("roman", key + vfield("morph", acc("the") + ins(" ")) + vfield("integer", capitalize_first(n.ordw))));
  return f;
}

// The article before the number words: see below.
G buildPost() {
  // "a 8 hour trip" -> "an eight hour trip": the article goes by the sound of
  // the number words written for it. Of the words this grammar writes only
  // "eight..." and "eleven..." begin with a vowel sound; "a euro" and "a
  // one" stay as they are.
  const G vowel_sound = acc("eigh") | acc("elev");
  const G an = weight(cross(" a ", " an ") | cross(" A ", " An "), -1.0f) + vowel_sound;
  const G an_start = weight(cross("a ", "an ") | cross("A ", "An "), -1.0f) + vowel_sound;
  return opt(an_start) + star(sigma() | an);
}

}  // namespace
}  // namespace en

LanguageGrammars build_en() {
  const en::Numbers n = en::buildNumbers();
  const ClassFamily cardinal = en::buildCardinal(n), ordinal = en::buildOrdinal(n), decimal = en::buildDecimal(n),
                    fraction = en::buildFraction(n), money = en::buildMoney(n), measure = en::buildMeasure(n),
                    date = en::buildDate(n), range = en::buildRange(n), decade = en::buildDecade(),
                    scale_plurals = en::buildScalePlurals(), time = en::buildTime(), telephone = en::buildTelephone(n),
                    electronic = en::buildElectronic(n), whitelist = en::buildWhitelist(), address = en::buildAddress(n),
                    roman = en::buildRoman(n), code = en::buildCode(n), long_runs = long_digit_runs({","}, n.spell),
                    dash_ranges = ranges_into(plain_integer(4), "to", {measure}),
                    value_range = value_ranges("to", {time, money, measure});
  SentenceOptions so;
  so.not_last = address.not_last;
  const G classify =
      classify_sentence(classes_of({cardinal, ordinal, decimal, fraction, money, measure, date, range, decade,
                                    scale_plurals, time, telephone, electronic, whitelist, address, roman, code,
                                    long_runs, dash_ranges, value_range}),
                        so);
  const G verbalize = verbalize_tokens(verbalizers_of({cardinal, ordinal, decimal, fraction, money, measure, date, time,
                                                       telephone, electronic, address, range, roman, code,
                                                       long_runs}));
  return {classify, verbalize, en::buildPost(), true};
}

}  // namespace voxlet::itn::fst::grammars