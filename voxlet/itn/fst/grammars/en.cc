// English: numbers, ordinals, decimals, fractions, money, measures, dates,
// times, telephone numbers, electronic addresses and abbreviations.
#include <cctype>
#include <string>
#include <vector>

#include "voxlet/itn/fst/grammars/languages.h"

namespace voxlet::itn::fst::grammars {

namespace {

const std::vector<std::string> kOnes = {"zero",    "one",     "two",       "three",    "four",
                                        "five",    "six",     "seven",     "eight",    "nine",
                                        "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                        "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
const std::vector<std::string> kTens = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
const std::vector<std::string> kScales = {"", "thousand", "million", "billion"};

std::string say2(int v) {
  if (v < 20) return kOnes[v];
  return kTens[v / 10] + (v % 10 ? " " + kOnes[v % 10] : "");
}

G en_group(int k, bool top) {
  G hundreds = number_table(1, 9, 1, [](int d) { return kOnes[d] + " hundred"; });
  G tail2 = number_table(0, 99, 2, [](int v) { return v == 0 ? std::string() : say2(v); });
  G three = hundreds + ins(" ") + tail2;
  G g = top ? (number_table(1, 99, 0, say2) | three)
            : (three | (del("0") + number_table(1, 99, 2, say2)));
  if (k > 0) g = g + ins(" " + kScales[k]);
  return g;
}

}  // namespace

LanguageGrammars build_en() {
  NumberSystem ns{{3, 3, 3, 3}, en_group, "zero", " "};
  const G card = cardinal_words(ns);
  const CharSet word_chars = CharSet::range('a', 'z');
  std::vector<std::pair<std::string, std::string>> last = {
      {"one", "first"},   {"two", "second"},  {"three", "third"}, {"five", "fifth"},
      {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"}};
  for (int i = 2; i < 10; ++i) last.push_back({kTens[i], kTens[i].substr(0, kTens[i].size() - 1) + "ieth"});
  for (const char* w : {"zero", "four", "six", "seven", "ten", "eleven", "thirteen", "fourteen", "fifteen",
                               "sixteen", "seventeen", "eighteen", "nineteen", "hundred", "thousand", "million",
                               "billion"}) {
    last.push_back({w, std::string(w) + "th"});
  }
  const G ordw = optimize(rewrite_last_word(card, string_map(last), word_chars));
  const G spell = spell_digits(kOnes);

  // ---------------- CLASSIFY ----------------
  const G integer = plain_integer(12) | grouped_integer(",", 4);
  const G neg = opt(tnegative());
  std::vector<TokenClass> cls;
  cls.push_back({tgroup("cardinal", neg + tfield("integer", integer)), 1.1f});

  const G ord_st = acc("1") | (chars(CharSet::of(U"23456789")) + acc("1")) |
                   (nonzero_digit() + star(digit()) + chars(CharSet::of(U"023456789")) + acc("1"));
  const G ord_nd = acc("2") | (chars(CharSet::of(U"23456789")) + acc("2")) |
                   (nonzero_digit() + star(digit()) + chars(CharSet::of(U"023456789")) + acc("2"));
  const G ord_rd = acc("3") | (chars(CharSet::of(U"23456789")) + acc("3")) |
                   (nonzero_digit() + star(digit()) + chars(CharSet::of(U"023456789")) + acc("3"));
  const G ord_th = chars(CharSet::of(U"456789")) | (nonzero_digit() + star(digit()) + chars(CharSet::of(U"0456789"))) |
                   (opt(nonzero_digit() + star(digit())) + acc("1") + chars(CharSet::of(U"123")));
  const G ordinal_digits = (ord_st + (del("st") | del("ST"))) | (ord_nd + (del("nd") | del("ND"))) |
                           (ord_rd + (del("rd") | del("RD"))) | (ord_th + (del("th") | del("TH")));
  cls.push_back({tgroup("ordinal", tfield("integer", ordinal_digits)), 1.0f});

  const G frac_digits = plus(digit());
  cls.push_back({tgroup("decimal", neg + tfield("integer_part", integer) + del(".") + tfield("fractional_part", frac_digits)), 1.1f});
  cls.push_back({tgroup("decimal", neg + tfield("integer_part", ins("0")) + del(".") + tfield("fractional_part", frac_digits)), 1.2f});

  const G small = plain_integer(6);
  const G vulgar = (cross("½", "numerator: \"1\" denominator: \"2\" ")) | cross("¼", "numerator: \"1\" denominator: \"4\" ") |
                   cross("¾", "numerator: \"3\" denominator: \"4\" ") | cross("⅓", "numerator: \"1\" denominator: \"3\" ") |
                   cross("⅔", "numerator: \"2\" denominator: \"3\" ") | cross("⅛", "numerator: \"1\" denominator: \"8\" ");
  cls.push_back({tgroup("fraction", neg + opt(tfield("integer_part", small) + del_ws_opt()) + vulgar), 1.0f});
  cls.push_back({tgroup("fraction", neg + opt(tfield("integer_part", small) + del_ws()) + tfield("numerator", small) + del("/") +
                                        tfield("denominator", small)), 1.05f});

  const G cur_prefix = cross("$", "USD") | cross("US$", "USD") | cross("€", "EUR") | cross("£", "GBP") | cross("¥", "JPY") | cross("₹", "INR");
  const G cur_code = acc("USD") | acc("EUR") | acc("GBP") | acc("JPY") | acc("INR") | acc("CNY");
  const G amount = tfield("integer_part", integer) + opt(del(".") + tfield("fractional_part", digits_n(2)));
  cls.push_back({tgroup("money", tfield("currency", cur_prefix) + del_ws_opt() + amount), 1.0f});
  cls.push_back({tgroup("money", amount + del_ws_opt() + tfield("currency", cur_code | cross("€", "EUR"))), 1.0f});

  const std::vector<UnitWords> units = {
      {"kg", "kilogram", "kilograms"}, {"g", "gram", "grams"}, {"mg", "milligram", "milligrams"},
      {"km", "kilometer", "kilometers"}, {"m", "meter", "meters"}, {"cm", "centimeter", "centimeters"},
      {"mm", "millimeter", "millimeters"}, {"mi", "mile", "miles"}, {"ft", "foot", "feet"},
      {"lb", "pound", "pounds"}, {"lbs", "pound", "pounds"}, {"oz", "ounce", "ounces"},
      {"l", "liter", "liters"}, {"ml", "milliliter", "milliliters"}, {"km/h", "kilometer per hour", "kilometers per hour"},
      {"mph", "mile per hour", "miles per hour"}, {"h", "hour", "hours"}, {"min", "minute", "minutes"},
      {"s", "second", "seconds"}, {"ms", "millisecond", "milliseconds"}, {"GB", "gigabyte", "gigabytes"},
      {"MB", "megabyte", "megabytes"}, {"KB", "kilobyte", "kilobytes"}, {"TB", "terabyte", "terabytes"},
      {"Hz", "hertz", "hertz"}, {"kHz", "kilohertz", "kilohertz"}, {"GHz", "gigahertz", "gigahertz"},
      {"W", "watt", "watts"}, {"kW", "kilowatt", "kilowatts"}, {"V", "volt", "volts"},
      {"°C", "degree Celsius", "degrees Celsius"}, {"°F", "degree Fahrenheit", "degrees Fahrenheit"},
      {"%", "percent", "percent"}};
  const G number_part = neg + tfield("integer_part", integer) + opt(del(".") + tfield("fractional_part", frac_digits));
  cls.push_back({tgroup("measure", number_part + del_ws_opt() + tfield("units", unit_codes(units))), 1.0f});

  const std::vector<std::vector<std::string>> months = {
      {"January", "Jan"}, {"February", "Feb"}, {"March", "Mar"},     {"April", "Apr"},
      {"May"},            {"June", "Jun"},     {"July", "Jul"},      {"August", "Aug"},
      {"September", "Sep", "Sept"}, {"October", "Oct"}, {"November", "Nov"}, {"December", "Dec"}};
  std::vector<std::pair<std::string, std::string>> month_in, month_out;
  for (int m = 0; m < 12; ++m) {
    for (const auto& name : months[m]) {
      std::string lower = name;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (const auto& form : {name, lower}) {
        month_in.push_back({form, std::to_string(m + 1)});
        if (form.size() == 3 || form == "Sept" || form == "sept") month_in.push_back({form + ".", std::to_string(m + 1)});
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
  std::vector<G> dates = {
      tfield("month", month_name) + del_ws() + tfield("day", day_suffixed) + opt(comma_ws + tfield("year", year)),
      tfield("day", day_suffixed) + del_ws() + opt(del("of") + del_ws()) + tfield("month", month_name) + opt(comma_ws + tfield("year", year)),
      tfield("month", month_name) + del_ws() + tfield("year", year),
      tfield("month", number_1_to(12)) + del("/") + tfield("day", day) + del("/") + tfield("year", year),
      tfield("year", year) + del("-") + tfield("month", number_1_to(12)) + del("-") + tfield("day", day)};
  cls.push_back({tgroup("date", any_of(dates)), 0.9f});
  const G year_like = (acc("1") + chars(CharSet::range('1', '9')) + digits_n(2)) | (acc("20") + digits_n(2));
  cls.push_back({tgroup("date", tfield("year", year_like)), 1.05f});

  const G suffix = ci("am", "am") | ci("a.m.", "am") | ci("pm", "pm") | ci("p.m.", "pm");
  const G zone = acc("UTC") | acc("GMT") | acc("EST") | acc("EDT") | acc("CST") | acc("CDT") | acc("MST") | acc("PST") | acc("PDT") | acc("CET");
  const G hours24 = number_1_to(23) | cross("0", "0") | cross("00", "0");
  const G clock = tfield("hours", hours24) + del(":") + tfield("minutes", two_digit_0_59()) +
                  opt(del(":") + tfield("seconds", two_digit_0_59()));
  const G time_suffix = del_ws_opt() + tfield("suffix", suffix);
  const G time_zone = del_ws() + tfield("zone", zone);
  cls.push_back({tgroup("time", clock + opt(time_suffix) + opt(time_zone)), 1.0f});
  cls.push_back({tgroup("time", tfield("hours", number_1_to(12)) + time_suffix + opt(time_zone)), 1.0f});

  const G dash = del("-") | del(" ") | del(".");
  const G d3 = digits_n(3), d4 = digits_n(4);
  const G nanp = (((del("(") + d3 + del(")") + del_ws_opt()) | (d3 + dash)) + ins(" ") + d3 + dash + ins(" ") + d4);
  const G local = d3 + del("-") + ins(" ") + d4;
  const G intl_group = repeat(digit(), 1, 4);
  const G intl = intl_group + repeat(dash + ins(" ") + intl_group, 2, 5);
  cls.push_back({tgroup("telephone", opt(tfield("country_code", del("+") + acc("1")) + (del(" ") | del("-"))) + tfield("number_part", nanp)), 1.0f});
  cls.push_back({tgroup("telephone", tfield("number_part", local)), 1.05f});
  cls.push_back({tgroup("telephone", tfield("country_code", del("+") + repeat(digit(), 1, 3)) + del(" ") + tfield("number_part", intl)), 1.05f});

  const CharSet alnum = ascii_letters() | digits_set();
  const G label = plus(chars(alnum | CharSet::of(U"-")));
  const G tld = acc("com") | acc("org") | acc("net") | acc("edu") | acc("gov") | acc("io") | acc("co") | acc("uk") |
                acc("de") | acc("fr") | acc("es") | acc("in") | acc("jp") | acc("cn") | acc("info") | acc("dev");
  const G domain = star(label + acc(".")) + label + acc(".") + tld;
  const G user = plus(chars(alnum | CharSet::of(U"._%+-")));
  const G path = acc("/") + star(chars(alnum | CharSet::of(U"/._-~?=&%#")));
  const G protocol = acc("https://") | acc("http://");
  cls.push_back({tgroup("electronic", tfield("username", user) + del("@") + tfield("domain", domain)), 1.0f});
  cls.push_back({tgroup("electronic", opt(tfield("protocol", protocol)) + tfield("domain", domain) + opt(tfield("path", path))), 1.05f});

  const G abbreviations = table({{"Dr.", "doctor"}, {"Mr.", "mister"}, {"Mrs.", "misses"}, {"Ms.", "miz"}, {"Prof.", "professor"},
                                 {"Jr.", "junior"}, {"Sr.", "senior"}, {"e.g.", "for example"}, {"i.e.", "that is"},
                                 {"etc.", "et cetera"}, {"vs.", "versus"}, {"approx.", "approximately"}, {"Inc.", "incorporated"},
                                 {"Ltd.", "limited"}, {"Co.", "company"}, {"Mt.", "mount"}});
  cls.push_back({tfield("name", abbreviations), 1.0f});

  SentenceOptions so;
  G classify = classify_sentence(cls, so);

  // ---------------- VERBALIZE ----------------
  const G vneg = opt(vfield("negative", cross("-", "minus ")));
  std::vector<G> v;
  v.push_back(vgroup("cardinal", vneg + vfield("integer", card)));
  v.push_back(vgroup("ordinal", vfield("integer", ordw)));
  v.push_back(vgroup("decimal", vneg + vfield("integer_part", card) + ins(" point ") + vfield("fractional_part", spell)));

  // Small denominators come from a table; larger ones from the ordinal words.
  std::vector<std::pair<std::string, std::string>> den_sg_t = {{"2", "half"}, {"4", "quarter"}};
  std::vector<std::pair<std::string, std::string>> den_pl_t = {{"2", "halves"}, {"4", "quarters"}};
  const G den_sg = string_map(den_sg_t) | weight(ordw, 0.5f);
  const G den_pl = string_map(den_pl_t) | weight(ordw + ins("s"), 0.5f);
  const G num_den = (vfield("numerator", cross("1", "one")) + ins(" ") + vfield("denominator", den_sg)) |
                    weight(vfield("numerator", card) + ins(" ") + vfield("denominator", den_pl), 1.0f);
  v.push_back(vgroup("fraction", vneg + opt(vfield("integer_part", card) + ins(" and ")) + num_den));

  MoneyWords mw;
  mw.currencies = {{"USD", "dollar", "dollars", "cent", "cents"},   {"EUR", "euro", "euros", "cent", "cents"},
                   {"GBP", "pound", "pounds", "penny", "pence"},    {"JPY", "yen", "yen", "", ""},
                   {"INR", "rupee", "rupees", "paisa", "paise"},    {"CNY", "yuan", "yuan", "fen", "fen"}};
  mw.one = "one";
  mw.many = card;
  mw.minor = number_table(1, 99, 2, say2);
  mw.minor_one = "one";
  mw.conjunction = " and ";
  v.push_back(verbalize_money(mw));

  const G spell_frac = ins(" point ") + vfield("fractional_part", spell);
  const G measure_sg = vfield("integer_part", cross("1", "one")) + ins(" ") + vfield("units", unit_words(units, true));
  const G measure_pl = vfield("integer_part", card) + opt(spell_frac) + ins(" ") + vfield("units", unit_words(units, false));
  v.push_back(vgroup("measure", vneg + (measure_sg | weight(measure_pl, 0.5f))));

  // Years: "nineteen ninety nine", "nineteen oh five", "two thousand five", "twenty twenty four".
  const G hi2 = number_table(11, 20, 2, say2) | number_table(21, 99, 2, say2);
  const G yearw = weight(cross("2000", "two thousand"), -0.5f) |
                  weight(del("200") + ins("two thousand ") + number_table(1, 9, 1, say2), -0.5f) |
                  (hi2 + ins(" ") + (cross("00", "hundred") | (del("0") + ins("oh ") + number_table(1, 9, 1, say2)) |
                                     number_table(10, 99, 2, say2))) |
                  weight(card, 1.0f);
  const G monthw = string_map(month_out);
  const G dayw = ordw;
  std::vector<G> dv = {vfield("month", monthw) + ins(" ") + vfield("day", dayw) + opt(ins(" ") + vfield("year", yearw)),
                       vfield("month", monthw) + ins(" ") + vfield("year", yearw), vfield("year", yearw)};
  v.push_back(vgroup("date", any_of(dv)));

  const G minutes = cross("00", "") | (del("0") + ins("oh ") + number_table(1, 9, 1, say2)) | number_table(10, 59, 2, say2);
  const G seconds = ins(" and ") + vfield("seconds", number_table(0, 59, 2, say2)) + ins(" seconds");
  const G tsuffix = ins(" ") + vfield("suffix", cross("am", "a m") | cross("pm", "p m"));
  const G zone_spell = plus(chars(CharSet::range('A', 'Z'))) ;
  const G zone_v = ins(" ") + vfield("zone", compose(zone_spell, chars(CharSet::range('A', 'Z')) + star(ins(" ") + chars(CharSet::range('A', 'Z')))));
  const G oclock = vfield("minutes", cross("00", "o'clock"));
  const G hoursw = vfield("hours", number_table(0, 23, 0, say2));
  std::vector<G> tv = {hoursw + ins(" ") + vfield("minutes", minutes) + opt(seconds) + tsuffix + opt(zone_v),
                       hoursw + tsuffix + opt(zone_v),
                       weight(hoursw + ins(" ") + oclock + opt(zone_v), 0.1f),
                       weight(hoursw + ins(" ") + vfield("minutes", minutes) + opt(seconds) + opt(zone_v), 0.2f)};
  v.push_back(vgroup("time", any_of(tv)));

  const G group_spell = spell_digits(kOnes);
  const G phone = group_spell + star(cross(" ", ", ") + group_spell);
  v.push_back(vgroup("telephone", opt(vfield("country_code", ins("plus ") + spell) + ins(", ")) + vfield("number_part", phone)));

  std::vector<std::pair<std::string, std::string>> sym = {
      {".", " dot "}, {"-", " dash "}, {"_", " underscore "}, {"/", " slash "}, {"~", " tilde "}, {"?", " question mark "},
      {"=", " equals "}, {"&", " and "}, {"%", " percent "}, {"+", " plus "}, {"#", " hash "}, {":", " colon "}};
  for (int d = 0; d < 10; ++d) sym.push_back({std::to_string(d), " " + kOnes[d] + " "});
  const G echar = chars(ascii_letters()) | string_map(sym);
  const G espell = plus(echar);
  const G www = weight(cross("www.", "w w w dot "), -0.5f);
  v.push_back(vgroup("electronic", opt(vfield("protocol", cross("https://", "h t t p s colon slash slash ") |
                                                         cross("http://", "h t t p colon slash slash "))) +
                                       opt(vfield("username", espell) + ins(" at ")) + vfield("domain", opt(www) + espell) +
                                       opt(vfield("path", espell))));
  G verbalize = verbalize_tokens(v);

  // ---------------- POST ----------------
  // "a eight" -> "an eight": the article before the number words that begin
  // with a vowel sound.
  const G an = weight(cross(" a e", " an e"), -1.0f);
  const G an_start = weight(cross("a e", "an e") | cross("A e", "An e"), -1.0f);
  G post = opt(an_start) + star(sigma() | an);
  return {classify, verbalize, post, true};
}

}  // namespace voxlet::itn::fst::grammars
