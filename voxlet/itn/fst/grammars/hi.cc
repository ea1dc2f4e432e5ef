// Hindi: numbers in Devanagari or ASCII digits, said with the Indian scales
// (हज़ार, लाख, करोड़, अरब), ordinals by gender, decimals, fractions (आधा,
// डेढ़, ढाई), money in rupees, measures, dates, times (बजकर), telephone
// numbers, electronic addresses and abbreviations.
#include <string>
#include <vector>

#include "voxlet/itn/fst/grammars/languages.h"

namespace voxlet::itn::fst::grammars {

namespace hi {
namespace {

// 0 to 99: every Hindi number below a hundred has its own word.
const std::vector<std::string> kWords = {
    "शून्य", "एक", "दो", "तीन", "चार", "पाँच", "छह", "सात", "आठ", "नौ",
    "दस", "ग्यारह", "बारह", "तेरह", "चौदह", "पंद्रह", "सोलह", "सत्रह", "अठारह", "उन्नीस",
    "बीस", "इक्कीस", "बाईस", "तेईस", "चौबीस", "पच्चीस", "छब्बीस", "सत्ताईस", "अट्ठाईस", "उनतीस",
    "तीस", "इकतीस", "बत्तीस", "तैंतीस", "चौंतीस", "पैंतीस", "छत्तीस", "सैंतीस", "अड़तीस", "उनतालीस",
    "चालीस", "इकतालीस", "बयालीस", "तैंतालीस", "चौवालीस", "पैंतालीस", "छियालीस", "सैंतालीस", "अड़तालीस", "उनचास",
    "पचास", "इक्यावन", "बावन", "तिरेपन", "चौवन", "पचपन", "छप्पन", "सत्तावन", "अट्ठावन", "उनसठ",
    "साठ", "इकसठ", "बासठ", "तिरसठ", "चौंसठ", "पैंसठ", "छियासठ", "सड़सठ", "अड़सठ", "उनहत्तर",
    "सत्तर", "इकहत्तर", "बहत्तर", "तिहत्तर", "चौहत्तर", "पचहत्तर", "छिहत्तर", "सतहत्तर", "अठहत्तर", "उनासी",
    "अस्सी", "इक्यासी", "बयासी", "तिरासी", "चौरासी", "पचासी", "छियासी", "सत्तासी", "अट्ठासी", "नवासी",
    "नब्बे", "इक्यानबे", "बानबे", "तिरानबे", "चौरानबे", "पचानबे", "छियानबे", "सत्तानबे", "अट्ठानबे", "निन्यानबे"};

std::string say(int v) {  // below 100,000
  if (v < 100) return kWords[v];
  std::string out;
  int t = v / 1000, r = v % 1000;
  if (t) out = kWords[t] + " हज़ार";
  if (r >= 100) out += (out.empty() ? "" : " ") + kWords[r / 100] + " सौ";
  if (r % 100) out += (out.empty() ? "" : " ") + kWords[r % 100];
  return out;
}

G hi_group(int k, bool top);

// Below a खरब (10^11), without it.
G below_kharab() { return cardinal_words(NumberSystem{{3, 2, 2, 2, 2}, hi_group, "शून्य", " "}); }

G hi_group(int k, bool top) {
  static const std::vector<std::string> scales = {"", "हज़ार", "लाख", "करोड़", "अरब"};
  // The highest scale counts with a whole number of its own: "बारह लाख
  // चौंतीस हज़ार पाँच सौ सड़सठ खरब".
  if (k == 5) {
    // Up to thirteen digits: a count of खरब may itself hold खरब.
    const G below = below_kharab();
    const G rest = del(std::string(11, '0')) | (ins(" ") + compose(minus(digits_n(11), acc(std::string(11, '0'))), star(del("0")) + below));
    const G count = below | (compose(nonzero_digit() + opt(digit()), below) + ins(" खरब") + rest);
    return compose(nonzero_digit() + star(digit()), count) + ins(" खरब");
  }
  if (k == 0) {
    G two = number_table(1, 99, 2, [](int r) { return kWords[r]; });
    G three = number_table(1, 9, 1, [](int h) { return kWords[h] + " सौ"; }) + (del("00") | (ins(" ") + two));
    if (top) return number_table(1, 99, 0, [](int r) { return kWords[r]; }) | three;
    return three | (del("0") + two);
  }
  G two = top ? number_table(1, 99, 0, [](int r) { return kWords[r]; }) : number_table(1, 99, 2, [](int r) { return kWords[r]; });
  return two + ins(" " + scales[k]);
}

// Ordinals: m (पाँचवाँ), f (पाँचवीं), o (oblique, पाँचवें).
std::string ordinal(int v, char g) {
  static const std::vector<std::vector<std::string>> special = {
      {"पहला", "पहली", "पहले"}, {"दूसरा", "दूसरी", "दूसरे"}, {"तीसरा", "तीसरी", "तीसरे"}, {"चौथा", "चौथी", "चौथे"}};
  int gi = g == 'm' ? 0 : g == 'f' ? 1 : 2;
  if (v >= 1 && v <= 4) return special[v - 1][gi];
  if (v == 6) return gi == 0 ? "छठा" : gi == 1 ? "छठी" : "छठे";
  return say(v) + (gi == 0 ? "वाँ" : gi == 1 ? "वीं" : "वें");
}

// The number words and written number patterns most families read.
struct Numbers {
  G card;         // digits to cardinal words
  G spell;        // digits said one by one
  G integer;      // a whole number as written, without its grouping commas
  G neg;          // the sign in the classifier
  G vneg;         // the sign in the verbalizer
  G frac_digits;  // the digits after a decimal point
  G card_long;     // digits to cardinal words, to 24 digits
  G integer_long;  // a whole number as written, to 24 digits
};

Numbers buildNumbers() {
  NumberSystem ns{{3, 2, 2, 2, 2}, hi_group, "शून्य", " "};
  const G card = cardinal_words(ns);
  // Whole numbers alone are read to 24 digits; the other classes read the
  // numbers they meet (to a thousand billion), which keeps their
  // verbalizers small.
  const G card_long = cardinal_words(NumberSystem{{3, 2, 2, 2, 2, 13}, hi_group, "शून्य", " "});
  const G spell = spell_digits(std::vector<std::string>(kWords.begin(), kWords.begin() + 10));
  // Grouped in thousands, or in lakhs and crores (12,34,567).
  const G lakhs = compose(nonzero_digit() + opt(digit()) + star(del(",") + digits_n(2)) + del(",") + digits_n(3),
                          repeat(digit(), 1, kLongestNumber));
  const G integer_long = plain_integer(24) | grouped_integer(",", 8) | lakhs;
  const G integer = compose(integer_long, repeat(digit(), 1, 12));
  const G neg = opt(tnegative());
  const G frac_digits = plus(digit());
  const G vneg = opt(vfield("negative", cross("-", "ऋण ")));
  // Past eleven digits (what its groups say) a decimal, an amount or a
  // measure is said digit by digit.
  return {card | said_past(11, spell), spell, integer | whole_past(integer, {","}), neg, vneg, frac_digits, card_long,
          integer_long};
}

// Whole numbers: "-42", "12,34,567"; and a Roman numeral after a word ("खंड II").
ClassFamily buildCardinal(const Numbers& n) {
  ClassFamily f;
  f.classes.push_back({tgroup("cardinal", n.neg + tfield("integer", n.integer_long)), 1.1f});
  f.classes.push_back(roman_after_word(plus(chars(CharSet::range(0x0900, 0x0963) | CharSet::range(0x0970, 0x097F)))));
  f.verbalizers.push_back(vgroup("cardinal", n.vneg + vfield("integer", n.card_long)));
  return f;
}

// Ordinals by gender: "5वाँ", "5वीं", "2005वीं": the first four and the
// sixth have words of their own, every other number is its cardinal with
// the ending.
ClassFamily buildOrdinal(const Numbers& n) {
  ClassFamily f;
  const G ord_suffix = cross("वाँ", "m") | cross("वां", "m") | cross("वीं", "f") | cross("वें", "o") | cross("ला", "m") |
                       cross("ली", "f") | cross("ले", "o") | cross("रा", "m") | cross("री", "f") | cross("रे", "o") |
                       cross("था", "m") | cross("थी", "f") | cross("थे", "o") | cross("ठा", "m") | cross("ठी", "f") |
                       cross("ठे", "o");
  // To the 24 digits its words say; longer, the ordinal stays as written.
  f.classes.push_back(
      {tgroup("ordinal", tfield("integer", compose(n.integer, repeat(digit(), 1, kLongestNumber))) +
                             tfield("morph", ord_suffix)),
       1.0f});
  const std::vector<int> own = {1, 2, 3, 4, 6};
  std::vector<G> own_digits;
  for (int v : own) own_digits.push_back(acc(std::to_string(v)));
  const G regular = compose(minus(plain_integer(24), any_of(own_digits)), n.card);
  std::vector<G> ords;
  for (char g : {'m', 'f', 'o'}) {
    std::vector<std::pair<std::string, std::string>> t;
    for (int v : own) t.push_back({std::to_string(v), ordinal(v, g)});
    const std::string ending = g == 'm' ? "वाँ" : g == 'f' ? "वीं" : "वें";
    ords.push_back(vfield("integer", string_map(t) | (regular + ins(ending))) + vfield("morph", del(std::string(1, g))));
  }
  f.verbalizers.push_back(vgroup("ordinal", any_of(ords)));
  return f;
}

// Decimals: "3.14".
ClassFamily buildDecimal(const Numbers& n) {
  ClassFamily f;
  f.classes.push_back({tgroup("decimal", n.neg + tfield("integer_part", n.integer) + del(".") +
                                             tfield("fractional_part", n.frac_digits)),
                       1.1f});
  f.verbalizers.push_back(
      vgroup("decimal", n.vneg + vfield("integer_part", n.card) + ins(" दशमलव ") + vfield("fractional_part", n.spell)));
  return f;
}

// Fractions: "3/4", "1 1/2" (डेढ़, ढाई, साढ़े).
ClassFamily buildFraction(const Numbers& n) {
  ClassFamily f;
  const G small = plain_integer(4);
  f.classes.push_back({tgroup("fraction", n.neg + opt(tfield("integer_part", small) + del_ws()) +
                                              tfield("numerator", small) + del("/") + tfield("denominator", small)),
                       1.05f});
  const G num_den = (vfield("numerator", cross("1", "आधा")) + vfield("denominator", del("2"))) |
                    (vfield("numerator", n.card) + vfield("denominator", cross("4", " चौथाई") | cross("3", " तिहाई"))) |
                    weight(vfield("numerator", n.card) + ins(" बटा ") + vfield("denominator", n.card), 0.5f);
  const G special = vfield("integer_part", cross("1", "डेढ़") | cross("2", "ढाई")) + vfield("numerator", del("1")) +
                    vfield("denominator", del("2"));
  const G sadhe =
      vfield("integer_part", ins("साढ़े ") + n.card) + vfield("numerator", del("1")) + vfield("denominator", del("2"));
  f.verbalizers.push_back(vgroup("fraction", n.vneg + ((opt(vfield("integer_part", n.card) + ins(" सही ")) + num_den) |
                                                       weight(special, -1.0f) | weight(sadhe, -0.5f))));
  return f;
}

// Money in rupees and other currencies: "₹500", "Rs. 20.50", "₹1.5 करोड़".
ClassFamily buildMoney(const Numbers& n) {
  ClassFamily f;
  const G rupee = cross("₹", "INR") | cross("Rs.", "INR") | cross("Rs", "INR") | cross("रु.", "INR") | cross("रु", "INR");
  const G cur_symbol = rupee | cross("$", "USD") | cross("€", "EUR") | cross("£", "GBP") | cross("₩", "KRW") |
                       cross("¥", "JPY") | cross("₺", "TRY") | acc("AED") | acc("INR") | acc("USD") | acc("EUR") |
                       acc("GBP") | acc("JPY") | acc("TRY");
  const G amount = tfield("integer_part", n.integer) + opt(del(".") + tfield("fractional_part", digits_n(2)));
  f.classes.push_back({tgroup("money", tfield("currency", cur_symbol) + del_ws_opt() + amount), 1.0f});
  f.classes.push_back({tgroup("money", amount + del_ws_opt() + tfield("currency", cur_symbol)), 1.0f});
  f.range_sides = f.classes;
  // "₹1.5 करोड़", "₹50 लाख": the amount with its scale word, said before the currency.
  const G scale = acc("हज़ार") | cross("हजार", "हज़ार") | acc("लाख") | acc("करोड़") | cross("करोड", "करोड़") | acc("अरब") |
                  acc("लाख करोड़") | acc("हज़ार करोड़") | cross("हजार करोड़", "हज़ार करोड़") | cross("lakh", "लाख") |
                  cross("crore", "करोड़");
  const G scaled = tfield("integer_part", n.integer) + opt(del(".") + tfield("fractional_part", n.frac_digits)) +
                   del_ws() + tfield("quantity", scale);
  f.classes.push_back({tgroup("money", tfield("currency", cur_symbol) + del_ws_opt() + scaled), 0.9f});
  MoneyWords mw;
  mw.currencies = {
      {"INR", "रुपया", "रुपये", "पैसा", "पैसे"},      {"USD", "डॉलर", "डॉलर", "सेंट", "सेंट"}, {"EUR", "यूरो", "यूरो", "सेंट", "सेंट"},
      {"GBP", "पाउंड", "पाउंड", "पेंस", "पेंस"},      {"KRW", "वॉन", "वॉन", "", ""},       {"JPY", "येन", "येन", "", ""},
      {"AED", "दिरहम", "दिरहम", "फ़िल्स", "फ़िल्स"}, {"TRY", "लीरा", "लीरा", "कुरुश", "कुरुश"}};
  mw.one = "एक";
  mw.many = n.card;
  mw.minor = number_table(1, 99, 2, [](int x) { return kWords[x]; });
  mw.minor_one = "एक";
  mw.conjunction = " ";
  mw.card = n.card;
  mw.point = " दशमलव ";
  mw.fraction_words = n.spell;
  f.verbalizers.push_back(verbalize_money(mw));
  const G plural_currency = string_map({{"INR", "रुपये"},
                                        {"USD", "डॉलर"},
                                        {"EUR", "यूरो"},
                                        {"GBP", "पाउंड"},
                                        {"KRW", "वॉन"},
                                        {"JPY", "येन"},
                                        {"AED", "दिरहम"},
                                        {"TRY", "लीरा"}});
  f.verbalizers.push_back(vgroup(
      "money", vfield("integer_part", n.card) + opt(ins(" दशमलव ") + vfield("fractional_part", n.spell)) + ins(" ") +
                   vfield("quantity", plus(sigma())) + ins(" ") + vfield("currency", plural_currency)));
  return f;
}

// The units of measure, with their words after one and after more.
std::vector<UnitWords> measureUnits() {
  return {{"kg", "किलोग्राम", "किलोग्राम"},
          {"g", "ग्राम", "ग्राम"},
          {"km", "किलोमीटर", "किलोमीटर"},
          {"m", "मीटर", "मीटर"},
          {"cm", "सेंटीमीटर", "सेंटीमीटर"},
          {"mm", "मिलीमीटर", "मिलीमीटर"},
          {"l", "लीटर", "लीटर"},
          {"ml", "मिलीलीटर", "मिलीलीटर"},
          {"km/h", "किलोमीटर प्रति घंटा", "किलोमीटर प्रति घंटा"},
          {"h", "घंटा", "घंटे"},
          {"min", "मिनट", "मिनट"},
          {"s", "सेकंड", "सेकंड"},
          {"°C", "डिग्री सेल्सियस", "डिग्री सेल्सियस"},
          {"%", "प्रतिशत", "प्रतिशत"},
          {"GB", "जीबी", "जीबी"},
          {"कि.मी.", "किलोमीटर", "किलोमीटर"},
          {"कि.ग्रा.", "किलोग्राम", "किलोग्राम"},
          {"किमी", "किलोमीटर", "किलोमीटर"},
          {"किमी/घंटा", "किलोमीटर प्रति घंटा", "किलोमीटर प्रति घंटा"},
          {"कि.मी./घंटा", "किलोमीटर प्रति घंटा", "किलोमीटर प्रति घंटा"},
          {"km/hr", "किलोमीटर प्रति घंटा", "किलोमीटर प्रति घंटा"},
          {"kmph", "किलोमीटर प्रति घंटा", "किलोमीटर प्रति घंटा"},
          {"सेमी", "सेंटीमीटर", "सेंटीमीटर"},
          {"मिमी", "मिलीमीटर", "मिलीमीटर"},
          {"किग्रा", "किलोग्राम", "किलोग्राम"},
          {"mg", "मिलीग्राम", "मिलीग्राम"},
          {"मिग्रा", "मिलीग्राम", "मिलीग्राम"},
          {"m²", "वर्ग मीटर", "वर्ग मीटर"},
          {"m2", "वर्ग मीटर", "वर्ग मीटर"},
          {"वर्ग मी.", "वर्ग मीटर", "वर्ग मीटर"},
          {"km²", "वर्ग किलोमीटर", "वर्ग किलोमीटर"},
          {"वर्ग किमी", "वर्ग किलोमीटर", "वर्ग किलोमीटर"},
          {"sq ft", "वर्ग फ़ुट", "वर्ग फ़ुट"},
          {"वर्ग फुट", "वर्ग फ़ुट", "वर्ग फ़ुट"},
          {"ha", "हेक्टेयर", "हेक्टेयर"},
          {"हे.", "हेक्टेयर", "हेक्टेयर"},
          {"m³", "घन मीटर", "घन मीटर"},
          {"kWh", "किलोवाट घंटा", "किलोवाट घंटे"},
          {"kW", "किलोवाट", "किलोवाट"},
          {"W", "वाट", "वाट"},
          {"MW", "मेगावाट", "मेगावाट"},
          {"GW", "गीगावाट", "गीगावाट"},
          {"MB", "एमबी", "एमबी"},
          {"TB", "टीबी", "टीबी"},
          {"°F", "डिग्री फ़ारेनहाइट", "डिग्री फ़ारेनहाइट"},
          {"t", "टन", "टन"},
          {"mph", "मील प्रति घंटा", "मील प्रति घंटा"},
          {"Hz", "हर्ट्ज़", "हर्ट्ज़"},
          {"MHz", "मेगाहर्ट्ज़", "मेगाहर्ट्ज़"},
          {"GHz", "गीगाहर्ट्ज़", "गीगाहर्ट्ज़"},
          {"kcal", "किलो कैलोरी", "किलो कैलोरी"},
          {"°", "डिग्री", "डिग्री"}};
}

// Measures: "5 kg", "10 किमी".
ClassFamily buildMeasure(const Numbers& n) {
  ClassFamily f;
  const std::vector<UnitWords> units = measureUnits();
  const G number_part =
      n.neg + tfield("integer_part", n.integer) + opt(del(".") + tfield("fractional_part", n.frac_digits));
  f.classes.push_back({tgroup("measure", number_part + del_ws_opt() + tfield("units", unit_codes(units))), 1.0f});
  f.range_sides = f.classes;
  const G measure_one = vfield("integer_part", cross("1", "एक")) + ins(" ") + vfield("units", unit_words(units, true));
  const G measure_many = vfield("integer_part", n.card) + opt(ins(" दशमलव ") + vfield("fractional_part", n.spell)) +
                         ins(" ") + vfield("units", unit_words(units, false));
  f.verbalizers.push_back(vgroup("measure", n.vneg + (measure_one | weight(measure_many, 0.5f))));
  return f;
}

// Dates: "15 अगस्त 1947", "15/08/1947", a year alone.
ClassFamily buildDate(const Numbers& n) {
  ClassFamily f;
  const std::vector<std::string> months = {"जनवरी", "फ़रवरी", "मार्च",  "अप्रैल",  "मई",   "जून",
                                           "जुलाई",  "अगस्त",  "सितंबर", "अक्टूबर", "नवंबर", "दिसंबर"};
  std::vector<std::pair<std::string, std::string>> month_in, month_out;
  for (int m = 0; m < 12; ++m) {
    month_in.push_back({months[m], std::to_string(m + 1)});
    month_out.push_back({std::to_string(m + 1), months[m]});
  }
  month_in.push_back({"फरवरी", "2"});
  month_in.push_back({"सितम्बर", "9"});
  month_in.push_back({"अक्तूबर", "10"});
  month_in.push_back({"नवम्बर", "11"});
  month_in.push_back({"दिसम्बर", "12"});
  const G day = number_1_to(31);
  const G year = nonzero_digit() + digits_n(3);
  const G dsep = del("/") | del("-") | del(".");
  std::vector<G> dates = {
      tfield("day", day) + del_ws() + tfield("month", string_map(month_in)) +
          opt(opt(del(",")) + del_ws() + tfield("year", year)),
      tfield("month", string_map(month_in)) + del_ws() + tfield("year", year),
      tfield("day", day) + dsep + tfield("month", number_1_to(12)) + dsep + tfield("year", year),
      tfield("year", year) + del("-") + tfield("month", number_1_to(12)) + del("-") + tfield("day", day)};
  f.classes.push_back({tgroup("date", any_of(dates)), 0.9f});
  // "दिनांक ०४-०१": after the word for date, day and month alone.
  const G date_word = acc("दिनांक") | acc("तारीख") | acc("तारीख़") | acc("दि.");
  f.classes.push_back({tfield("name", date_word) + del_ws() + ins("} tokens { ") +
                           tgroup("date", tfield("day", day) + dsep + tfield("month", number_1_to(12)) +
                                              opt(dsep + tfield("year", year))),
                       100.8f});
  f.classes.push_back(
      {tgroup("date", tfield("year", acc("1") + chars(CharSet::range('1', '9')) + digits_n(2))), 1.05f});
  const G yearw = (number_table(11, 19, 2, [](int c) { return kWords[c] + " सौ"; }) +
                   (del("00") | (ins(" ") + number_table(1, 99, 2, [](int r) { return kWords[r]; })))) |
                  weight(n.card, 0.5f);
  const G dayw = number_table(1, 31, 0, [](int d) { return kWords[d]; });
  const G monthw = string_map(month_out);
  std::vector<G> dv = {vfield("day", dayw) + ins(" ") + vfield("month", monthw) + opt(ins(" ") + vfield("year", yearw)),
                       vfield("month", monthw) + ins(" ") + vfield("year", yearw), vfield("year", yearw)};
  f.verbalizers.push_back(vgroup("date", any_of(dv)));
  return f;
}

// Times: "10:30", "5 बजे".
ClassFamily buildTime() {
  ClassFamily f;
  const G hours = number_1_to(24) | cross("0", "0") | cross("00", "0");
  f.classes.push_back(
      {tgroup("time", tfield("hours", hours) + del(":") + tfield("minutes", two_digit_0_59()) +
                          opt(del(":") + tfield("seconds", two_digit_0_59())) + opt(del_ws() + del("बजे"))),
       1.0f});
  f.classes.push_back({tgroup("time", tfield("hours", hours) + del_ws() + del("बजे")), 1.05f});
  // "9.45 बजे": with the word for o'clock a dot parts the hours and minutes.
  f.classes.push_back({tgroup("time", tfield("hours", hours) + del(".") + tfield("minutes", two_digit_0_59()) +
                                          del_ws() + del("बजे")),
                       1.0f});
  f.range_sides = f.classes;
  const G hoursw = number_table(0, 24, 0, [](int h) { return kWords[h]; });
  const G minutesw = (del("0") + number_table(1, 9, 0, [](int m) { return kWords[m]; })) |
                     number_table(10, 59, 2, [](int m) { return kWords[m]; });
  const G secondsw =
      ins(" ") + vfield("seconds", number_table(0, 59, 2, [](int s) { return kWords[s]; })) + ins(" सेकंड");
  f.verbalizers.push_back(vgroup(
      "time", (vfield("hours", hoursw) + ins(" बजकर ") + vfield("minutes", minutesw) + ins(" मिनट") + opt(secondsw)) |
                  (vfield("hours", hoursw) + vfield("minutes", del("00")) + ins(" बजे")) |
                  (vfield("hours", hoursw) + ins(" बजे"))));
  return f;
}

// Telephone numbers, and postal codes said like them.
ClassFamily buildTelephone() {
  ClassFamily f;
  const G sep = del(" ") | del("-");
  f.classes.push_back({tgroup("telephone", tfield("number_part", (digits_n(5) + sep + ins(" ") + digits_n(5)) |
                                                                     (acc("0") + repeat(digit(), 2, 4) + sep +
                                                                      ins(" ") + repeat(digit(), 6, 8)))),
                       1.0f});
  // Mobile numbers: ten digits starting with 6 to 9, said in two fives,
  // written in one run as well, after "+91" or a leading "0".
  {
    const G mobile = chars(CharSet::range('6', '9')) + digits_n(4) + opt(sep) + ins(" ") + digits_n(5);
    f.classes.push_back({tgroup("telephone", tfield("number_part", mobile | (acc("0") + ins(" ") + mobile))), 1.0f});
    f.classes.push_back(
        {tgroup("telephone", tfield("country_code", del("+") + acc("91")) + opt(sep) + tfield("number_part", mobile)),
         1.0f});
  }
  // Toll-free numbers: "1800 425 1234", "1860-500-1234", in their groups.
  f.classes.push_back({tgroup("telephone", tfield("number_part", (acc("1800") | acc("1860")) + opt(sep) + ins(" ") +
                                                                     digits_n(3) + opt(sep) + ins(" ") + digits_n(4))),
                       1.0f});
  // "(011) 2345 6789": the area code in brackets.
  f.classes.push_back(
      {tgroup("telephone",
              tfield("number_part", del("(") + acc("0") + repeat(digit(), 2, 4) + del(")") + del_ws_opt() + ins(" ") +
                                        repeat(digit(), 2, 8) + star(sep + ins(" ") + repeat(digit(), 2, 8)))),
       1.0f});
  f.classes.push_back(classify_international_phone());
  for (auto& c : classify_phone_shapes()) f.classes.push_back(c);
  // Postal codes are said digit by digit, like a telephone number: six
  // digits after "पिन" or "पिन कोड", and six digits that end an address line
  // after a place and a dash or a comma ("गाज़ियाबाद - 201001", "सूरत, 395003").
  const G pin = nonzero_digit() + digits_n(5);
  {
    std::vector<G> before;
    for (const char* w : {"पिन", "पिन कोड", "पिनकोड", "PIN", "Pin", "pin", "पिन:", "पिन कोड:", "PIN:"})
      before.push_back(acc(w));
    f.classes.push_back({tfield("name", any_of(before)) + del_ws() + opt(del("-") + del_ws_opt()) + ins("} tokens { ") +
                             tgroup("telephone", tfield("number_part", pin)),
                         context_weight(1)});
  }
  {
    const G place = plus(chars(CharSet::any() - white_space() - punctuation()));
    const G postal_code = tgroup("telephone", tfield("number_part", pin));
    f.last.push_back({tfield("name", place) + del_ws_opt() + del("-") + del_ws_opt() + ins("} tokens { ") + postal_code,
                      context_weight(1)});
    f.last.push_back(
        {tfield("name", place) + del(",") + del_ws_opt() + ins("} tokens { name: \",\" } tokens { ") + postal_code,
         context_weight(1)});
  }
  f.verbalizers.push_back(
      verbalize_telephone(std::vector<std::string>(kWords.begin(), kWords.begin() + 10), "प्लस ", " ", ", "));
  return f;
}

// E-mail and web addresses.
ClassFamily buildElectronic(const Numbers& n) {
  ClassFamily f;
  for (auto& c : classify_electronic()) f.classes.push_back(c);
  for (auto& c : classify_digit_groups()) f.classes.push_back(c);
  ElectronicWords ew;
  ew.digits = std::vector<std::string>(kWords.begin(), kWords.begin() + 10);
  ew.symbols = {{".", "डॉट"},      {"-", "डैश"},    {"_", "अंडरस्कोर"}, {"/", "स्लैश"},    {":", "कोलन"}, {"~", "टिल्ड"},
                {"?", "प्रश्नचिह्न"}, {"=", "बराबर"}, {"&", "और"},      {"%", "प्रतिशत"}, {"+", "प्लस"},  {"#", "हैश"}};
  ew.at = "एट द रेट";
  ew.www = "डब्ल्यू डब्ल्यू डब्ल्यू डॉट";
  ew.http = "एच टी टी पी कोलन स्लैश स्लैश";
  ew.https = "एच टी टी पी एस कोलन स्लैश स्लैश";
  f.verbalizers.push_back(verbalize_electronic(ew));
  f.verbalizers.push_back(verbalize_digit_groups(n.card, std::vector<std::string>(kWords.begin(), kWords.begin() + 10), {{".", "डॉट"}, {":", "कोलन"}, {"/", "स्लैश"}}));
  return f;
}

// Dimensions: "12×10 फुट" is "बारह गुणा दस फुट"; ranges: "12-15" is "बारह से
// पंद्रह" ("१९-०८" too, its second number written with a leading zero), with
// the unit after it said ("10-15%", "5-10 kg").
//
// Scores are said as written, "2-1 से जीता" "दो-एक से जीता", by their shape
// and what stands around them. Two numbers of one or two digits whose
// second is not above the first are a score wherever they stand, as a
// range's end lies above its start ("1-1 से ड्रॉ", "3-0"). Any two such
// numbers are one after the word for a score ("स्कोर 1-2 रहा"), and before
// the "से" that says by what a game went, unless a word of comparison
// follows it ("10-15 से अधिक" is more than a range).
ClassFamily buildDimensions() {
  ClassFamily f;
  const G second = plain_integer(4) | (del("0") + nonzero_digit());
  const G to = ins("} tokens { name: \"से\" } tokens { ");
  const G unit = del_ws_opt() + tfield("units", unit_codes(measureUnits()));
  const G end = tgroup("cardinal", tfield("integer", second)) | tgroup("measure", tfield("integer_part", second) + unit);
  f.classes.push_back({tgroup("cardinal", tfield("integer", plain_integer(4))) + del("-") + to + end, 1.1f});
  // A dash, unlike a hyphen, joins no code: longer numbers too.
  const G longer = plain_integer(6);
  f.classes.push_back({tgroup("cardinal", tfield("integer", longer)) + (del("–") | del("—")) + to +
                           (tgroup("cardinal", tfield("integer", longer)) | tgroup("measure", tfield("integer_part", longer) + unit)),
                       1.1f});
  // Two years joined by any dash are a span of years, each said as a year
  // alone is ("1939-1945": "उन्नीस सौ उनतालीस से उन्नीस सौ पैंतालीस"), not
  // as counts ("एक हज़ार नौ सौ उनतालीस").
  const G year = acc("1") + chars(CharSet::range('1', '9')) + digits_n(2);
  f.classes.push_back({tgroup("date", tfield("year", year)) + (del("-") | del("–") | del("—")) + to +
                           tgroup("date", tfield("year", year | (acc("20") + digits_n(2)))),
                       1.05f});
  // A year and the last two digits of a later one ("1939-45"): the span of
  // years, the second end said as its two digits are.
  f.classes.push_back({tgroup("date", tfield("year", year)) + (del("-") | del("–") | del("—")) + to +
                           tgroup("cardinal", tfield("integer", nonzero_digit() + digit())),
                       1.05f});
  const G next = del_ws() + ins("} tokens { ");
  // Two numbers of one or two digits, the second not above the first
  // ("3-1", "12-12", "10-9"), as written.
  std::vector<G> not_above = {nonzero_digit() + digit() + acc("-") + digit()};
  for (char d = '0'; d <= '9'; ++d) {
    not_above.push_back(acc(std::string(1, d)) + acc("-") + chars(CharSet::range('0', static_cast<char32_t>(d))));
    if (d == '0') continue;
    const G first = acc(std::string(1, d));
    if (d > '1')
      not_above.push_back(first + digit() + acc("-") + chars(CharSet::range('1', static_cast<char32_t>(d - 1))) + digit());
    for (char e = '0'; e <= '9'; ++e)
      not_above.push_back(first + acc(std::string(1, e)) + acc("-") + first +
                          chars(CharSet::range('0', static_cast<char32_t>(e))));
  }
  // A score is one class, its numbers said apart with the hyphen between them.
  const G number = (nonzero_digit() + opt(digit())) | acc("0");
  const G any_score = tgroup("cardinal", tfield("integer", number)) + del("-") + ins("} tokens { name: \"-\" } tokens { ") +
                      tgroup("cardinal", tfield("integer", number));
  const G downward = compose(any_of(not_above), any_score);
  f.classes.push_back({downward, 1.0f});
  const G score_word = any_word({"स्कोर", "स्कोरलाइन", "स्कोरकार्ड"});
  const G comparison = any_word({"अधिक", "ज़्यादा", "ज्यादा", "कम", "ऊपर", "नीचे", "पहले", "बाद", "लेकर"});
  const G word = plus(chars(CharSet::any() - white_space() - punctuation() - digits_set()));
  f.classes.push_back({tfield("name", score_word) + next + any_score, context_weight(1)});
  f.classes.push_back(
      {any_score + next + tfield("name", acc("से")) + next + tfield("name", minus(word, comparison)), context_weight(2)});
  f.classes.push_back({tgroup("cardinal", tfield("integer", plain_integer(4))) + del_ws_opt() + (del("×") | del("x")) +
                           del_ws_opt() + ins("} tokens { name: \"गुणा\" } tokens { ") +
                           tgroup("cardinal", tfield("integer", plain_integer(4))),
                       1.1f});
  return f;
}

// Abbreviations said in full: "डॉ.", "No.".
ClassFamily buildWhitelist() {
  ClassFamily f;
  const G abbreviations = table({{"नं.", "नंबर"},
                                 {"क्र.", "क्रमांक"},
                                 {"पृ.", "पृष्ठ"},
                                 {"कु.", "कुमारी"},
                                 {"स्व.", "स्वर्गीय"},
                                 {"लि.", "लिमिटेड"},
                                 {"प्रा.", "प्राइवेट"},
                                 {"No.", "नंबर"},
                                 {"डॉ.", "डॉक्टर"},
                                 {"प्रो.", "प्रोफ़ेसर"},
                                 {"Dr.", "डॉक्टर"},
                                 {"श्री.", "श्री"},
                                 {"सं.", "संख्या"},
                                 {"ई.", "ईसवी"},
                                 {"ई.पू.", "ईसा पूर्व"},
                                 {"etc.", "इत्यादि"},
                                 {"आदि.", "आदि"}});
  f.classes.push_back({tfield("name", abbreviations), 1.0f});
  return f;
}

// Devanagari digits to ASCII digits, the only digits the classes read.
G devanagariToAscii() {
  std::vector<std::pair<std::string, std::string>> deva;
  const std::u32string deva_digits = U"०१२३४५६७८९";
  for (int d = 0; d < 10; ++d) {
    std::string s;
    char32_t c = deva_digits[d];
    s.push_back(static_cast<char>(0xE0 | (c >> 12)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    deva.push_back({s, std::to_string(d)});
  }
  return star(chars(CharSet::any() - CharSet::of(deva_digits)) | string_map(deva));
}

// The danda closes a sentence without a space before it.
G buildPost() { return star(sigma() | weight(cross(" ।", "।") | cross(" ॥", "॥"), -1.0f)); }

}  // namespace
}  // namespace hi

LanguageGrammars build_hi() {
  const hi::Numbers n = hi::buildNumbers();
  const ClassFamily cardinal = hi::buildCardinal(n), ordinal = hi::buildOrdinal(n), decimal = hi::buildDecimal(n),
                    fraction = hi::buildFraction(n), money = hi::buildMoney(n), measure = hi::buildMeasure(n),
                    date = hi::buildDate(n), time = hi::buildTime(), telephone = hi::buildTelephone(),
                    electronic = hi::buildElectronic(n), dimensions = hi::buildDimensions(),
                    whitelist = hi::buildWhitelist(), long_runs = long_digit_runs({","}, n.spell, true),
                    value_range = value_ranges("से", {time, money, measure});
  SentenceOptions so;
  so.last = telephone.last;
  // Devanagari digits are written as ASCII digits in the tags; the classes
  // are written over ASCII digits and what they read is mapped first. A
  // plain word keeps the digits it was written with.
  so.class_input = hi::devanagariToAscii();
  const G classify = classify_sentence(classes_of({cardinal, ordinal, decimal, fraction, money, measure, date, time,
                                                   telephone, electronic, dimensions, whitelist, long_runs,
                                                   value_range}),
                                       so);
  const G verbalize = verbalize_tokens(
      verbalizers_of({cardinal, ordinal, decimal, fraction, money, measure, date, time, telephone, electronic, long_runs}));
  return {classify, verbalize, hi::buildPost(), true};
}

}  // namespace voxlet::itn::fst::grammars