// French: numbers (traditional hyphens, "quatre-vingts", "deux cents"),
// ordinals ("1er", "2e"), decimals with a comma, fractions, money, measures,
// dates ("1er mars 2024"), times ("14h30"), telephone numbers read in pairs,
// electronic addresses and abbreviations.
#include <cctype>
#include <string>
#include <vector>

#include "voxlet/itn/fst/grammars/languages.h"

namespace voxlet::itn::fst::grammars {

namespace fr {
namespace {

const std::vector<std::string> kOnes = {"zéro",   "un",     "deux",     "trois",    "quatre",   "cinq",    "six",
                                        "sept",   "huit",   "neuf",     "dix",      "onze",     "douze",   "treize",
                                        "quatorze", "quinze", "seize",  "dix-sept", "dix-huit", "dix-neuf"};
const std::vector<std::string> kTens = {"", "", "vingt", "trente", "quarante", "cinquante", "soixante"};

// `plural`: "quatre-vingts" and "deux cents" keep their "s" (the number ends
// here or a noun such as "millions" follows); before "mille" they do not.
std::string say2(int v, bool plural) {
  if (v < 20) return kOnes[v];
  if (v < 70) {
    int u = v % 10;
    return kTens[v / 10] + (u == 1 ? " et un" : u ? "-" + kOnes[u] : std::string());
  }
  if (v < 80) return v == 71 ? "soixante et onze" : "soixante-" + kOnes[v - 60];
  if (v == 80) return plural ? "quatre-vingts" : "quatre-vingt";
  return "quatre-vingt-" + kOnes[v - 80];
}
std::string say(int v) {
  if (v == 0) return "zéro";
  std::string out;
  int t = v / 1000, r = v % 1000;
  if (t) out = t == 1 ? "mille" : say(t) + " mille";
  if (r >= 100) {
    int h = r / 100;
    out += (out.empty() ? "" : " ") + (h == 1 ? std::string("cent") : kOnes[h] + " cent" + (r % 100 ? "" : "s"));
  }
  if (r % 100) out += (out.empty() ? "" : " ") + say2(r % 100, true);
  return out;
}

G three_digits(bool top, bool plural) {
  G two = number_table(1, 99, 2, [plural](int r) { return say2(r, plural); });
  G h = cross("1", "cent") | number_table(2, 9, 1, [](int d) { return kOnes[d] + " cent"; });
  G round = cross("1", "cent") | number_table(2, 9, 1, [plural](int d) { return kOnes[d] + (plural ? " cents" : " cent"); });
  G three = (h + ins(" ") + two) | (round + del("00"));
  if (top) return number_table(1, 99, 0, [plural](int r) { return say2(r, plural); }) | three;
  return three | (del("0") + two);
}

G fr_group(int k, bool top) {
  if (k == 0) return three_digits(top, true);
  if (k == 1) return (top ? cross("1", "mille") : cross("001", "mille")) | weight(three_digits(top, false) + ins(" mille"), 0.5f);
  static const std::vector<std::string> scales = {"million", "milliard", "billion", "billiard", "trillion", "trilliard"};
  const std::string one = "un " + scales[static_cast<std::size_t>(k - 2)];
  const std::string many = " " + scales[static_cast<std::size_t>(k - 2)] + "s";
  return (top ? cross("1", one) : cross("001", one)) | weight(three_digits(top, true) + ins(many), 0.5f);
}

// The number words and written number patterns most families read.
struct Numbers {
  G card;         // digits to cardinal words
  G ordw;         // digits to ordinal words
  G spell;        // digits said one by one
  G integer;      // a whole number as written, without its grouping spaces
  G neg;          // the sign in the classifier
  G vneg;         // the sign in the verbalizer
  G frac_digits;  // the digits after a decimal comma
  G frac_words;   // ... said: "quarante-cinq" in "six virgule quarante-cinq"
  G card_long;     // digits to cardinal words, to 24 digits
  G integer_long;  // a whole number as written, to 24 digits
  G card_fem;      // ... before a feminine noun: "vingt et une", "cent une"
};

Numbers buildNumbers() {
  NumberSystem ns{{3, 3, 3, 3}, fr_group, "zéro", " "};
  const G card = cardinal_words(ns);
  // Whole numbers alone are read to 24 digits; the other classes read the
  // numbers they meet (to a thousand billion), which keeps their
  // verbalizers small.
  const G card_long = cardinal_words(NumberSystem{{3, 3, 3, 3, 3, 3, 3, 3}, fr_group, "zéro", " "});
  const G ordw = suffix_rewrite(card, {{"un", "unième"},
                                       {"deux", "deuxième"},
                                       {"trois", "troisième"},
                                       {"quatre", "quatrième"},
                                       {"cinq", "cinquième"},
                                       {"six", "sixième"},
                                       {"sept", "septième"},
                                       {"huit", "huitième"},
                                       {"neuf", "neuvième"},
                                       {"dix", "dixième"},
                                       {"onze", "onzième"},
                                       {"douze", "douzième"},
                                       {"treize", "treizième"},
                                       {"quatorze", "quatorzième"},
                                       {"quinze", "quinzième"},
                                       {"seize", "seizième"},
                                       {"vingt", "vingtième"},
                                       {"vingts", "vingtième"},
                                       {"trente", "trentième"},
                                       {"quarante", "quarantième"},
                                       {"cinquante", "cinquantième"},
                                       {"soixante", "soixantième"},
                                       {"cent", "centième"},
                                       {"cents", "centième"},
                                       {"mille", "millième"},
                                       {"million", "millionième"},
                                       {"millions", "millionième"},
                                       {"milliard", "milliardième"},
                                       {"milliards", "milliardième"},
                                       {"zéro", "zéroième"}});
  const G spell = spell_digits(kOnes);
  const G integer_long = classify_integer({" ", "\u00A0", "\u202F", "."}, 24);
  const G integer = classify_integer({" ", "\u00A0", "\u202F", "."}, 12);
  const G neg = opt(tnegative());
  const G frac_digits = plus(digit());
  const G vneg = opt(vfield("negative", cross("-", "moins ")));
  const G frac_words = fraction_digits_as_number(card, "zéro", spell);
  // Before a feminine noun a number that ends in "un" says "une" ("une
  // fois", "vingt et une femmes", "cinq cent une voitures", "mille une
  // nuits"); "millions" and "milliards" are masculine nouns and keep theirs.
  const G card_fem = suffix_rewrite(card, {{"^un", "^une"}, {" un", " une"}, {"-un", "-une"}});
  // Past twelve digits a decimal, an amount or a measure is said digit by digit.
  const G said = said_past(12, spell);
  return {card | said,  ordw,      spell,        integer | whole_past(integer, {" ", "\u00A0", "\u202F", "."}),
          neg,          vneg,      frac_digits,  frac_words,
          card_long,    integer_long, card_fem | said};
}

// Whole numbers: "-42", "1 234 567"; and the numbers buildNounAgreement finds
// before a feminine noun, said in the feminine.
ClassFamily buildCardinal(const Numbers& n) {
  ClassFamily f;
  f.classes.push_back({tgroup("cardinal", n.neg + tfield("integer", n.integer_long)), 1.1f});
  f.verbalizers.push_back(vgroup("cardinal", n.vneg + vfield("integer", n.card_long)));
  f.verbalizers.push_back(vgroup("cardinal", n.vneg + vfield("integer", n.card_fem) + vfield("morph", del("f"))));
  return f;
}

// A number before a feminine noun is said in the feminine ("vingt et une
// chaises", "une idée"). The noun's gender, singular or plural, is the
// dictionary's; for a noun the dictionary lacks, or gives either gender, it
// comes from its ending: feminine "-tion", "-té", "-ure", "-ette", "-ance",
// "-ée", "-ie", "-ise" and most other nouns in "-e", "-aison"; masculine the
// others and "-age", "-isme", "-ème", "-aire", "-tre", "-ste"...; the common
// nouns of that kind these endings get wrong are the exceptions. A label
// keeps its number ("la page 21 montre").
ClassFamily buildNounAgreement(const Numbers& n, const Lexicon& lexicon) {
  ClassFamily f;
  const G letter = chars(CharSet::range('a', 'z') | CharSet::of(U"àâçéèêëîïôûùüÿœæ"));
  const G lower_word = plus(letter);
  // A noun and its plural in "-s".
  const auto words_of = [](std::initializer_list<const char*> ws) { return any_word(ws) + opt(acc("s")); };
  const G noun = minus(
      lower_word,
      any_word({"de",      "du",       "des",      "la",       "le",    "les",    "l",     "un",   "une",     "et",
                "ou",      "à",        "au",       "aux",      "en",    "dans",   "par",   "pour", "sur",     "avec",
                "sans",    "que",      "qui",      "ne",       "pas",   "plus",   "moins", "est",  "sont",    "a",
                "ont",     "était",    "fut",      "ce",       "cette", "ces",    "son",   "sa",   "ses",     "leur",
                "leurs",   "mon",      "ma",       "mes",      "notre", "votre",  "nos",   "vos",  "tous",    "toutes",
                "tout",    "toute",    "se",       "y",        "entre", "contre", "vers",  "chez", "environ", "mille",
                "million", "millions", "milliard", "milliards"}));
  const G plural = opt(acc("s"));
  const G masculine_e = sigma_star() +
                        (acc("age") | acc("isme") | acc("ème") | acc("ège") | acc("aire") | acc("tre") | acc("ste") |
                         acc("phe") | acc("ome") | acc("cle") | acc("logue") | acc("ble") | acc("mme") | acc("ume")) +
                        plural;
  const G feminine_endings =
      (minus(sigma_star() + acc("e") + plural, masculine_e) |
       (sigma_star() + (acc("té") | acc("aison") | acc("tion") | acc("sion") | acc("xion")) + plural));
  const G masculine_exceptions =
      words_of({"livre", "membre", "modèle", "légume", "office", "guide", "cadre", "couple", "kilomètre", "litre",
                "ministre", "capitaine", "poste", "kilogramme", "élève", "enfant", "artiste"});
  const G feminine_exceptions = words_of({"page", "fin", "part", "mort", "souris", "mémoire", "voile", "radio"});
  const G feminine_by_rule =
      minus(compose(noun, feminine_endings), masculine_exceptions) | compose(noun, feminine_exceptions);
  const G masculine_by_rule = minus(noun, feminine_by_rule);
  const G feminine = dictionary_first(lexicon.nouns.feminine, feminine_by_rule, masculine_by_rule);
  const G masculine = dictionary_first(lexicon.nouns.masculine, masculine_by_rule, feminine_by_rule);
  // A count or a label is a whole number, read to 24 digits.
  const G whole = compose(n.integer, repeat(digit(), 1, kLongestNumber));
  const G count = outside_addresses(whole);
  f.classes.push_back(weighed_first(
      (tgroup("cardinal", n.neg + tfield("integer", count) + tfield("morph", ins("f"))) + del_ws() +
       ins("} tokens { ") + tfield("name", feminine)) |
          (tgroup("cardinal", n.neg + tfield("integer", count)) + del_ws() + ins("} tokens { ") +
           tfield("name", masculine)),
      context_weight(1)));
  const G determiner = acc("le") | acc("Le") | acc("la") | acc("La") | acc("les") | acc("Les") | acc("du") | acc("au") |
                       acc("son") | acc("sa") | acc("ce") | acc("cette");
  f.classes.push_back(labelled_number(determiner, lower_word, whole));
  return f;
}

// "2-1", "pages 10-12": scores and ranges are said with "à".
ClassFamily buildRange() {
  ClassFamily f;
  f.classes.push_back({tgroup("cardinal", tfield("integer", plain_integer(4))) + del("-") +
                           ins("} tokens { name: \"à\" } tokens { ") +
                           tgroup("cardinal", tfield("integer", plain_integer(4))),
                       1.1f});
  // A dash, unlike a hyphen, joins no code: longer numbers too.
  f.classes.push_back({tgroup("cardinal", tfield("integer", plain_integer(6))) + (del("–") | del("—")) +
                           ins("} tokens { name: \"à\" } tokens { ") +
                           tgroup("cardinal", tfield("integer", plain_integer(6))),
                       1.1f});
  return f;
}

// Roman numerals: "XXIe siècle" is an ordinal, "Louis XIV" a cardinal
// ("Louis quatorze") but for the first ("François Ier").
ClassFamily buildRoman() {
  ClassFamily f;
  std::vector<std::pair<std::string, std::string>> roman;
  const std::vector<std::string> ones = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
  const std::vector<std::string> tens = {"", "X", "XX", "XXX"};
  for (int n = 1; n <= 39; ++n) roman.push_back({tens[n / 10] + ones[n % 10], std::to_string(n)});
  const G r = string_map(roman);
  f.classes.push_back(
      {tgroup("ordinal", (tfield("integer", cross("I", "1")) + tfield("morph", cross("er", "m") | cross("re", "f"))) |
                             (tfield("integer", r) + tfield("morph", cross("e", "m") | cross("ème", "m")))),
       1.0f});
  // Kings, queens and popes: a capitalized name before a Roman numeral.
  const G name = chars(CharSet::range('A', 'Z') | CharSet::of(U"ÉÈÀÂÎÔ")) +
                 plus(chars(CharSet::range('a', 'z') | CharSet::of(U"àâçéèêëîïôûùüÿ-")));
  std::vector<std::pair<std::string, std::string>> above1(roman.begin() + 1, roman.end());
  f.classes.push_back({tfield("name", name) + del_ws() + ins("} tokens { ") +
                           (tgroup("cardinal", tfield("integer", string_map(above1))) |
                            tgroup("ordinal", tfield("integer", cross("Ier", "1")) + tfield("morph", ins("m"))) |
                            tgroup("ordinal", tfield("integer", cross("Ire", "1")) + tfield("morph", ins("f")))),
                       context_weight(1)});
  // "l'étape IV", "d'acte II": the article elided before the noun is part of its word.
  const G elided = acc("l'") | acc("L'") | acc("d'") | acc("D'") | acc("l’") | acc("L’") | acc("d’") | acc("D’");
  f.classes.push_back(
      roman_after_word(opt(elided) + plus(chars(CharSet::range('a', 'z') | CharSet::of(U"àâçéèêëîïôûùüÿ")))));
  return f;
}

// Ordinals: "1er", "1re", "2e", "2nd".
ClassFamily buildOrdinal(const Numbers& n) {
  ClassFamily f;
  const G ord =
      (tfield("integer", acc("1")) + tfield("morph", cross("er", "m") | cross("re", "f") | cross("ère", "f"))) |
      (tfield("integer", plain_integer(6)) + tfield("morph", cross("e", "m") | cross("ème", "m") | cross("è", "m"))) |
      (tfield("integer", acc("2")) + tfield("morph", cross("nd", "second") | cross("nde", "seconde")));
  f.classes.push_back({tgroup("ordinal", ord), 1.0f});
  const G ordinal_m = (vfield("integer", cross("1", "premier")) + vfield("morph", del("m"))) |
                      (vfield("integer", cross("1", "première")) + vfield("morph", del("f"))) |
                      (vfield("integer", del("2")) + vfield("morph", acc("second") | acc("seconde")));
  f.verbalizers.push_back(
      vgroup("ordinal", ordinal_m | weight(vfield("integer", n.ordw) + vfield("morph", del("m") | del("f")), 0.5f)));
  return f;
}

// Decimals: "3,14".
ClassFamily buildDecimal(const Numbers& n) {
  ClassFamily f;
  f.classes.push_back({tgroup("decimal", n.neg + tfield("integer_part", n.integer) + del(",") +
                                             tfield("fractional_part", n.frac_digits)),
                       1.1f});
  f.verbalizers.push_back(vgroup(
      "decimal", n.vneg + vfield("integer_part", n.card) + ins(" virgule ") + vfield("fractional_part", n.frac_words)));
  return f;
}

// Fractions: "3/4", "2 1/2".
ClassFamily buildFraction(const Numbers& n) {
  ClassFamily f;
  const G small = plain_integer(4);
  f.classes.push_back({tgroup("fraction", n.neg + opt(tfield("integer_part", small) + del_ws()) +
                                              tfield("numerator", small) + del("/") + tfield("denominator", small)),
                       1.05f});
  const G den_sg = cross("2", "demi") | cross("3", "tiers") | cross("4", "quart") | weight(n.ordw, 0.5f);
  const G den_pl = cross("2", "demis") | cross("3", "tiers") | cross("4", "quarts") | weight(n.ordw + ins("s"), 0.5f);
  const G num_den = (vfield("numerator", cross("1", "un")) + ins(" ") + vfield("denominator", den_sg)) |
                    weight(vfield("numerator", n.card) + ins(" ") + vfield("denominator", den_pl), 0.5f);
  const G et_demi =
      vfield("integer_part", n.card) + vfield("numerator", del("1")) + vfield("denominator", cross("2", " et demi"));
  f.verbalizers.push_back(vgroup(
      "fraction", n.vneg + ((opt(vfield("integer_part", n.card) + ins(" et ")) + num_den) | weight(et_demi, -0.5f))));
  return f;
}

// Money: "5 €", "$5", "2,5 milliards de dollars".
ClassFamily buildMoney(const Numbers& n) {
  ClassFamily f;
  const G cur_symbol = cross("€", "EUR") | cross("$", "USD") | cross("£", "GBP") | cross("¥", "JPY") | acc("EUR") |
                       acc("USD") | acc("GBP") | acc("JPY") | acc("CHF") | cross("CAD", "CAD") | cross("$ CA", "CAD");
  const G amount = tfield("integer_part", n.integer) + opt(del(",") + tfield("fractional_part", digits_n(2)));
  f.classes.push_back({tgroup("money", amount + del_ws_opt() + tfield("currency", cur_symbol)), 1.0f});
  f.classes.push_back({tgroup("money", tfield("currency", cur_symbol) +
                                           del_ws_opt() + tfield("integer_part", n.integer) +
                                           opt((del(",") | del(".")) + tfield("fractional_part", digits_n(2)))),
                       1.0f});
  f.range_sides = f.classes;
  // "5 M€", "2,5 milliards de dollars", "5 millions €": the scale before the currency.
  {
    const G scale = cross("millions", "M") | cross("million", "M") | acc("M") | cross("milliards", "Md") |
                    cross("milliard", "Md") | acc("Md") | cross("Mds", "Md") | cross("Mrd", "Md");
    const G scaled = tfield("integer_part", n.integer) + opt(del(",") + tfield("fractional_part", n.frac_digits)) +
                     del_ws_opt() + tfield("quantity", scale);
    const G currency = cur_symbol | cross("d'euros", "EUR") | cross("de dollars", "USD") | cross("euros", "EUR") |
                       cross("dollars", "USD");
    f.classes.push_back({tgroup("money", scaled + del_ws_opt() + tfield("currency", currency)), 0.9f});
    f.classes.push_back({tgroup("money", tfield("currency", cur_symbol) + del_ws_opt() + scaled), 0.9f});
  }
  const G card_de = suffix_rewrite(n.card, {{"million", "million de"},
                                            {"millions", "millions de"},
                                            {"milliard", "milliard de"},
                                            {"milliards", "milliards de"}});
  // "un million d'euros", "deux millions de dollars"
  const G card_d_apostrophe = compose(
      card_de, (sigma_star() + cross(" de", " d'")) | (minus(sigma_star(), sigma_star() + acc(" de")) + ins(" ")));
  MoneyWords mw;
  mw.currencies = {{"EUR", "euro", "euros", "centime", "centimes"},
                   {"USD", "dollar", "dollars", "cent", "cents"},
                   {"CAD", "dollar canadien", "dollars canadiens", "cent", "cents"},
                   {"GBP", "livre sterling", "livres sterling", "penny", "pence"},
                   {"CHF", "franc suisse", "francs suisses", "centime", "centimes"},
                   {"JPY", "yen", "yens", "", ""}};
  mw.one = "un";
  mw.many_for = [&](const CurrencyWords& c) { return c.many[0] == 'e' ? card_d_apostrophe : card_de + ins(" "); };
  mw.minor = number_table(1, 99, 2, [](int x) { return say2(x, true); });
  mw.minor_one = "un";
  mw.conjunction = " et ";
  mw.card = n.card;
  mw.point = " virgule ";
  mw.fraction_words = n.frac_words;
  f.verbalizers.push_back(verbalize_money(mw));
  {
    const G number = vfield("integer_part", n.card) + opt(ins(" virgule ") + vfield("fractional_part", n.frac_words));
    const G scale_words = cross("M", " millions") | cross("Md", " milliards");
    // "un million d'euros" but "deux virgule cinq millions": the singular only for exactly one.
    const G one = vfield("integer_part", cross("1", "un")) +
                  vfield("quantity", cross("M", " million") | cross("Md", " milliard"));
    const G currency = vfield("currency", cross("EUR", " d'euros") | cross("USD", " de dollars") |
                                              cross("GBP", " de livres sterling") | cross("CHF", " de francs suisses") |
                                              cross("JPY", " de yens") | cross("CAD", " de dollars canadiens"));
    f.verbalizers.push_back(
        vgroup("money", (one + currency) | weight(number + vfield("quantity", scale_words) + currency, 0.5f)));
  }
  return f;
}

// The units of measure, with their words after one and after more.
std::vector<UnitWords> measureUnits() {
  return {{"kg", "un kilogramme", "kilogrammes"},
          {"g", "un gramme", "grammes"},
          {"mg", "un milligramme", "milligrammes"},
          {"km", "un kilomètre", "kilomètres"},
          {"m", "un mètre", "mètres"},
          {"cm", "un centimètre", "centimètres"},
          {"mm", "un millimètre", "millimètres"},
          {"l", "un litre", "litres"},
          {"L", "un litre", "litres"},
          {"ml", "un millilitre", "millilitres"},
          {"km/h", "un kilomètre par heure", "kilomètres par heure"},
          {"min", "une minute", "minutes"},
          {"s", "une seconde", "secondes"},
          {"Go", "un gigaoctet", "gigaoctets"},
          {"Mo", "un mégaoctet", "mégaoctets"},
          {"°C", "un degré Celsius", "degrés Celsius"},
          {"%", "un pour cent", "pour cent"},
          {"t", "une tonne", "tonnes"},
          {"m²", "un mètre carré", "mètres carrés"},
          {"m2", "un mètre carré", "mètres carrés"},
          {"km²", "un kilomètre carré", "kilomètres carrés"},
          {"cm²", "un centimètre carré", "centimètres carrés"},
          {"m³", "un mètre cube", "mètres cubes"},
          {"m3", "un mètre cube", "mètres cubes"},
          {"ha", "un hectare", "hectares"},
          {"kWh", "un kilowattheure", "kilowattheures"},
          {"MWh", "un mégawattheure", "mégawattheures"},
          {"kW", "un kilowatt", "kilowatts"},
          {"MW", "un mégawatt", "mégawatts"},
          {"GW", "un gigawatt", "gigawatts"},
          {"W", "un watt", "watts"},
          {"Hz", "un hertz", "hertz"},
          {"MHz", "un mégahertz", "mégahertz"},
          {"GHz", "un gigahertz", "gigahertz"},
          {"To", "un téraoctet", "téraoctets"},
          {"Ko", "un kilooctet", "kilooctets"},
          {"ms", "une milliseconde", "millisecondes"},
          {"cl", "un centilitre", "centilitres"},
          {"dl", "un décilitre", "décilitres"},
          {"kcal", "une kilocalorie", "kilocalories"},
          {"°F", "un degré Fahrenheit", "degrés Fahrenheit"},
          {"m/s", "un mètre par seconde", "mètres par seconde"},
          {"Mbit/s", "un mégabit par seconde", "mégabits par seconde"},
          {"mph", "un mille par heure", "milles par heure"},
          {"ch", "un cheval", "chevaux"}};
}

// Measures: "5 kg", "10 km/h".
ClassFamily buildMeasure(const Numbers& n) {
  ClassFamily f;
  const std::vector<UnitWords> units = measureUnits();
  const G number_part =
      n.neg + tfield("integer_part", n.integer) + opt(del(",") + tfield("fractional_part", n.frac_digits));
  f.classes.push_back({tgroup("measure", number_part + del_ws_opt() + tfield("units", unit_codes(units))), 1.0f});
  f.range_ends.push_back(f.classes.back());
  f.range_sides = f.range_ends;
  const G measure_one = vfield("integer_part", del("1")) + vfield("units", unit_words(units, true));
  // A feminine unit ("une tonne") takes "une" after any number that ends in
  // "un" ("vingt et une tonnes"), the others "un".
  std::vector<UnitWords> feminine, masculine;
  for (const UnitWords& u : units) (u.one.rfind("une ", 0) == 0 ? feminine : masculine).push_back(u);
  const auto many = [&](const G& whole, const std::vector<UnitWords>& of) {
    return vfield("integer_part", whole) + ins(" ") + vfield("units", unit_words(of, false));
  };
  const G measure_many =
      many(n.card, masculine) | many(n.card_fem, feminine) |
      (vfield("integer_part", n.card) + ins(" virgule ") + vfield("fractional_part", n.frac_words) + ins(" ") +
       vfield("units", unit_words(units, false)));
  f.verbalizers.push_back(vgroup("measure", n.vneg + (measure_one | weight(measure_many, 0.5f))));
  return f;
}

// Dates: "1er mars 2024", "14/07/1789", "le 3/5".
ClassFamily buildDate(const Numbers& n) {
  ClassFamily f;
  const std::vector<std::string> months = {"janvier", "février", "mars",      "avril",   "mai",      "juin",
                                           "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};
  std::vector<std::pair<std::string, std::string>> month_in, month_out;
  for (int m = 0; m < 12; ++m) {
    month_in.push_back({months[m], std::to_string(m + 1)});
    std::string cap = months[m];
    if (static_cast<unsigned char>(cap[0]) < 0x80)
      cap[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(cap[0])));
    month_in.push_back({cap, std::to_string(m + 1)});
    month_out.push_back({std::to_string(m + 1), months[m]});
  }
  month_in.push_back({"Février", "2"});
  month_in.push_back({"Août", "8"});
  month_in.push_back({"Décembre", "12"});
  const G day = number_1_to(31) + opt(del("er"));
  const G year = nonzero_digit() + digits_n(3);
  std::vector<G> dates = {
      tfield("day", day) + del_ws() + tfield("month", string_map(month_in)) + opt(del_ws() + tfield("year", year)),
      tfield("month", string_map(month_in)) + del_ws() + tfield("year", year),
      tfield("day", number_1_to(31)) + del("/") + tfield("month", number_1_to(12)) + del("/") + tfield("year", year),
      tfield("day", number_1_to(31)) + del(".") + tfield("month", number_1_to(12)) + del(".") + tfield("year", year),
      tfield("day", number_1_to(31)) + del("-") + tfield("month", number_1_to(12)) + del("-") + tfield("year", year),
      tfield("year", year) + del("-") + tfield("month", number_1_to(12)) + del("-") + tfield("day", number_1_to(31))};
  f.classes.push_back({tgroup("date", any_of(dates)), 0.9f});
  // "le 3/5": a day and a month after the article are a date; a fraction
  // stands without it ("3/5 du gâteau").
  f.classes.push_back({tfield("name", acc("le") | acc("Le") | acc("du") | acc("au")) + del_ws() + ins("} tokens { ") +
                           tgroup("date", tfield("day", number_1_to(31)) + del("/") + tfield("month", number_1_to(12))),
                       context_weight(1)});
  const G dayw = cross("1", "premier") | number_table(2, 31, 0, [](int d) { return say(d); });
  const G monthw = string_map(month_out);
  std::vector<G> dv = {
      vfield("day", dayw) + ins(" ") + vfield("month", monthw) + opt(ins(" ") + vfield("year", n.card)),
      vfield("month", monthw) + ins(" ") + vfield("year", n.card)};
  f.verbalizers.push_back(vgroup("date", any_of(dv)));
  return f;
}

// Times: "14h30", "14:30:15", "9 h".
ClassFamily buildTime() {
  ClassFamily f;
  const G hours = number_1_to(24) | cross("0", "0") | cross("00", "0");
  const G h = del_ws_opt() + del("h") + del_ws_opt();
  f.classes.push_back(
      {tgroup("time", tfield("hours", hours) + (h | del(":")) + tfield("minutes", two_digit_0_59())), 1.0f});
  f.classes.push_back({tgroup("time", tfield("hours", hours) + del(":") + tfield("minutes", two_digit_0_59()) +
                                          del(":") + tfield("seconds", two_digit_0_59())),
                       1.0f});
  f.classes.push_back({tgroup("time", tfield("hours", hours) + del_ws_opt() + del("h")), 1.0f});
  f.range_sides = f.classes;
  // "à 20.15": after "à" a dot parts the hours and the minutes.
  f.classes.push_back({tfield("name", acc("à") | acc("À")) + del_ws() + ins("} tokens { ") +
                           tgroup("time", tfield("hours", hours) + del(".") + tfield("minutes", two_digit_0_59())),
                       context_weight(1)});
  const G hoursw = cross("1", "une heure") | number_table(0, 24, 0, [](int x) {
                     return x == 1 ? std::string("-") : (x == 21 ? std::string("vingt et une") : say(x)) + " heures";
                   });
  const G minutesw = cross("00", "") | (del("0") + number_table(1, 9, 0, say)) | number_table(10, 59, 2, say);
  const G secondsw = ins(" et ") + vfield("seconds", number_table(0, 59, 2, say)) + ins(" secondes");
  f.verbalizers.push_back(
      vgroup("time", vfield("hours", hoursw) + opt(ins(" ") + vfield("minutes", minutesw) + opt(secondsw))));
  return f;
}

// Telephone numbers, said in pairs: "06 12 34 56 78", "+33 6 12 34 56 78".
ClassFamily buildTelephone() {
  ClassFamily f;
  const G sep = del(" ") | del(".") | del("-") | eps();
  const G d2 = digits_n(2);
  f.classes.push_back(
      {tgroup("telephone", tfield("number_part", acc("0") + digit() + repeat(sep + ins(" ") + d2, 4, 4))), 1.0f});
  // "+33 6 12 34 56 78", "+33612345678": the number without its "0".
  f.classes.push_back(
      {tgroup("telephone", tfield("country_code", del("+") + acc("33")) + sep +
                               tfield("number_part", nonzero_digit() + repeat(sep + ins(" ") + d2, 4, 4))),
       1.0f});
  f.classes.push_back(classify_international_phone());
  for (auto& c : classify_phone_shapes()) f.classes.push_back(c);
  const G pairs = (del("0") + ins("zéro ") + number_table(0, 9, 0, say)) |
                  number_table(10, 99, 2, [](int x) { return say2(x, true); });
  f.verbalizers.push_back(verbalize_telephone(kOnes, "plus ", " ", ", ", pairs));
  return f;
}

// E-mail and web addresses.
ClassFamily buildElectronic(const Numbers& n) {
  ClassFamily f;
  for (auto& c : classify_electronic()) f.classes.push_back(c);
  for (auto& c : classify_digit_groups()) f.classes.push_back(c);
  ElectronicWords ew;
  ew.digits = std::vector<std::string>(kOnes.begin(), kOnes.begin() + 10);
  ew.symbols = {{".", "point"},
                {"-", "tiret"},
                {"_", "tiret bas"},
                {"/", "barre oblique"},
                {":", "deux-points"},
                {"~", "tilde"},
                {"?", "point d'interrogation"},
                {"=", "égal"},
                {"&", "et"},
                {"%", "pour cent"},
                {"+", "plus"},
                {"#", "dièse"}};
  ew.at = "arobase";
  ew.www = "w w w point";
  ew.http = "h t t p deux-points barre oblique barre oblique";
  ew.https = "h t t p s deux-points barre oblique barre oblique";
  f.verbalizers.push_back(verbalize_electronic(ew));
  f.verbalizers.push_back(verbalize_digit_groups(n.card, std::vector<std::string>(kOnes.begin(), kOnes.begin() + 10), {{".", "point"}, {":", "deux-points"}, {"/", "barre oblique"}}));
  return f;
}

// Abbreviations said in full: "M.", "Mme", "c.-à-d.".
ClassFamily buildWhitelist() {
  ClassFamily f;
  const G abbreviations = table({{"M.", "monsieur"},
                                 {"MM.", "messieurs"},
                                 {"Mme", "madame"},
                                 {"Mmes", "mesdames"},
                                 {"Mlle", "mademoiselle"},
                                 {"Dr", "docteur"},
                                 {"Pr", "professeur"},
                                 {"etc.", "et cetera"},
                                 {"env.", "environ"},
                                 {"n°", "numéro"},
                                 {"av.", "avenue"},
                                 {"bd", "boulevard"},
                                 {"St", "saint"},
                                 {"Ste", "sainte"},
                                 {"cf.", "confer"},
                                 {"c.-à-d.", "c'est-à-dire"}});
  f.classes.push_back({tfield("name", abbreviations), 1.0f});
  f.first.push_back({tfield("name", capitalize_first(abbreviations)), 0.99f});
  return f;
}

// "plus de 1 heure" is "plus d'une heure", "que 1 €" "qu'un euro": a word
// that loses its vowel before a vowel does so before a number, by the sound
// of the first word the number is said with: a vowel or a mute h, but not
// "onze" and "huit", before which nothing elides ("de onze", "de huit").
// The word is read with the number, as the number's first field "elided",
// and its verbalizer writes the word whole or elided before what the
// number's own verbalizer says. These are the classes of `families` with
// such a word before them.
ClassFamily buildElided(std::initializer_list<std::reference_wrapper<const ClassFamily>> families) {
  const std::vector<std::pair<std::string, std::string>> words = {
      {"de", "d'"}, {"De", "D'"}, {"que", "qu'"}, {"Que", "Qu'"}, {"jusque", "jusqu'"}, {"lorsque", "lorsqu'"},
      {"puisque", "puisqu'"}};
  // A class's tags open with its group ("cardinal { "); the field goes first in it.
  const G group = plus(chars(ascii_letters() | CharSet::of(U"_"))) + acc(" { ");
  const G vowel = chars(CharSet::of(U"aeiouyhàâéèêëîïôûœæ"));
  const G no_elision = acc("onze") | acc("huit");
  const G vowel_first = minus(vowel + sigma_star(), no_elision + sigma_star());
  const G other_first = minus(sigma_star(), vowel_first);
  ClassFamily f;
  for (const ClassFamily& family : families) {
    for (const auto& [whole, short_form] : words) {
      // One word more than the class reads: a little less than the word
      // and the class apart.
      const G field = ins("elided: \"" + whole + "\" ");
      for (const TokenClass& c : family.classes)
        f.classes.push_back({del(whole) + del_ws() + compose(c.content, group + field + sigma_star()),
                             c.weight + context_weight(1) - 1.0f});
      const G read = acc(" ") + group + del("elided: \"" + whole + "\" ") + sigma_star();
      const G said = (ins(short_form) + vowel_first) | (ins(whole + " ") + other_first);
      for (const G& v : family.verbalizers) f.verbalizers.push_back(compose(compose(read, v), said));
    }
  }
  return f;
}

}  // namespace
}  // namespace fr

LanguageGrammars build_fr(const Lexicon& lexicon) {
  const fr::Numbers n = fr::buildNumbers();
  const ClassFamily cardinal = fr::buildCardinal(n), noun_agreement = fr::buildNounAgreement(n, lexicon),
                    range = fr::buildRange(), roman = fr::buildRoman(), ordinal = fr::buildOrdinal(n),
                    decimal = fr::buildDecimal(n), fraction = fr::buildFraction(n), money = fr::buildMoney(n),
                    measure = fr::buildMeasure(n), date = fr::buildDate(n), time = fr::buildTime(),
                    telephone = fr::buildTelephone(), electronic = fr::buildElectronic(n),
                    whitelist = fr::buildWhitelist(),
                    long_runs = long_digit_runs({" ", "\u00A0", "\u202F", "."}, n.spell),
                    dash_ranges = ranges_into(plain_integer(4), "à", {measure}),
                    value_range = value_ranges("à", {time, money, measure}),
                    elided = fr::buildElided({cardinal, noun_agreement, decimal, money, measure, time});
  SentenceOptions so;
  so.first = whitelist.first;
  so.keep_final_stop = true;
  const G classify = classify_sentence(classes_of({cardinal, noun_agreement, range, roman, ordinal, decimal, fraction,
                                                   money, measure, date, time, telephone, electronic, whitelist, long_runs,
                                                   dash_ranges, value_range, elided}),
                                       so);
  const G verbalize = verbalize_tokens(
      verbalizers_of({cardinal, ordinal, decimal, fraction, money, measure, date, time, telephone, electronic, long_runs,
                      elided}));
  return {classify, verbalize, G(), false};
}

}  // namespace voxlet::itn::fst::grammars