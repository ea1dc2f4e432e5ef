// German: numbers as compound words, ordinals ("3." before a word), decimals
// with a comma, fractions, money, measures, dates, times ("14:30 Uhr"),
// telephone numbers, electronic addresses and abbreviations. The nouns and
// units are in de_nouns.cc, the clause that gives "1" its case in
// de_clause.cc.
#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <vector>

#include "voxlet/itn/fst/grammars/de_grammar.h"
#include "voxlet/itn/fst/grammars/languages.h"

namespace voxlet::itn::fst::grammars {

namespace de {
namespace {

const std::vector<std::string> kOnes = {"null",     "eins",     "zwei",      "drei",     "vier",
                                        "fünf",     "sechs",    "sieben",    "acht",     "neun",
                                        "zehn",     "elf",      "zwölf",     "dreizehn", "vierzehn",
                                        "fünfzehn", "sechzehn", "siebzehn",  "achtzehn", "neunzehn"};
const std::vector<std::string> kTens = {"", "", "zwanzig", "dreißig", "vierzig", "fünfzig", "sechzig", "siebzig", "achtzig", "neunzig"};

// `final`: the number ends here ("eins"); otherwise a compound follows ("ein").
std::string say2(int v, bool final) {
  if (v == 1) return final ? "eins" : "ein";
  if (v < 20) return kOnes[v];
  int u = v % 10;
  return (u ? (u == 1 ? std::string("ein") : kOnes[u]) + "und" : std::string()) + kTens[v / 10];
}
std::string say3(int v, bool final) {
  int h = v / 100, r = v % 100;
  std::string out;
  if (h) out = (h == 1 ? std::string("ein") : kOnes[h]) + "hundert";
  if (r) out += say2(r, final);
  return out;
}
// Whole numbers below a million, as one word.
std::string say(int v) {
  if (v == 0) return "null";
  int t = v / 1000, r = v % 1000;
  std::string out;
  if (t) out = say3(t, false) + "tausend";
  if (r) out += say3(r, true);
  return out;
}

}  // namespace

std::string ordinal(int v) {
  std::string c = say(v);
  static const std::vector<std::pair<std::string, std::string>> kEnd = {
      {"eins", "erste"}, {"drei", "dritte"}, {"sieben", "siebte"}, {"acht", "achte"}};
  for (const auto& [e, o] : kEnd) {
    if (c.size() >= e.size() && c.compare(c.size() - e.size(), e.size(), e) == 0) return c.substr(0, c.size() - e.size()) + o;
  }
  return c + (v % 100 < 20 && v % 100 != 0 ? "te" : "ste");
}

namespace {

// Words of 1..999 with a hundreds part and a two-digit part; `final` says
// whether the number ends with this group ("eins") or goes on ("ein").
G three_digits(bool top, bool final) {
  G hundreds = number_table(1, 9, 1, [](int h) { return (h == 1 ? std::string("ein") : kOnes[h]) + "hundert"; });
  G two = number_table(1, 99, 2, [final](int r) { return say2(r, final); });
  G three = hundreds + (del("00") | two);
  if (top) return number_table(1, 99, 0, [final](int r) { return say2(r, final); }) | three;
  return three | (del("0") + two);
}

// The scale words from a million up, each a thousand times the one before.
const std::vector<std::string> kScaleOne = {"Million", "Milliarde", "Billion", "Billiarde", "Trillion", "Trilliarde"};
const std::vector<std::string> kScaleMany = {"Millionen", "Milliarden", "Billionen", "Billiarden", "Trillionen",
                                             "Trilliarden"};

G de_group(int k, bool top) {
  if (k == 0) return three_digits(top, true);
  if (k == 1) return three_digits(top, false) + ins("tausend");
  const std::string one = " eine " + kScaleOne[static_cast<std::size_t>(k - 2)] + " ";
  const std::string many = " " + kScaleMany[static_cast<std::size_t>(k - 2)] + " ";
  G one_g = top ? cross("1", one) : cross("001", one);
  // The scale words are feminine nouns: "dreihunderteine Millionen".
  const G count = suffix_rewrite(three_digits(top, true), {{"eins", "eine"}});
  return one_g | weight(ins(" ") + count + ins(many), 0.5f);
}
// The number words and written number patterns most families read.
struct Numbers {
  G card;          // digits to cardinal words
  G card_attr;     // ... before a noun: "ein Euro"
  G ordw;          // digits to ordinal words
  G spell;         // digits said one by one
  G integer;       // a whole number as written, without its grouping dots
  G neg;           // the sign in the classifier
  G vneg;          // the sign in the verbalizer
  G frac_digits;   // the digits after a decimal comma
  G year_words;    // a year as people say it
  G scaled_words;  // a number with its scale word: "fünf Millionen"
  G card_long;     // digits to cardinal words, to 24 digits
  G integer_long;  // a whole number as written, to 24 digits
};

Numbers buildNumbers() {
  NumberSystem ns{{3, 3, 3, 3}, de_group, "null", ""};
  // Past twelve digits a decimal, an amount or a measure is said digit by digit.
  const G said = said_past(12, spell_digits(kOnes));
  const G card = cardinal_words(ns) | said;
  // Whole numbers alone are read to 24 digits; the other classes read the
  // numbers they meet (to a thousand billion), which keeps their
  // verbalizers small.
  const G card_long = cardinal_words(NumberSystem{{3, 3, 3, 3, 3, 3, 3, 3}, de_group, "null", ""});
  // Before a noun a final "eins" is "ein" ("ein Euro", "einundzwanzig Euro").
  const G card_attr = suffix_rewrite(cardinal_words(ns), {{"eins", "ein"}}) | said;
  const G ordw = optimize(compose(card, sigma_star() + string_map({{"eins", "erste"},
                                                                   {"zwei", "zweite"},
                                                                   {"drei", "dritte"},
                                                                   {"vier", "vierte"},
                                                                   {"fünf", "fünfte"},
                                                                   {"sechs", "sechste"},
                                                                   {"sieben", "siebte"},
                                                                   {"acht", "achte"},
                                                                   {"neun", "neunte"},
                                                                   {"zehn", "zehnte"},
                                                                   {"elf", "elfte"},
                                                                   {"zwölf", "zwölfte"},
                                                                   {"zig", "zigste"},
                                                                   {"ßig", "ßigste"},
                                                                   {"hundert", "hundertste"},
                                                                   {"tausend", "tausendste"},
                                                                   {"Million ", "millionste"},
                                                                   {"Millionen ", "millionste"},
                                                                   {"Milliarde ", "milliardste"},
                                                                   {"Milliarden ", "milliardste"},
                                                                   {"null", "nullte"}})));
  const G spell = spell_digits(kOnes);
  const G integer_long = classify_integer({".", " ", "\u00A0", "\u202F"}, 24);
  const G integer = classify_integer({".", " ", "\u00A0", "\u202F"}, 12) |
                    whole_past(classify_integer({".", " ", "\u00A0", "\u202F"}, 12), {".", " ", "\u00A0", "\u202F"});
  const G neg = opt(tnegative());
  const G frac_digits = plus(digit());
  // Years as people say them: "neunzehnhundertneunzig", "zweitausendzehn".
  const G year_words = (number_table(11, 19, 2, [](int c) { return say2(c, false) + "hundert"; }) +
                        (del("00") | number_table(1, 99, 2, [](int r) { return say2(r, true); }))) |
                       weight(card, 0.5f);
  const G vneg = opt(vfield("negative", cross("-", "minus ")));
  // A number with a scale word: "eine Million", "fünf Millionen", "zwei Komma fünf Millionen".
  const G scale_one = cross("Mio", "eine Million") | cross("Mrd", "eine Milliarde") | cross("Tsd", "eintausend");
  const G scale_many = cross("Mio", " Millionen") | cross("Mrd", " Milliarden") | cross("Tsd", "tausend");
  const G scaled_words = (vfield("integer_part", del("1")) + vfield("quantity", scale_one)) |
                         weight(vfield("integer_part", card_attr) + vfield("quantity", scale_many), 0.5f) |
                         (vfield("integer_part", card) + ins(" Komma ") + vfield("fractional_part", spell) +
                          vfield("quantity", scale_many));
  return {card, card_attr, ordw, spell, integer, neg, vneg, frac_digits, year_words, scaled_words, card_long, integer_long};
}

// Abbreviations and the words they stand for.
G abbreviationTable() {
  return table({{"z.B.", "zum Beispiel"},
                {"z. B.", "zum Beispiel"},
                {"d.h.", "das heißt"},
                {"usw.", "und so weiter"},
                {"bzw.", "beziehungsweise"},
                {"Dr.", "Doktor"},
                {"Nr.", "Nummer"},
                {"ca.", "circa"},
                {"Str.", "Straße"},
                {"Hr.", "Herr"},
                {"Fr.", "Frau"},
                {"u.a.", "unter anderem"},
                {"etc.", "et cetera"},
                {"Prof.", "Professor"},
                {"evtl.", "eventuell"},
                {"ggf.", "gegebenenfalls"},
                {"Jh.", "Jahrhundert"},
                {"Jhd.", "Jahrhundert"},
                {"v. Chr.", "vor Christus"},
                {"n. Chr.", "nach Christus"},
                {"Mio.", "Millionen"},
                {"Mrd.", "Milliarden"},
                {"Tsd.", "Tausend"},
                {"inkl.", "inklusive"},
                {"zzgl.", "zuzüglich"},
                {"bzgl.", "bezüglich"},
                {"z. T.", "zum Teil"},
                {"u. a.", "unter anderem"},
                {"d. h.", "das heißt"},
                {"Tel.", "Telefon"},
                {"Abb.", "Abbildung"},
                {"Hbf.", "Hauptbahnhof"},
                {"St.", "Sankt"},
                {"Dipl.-Ing.", "Diplomingenieur"},
                {"Mo.", "Montag"},
                {"Di.", "Dienstag"},
                {"Mi.", "Mittwoch"},
                {"Do.", "Donnerstag"},
                {"Sa.", "Samstag"},
                {"MwSt.", "Mehrwertsteuer"}});
}


// Whole numbers: "-42", "1.234.567". ("1" before a noun is said with its
// noun phrase: spokenPhrase.)
ClassFamily buildCardinal(const Numbers& n) {
  ClassFamily f;
  f.classes.push_back({tgroup("cardinal", n.neg + tfield("integer", n.integer_long)), 1.1f});
  f.verbalizers.push_back(vgroup("cardinal", n.vneg + vfield("integer", n.card_long)));
  return f;
}

// Decimals: "3,14"; and "5 Mio." (found by buildMoney) said with its scale word.
ClassFamily buildDecimal(const Numbers& n) {
  ClassFamily f;
  f.classes.push_back({tgroup("decimal", n.neg + tfield("integer_part", n.integer) + del(",") +
                                             tfield("fractional_part", n.frac_digits)),
                       1.1f});
  f.verbalizers.push_back(
      vgroup("decimal", n.vneg + vfield("integer_part", n.card) + ins(" Komma ") + vfield("fractional_part", n.spell)));
  f.verbalizers.push_back(vgroup("decimal", n.vneg + n.scaled_words));
  return f;
}

// "Seiten 10-12" and "2:1": ranges are said with "bis", scores with "zu".
// Digits joined by a hyphen are a range where it can only be one: short
// numbers, two years, or a unit or a noun after them ("1200-1500 Euro");
// otherwise they are a code or a telephone number, said digit by digit.
ClassFamily buildRange() {
  ClassFamily f;
  const G to = (del("-") | del("–")) + ins("} tokens { name: \"bis\" } tokens { ");
  const G short_number = plain_integer(3);
  const G year_number = (acc("1") | acc("2")) + digits_n(3);
  f.classes.push_back(
      {tgroup("cardinal", tfield("integer", short_number)) + to + tgroup("cardinal", tfield("integer", short_number)),
       1.1f});
  // A dash, unlike a hyphen, joins no code: any two numbers are a range.
  const G dash_to = (del("–") | del("—")) + ins("} tokens { name: \"bis\" } tokens { ");
  f.classes.push_back(
      {tgroup("cardinal", tfield("integer", plain_integer(6))) + dash_to + tgroup("cardinal", tfield("integer", plain_integer(6))),
       1.1f});
  f.classes.push_back(
      {tgroup("date", tfield("year", year_number)) + to + tgroup("date", tfield("year", year_number)), 1.1f});
  // Two years from 1000 to 2099 are a span of years whatever dash joins
  // them ("1998—2002"): read apart as counts they would be
  // "eintausendneunhundert...".
  const G recent_year = (acc("1") + digits_n(3)) | (acc("20") + digits_n(2));
  f.classes.push_back({tgroup("date", tfield("year", recent_year)) + dash_to +
                           tgroup("date", tfield("year", recent_year)),
                       1.1f});
  // A year and the last two digits of a later one ("1939—45", "1914-18")
  // are a span of years as well, the second end said as its two digits are.
  f.classes.push_back({tgroup("date", tfield("year", recent_year)) + (to | dash_to) +
                           tgroup("cardinal", tfield("integer", nonzero_digit() + digit())),
                       1.1f});
  const G capitalized = chars(CharSet::range('A', 'Z') | CharSet::of(U"ÄÖÜ")) +
                        plus(chars(CharSet::range('a', 'z') | CharSet::of(U"äöüß")));
  f.classes.push_back(
      {tgroup("cardinal", tfield("integer", plain_integer(6))) + (to | dash_to) +
           tgroup("cardinal", tfield("integer", plain_integer(6))) + del_ws() + ins("} tokens { ") +
           tfield("name", capitalized | cross("€", "Euro") | acc("km") | acc("kg") | acc("m") | acc("%")),
       context_weight(1)});
  f.classes.push_back(
      {tgroup("telephone", tfield("number_part", repeat(digit(), 3, 6) + del("-") + ins(" ") + repeat(digit(), 3, 8))),
       1.2f});
  f.classes.push_back({tgroup("cardinal", tfield("integer", plain_integer(3))) + del(":") +
                           ins("} tokens { name: \"zu\" } tokens { ") +
                           tgroup("cardinal", tfield("integer", chars(digits_set()))),
                       1.1f});
  return f;
}

// Decades of any century: "die 80er Jahre", "die 1870er", "in den
// 1750er-Jahren" are the year's words and "-er".
ClassFamily buildDecade(const Numbers& n) {
  ClassFamily f;
  const CharSet word_chars = CharSet::any() - white_space() - punctuation();
  const G decade = (nonzero_digit() + acc("0")) | ((acc("1") | acc("2")) + digit() + digit() + acc("0"));
  f.classes.push_back(
      {tfield("name", compose(decade, n.year_words) + acc("er") + opt(acc("-") + plus(chars(word_chars)))), 1.0f});
  return f;
}

}  // namespace

Regnal regnalNames() {
  const G upper = chars(CharSet::range('A', 'Z') | CharSet::of(U"ÄÖÜ"));
  const G lower = chars(CharSet::range('a', 'z') | CharSet::of(U"äöüß"));
  std::vector<G> parts;
  for (const char* w :
       {"Teil", "Band", "Kapitel",   "Akt",     "Folge",  "Staffel", "Stufe", "Phase",     "Typ", "Klasse",
        "Liga", "Buch", "Abschnitt", "Artikel", "Absatz", "Anhang",  "Tafel", "Abbildung", "Nr",  "Nummer"}) {
    parts.push_back(acc(w));
  }
  const G name = minus(upper + plus(lower), any_of(parts));
  const G woman =
      compose(name, sigma_star() + (acc("a") | acc("e"))) | acc("Elisabeth") | acc("Margaret") | acc("Ingrid");
  return {minus(name, woman), woman, any_of(parts)};
}

// A name and its regnal number in one case: the article and the ending of
// the ordinal for a man and for a woman ("Heinrich den Vierten", "Katharina
// die Zweite").
G regnal_in(const Regnal& r, const std::string& his, const std::string& his_end, const std::string& her,
            const std::string& her_end) {
  std::vector<std::pair<std::string, std::string>> man, woman;
  for (const auto& [letters, digits] : roman_numerals(39)) {
    std::string o = ordinal(std::stoi(digits));
    o[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(o[0])));
    man.push_back({letters + ".", his + " " + o + his_end});
    woman.push_back({letters + ".", her + " " + o + her_end});
  }
  const G gap = del_ws() + ins(" ");
  return tfield("name", (r.man + gap + string_map(man)) | (r.woman + gap + string_map(woman)));
}

namespace {

// Kings, queens and popes: a capitalized name before a Roman numeral with
// its full stop. "Heinrich VIII." is "Heinrich der Achte", "Katharina II."
// "Katharina die Zweite"; in the other cases the name's noun phrase takes the
// case of its place in the clause (buildNounAgreement: "zeigt Heinrich den
// Vierten", "unter Rudolf dem Zweiten"). After a noun that numbers parts
// ("Band II", "Teil III") the numeral is a cardinal.
ClassFamily buildRoman(const Nouns& nouns, const Regnal& regnal) {
  ClassFamily f;
  const G upper = chars(CharSet::range('A', 'Z') | CharSet::of(U"ÄÖÜ"));
  const G lower = chars(CharSet::range('a', 'z') | CharSet::of(U"äöüß"));
  const G capitalized = upper + plus(lower);
  const G& man = regnal.man;
  const G& woman = regnal.woman;
  std::vector<std::pair<std::string, std::string>> der_dative, numbered;
  for (const auto& [letters, digits] : roman_numerals(39)) {
    std::string o = ordinal(std::stoi(digits));
    o[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(o[0])));
    der_dative.push_back({letters + ".", "der " + o + "n"});
    numbered.push_back({letters, digits});
  }
  const G gap = del_ws() + ins(" ");
  f.classes.push_back({regnal_in(regnal, "der", "", "die", ""), context_weight(1)});
  // After a noun with its article the name is in the genitive, and so is its
  // number: "die Herrschaft Karls V." is "Karls des Fünften", "der Tod
  // Katharinas II." "Katharinas der Zweiten". A title is no such noun: "der
  // Papst Pius XII." is "Pius der Zwölfte"; nor is a name in "-us" ("Pius")
  // a genitive.
  {
    std::vector<std::pair<std::string, std::string>> des;
    for (const auto& [letters, digits] : roman_numerals(39)) {
      std::string o = ordinal(std::stoi(digits));
      o[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(o[0])));
      des.push_back({letters + ".", "des " + o + "n"});
    }
    const G titles = any_word({"König",    "Königin",  "Kaiser",    "Kaiserin",  "Papst",    "Zar",      "Zarin",
                               "Herzog",   "Herzogin", "Fürst",     "Fürstin",   "Graf",     "Gräfin",   "Prinz",
                               "Prinzessin", "Sultan", "Pharao",    "Kurfürst",  "Markgraf", "Landgraf", "Erzherzog",
                               "Großherzog", "Bischof", "Erzbischof", "Patriarch", "Kalif",   "Schah",    "Khan"});
    const G article = any_word({"der", "die", "das", "des", "dem", "den", "Der", "Die", "Das", "Des", "Dem", "Den"});
    const G owner = minus(nouns.noun, titles);
    const G genitive_man = minus(man, sigma_star() + (acc("s") | acc("u") | acc("x") | acc("z"))) + acc("s");
    const G genitive_woman = woman + acc("s");
    f.classes.push_back({tfield("name", article) + del_ws() + ins("} tokens { ") + tfield("name", owner) + del_ws() +
                             ins("} tokens { ") +
                             tfield("name", (genitive_man + gap + string_map(des)) |
                                                (genitive_woman + gap + string_map(der_dative))),
                         context_weight(3)});
  }
  f.classes.push_back({tfield("name", regnal.parts) + del_ws() + ins("} tokens { ") +
                           tgroup("cardinal", tfield("integer", string_map(numbered))),
                       context_weight(1)});
  // Without the full stop of a regnal number, a numeral after any noun.
  f.classes.push_back(roman_after_word(capitalized));
  return f;
}

// Fractions: "3/4", "2 1/2", "½".
ClassFamily buildFraction(const Numbers& n) {
  ClassFamily f;
  const G small = plain_integer(6);
  f.classes.push_back({tgroup("fraction", n.neg + opt(tfield("integer_part", small) + del_ws()) +
                                              tfield("numerator", small) + del("/") + tfield("denominator", small)),
                       1.05f});
  f.classes.push_back(
      {tgroup("fraction", tfield("numerator", cross("½", "1")) + tfield("denominator", ins("2"))), 1.0f});
  std::vector<std::pair<std::string, std::string>> dens;
  dens.push_back({"2", "halb"});
  for (int d = 3; d <= 100; ++d) {
    std::string o = ordinal(d);
    o = o.substr(0, o.size() - 1) + "el";  // dritte -> drittel
    o[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(o[0])));
    if (o.rfind("Ä", 0) == 0) o = "Ä" + o.substr(2);
    dens.push_back({std::to_string(d), o});
  }
  dens[0].second = "halb";
  const G num_den = vfield("numerator", n.card_attr) + ins(" ") + vfield("denominator", string_map(dens));
  const G and_a_half = vfield("integer_part", n.card_attr) + vfield("numerator", del("1")) +
                       vfield("denominator", cross("2", "einhalb"));
  f.verbalizers.push_back(vgroup("fraction", n.vneg + ((opt(vfield("integer_part", n.card) + ins(" und ")) + num_den) |
                                                       weight(and_a_half, -0.5f))));
  return f;
}

// Money: "5 €", "1.200 €/Monat", "2,5 Mio. Euro"; and "5 Mio. Einwohner", a decimal
// with its scale word.
ClassFamily buildMoney(const Numbers& n) {
  ClassFamily f;
  const G cur_symbol = cross("€", "EUR") | cross("$", "USD") | cross("£", "GBP") | cross("¥", "JPY") |
                       cross("CHF", "CHF") | acc("EUR") | acc("USD") | acc("GBP") | acc("JPY");
  const G amount = tfield("integer_part", n.integer) +
                   opt(del(",") + tfield("fractional_part", digits_n(2) | cross("-", "00") | cross("--", "00")));
  f.classes.push_back({tgroup("money", amount + del_ws_opt() + tfield("currency", cur_symbol)), 1.0f});
  // Prices per unit: "1.200 €/Monat" is "eintausendzweihundert Euro im Monat".
  f.classes.push_back({tgroup("money", amount + del_ws_opt() + tfield("currency", cur_symbol)) + del("/") +
                           ins("} tokens { ") +
                           tfield("name", string_map({{"Monat", "im Monat"},
                                                      {"Jahr", "im Jahr"},
                                                      {"Tag", "pro Tag"},
                                                      {"l", "pro Liter"},
                                                      {"kg", "pro Kilogramm"},
                                                      {"h", "pro Stunde"},
                                                      {"Std.", "pro Stunde"},
                                                      {"m²", "pro Quadratmeter"},
                                                      {"Nacht", "pro Nacht"},
                                                      {"Person", "pro Person"},
                                                      {"kWh", "pro Kilowattstunde"},
                                                      {"Stück", "pro Stück"},
                                                      {"Stk.", "pro Stück"}})),
                       2.0f});
  f.classes.push_back({tgroup("money", tfield("currency", cur_symbol) + del_ws_opt() + amount), 1.0f});
  // "$3,000", "£1,250.50": after a sign written first the amount may be
  // grouped as English writes it.
  f.classes.push_back({tgroup("money", tfield("currency", cur_symbol) + del_ws_opt() +
                                           tfield("integer_part", grouped_integer(",", 8)) +
                                           opt(del(".") + tfield("fractional_part", digits_n(2)))),
                       1.0f});
  f.range_sides = {f.classes[0], f.classes[2], f.classes[3]};
  // "€5 Millionen", "2,5 Mio. Euro": the scale word is said before the currency.
  const G scale = cross("Million", "Mio") | cross("Millionen", "Mio") | cross("Mio.", "Mio") | acc("Mio") |
                  cross("Milliarde", "Mrd") | cross("Milliarden", "Mrd") | cross("Mrd.", "Mrd") | acc("Mrd") |
                  cross("Tsd.", "Tsd") | cross("Tausend", "Tsd");
  const G scaled = tfield("integer_part", n.integer) + opt(del(",") + tfield("fractional_part", n.frac_digits)) +
                   del_ws() + tfield("quantity", scale);
  const G scale_currency = cur_symbol | cross("Euro", "EUR") | cross("Dollar", "USD") | cross("Franken", "CHF");
  f.classes.push_back({tgroup("money", scaled + del_ws_opt() + tfield("currency", scale_currency)), 0.9f});
  f.classes.push_back({tgroup("money", tfield("currency", cur_symbol) + del_ws_opt() + scaled), 0.9f});
  // "5 Mio. Einwohner": the number with its scale word.
  f.classes.push_back({tgroup("decimal", n.neg + scaled), 1.0f});
  MoneyWords mw;
  mw.currencies = {{"EUR", "Euro", "Euro", "Cent", "Cent"},
                   {"USD", "Dollar", "Dollar", "Cent", "Cent"},
                   {"GBP", "Pfund", "Pfund", "Penny", "Pence"},
                   {"JPY", "Yen", "Yen", "", ""},
                   {"CHF", "Franken", "Franken", "Rappen", "Rappen"}};
  mw.one = "ein";
  mw.many = n.card_attr;
  mw.minor = number_table(1, 99, 2, [](int x) { return say2(x, false) == "ein" ? std::string("ein") : say2(x, true); });
  mw.minor_one = "ein";
  mw.conjunction = " und ";
  mw.card = n.card;
  mw.point = " Komma ";
  mw.fraction_words = n.spell;
  f.verbalizers.push_back(verbalize_money(mw));
  f.verbalizers.push_back(vgroup(
      "money",
      n.scaled_words + ins(" ") +
          vfield(
              "currency",
              string_map({{"EUR", "Euro"}, {"USD", "Dollar"}, {"GBP", "Pfund"}, {"JPY", "Yen"}, {"CHF", "Franken"}}))));
  return f;
}

// Measures: "5 kg", "3 × 4 m".
ClassFamily buildMeasure(const Numbers& n) {
  ClassFamily f;
  const std::vector<UnitWords> units = measureUnits();
  const G number_part =
      n.neg + tfield("integer_part", n.integer) + opt(del(",") + tfield("fractional_part", n.frac_digits));
  f.classes.push_back(
      {tgroup("measure", number_part + del_ws_opt() + tfield("units", unit_codes(units) | cross("Std.", "h"))), 1.0f});
  f.range_ends.push_back(f.classes.back());
  f.range_sides = f.range_ends;
  // Dimensions: "3 × 4 m" is "drei mal vier Meter".
  f.classes.push_back({tgroup("cardinal", tfield("integer", plain_integer(4))) + del_ws_opt() + del("×") +
                           del_ws_opt() + ins("} tokens { name: \"mal\" } tokens { ") +
                           (tgroup("cardinal", tfield("integer", plain_integer(4))) |
                            tgroup("measure", tfield("integer_part", plain_integer(4)) + del_ws_opt() +
                                                  tfield("units", unit_codes(units)))),
                       1.1f});
  const G measure_one = vfield("integer_part", del("1")) + vfield("units", unit_words(units, true));
  // With a decimal part the whole part is the number itself ("eins Komma fünf").
  const G measure_many = ((vfield("integer_part", n.card_attr)) |
                          (vfield("integer_part", n.card) + ins(" Komma ") + vfield("fractional_part", n.spell))) +
                         ins(" ") + vfield("units", unit_words(units, false));
  f.verbalizers.push_back(vgroup("measure", n.vneg + (measure_one | weight(measure_many, 0.5f))));
  return f;
}

// Dates: "3. Mai 2024", "03.05.2024", "am 3. Mai", "vom 3. bis 5. Mai".
ClassFamily buildDate(const Numbers& n, const Nouns& nouns, const Clause& clause) {
  ClassFamily f;
  const std::vector<std::vector<std::string>> months = {{"Januar", "Jan.", "Jänner"},
                                                        {"Februar", "Feb."},
                                                        {"März", "Mär.", "Mrz."},
                                                        {"April", "Apr."},
                                                        {"Mai"},
                                                        {"Juni", "Jun."},
                                                        {"Juli", "Jul."},
                                                        {"August", "Aug."},
                                                        {"September", "Sep.", "Sept."},
                                                        {"Oktober", "Okt."},
                                                        {"November", "Nov."},
                                                        {"Dezember", "Dez."}};
  std::vector<std::pair<std::string, std::string>> month_in, month_out;
  for (int m = 0; m < 12; ++m) {
    for (const auto& name : months[m]) month_in.push_back({name, std::to_string(m + 1)});
    month_out.push_back({std::to_string(m + 1), months[m][0]});
  }
  const G day = number_1_to(31);
  const G year = nonzero_digit() + digits_n(3);
  std::vector<G> dates = {
      tfield("day", day) + del(".") + del_ws_opt() + tfield("month", number_1_to(12)) + del(".") +
          opt(del_ws_opt() + tfield("year", year)),
      tfield("day", day) + del(".") + del_ws() + tfield("month", string_map(month_in)) +
          opt(del_ws() + tfield("year", year)),
      tfield("month", string_map(month_in)) + del_ws() + tfield("year", year),
      tfield("year", year) + del("-") + tfield("month", number_1_to(12)) + del("-") + tfield("day", day),
      tfield("day", day) + del("/") + tfield("month", number_1_to(12)) + del("/") + tfield("year", year)};
  f.classes.push_back({tgroup("date", any_of(dates)), 0.9f});
  // After "am", "vom", "zum" the day is said in the dative ("am dritten Mai").
  const G preposition = acc("am") | acc("Am") | acc("vom") | acc("Vom") | acc("zum") | acc("Zum") | acc("bis zum") |
                        acc("bis") | acc("Bis") | acc("ab dem") | acc("Ab dem") | acc("seit dem") | acc("Seit dem") |
                        acc("dem") | acc("Dem") | acc("den") | acc("Den") | acc("ab") | acc("Ab") | acc("seit") |
                        acc("Seit");
  f.classes.push_back({tgroup("date", tfield("morph", preposition) + del_ws() + any_of({dates[0], dates[1]})), 0.85f});
  // After "der" the day takes the weak ending: "der dritte Oktober".
  f.classes.push_back({tgroup("date", tfield("morph", cross("der", "der+") | cross("Der", "Der+")) + del_ws() +
                                          any_of({dates[0], dates[1]})),
                       0.85f});
  const G year_like = acc("1") + chars(CharSet::range('1', '9')) + digits_n(2);
  f.classes.push_back({tgroup("date", tfield("year", year_like)), 1.05f});
  // Before a plural noun the same number counts ("Das Stadion fasst 1500
  // Zuschauer"): German says a year before no noun it counts. But after a
  // verb of state in the singular a noun that is singular as well is that
  // verb's complement, and agrees with its subject: nothing counts it, and
  // the number is the year ("er wurde 1954 Weltmeister", "sie war 1980
  // Lehrer"). A plural form alone is still counted ("der Baum ist 1500
  // Jahre alt"), and so is any plural after a plural verb ("es waren 1500
  // Zuschauer").
  {
    const G next = del_ws() + ins("} tokens { ");
    const G copula_singular = any_word({"bin",    "bist",   "ist",     "war",    "warst",   "sei",   "seist",
                                        "wäre",   "wärst",  "wärest",  "werde",  "wirst",   "wird",  "wurde",
                                        "wurdest", "ward",  "würde",   "würdest", "bleibe", "bleibst", "bleibt",
                                        "blieb",  "bliebst", "bliebe", "bliebest"});
    const G subject = any_word({"ich", "du", "er", "sie", "es", "man"}) | nouns.noun;
    // An adverb may stand between the verb and the year ("er wurde damals
    // 1954 Weltmeister").
    const G verb = tfield("name", copula_singular | output(capitalize_first(copula_singular))) + next +
                   star(weight(tfield("name", clause.adverbs) + next, kClauseWord));
    const G complement =
        tgroup("date", tfield("year", year_like)) + next + tfield("name", nouns.singular_and_plural);
    const G count = tgroup("cardinal", tfield("integer", year_like)) + next + tfield("name", nouns.plural);
    f.classes.push_back(weighed_first(weight(count, context_weight(1)) | weight(verb + complement, context_weight(2)) |
                                          weight(verb + tfield("name", subject) + next + complement, context_weight(3)),
                                      0.0f));
  }
  // "vom 3. bis 5. Mai": both days in the dative, the month said once. The
  // reading that takes the second day with its "bis" as a date of its own
  // costs about 104, so this one is weighed just below it.
  f.classes.push_back(
      {tfield("name", acc("vom") | acc("Vom") | acc("am") | acc("Am") | acc("ab dem") | acc("Ab dem")) + del_ws() +
           ins("} tokens { ") + tgroup("ordinal", tfield("integer", day) + del(".") + tfield("morph", ins("n"))) +
           del_ws() + ins("} tokens { ") +
           tfield("name", acc("bis") | acc("und") | cross("-", "bis") | cross("–", "bis")) + del_ws() +
           ins("} tokens { ") +
           tgroup("date", tfield("morph", ins("-")) + tfield("day", day) + del(".") + del_ws() +
                              tfield("month", string_map(month_in)) + opt(del_ws() + tfield("year", year))),
       102.0f});
  std::vector<std::pair<std::string, std::string>> days;
  for (int d = 1; d <= 31; ++d) days.push_back({std::to_string(d), ordinal(d) + "r"});
  const G& yearw = n.year_words;
  const G monthw = string_map(month_out);
  std::vector<std::pair<std::string, std::string>> days_dative;
  for (int d = 1; d <= 31; ++d) days_dative.push_back({std::to_string(d), ordinal(d) + "n"});
  const G dative = vfield("morph", plus(sigma())) + ins(" ") + vfield("day", string_map(days_dative)) + ins(" ") +
                   vfield("month", string_map(month_out)) + opt(ins(" ") + vfield("year", yearw));
  // A second day whose preposition was said with the first ("vom dritten bis fünften Mai").
  const G dative_alone = vfield("morph", del("-")) + vfield("day", string_map(days_dative)) + ins(" ") +
                         vfield("month", string_map(month_out)) + opt(ins(" ") + vfield("year", yearw));
  std::vector<std::pair<std::string, std::string>> days_weak;
  for (int d = 1; d <= 31; ++d) days_weak.push_back({std::to_string(d), ordinal(d)});
  const G weak = vfield("morph", cross("der+", "der") | cross("Der+", "Der")) + ins(" ") +
                 vfield("day", string_map(days_weak)) + ins(" ") + vfield("month", string_map(month_out)) +
                 opt(ins(" ") + vfield("year", yearw));
  std::vector<G> dv = {
      weight(dative_alone, -0.1f),
      weight(weak, -0.2f),
      dative,
      vfield("day", string_map(days)) + ins(" ") + vfield("month", monthw) + opt(ins(" ") + vfield("year", yearw)),
      vfield("month", monthw) + ins(" ") + vfield("year", yearw),
      vfield("year", yearw)};
  f.verbalizers.push_back(vgroup("date", any_of(dv)));
  return f;
}

// Times: "14:30 Uhr", "9 Uhr", "9:00 - 18:00 Uhr".
ClassFamily buildTime() {
  ClassFamily f;
  const G hours = number_1_to(24) | cross("0", "0") | cross("00", "0");
  const G uhr = del_ws() + del("Uhr");
  f.classes.push_back(
      {tgroup("time", tfield("hours", hours) + (del(":") | del(".")) + tfield("minutes", two_digit_0_59()) +
                          opt(del(":") + tfield("seconds", two_digit_0_59())) + uhr),
       0.95f});
  f.classes.push_back({tgroup("time", tfield("hours", hours) + del(":") + tfield("minutes", two_digit_0_59()) +
                                          opt(del(":") + tfield("seconds", two_digit_0_59()))),
                       1.0f});
  f.classes.push_back({tgroup("time", tfield("hours", hours) + uhr), 1.0f});
  // "14–17 Uhr", "9–17:30 Uhr": the hour word ends a range too.
  f.range_ends = {f.classes[0], f.classes.back()};
  f.range_sides = f.classes;
  // Opening hours: "9:00 - 18:00 Uhr" is "neun bis achtzehn Uhr".
  f.classes.push_back(
      {tgroup("time", tfield("hours", hours) + del(":") + tfield("minutes", two_digit_0_59()) + opt(uhr)) +
           del_ws_opt() + (del("-") | del("–")) + del_ws_opt() + ins("} tokens { name: \"bis\" } tokens { ") +
           tgroup("time", tfield("hours", hours) + del(":") + tfield("minutes", two_digit_0_59()) + opt(uhr)),
       1.9f});
  const G hoursw = number_table(0, 24, 0, [](int h) { return h == 1 ? std::string("ein") : say(h); });
  const G minutesw = cross("00", "") | (del("0") + number_table(1, 9, 0, [](int m) { return say(m); })) |
                     number_table(10, 59, 2, [](int m) { return say(m); });
  const G secondsw =
      ins(" und ") + vfield("seconds", number_table(0, 59, 2, [](int s) { return say(s); })) + ins(" Sekunden");
  f.verbalizers.push_back(vgroup(
      "time", vfield("hours", hoursw) + ins(" Uhr") + opt(ins(" ") + vfield("minutes", minutesw) + opt(secondsw))));
  return f;
}

// Telephone numbers: "030 1234567", "(030) 1234-5678", "+49 (0)89 1234567".
ClassFamily buildTelephone() {
  ClassFamily f;
  const G area = acc("0") + repeat(digit(), 2, 4);
  const G local_sep = del("/") | del("-") | del(" ") | (del(" / ")) | del(" - ");
  f.classes.push_back(
      {tgroup("telephone", tfield("number_part", area + local_sep + ins(" ") + repeat(digit(), 3, 9) +
                                                     opt((del("-") | del(" ")) + ins(" ") + repeat(digit(), 1, 5)))),
       1.0f});
  // "(030) 1234-5678": the area code in brackets, the number in groups.
  f.classes.push_back(
      {tgroup("telephone",
              tfield("number_part", del("(") + area + del(")") + del_ws_opt() + ins(" ") + repeat(digit(), 2, 8) +
                                        star((del("-") | del(" ")) + ins(" ") + repeat(digit(), 2, 8)))),
       1.0f});
  // Mobile numbers (015x, 016x, 017x) written in one run, with "0" or "+49".
  {
    const G mobile = acc("1") + chars(CharSet::range('5', '7')) + digit() + ins(" ") + repeat(digit(), 7, 8);
    f.classes.push_back({tgroup("telephone", tfield("number_part", acc("0") + mobile)), 1.0f});
    f.classes.push_back({tgroup("telephone", tfield("country_code", del("+") + acc("49")) + opt(del(" ")) +
                                                 tfield("number_part", mobile)),
                         1.0f});
  }
  f.classes.push_back(classify_international_phone());
  for (auto& c : classify_phone_shapes()) f.classes.push_back(c);
  // "+49 (0)89 1234567": the "(0)" is dialled only from within the country.
  f.classes.push_back(
      {tgroup("telephone",
              tfield("country_code", del("+") + repeat(digit(), 1, 3)) + del_ws() + del("(0)") + del_ws_opt() +
                  tfield("number_part",
                         repeat(digit(), 2, 5) + (del(" ") | del("/") | del("-")) + ins(" ") + repeat(digit(), 3, 9))),
       1.0f});
  f.verbalizers.push_back(verbalize_telephone(kOnes, "plus ", " ", ", "));
  return f;
}

// E-mail and web addresses.
ClassFamily buildElectronic(const Numbers& n) {
  ClassFamily f;
  for (auto& c : classify_electronic()) f.classes.push_back(c);
  for (auto& c : classify_digit_groups()) f.classes.push_back(c);
  ElectronicWords ew;
  ew.digits = kOnes;
  ew.symbols = {{".", "Punkt"},       {"-", "Bindestrich"}, {"_", "Unterstrich"},  {"/", "Schrägstrich"},
                {":", "Doppelpunkt"}, {"~", "Tilde"},       {"?", "Fragezeichen"}, {"=", "gleich"},
                {"&", "und"},         {"%", "Prozent"},     {"+", "plus"},         {"#", "Raute"}};
  ew.at = "at";
  ew.www = "w w w Punkt";
  ew.http = "h t t p Doppelpunkt Schrägstrich Schrägstrich";
  ew.https = "h t t p s Doppelpunkt Schrägstrich Schrägstrich";
  f.verbalizers.push_back(verbalize_electronic(ew));
  f.verbalizers.push_back(verbalize_digit_groups(n.card, kOnes, {{".", "Punkt"}, {":", "Doppelpunkt"}, {"/", "Schrägstrich"}}));
  return f;
}

// Words written short and said in full: abbreviations, "pro kWh", "Hauptstr.".
ClassFamily buildWhitelist() {
  ClassFamily f;
  const G abbreviations = abbreviationTable();
  const std::vector<UnitWords> units = measureUnits();
  f.classes.push_back({tfield("name", abbreviations), 1.0f});
  // "pro kWh": a unit after "pro" is said in the singular.
  {
    std::vector<std::pair<std::string, std::string>> per;
    for (const auto& u : units) {
      if (u.one.rfind("ein", 0) == 0 && u.code.find('/') == std::string::npos)
        per.push_back({"pro " + u.code, "pro " + u.one.substr(u.one.find(' ') + 1)});
    }
    f.classes.push_back({tfield("name", string_map(per)), 100.9f});
  }
  // Street names: "Hauptstr." is "Hauptstraße".
  f.classes.push_back(
      {tfield("name", plus(chars(CharSet::any() - white_space() - punctuation())) + cross("str.", "straße")), 1.0f});
  f.first.push_back({tfield("name", capitalize_first(abbreviations)), 0.99f});
  return f;
}

}  // namespace

// "3." as an ordinal whose ending the words around it give ("am 3. Tag":
// "n").
G ordinal_with(const char* ending) {
  return tgroup("ordinal", tfield("integer", plain_integer(6)) + del(".") + tfield("morph", ins(ending)));
}

namespace {

// "3." is an ordinal when the words around it say so: an article or a
// preposition before it ("der 3. Versuch", "am 3. Tag", "sein 3. Roman"),
// an adjective after it ("die 2. große Welle"), or the start of the text
// ("1. Preis"). Otherwise a full stop after a number closes the sentence
// ("Sie wurde 3. Leider nicht mehr.").
ClassFamily buildOrdinal(const Numbers& n, const Nouns& nouns) {
  ClassFamily f;
  const G abbreviations = abbreviationTable();
  const G lower = chars(CharSet::range('a', 'z') | CharSet::of(U"äöüß"));
  const CharSet punct = punctuation();
  const CharSet wc = CharSet::any() - white_space() - punct;
  const G word = plus(chars(wc)) + star(plus(chars(punct)) + plus(chars(wc)));
  const G lower_word = compose(word, lower + sigma_star());
  // Weighed as the ordinal plus what the next word costs alone: 100 for a
  // plain word, 1 for an abbreviation.
  const G next_lower =
      del_ws() + ins("} tokens { ") + tfield("name", weight(lower_word, 100.0f) | weight(abbreviations, 1.0f));
  const G next = del_ws() + ins("} tokens { ") + tfield("name", weight(word, 100.0f) | weight(abbreviations, 1.0f));
  const G ordinal_number = tgroup("ordinal", tfield("integer", plain_integer(6)) + del("."));
  f.classes.push_back({ordinal_number + next_lower, 1.0f});
  f.first.push_back({ordinal_number + next, 1.0f});
  std::vector<G> nominative, weak;
  for (const char* w : {"der", "die", "das", "eine", "keine", "meine", "deine", "seine", "ihre", "unsere", "eure",
                        "diese", "dieser", "dieses", "jede", "jeder", "jedes"}) {
    std::string cap = w;
    cap[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(cap[0])));
    nominative.push_back(acc(w));
    nominative.push_back(acc(cap));
  }
  // After a word that asks for the dative (or the weak ending) the ordinal
  // ends in "-en": "am 3. Tag", "im 19. Jahrhundert", "seinem 2. Album".
  for (const char* w :
       {"am",    "im",     "zum",    "vom",    "beim",  "dem",   "den",   "des",     "zur",     "einem",  "einen",
        "einer", "seinem", "seinen", "seiner", "ihrem", "ihren", "ihrer", "unserem", "unseren", "diesem", "diesen"}) {
    std::string cap = w;
    cap[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(cap[0])));
    weak.push_back(acc(w));
    weak.push_back(acc(cap));
  }
  const auto before = [](const std::vector<G>& words) {
    return tfield("name", any_of(words)) + del_ws() + ins("} tokens { ");
  };
  f.classes.push_back({before(nominative) + ordinal_number + next, context_weight(1)});
  f.classes.push_back({before(weak) + ordinal_with("n") + next, context_weight(1)});
  // After a preposition "der" is the dative of a feminine noun, after a noun
  // its genitive: "auf der vierten Bahn", "das Ende der dritten Runde".
  {
    const auto before_one = [](const G& words) { return tfield("name", words) + del_ws() + ins("} tokens { "); };
    const G prepositions =
        any_word({"mit", "von", "aus", "bei", "nach", "seit", "zu", "an", "auf", "hinter", "in", "neben", "über",
                  "unter", "vor", "zwischen", "gegenüber", "wegen", "während", "trotz", "statt", "innerhalb",
                  "außerhalb", "Mit", "Von", "Aus", "Bei", "Nach", "Seit", "Zu", "An", "Auf", "Hinter", "In",
                  "Neben", "Über", "Unter", "Vor", "Zwischen", "Wegen", "Während", "Trotz", "Statt"});
    f.classes.push_back({before_one(prepositions | nouns.noun) + before_one(acc("der")) + ordinal_with("n") + next,
                         context_weight(2)});
    // After a name in the genitive ("Bachs", "Deutschlands") the ordinal
    // takes the strong ending of its noun's gender: "Bachs zweite Suite",
    // "Goethes dritter Roman". A noun in "-s" before an ordinal and a noun
    // ("Kurs 2. Teil") is rare enough to be read as one: leaving out the
    // dictionary's nouns would take an automaton of their complement, most of
    // the grammar's size.
    const G owner = compose(nouns.noun, sigma_star() + acc("s"));
    const auto noun_after = [](const G& words) { return del_ws() + ins("} tokens { ") + tfield("name", words); };
    f.classes.push_back({before_one(owner) + ((ordinal_with("r") + noun_after(nouns.masculine)) |
                                              (ordinal_with("s") + noun_after(nouns.neuter)) |
                                              (ordinal_number + noun_after(nouns.feminine))),
                         context_weight(2)});
  }
  f.verbalizers.push_back(vgroup("ordinal", vfield("integer", n.ordw)));
  f.verbalizers.push_back(vgroup(
      "ordinal", vfield("integer", n.ordw) + vfield("morph", cross("n", "n") | cross("s", "s") | cross("r", "r"))));
  return f;
}

}  // namespace
}  // namespace de

LanguageGrammars build_de(const Lexicon& lexicon) {
  const de::Numbers n = de::buildNumbers();
  const de::Nouns nouns = de::buildNouns(lexicon);
  const de::Clause clause = de::buildClause(nouns, lexicon);
  const de::Regnal regnal = de::regnalNames();
  const ClassFamily cardinal = de::buildCardinal(n), decimal = de::buildDecimal(n), range = de::buildRange(),
                    decade = de::buildDecade(n), roman = de::buildRoman(nouns, regnal), fraction = de::buildFraction(n),
                    money = de::buildMoney(n), measure = de::buildMeasure(n), date = de::buildDate(n, nouns, clause),
                    time = de::buildTime(), telephone = de::buildTelephone(), electronic = de::buildElectronic(n),
                    whitelist = de::buildWhitelist(), noun_agreement = de::buildNounAgreement(nouns, lexicon, clause, regnal),
                    ordinal = de::buildOrdinal(n, nouns),
                    long_runs = long_digit_runs({".", " ", "\u00A0", "\u202F"}, n.spell),
                    dash_ranges = ranges_into(plain_integer(6), "bis", {time, measure}),
                    value_range = value_ranges("bis", {time, money, measure});
  SentenceOptions so;
  so.first = ordinal.first;
  so.first.insert(so.first.end(), whitelist.first.begin(), whitelist.first.end());
  so.last = noun_agreement.last;
  so.keep_final_stop = true;
  const G classify =
      classify_sentence(classes_of({cardinal, decimal, range, decade, roman, fraction, money, measure, date, time,
                                    telephone, electronic, whitelist, noun_agreement, ordinal, long_runs, dash_ranges,
                                    value_range}),
                        so);
  const G verbalize = verbalize_tokens(
      verbalizers_of({cardinal, ordinal, decimal, fraction, money, measure, date, time, telephone, electronic, long_runs,
                      noun_agreement}));
  return {classify, verbalize, G(), false, de::spokenPhrase(nouns, lexicon)};
}

}  // namespace voxlet::itn::fst::grammars