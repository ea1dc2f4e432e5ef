// Spanish: numbers (with "un"/"veintiún" before nouns), ordinals by gender,
// decimals with a comma, fractions, money, measures, dates ("5 de marzo de
// 2024"), times, telephone numbers, electronic addresses and abbreviations.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "voxlet/itn/fst/grammars/languages.h"

namespace voxlet::itn::fst::grammars {

namespace es {
namespace {

const std::vector<std::string> kOnes = {"cero",    "uno",       "dos",        "tres",       "cuatro",
                                        "cinco",   "seis",      "siete",      "ocho",       "nueve",
                                        "diez",    "once",      "doce",       "trece",      "catorce",
                                        "quince",  "dieciséis", "diecisiete", "dieciocho",  "diecinueve",
                                        "veinte",  "veintiuno", "veintidós",  "veintitrés", "veinticuatro",
                                        "veinticinco", "veintiséis", "veintisiete", "veintiocho", "veintinueve"};
const std::vector<std::string> kTens = {"", "", "", "treinta", "cuarenta", "cincuenta", "sesenta", "setenta", "ochenta", "noventa"};
const std::vector<std::string> kHundreds = {"", "ciento", "doscientos", "trescientos", "cuatrocientos", "quinientos",
                                            "seiscientos", "setecientos", "ochocientos", "novecientos"};

// `apocope`: a noun follows ("un", "veintiún").
std::string say2(int v, bool apocope) {
  if (v == 1 && apocope) return "un";
  if (v == 21 && apocope) return "veintiún";
  if (v < 30) return kOnes[v];
  int u = v % 10;
  return kTens[v / 10] + (u ? " y " + (u == 1 && apocope ? std::string("un") : kOnes[u]) : std::string());
}
std::string say(int v) {
  if (v == 0) return "cero";
  std::string out;
  int t = v / 1000, r = v % 1000;
  if (t) out = t == 1 ? "mil" : say(t) + " mil";
  if (r >= 100) out += (out.empty() ? "" : " ") + (r == 100 ? std::string("cien") : kHundreds[r / 100]);
  if (r % 100) out += (out.empty() ? "" : " ") + say2(r % 100, false);
  return out;
}

std::string ordinal(int v, bool fem);

// Hundreds of the ordinals ("centésimo", "ducentésimo", ...), spoken before
// the ordinal of the rest ("centésimo vigésimo quinto").
const std::vector<std::string> kOrdHundreds = {"", "centésimo", "ducentésimo", "tricentésimo", "cuadringentésimo", "quingentésimo",
                                               "sexcentésimo", "septingentésimo", "octingentésimo", "noningentésimo"};

std::string feminine(std::string out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == 'o' && (i + 1 == out.size() || out[i + 1] == ' ')) out[i] = 'a';
  }
  return out;
}

std::string ordinal(int v, bool fem) {
  if (v > 100 && v < 1000) {
    std::string out = kOrdHundreds[v / 100];
    if (v % 100) out += " " + ordinal(v % 100, false);
    return fem ? feminine(out) : out;
  }
  static const std::vector<std::string> units = {"", "primero", "segundo", "tercero", "cuarto", "quinto",
                                                 "sexto", "séptimo", "octavo", "noveno"};
  static const std::vector<std::string> tens = {"", "décimo", "vigésimo", "trigésimo", "cuadragésimo", "quincuagésimo",
                                                "sexagésimo", "septuagésimo", "octogésimo", "nonagésimo"};
  std::string out;
  if (v == 1000) out = "milésimo";
  else if (v == 11) out = "undécimo";
  else if (v == 12) out = "duodécimo";
  else if (v == 18) out = "decimoctavo";
  else if (v > 12 && v < 20) out = "decimo" + units[v % 10];
  else if (v < 10) out = units[v];
  else if (v == 100) out = "centésimo";
  else out = tens[v / 10] + (v % 10 ? " " + units[v % 10] : std::string());
  return fem ? feminine(out) : out;
}

G three_digits(bool top, bool apocope) {
  G two = number_table(1, 99, 2, [apocope](int r) { return say2(r, apocope); });
  G hundreds = (cross("1", "ciento") | number_table(2, 9, 1, [](int h) { return kHundreds[h]; })) + ins(" ") + two;
  G round = cross("100", "cien") | (number_table(2, 9, 1, [](int h) { return kHundreds[h]; }) + del("00"));
  G three = hundreds | round;
  if (top) return number_table(1, 99, 0, [apocope](int r) { return say2(r, apocope); }) | three;
  return three | (del("0") + two);
}

G thousands(bool top) {
  return (top ? cross("1", "mil") : cross("001", "mil")) | weight(three_digits(top, true) + ins(" mil"), 0.5f);
}

// Millions, billions (a million millions) and trillions are each counted in
// a number of up to six digits, said as before a noun: "dos mil quinientos
// millones", "veintiún millones", "mil un billones".
G es_group(int k, bool top) {
  if (k == 0) return three_digits(top, false);
  if (k == 1) return thousands(top);
  static const std::vector<std::pair<std::string, std::string>> scales = {
      {"millón", "millones"}, {"billón", "billones"}, {"trillón", "trillones"}};
  const auto& [one, many] = scales[static_cast<std::size_t>(k - 2)];
  const NumberSystem count{{3, 3}, [](int j, bool t) { return j == 0 ? three_digits(t, true) : thousands(t); }, "", " "};
  const G count_words = compose(nonzero_digit() + star(digit()), cardinal_words(count));
  if (top) return cross("1", "un " + one) | weight(count_words + ins(" " + many), 0.5f);
  return cross("000001", "un " + one) | weight(compose(digits_n(6), star(del("0")) + count_words) + ins(" " + many), 0.5f);
}

// The number words and written number patterns most families read.
struct Numbers {
  G card;          // digits to cardinal words
  G card_apoc;     // ... before a noun: "un", "veintiún"
  G card_apoc_de;  // ... and "de" after millions: "un millón de"
  G card_fem;      // ... before a feminine noun: "una", "doscientas"
  G spell;         // digits said one by one
  G integer;       // a whole number as written, without its grouping dots
  G neg;           // the sign in the classifier
  G vneg;          // the sign in the verbalizer
  G frac_digits;   // the digits after a decimal comma
  G frac_words;    // ... said: "quince" in "cuatro coma quince"
  // The denominators after one ("medio", "tercio") and after more ("medios").
  std::vector<std::pair<std::string, std::string>> den_sg, den_pl;
  G card_long;     // digits to cardinal words, to 24 digits
  G integer_long;  // a whole number as written, to 24 digits
};

Numbers buildNumbers() {
  NumberSystem ns{{3, 3, 6}, es_group, "cero", " "};
  const G card = cardinal_words(ns);
  // Whole numbers alone and before the noun they count are read to 24
  // digits; the other classes read the numbers they meet (to a million
  // millions), which keeps their verbalizers small.
  const G card_long = cardinal_words(NumberSystem{{3, 3, 6, 6, 6}, es_group, "cero", " "});
  // Before a noun: "un euro", "veintiún euros", "treinta y un días".
  const G card_apoc = suffix_rewrite(card_long, {{"veintiuno", "veintiún"}, {" uno", " un"}, {"^uno", "^un"}});
  // "un millón de euros"
  const std::vector<std::pair<std::string, std::string>> scale_de = {
      {"millón", "millón de"},   {"millones", "millones de"}, {"billón", "billón de"},
      {"billones", "billones de"}, {"trillón", "trillón de"},   {"trillones", "trillones de"}};
  const G card_apoc_de = suffix_rewrite(card_apoc, scale_de);
  // Before a feminine noun the words below a million agree with it
  // ("doscientas cincuenta mil personas", "veintiuna horas"); "millones"
  // is itself a masculine noun, so what it counts does not change.
  std::vector<std::pair<std::string, std::string>> fem_words = {
      {"uno", "una"}, {"un", "una"}, {"veintiuno", "veintiuna"}, {"veintiún", "veintiuna"}};
  for (int h = 2; h <= 9; ++h) {
    std::string w = kHundreds[h];
    fem_words.push_back({w, w.substr(0, w.size() - 2) + "as"});
  }
  G fem_word = string_map(fem_words);
  {
    std::vector<G> changed;
    for (const auto& p : fem_words) changed.push_back(acc(p.first));
    for (const auto& [scale, with_de] : scale_de) changed.push_back(acc(scale));
    const G word = plus(chars(CharSet::any() - CharSet::of(U" ")));
    fem_word = fem_word | minus(word, any_of(changed));
  }
  const G fem_tail = fem_word + star(acc(" ") + fem_word);
  const G millions = sigma_star() + (acc("millón") | acc("millones") | acc("billón") | acc("billones") |
                                      acc("trillón") | acc("trillones"));
  const G card_fem_words = optimize(compose(card_long, millions | (opt(millions + acc(" ")) + fem_tail)));
  // The noun follows as a word of its own: "un millón de personas".
  const G card_fem = suffix_rewrite(card_fem_words, scale_de);

  const G spell = spell_digits({"cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"});
  const G integer_long = classify_integer({".", " ", "\u00A0", "\u202F"}, 24);
  const G integer = classify_integer({".", " ", "\u00A0", "\u202F"}, 12);
  const G neg = opt(tnegative());
  const G frac_digits = plus(digit());
  const G vneg = opt(vfield("negative", cross("-", "menos ")));
  std::vector<std::pair<std::string, std::string>> den_sg = {{"2", "medio"}, {"3", "tercio"}},
                                                   den_pl = {{"2", "medios"}, {"3", "tercios"}};
  for (int d = 4; d <= 10; ++d) {
    den_sg.push_back({std::to_string(d), ordinal(d, false)});
    den_pl.push_back({std::to_string(d), ordinal(d, false) + "s"});
  }
  // "onceavo", "doceavo", "dieciseisavo", "treintavo": the cardinal and
  // "-avo", without the accent and, after the tens, without their last vowel.
  for (int d = 11; d <= 99; ++d) {
    if (d > 20 && d % 10 != 0) continue;
    std::string base = say(d);
    if (base == "dieciséis") base = "dieciseis";
    if (d >= 30) base.pop_back();
    den_sg.push_back({std::to_string(d), base + "avo"});
    den_pl.push_back({std::to_string(d), base + "avos"});
  }
  den_sg.push_back({"1000", "milésimo"});
  den_pl.push_back({"1000", "milésimos"});
  den_sg.push_back({"100", "centésimo"});
  den_pl.push_back({"100", "centésimos"});
  const G frac_words = fraction_digits_as_number(card, "cero", spell);
  // Past twelve digits a decimal, an amount or a measure is said digit by
  // digit; the forms before a noun say numbers to 24 digits.
  const G said_longer = said_past(kLongestNumber, spell);
  return {card | said_past(12, spell),
          card_apoc | said_longer,
          card_apoc_de | said_longer,
          card_fem | said_longer,
          spell,
          integer | whole_past(integer, {".", " ", "\u00A0", "\u202F"}),
          neg,
          vneg,
          frac_digits,
          frac_words,
          den_sg,
          den_pl,
          card_long,
          integer_long};
}

// Whole numbers: "-42", "1.234.567"; and the numbers buildNounAgreement finds
// before a noun, said in its gender.
ClassFamily buildCardinal(const Numbers& n) {
  ClassFamily f;
  f.classes.push_back({tgroup("cardinal", n.neg + tfield("integer", n.integer_long)), 1.1f});
  f.verbalizers.push_back(vgroup("cardinal", n.vneg + vfield("integer", n.card_long)));
  f.verbalizers.push_back(vgroup("cardinal", n.vneg + vfield("integer", n.card_fem) + vfield("morph", del("f"))));
  f.verbalizers.push_back(vgroup("cardinal", n.vneg + vfield("integer", n.card_apoc_de) + vfield("morph", del("a"))));
  // "21 millones", "1 billón", "31 mil": before a scale word written as a
  // word the number counts it, as before a noun ("veintiún millones").
  const G count = compose(n.integer, repeat(digit(), 1, kLongestNumber));
  f.classes.push_back({tgroup("cardinal", n.neg + tfield("integer", outside_addresses(count)) + tfield("morph", ins("a"))) + del_ws() +
                           ins("} tokens { ") +
                           tfield("name", acc("mil") | acc("millón") | acc("millones") | acc("billón") |
                                              acc("billones") | acc("trillón") | acc("trillones")),
                       context_weight(1)});
  return f;
}

// A number before a noun agrees with it: "veintiuna sillas", "doscientas
// vacas", "un caballo", "veintiún árboles", "tres millones de habitantes".
// The noun's gender, singular or plural, is the dictionary's; for a noun the
// dictionary lacks, or gives either gender, it comes from its ending, and
// the common nouns of that kind the endings get wrong are the exceptions. A
// word that is no noun (an article, a preposition, a verb of the closed set
// below) leaves the number whole, and
// so does a label ("la tabla 1 muestra", "el artículo 21 dice"): a number
// after a noun that follows an article names that noun's item.
ClassFamily buildNounAgreement(const Numbers& n, const Lexicon& lexicon) {
  ClassFamily f;
  const G letter = chars(CharSet::range('a', 'z') | CharSet::of(U"áéíóúüñ"));
  const G lower_word = plus(letter);
  const G noun = minus(
      lower_word, any_word({"de",       "del",     "a",        "al",       "en",      "y",        "e",
                            "o",        "u",       "que",      "por",      "para",    "con",      "sin",
                            "se",       "no",      "ni",       "es",       "son",     "era",      "eran",
                            "fue",      "fueron",  "ha",       "han",      "había",   "hay",      "más",
                            "menos",    "muy",     "ya",       "pero",     "como",    "cuando",   "donde",
                            "entre",    "sobre",   "hasta",    "desde",    "según",   "contra",   "tras",
                            "hacia",    "bajo",    "ante",     "durante",  "lo",      "la",       "las",
                            "los",      "el",      "un",       "una",      "unos",    "unas",     "uno",
                            "le",       "les",     "me",       "te",       "nos",     "os",       "su",
                            "sus",      "mi",      "mis",      "tu",       "tus",     "este",     "esta",
                            "estos",    "estas",   "ese",      "esa",      "esos",    "esas",     "cada",
                            "todo",     "todos",   "toda",     "todas",    "otro",    "otra",     "otros",
                            "otras",    "si",      "sí",       "también",  "casi",    "mil",      "millón",
                            "millones", "x",       "vs",       "ahora",    "hoy",     "ayer",     "aquí",
                            "allí",     "ahí",     "allá",     "antes",    "después", "luego",    "siempre",
                            "nunca",    "tampoco", "bien",     "mal",      "así",     "entonces", "todavía",
                            "aún",      "solo",    "sólo",     "mismo",    "misma",   "nada",     "algo",
                            "juntos",   "juntas",  "seguidos", "seguidas", "exactos", "exactas",  "aproximadamente"}));
  const G feminine_endings =
      sigma_star() + (acc("a") | acc("as") | acc("ión") | acc("iones") | acc("dad") | acc("dades") | acc("tad") |
                      acc("tades") | acc("tud") | acc("tudes") | acc("umbre") | acc("umbres") | acc("ie") | acc("ies") |
                      acc("sis") | acc("itis") | acc("triz") | acc("trices"));
  // Masculine despite the ending: Greek "-ma" nouns, people in "-ista"
  // (either gender: "un" is the least wrong).
  const G masculine_exceptions = any_word({"fantasma", "fantasmas", "enigma", "enigmas", "cometa", "cometas"}) |
                                 (sigma_star() + (acc("ista") | acc("istas")));
  // Feminine without a feminine ending.
  const G feminine_exceptions = any_word({"cruces", "coles"});
  const G feminine_by_rule =
      minus(compose(noun, feminine_endings), masculine_exceptions) | compose(noun, feminine_exceptions);
  const G masculine_by_rule = minus(noun, feminine_by_rule);
  const G feminine = dictionary_first(lexicon.nouns.feminine, feminine_by_rule, masculine_by_rule);
  const G masculine = dictionary_first(lexicon.nouns.masculine, masculine_by_rule, feminine_by_rule);
  // Nine digits from 6 on in threes split by spaces or hyphens are a
  // telephone number whatever word follows ("Llama al 612 345 678 mañana").
  const G in_threes = acc(" ") | acc("-");
  const G telephone = chars(CharSet::range('6', '9')) + digits_n(2) + in_threes + digits_n(3) + in_threes + digits_n(3);
  const G count =
      n.neg + tfield("integer", compose(minus(sigma_star(), telephone), outside_addresses(n.integer_long)));
  // An abbreviation the dictionary lacks ("1 CD", "21 PC") takes the
  // masculine, the gender of most of them and the least wrong for the rest.
  const G abbreviation = repeat(chars(CharSet::range('A', 'Z')), 2, 5) + opt(acc("s"));
  const G before_noun = (tgroup("cardinal", count + tfield("morph", ins("f"))) + del_ws() + ins("} tokens { ") +
                         tfield("name", feminine)) |
                        (tgroup("cardinal", count + tfield("morph", ins("a"))) + del_ws() + ins("} tokens { ") +
                         tfield("name", masculine | abbreviation));
  f.classes.push_back(weighed_first(before_noun, context_weight(1)));
  const G determiner = acc("el") | acc("El") | acc("la") | acc("La") | acc("los") | acc("Los") | acc("las") |
                       acc("Las") | acc("del") | acc("al") | acc("su") | acc("Su") | acc("sus") | acc("este") |
                       acc("Este") | acc("esta") | acc("Esta") | acc("nuestro") | acc("nuestra") | acc("mi") |
                       acc("Mi");
  // "la línea 900 123 456": a number to dial there is no count.
  f.classes.push_back(labelled_number(
      determiner, lower_word,
      compose(minus(sigma_star(), telephone), compose(n.integer, repeat(digit(), 1, kLongestNumber)))));
  // "2 1/2 horas" is "dos horas y media": the half follows the noun and
  // agrees with it. After "1" the noun is said in the singular ("una hora
  // y media"): a plural in a vowel and "-s" loses the "-s".
  const G half = del_ws() + del("1/2") + del_ws();
  const G vowel = chars(CharSet::of_utf8("aeiouáéíóú"));
  const G plural_s = minus(sigma_star() + vowel + acc("s"), acc("meses"));
  const G singular =
      compose(plural_s, sigma_star() + del("s")) | cross("meses", "mes") | minus(sigma_star(), plural_s | acc("meses"));
  const auto halves = [&](const G& number, const auto& noun) {
    return (tgroup("cardinal", tfield("integer", number) + tfield("morph", ins("f"))) + half + ins("} tokens { ") +
            tfield("name", noun(feminine)) + ins("} tokens { name: \"y media\" ")) |
           (tgroup("cardinal", tfield("integer", number) + tfield("morph", ins("a"))) + half + ins("} tokens { ") +
            tfield("name", noun(masculine)) + ins("} tokens { name: \"y medio\" "));
  };
  f.classes.push_back(weighed_first(halves(minus(plain_integer(4), acc("1")), [](const G& nouns) { return nouns; }) |
                                        halves(acc("1"), [&](const G& nouns) { return compose(nouns, singular); }),
                                    context_weight(1)));
  return f;
}

// Roman numerals: centuries ("siglo XXI") and kings, queens and popes ("Felipe VI").
ClassFamily buildRoman() {
  ClassFamily f;
  const G letter = chars(CharSet::range('a', 'z') | CharSet::of(U"áéíóúüñ"));
  // "siglo XXI": centuries are written in Roman numerals and said as cardinals.
  const std::vector<std::pair<std::string, std::string>> roman = roman_numerals(39);
  const G century = acc("siglo") | acc("Siglo") | acc("siglos") | acc("Siglos") | cross("s.", "siglo");
  f.classes.push_back({tfield("name", century) + del_ws() + ins("} tokens { ") +
                           tgroup("cardinal", tfield("integer", string_map(roman))),
                       context_weight(1)});
  // Kings, queens and popes: a capitalized name before a Roman numeral.
  // "Felipe VI" is "Felipe sexto" up to ten, then the cardinal ("Alfonso
  // XIII", "Alfonso trece"); a queen's ordinal is feminine ("Urraca
  // primera"): after "reina" or for a name in "-a" and the few others.
  {
    std::vector<std::pair<std::string, std::string>> upto10(roman.begin(), roman.begin() + 10),
        above10(roman.begin() + 10, roman.end());
    const G name = minus(chars(CharSet::range('A', 'Z') | CharSet::of(U"ÁÉÍÓÚÑ")) + plus(letter), century);
    const G womans =
        compose(name, sigma_star() + acc("a")) | acc("Isabel") | acc("Leonor") | acc("Beatriz") | acc("Inés");
    const auto regnal = [&](const G& names, const char* morph) {
      return tfield("name", names) + del_ws() + ins("} tokens { ") +
             (tgroup("ordinal", tfield("integer", string_map(upto10)) + tfield("morph", ins(morph))) |
              tgroup("cardinal", tfield("integer", string_map(above10))));
    };
    // "la reina" (not the verb: "Reina Felipe VI").
    const G queen_title = (acc("la") | acc("La")) + del_ws() + ins(" ") +
                          (acc("reina") | acc("emperatriz") | acc("infanta") | acc("princesa") | acc("santa"));
    f.classes.push_back({regnal(minus(name, womans), "m") | regnal(womans, "f"), context_weight(1)});
    f.classes.push_back(
        {tfield("name", queen_title) + del_ws() + ins("} tokens { ") + regnal(name, "f"), context_weight(3)});
  }
  f.classes.push_back(roman_after_word(plus(letter)));
  return f;
}

// Ordinals: "1.º", "3.ª", "1er".
ClassFamily buildOrdinal() {
  ClassFamily f;
  const G ord_suffix = cross("º", "m") | cross("°", "m") | cross(".º", "m") | cross(".°", "m") | cross("ª", "f") |
                       cross(".ª", "f") | cross("er", "a") | cross(".er", "a");
  // Exactly the ordinals the verbalizer speaks: 1 to 9999.
  f.classes.push_back({tgroup("ordinal", tfield("integer", plain_integer(4)) + tfield("morph", ord_suffix)), 1.0f});
  std::vector<std::pair<std::string, std::string>> ord_m, ord_f, ord_a;
  for (int n = 1; n <= 1000; ++n) {
    ord_m.push_back({std::to_string(n), ordinal(n, false)});
    ord_f.push_back({std::to_string(n), ordinal(n, true)});
    std::string a = ordinal(n, false);
    if (a.size() >= 7 && a.compare(a.size() - 7, 7, "primero") == 0) a = a.substr(0, a.size() - 1);
    if (a.size() >= 7 && a.compare(a.size() - 7, 7, "tercero") == 0) a = a.substr(0, a.size() - 1);
    ord_a.push_back({std::to_string(n), a});
  }
  // Above a thousand the thousands are counted before "milésimo" and the
  // rest follows as an ordinal of its own: "dos milésimo nonagésimo segundo".
  const auto with_thousands = [](const std::vector<std::pair<std::string, std::string>>& below, const std::string& mil) {
    const G thousands = number_table(1, 9, 1, [](int t) { return t == 1 ? std::string() : say(t) + " "; }) + ins(mil);
    std::vector<std::pair<std::string, std::string>> under(below.begin(), below.end() - 1);  // without 1000
    const G rest = del("000") | (ins(" ") + compose(minus(digits_n(3), acc("000")), star(del("0")) + string_map(under)));
    return string_map(below) | (thousands + rest);
  };
  f.verbalizers.push_back(
      vgroup("ordinal", (vfield("integer", with_thousands(ord_m, "milésimo")) + vfield("morph", del("m"))) |
                            (vfield("integer", with_thousands(ord_f, "milésima")) + vfield("morph", del("f"))) |
                            (vfield("integer", with_thousands(ord_a, "milésimo")) + vfield("morph", del("a")))));
  return f;
}

// Decimals: "3,14", and "3.14" as the Americas write them.
ClassFamily buildDecimal(const Numbers& n) {
  ClassFamily f;
  f.classes.push_back({tgroup("decimal", n.neg + tfield("integer_part", n.integer) + del(",") +
                                             tfield("fractional_part", n.frac_digits)),
                       1.1f});
  f.classes.push_back({tgroup("decimal", n.neg + tfield("integer_part", plain_integer(9)) + del(".") +
                                             tfield("fractional_part", n.frac_digits)),
                       1.15f});
  f.verbalizers.push_back(
      vgroup("decimal", n.vneg + vfield("integer_part", n.card) + ins(" coma ") + vfield("fractional_part", n.frac_words)));
  return f;
}

// "2-1", "10–12 personas": scores and ranges are said with "a".
ClassFamily buildRange() {
  ClassFamily f;
  f.classes.push_back({tgroup("cardinal", tfield("integer", plain_integer(3))) + del("-") +
                           ins("} tokens { name: \"a\" } tokens { ") +
                           tgroup("cardinal", tfield("integer", plain_integer(3))),
                       1.1f});
  // A dash, unlike a hyphen, joins no code: longer numbers too.
  f.classes.push_back({tgroup("cardinal", tfield("integer", plain_integer(6))) + (del("–") | del("—")) +
                           ins("} tokens { name: \"a\" } tokens { ") +
                           tgroup("cardinal", tfield("integer", plain_integer(6))),
                       1.1f});
  return f;
}

// Fractions: "3/4", "2 1/2".
ClassFamily buildFraction(const Numbers& n) {
  ClassFamily f;
  const G small = plain_integer(4);
  f.classes.push_back({tgroup("fraction", n.neg + opt(tfield("integer_part", small) + del_ws()) +
                                              tfield("numerator", small) + del("/") + tfield("denominator", small)),
                       1.05f});
  const G num_den = (vfield("numerator", cross("1", "un")) + ins(" ") + vfield("denominator", string_map(n.den_sg))) |
                    weight(vfield("numerator", n.card) + ins(" ") + vfield("denominator", string_map(n.den_pl)), 0.5f) |
                    weight(vfield("numerator", n.card) + ins(" entre ") + vfield("denominator", n.card), 2.0f);
  const G y_medio =
      vfield("integer_part", n.card) + vfield("numerator", del("1")) + vfield("denominator", cross("2", " y medio"));
  f.verbalizers.push_back(vgroup(
      "fraction", n.vneg + ((opt(vfield("integer_part", n.card) + ins(" y ")) + num_den) | weight(y_medio, -0.5f))));
  return f;
}

// Money: "5 €", "1,59 €/l", "5 millones de €".
ClassFamily buildMoney(const Numbers& n) {
  ClassFamily f;
  const G cur_symbol = cross("€", "EUR") | cross("$", "USD") | cross("US$", "USD") | cross("¥", "JPY") |
                       cross("£", "GBP") | acc("EUR") | acc("USD") | acc("GBP") | acc("JPY") | acc("CHF") | acc("MXN") |
                       acc("ARS") | acc("COP") | acc("CLP") | cross("euros", "EUR") | cross("dólares", "USD");
  const G amount = tfield("integer_part", n.integer) + opt(del(",") + tfield("fractional_part", digits_n(2)));
  f.classes.push_back({tgroup("money", amount + del_ws_opt() + tfield("currency", cur_symbol)), 1.0f});
  // Prices per unit: "15 €/mes" is "quince euros al mes", "1,59 €/l" "un euro
  // con cincuenta y nueve céntimos el litro".
  f.classes.push_back({tgroup("money", amount + del_ws_opt() + tfield("currency", cur_symbol)) + del("/") +
                           ins("} tokens { ") +
                           tfield("name", string_map({{"mes", "al mes"},
                                                      {"año", "al año"},
                                                      {"día", "al día"},
                                                      {"l", "el litro"},
                                                      {"kg", "el kilo"},
                                                      {"h", "la hora"},
                                                      {"m²", "el metro cuadrado"},
                                                      {"noche", "la noche"},
                                                      {"persona", "por persona"},
                                                      {"kWh", "el kilovatio hora"},
                                                      {"ud.", "la unidad"}})),
                       2.0f});
  f.classes.push_back(
      {tgroup("money", tfield("currency", cur_symbol) + del_ws_opt() + tfield("integer_part", n.integer) +
                           opt((del(",") | del(".")) + tfield("fractional_part", digits_n(2)))),
       1.0f});
  f.range_sides = {f.classes[0], f.classes[2]};
  // "5 millones de €", "€2,5 millones": the scale word goes before the currency.
  const G scale = acc("mil") | acc("millón") | acc("millones") | acc("mil millones") | cross("mill.", "millones") |
                  cross("M", "millones");
  const G scaled = tfield("integer_part", n.integer) + opt(del(",") + tfield("fractional_part", n.frac_digits)) +
                   del_ws() + tfield("quantity", scale);
  const G symbol = cross("€", "EUR") | cross("$", "USD") | cross("US$", "USD") | cross("£", "GBP") | cross("¥", "JPY") |
                  acc("EUR") | acc("USD") | acc("GBP") | acc("JPY") | acc("CHF") | acc("MXN");
  f.classes.push_back(
      {tgroup("money", scaled + del_ws_opt() + opt(del("de") + del_ws()) + tfield("currency", symbol)), 0.9f});
  f.classes.push_back({tgroup("money", tfield("currency", symbol) + del_ws_opt() + scaled), 0.9f});
  MoneyWords mw;
  mw.currencies = {{"EUR", "euro", "euros", "céntimo", "céntimos"},
                   {"USD", "dólar", "dólares", "centavo", "centavos"},
                   {"MXN", "peso", "pesos", "centavo", "centavos"},
                   {"GBP", "libra", "libras", "penique", "peniques"},
                   {"CHF", "franco suizo", "francos suizos", "céntimo", "céntimos"},
                   {"ARS", "peso argentino", "pesos argentinos", "centavo", "centavos"},
                   {"COP", "peso colombiano", "pesos colombianos", "centavo", "centavos"},
                   {"CLP", "peso chileno", "pesos chilenos", "", ""},
                   {"JPY", "yen", "yenes", "", ""}};
  mw.one = "un";
  mw.many = n.card_apoc_de;
  mw.minor = number_table(1, 99, 2, [](int x) { return say2(x, true); });
  mw.minor_one = "un";
  mw.conjunction = " con ";
  mw.card = n.card;
  mw.point = " coma ";
  mw.fraction_words = n.frac_words;
  f.verbalizers.push_back(verbalize_money(mw));
  const G plural_currency = string_map({{"EUR", "euros"},
                                        {"USD", "dólares"},
                                        {"MXN", "pesos"},
                                        {"GBP", "libras"},
                                        {"CHF", "francos suizos"},
                                        {"JPY", "yenes"}});
  const G scale_words =
      (acc("mil") + ins(" ")) | ((acc("millón") | acc("millones") | acc("mil millones")) + ins(" de "));
  const G scaled_number = vfield("integer_part", n.card_apoc) |
                          (vfield("integer_part", n.card) + ins(" coma ") + vfield("fractional_part", n.frac_words));
  f.verbalizers.push_back(vgroup(
      "money", scaled_number + ins(" ") + vfield("quantity", scale_words) + vfield("currency", plural_currency)));
  return f;
}

// The units of measure, with their words after one and after more.
std::vector<UnitWords> measureUnits() {
  return {{"kg", "un kilogramo", "kilogramos"},
          {"g", "un gramo", "gramos"},
          {"mg", "un miligramo", "miligramos"},
          {"km", "un kilómetro", "kilómetros"},
          {"m", "un metro", "metros"},
          {"cm", "un centímetro", "centímetros"},
          {"mm", "un milímetro", "milímetros"},
          {"l", "un litro", "litros"},
          {"ml", "un mililitro", "mililitros"},
          {"km/h", "un kilómetro por hora", "kilómetros por hora"},
          {"h", "una hora", "horas"},
          {"min", "un minuto", "minutos"},
          {"s", "un segundo", "segundos"},
          {"GB", "un gigabyte", "gigabytes"},
          {"MB", "un megabyte", "megabytes"},
          {"°C", "un grado Celsius", "grados Celsius"},
          {"%", "uno por ciento", "por ciento"},
          {"t", "una tonelada", "toneladas"},
          {"mph", "una milla por hora", "millas por hora"},
          {"ha", "una hectárea", "hectáreas"},
          {"m²", "un metro cuadrado", "metros cuadrados"},
          {"m2", "un metro cuadrado", "metros cuadrados"},
          {"km²", "un kilómetro cuadrado", "kilómetros cuadrados"},
          {"cm²", "un centímetro cuadrado", "centímetros cuadrados"},
          {"m³", "un metro cúbico", "metros cúbicos"},
          {"m3", "un metro cúbico", "metros cúbicos"},
          {"kWh", "un kilovatio hora", "kilovatios hora"},
          {"kW", "un kilovatio", "kilovatios"},
          {"W", "un vatio", "vatios"},
          {"MW", "un megavatio", "megavatios"},
          {"GW", "un gigavatio", "gigavatios"},
          {"Hz", "un hercio", "hercios"},
          {"MHz", "un megahercio", "megahercios"},
          {"GHz", "un gigahercio", "gigahercios"},
          {"TB", "un terabyte", "terabytes"},
          {"KB", "un kilobyte", "kilobytes"},
          {"kB", "un kilobyte", "kilobytes"},
          {"ms", "un milisegundo", "milisegundos"},
          {"°F", "un grado Fahrenheit", "grados Fahrenheit"},
          {"cl", "un centilitro", "centilitros"},
          {"Mb/s", "un megabit por segundo", "megabits por segundo"},
          {"cc", "un centímetro cúbico", "centímetros cúbicos"},
          {"lb", "una libra", "libras"},
          {"kcal", "una kilocaloría", "kilocalorías"},
          {"m/s", "un metro por segundo", "metros por segundo"},
          {"CV", "un caballo", "caballos"}};
}

// Measures: "5 kg", "3 × 4 m", "por kWh", "1/2 kg".
ClassFamily buildMeasure(const Numbers& n) {
  ClassFamily f;
  const std::vector<UnitWords> units = measureUnits();
  // The units named by a feminine noun take the feminine number ("veintiuna horas").
  std::vector<UnitWords> units_m, units_f;
  for (const auto& u : units) (u.one.rfind("una ", 0) == 0 ? units_f : units_m).push_back(u);
  const G number_part =
      n.neg + tfield("integer_part", n.integer) + opt(del(",") + tfield("fractional_part", n.frac_digits));
  f.classes.push_back({tgroup("measure", number_part + del_ws_opt() + tfield("units", unit_codes(units))), 1.0f});
  f.range_ends.push_back(f.classes.back());
  f.range_sides = f.range_ends;
  // Dimensions: "3 × 4 m" is "tres por cuatro metros".
  f.classes.push_back({tgroup("cardinal", tfield("integer", plain_integer(4))) + del_ws_opt() + del("×") +
                           del_ws_opt() + ins("} tokens { name: \"por\" } tokens { ") +
                           (tgroup("cardinal", tfield("integer", plain_integer(4))) |
                            tgroup("measure", tfield("integer_part", plain_integer(4)) + del_ws_opt() +
                                                  tfield("units", unit_codes(units)))),
                       1.1f});
  // "por kWh": a unit after "por" is said in the singular.
  {
    std::vector<std::pair<std::string, std::string>> per;
    for (const auto& u : units) {
      if (u.code.find('/') == std::string::npos && u.code != "%")
        per.push_back({"por " + u.code, "por " + u.one.substr(u.one.find(' ') + 1)});
    }
    f.classes.push_back({tfield("name", string_map(per)), 100.9f});
  }
  // "1/2 kg", "3/4 l": a fraction of a unit.
  f.classes.push_back(
      {tgroup("measure", tfield("numerator", plain_integer(2)) + del("/") + tfield("denominator", plain_integer(2)) +
                             del_ws_opt() + tfield("units", unit_codes(units))),
       1.0f});
  const G measure_one = vfield("integer_part", del("1")) + vfield("units", unit_words(units, true));
  // With a decimal part the whole part is the number itself ("uno coma cinco").
  const G measure_many =
      (vfield("integer_part", n.card_apoc_de) + ins(" ") + vfield("units", unit_words(units_m, false))) |
      (vfield("integer_part", n.card_fem) + ins(" ") + vfield("units", unit_words(units_f, false))) |
      (vfield("integer_part", n.card) + ins(" coma ") + vfield("fractional_part", n.frac_words) + ins(" ") +
       vfield("units", unit_words(units, false)));
  f.verbalizers.push_back(vgroup("measure", n.vneg + (measure_one | weight(measure_many, 0.5f))));
  // "medio kilogramo", "media hora", "tres cuartos de litro".
  {
    std::vector<std::pair<std::string, std::string>> noun_m, noun_f;
    for (const auto& u : units_m) noun_m.push_back({u.code, u.one.substr(u.one.find(' ') + 1)});
    for (const auto& u : units_f) noun_f.push_back({u.code, u.one.substr(u.one.find(' ') + 1)});
    const G half = vfield("numerator", del("1")) + vfield("denominator", del("2"));
    const G frac = (vfield("numerator", cross("1", "un")) + ins(" ") + vfield("denominator", string_map(n.den_sg))) |
                   weight(vfield("numerator", n.card) + ins(" ") + vfield("denominator", string_map(n.den_pl)), 0.5f);
    f.verbalizers.push_back(vgroup(
        "measure", (half + vfield("units", ins("medio ") + string_map(noun_m))) |
                       (half + vfield("units", ins("media ") + string_map(noun_f))) |
                       weight(frac + ins(" de ") + vfield("units", string_map(noun_m) | string_map(noun_f)), 0.5f)));
  }
  return f;
}

// Dates: "5 de marzo de 2024", "05/03/2024", "el 3/5".
ClassFamily buildDate(const Numbers& n) {
  ClassFamily f;
  const G small = plain_integer(4);
  const std::vector<std::string> months = {"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                                           "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
  std::vector<std::pair<std::string, std::string>> month_in, month_out;
  for (int m = 0; m < 12; ++m) {
    std::string cap = months[m];
    cap[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(cap[0])));
    month_in.push_back({months[m], std::to_string(m + 1)});
    month_in.push_back({cap, std::to_string(m + 1)});
    month_out.push_back({std::to_string(m + 1), months[m]});
  }
  month_in.push_back({"setiembre", "9"});
  const G de = del_ws() + del("de") + del_ws();
  const G day = number_1_to(31);
  const G year = nonzero_digit() + digits_n(3);
  std::vector<G> dates = {
      tfield("day", day) + de + tfield("month", string_map(month_in)) + opt(de + tfield("year", year)),
      // "el 7 marzo", "7 marzo 2024": the "de" is said even where it is not written.
      tfield("day", day) + del_ws() + tfield("month", string_map(month_in)) +
          opt((de | del_ws()) + tfield("year", year)),
      tfield("day", day) + del("-") + tfield("month", number_1_to(12)) + del("-") + tfield("year", year),
      tfield("day", day) + del(".") + tfield("month", number_1_to(12)) + del(".") + tfield("year", year),
      tfield("month", string_map(month_in)) + de + tfield("year", year),
      tfield("day", day) + del("/") + tfield("month", number_1_to(12)) + del("/") + tfield("year", year),
      tfield("year", year) + del("-") + tfield("month", number_1_to(12)) + del("-") + tfield("day", day)};
  f.classes.push_back({tgroup("date", any_of(dates)), 0.9f});
  // "el 3/5", "hasta el 20/3": a day and a month after the article are a
  // date. A fraction after it is followed by what it is a part of ("el 1/3
  // de los votos"); the article then falls away, as the fraction says its
  // own ("un tercio de los votos", "la mitad de los votos").
  {
    std::vector<std::pair<std::string, std::string>> day_month;
    for (int d = 1; d <= 31; ++d) {
      for (int m = 1; m <= 12; ++m) {
        const std::string out = "day: \"" + std::to_string(d) + "\" month: \"" + std::to_string(m) + "\" ";
        char padded[8];
        std::snprintf(padded, sizeof padded, "%02d/%02d", d, m);
        day_month.push_back({padded, out});
        if (d < 10 || m < 10) day_month.push_back({std::to_string(d) + "/" + std::to_string(m), out});
      }
    }
    f.classes.push_back({tfield("name", acc("el") | acc("El") | acc("del") | acc("al")) + del_ws() +
                             ins("} tokens { ") + tgroup("date", string_map(day_month)),
                         context_weight(1)});
    const G part = (tgroup("fraction", tfield("numerator", small) + del("/") + tfield("denominator", small)) |
                    tfield("name", cross("1/2", "la mitad"))) +
                   del_ws() + ins("} tokens { ");
    const G of_the = acc("de") + ws() + (acc("los") | acc("las") | acc("la") | acc("el") | acc("su") | acc("sus"));
    const G el = (del("el") | del("El")) + del_ws();
    f.classes.push_back({el + part + tfield("name", of_the), context_weight(3)});
    f.classes.push_back({el + part + tfield("name", acc("del")), context_weight(2)});
  }
  const G dayw = cross("1", "primero") | number_table(2, 31, 0, [](int d) { return say(d); });
  const G monthw = string_map(month_out);
  std::vector<G> dv = {
      vfield("day", dayw) + ins(" de ") + vfield("month", monthw) + opt(ins(" de ") + vfield("year", n.card)),
      vfield("month", monthw) + ins(" de ") + vfield("year", n.card)};
  f.verbalizers.push_back(vgroup("date", any_of(dv)));
  return f;
}

// Times: "14:30", "14.30 h", "a las 9.15".
ClassFamily buildTime() {
  ClassFamily f;
  const G hours = number_1_to(24) | cross("0", "0") | cross("00", "0");
  const G suffix = del_ws_opt() + tfield("suffix", cross("a. m.", "am") | cross("a.m.", "am") | acc("am") |
                                                       cross("p. m.", "pm") | cross("p.m.", "pm") | acc("pm"));
  const G horas = del_ws() + (del("h") | del("horas") | del("hrs"));
  f.classes.push_back({tgroup("time", tfield("hours", hours) + del(":") + tfield("minutes", two_digit_0_59()) +
                                          opt(del(":") + tfield("seconds", two_digit_0_59())) + opt(suffix | horas)),
                       1.0f});
  // "14.30 h", "a las 9.15": a dot between hours and minutes where the hour
  // word or "las" says it is a time (elsewhere "9.15" may be a decimal).
  const G dotted = tfield("hours", hours) + del(".") + tfield("minutes", two_digit_0_59());
  f.classes.push_back({tgroup("time", dotted + del_ws_opt() + (del("h") | del("horas") | del("hrs"))), 1.0f});
  f.range_sides = f.classes;
  f.classes.push_back(
      {tfield("name", acc("las") | acc("Las")) + del_ws() + ins("} tokens { ") + tgroup("time", dotted + opt(horas)),
       context_weight(1)});
  const G hoursw = number_table(0, 24, 0, [](int h) {
    return h == 1 ? std::string("una") : h == 21 ? std::string("veintiuna") : say(h);
  });
  const G minutesw = cross("00", " en punto") | (del("0") + ins(" y ") + number_table(1, 9, 0, say)) |
                     (ins(" y ") + number_table(10, 59, 2, say));
  const G secondsw = ins(" y ") + vfield("seconds", number_table(0, 59, 2, say)) + ins(" segundos");
  const G suffixw = ins(" ") + vfield("suffix", cross("am", "de la mañana") | cross("pm", "de la tarde"));
  f.verbalizers.push_back(
      vgroup("time", vfield("hours", hoursw) + vfield("minutes", minutesw) + opt(secondsw) + opt(suffixw)));
  return f;
}

// Telephone numbers: "612 345 678", "+34 612 345 678".
ClassFamily buildTelephone() {
  ClassFamily f;
  const G sep = del(" ") | del("-") | del(".");
  const G d2 = digits_n(2), d3 = digits_n(3);
  // Three groups of three split by dots are a number ("682.164.609"), by
  // spaces or hyphens a telephone number.
  const G space_or_hyphen = del(" ") | del("-");
  // Spanish numbers start with 6 to 9: "329 495 489" is a number.
  const G first3 = chars(CharSet::range('6', '9')) + digits_n(2);
  f.classes.push_back(
      {tgroup("telephone",
              tfield("number_part", (first3 + space_or_hyphen + ins(" ") + d3 + space_or_hyphen + ins(" ") + d3) |
                                        (first3 + sep + ins(" ") + d2 + sep + ins(" ") + d2 + sep + ins(" ") + d2) |
                                        (chars(CharSet::range('6', '9')) + digit() + sep + ins(" ") + d3 + sep + ins(" ") +
                                         d2 + sep + ins(" ") + d2))),
       1.0f});
  // Numbers have nine digits, mobiles starting with 6 or 7 and landlines
  // with 8 or 9: a run of nine such digits is a number, said in threes,
  // after "+34" or "0034" as well.
  {
    const G national = chars(CharSet::range('6', '9')) + d2 + opt(space_or_hyphen) + ins(" ") + d3 +
                       opt(space_or_hyphen) + ins(" ") + d3;
    f.classes.push_back({tgroup("telephone", tfield("number_part", national)), 1.0f});
    f.classes.push_back({tgroup("telephone", tfield("country_code", del("+") + acc("34")) + opt(del(" ") | del("-")) +
                                                 tfield("number_part", national)),
                         1.0f});
    f.classes.push_back({tgroup("telephone", tfield("number_part", acc("00") + repeat(digit(), 1, 3) +
                                                                       (del(" ") | del("-")) + ins(" ") + national)),
                         1.0f});
  }
  f.classes.push_back(classify_international_phone());
  for (auto& c : classify_phone_shapes()) f.classes.push_back(c);
  f.verbalizers.push_back(verbalize_telephone(
      {"cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"}, "más ", " ", ", "));
  return f;
}

// E-mail and web addresses.
ClassFamily buildElectronic(const Numbers& n) {
  ClassFamily f;
  for (auto& c : classify_electronic()) f.classes.push_back(c);
  for (auto& c : classify_digit_groups()) f.classes.push_back(c);
  ElectronicWords ew;
  ew.digits = {"cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"};
  ew.symbols = {{".", "punto"},      {"-", "guion"},      {"_", "guion bajo"},    {"/", "barra"},
                {":", "dos puntos"}, {"~", "tilde"},      {"?", "interrogación"}, {"=", "igual"},
                {"&", "y"},          {"%", "por ciento"}, {"+", "más"},           {"#", "almohadilla"}};
  ew.at = "arroba";
  ew.www = "w w w punto";
  ew.http = "h t t p dos puntos barra barra";
  ew.https = "h t t p s dos puntos barra barra";
  f.verbalizers.push_back(verbalize_electronic(ew));
  f.verbalizers.push_back(verbalize_digit_groups(n.card, {"cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"}, {{".", "punto"}, {":", "dos puntos"}, {"/", "barra"}}));
  return f;
}

// Abbreviations said in full: "Sr.", "Dña.", "EE. UU.".
ClassFamily buildWhitelist() {
  ClassFamily f;
  const G abbreviations = table({{"Sr.", "señor"},
                                 {"Sra.", "señora"},
                                 {"Srta.", "señorita"},
                                 {"Dr.", "doctor"},
                                 {"Dra.", "doctora"},
                                 {"etc.", "etcétera"},
                                 {"Ud.", "usted"},
                                 {"Uds.", "ustedes"},
                                 {"núm.", "número"},
                                 {"Av.", "avenida"},
                                 {"aprox.", "aproximadamente"},
                                 {"pág.", "página"},
                                 {"Pág.", "página"},
                                 {"págs.", "páginas"},
                                 {"tel.", "teléfono"},
                                 {"EE. UU.", "Estados Unidos"},
                                 {"EE.UU.", "Estados Unidos"},
                                 {"Sres.", "señores"},
                                 {"D.", "don"},
                                 {"Dña.", "doña"},
                                 {"nº", "número"},
                                 {"n.º", "número"},
                                 {"Nº", "número"},
                                 {"Avda.", "avenida"},
                                 {"p. ej.", "por ejemplo"},
                                 {"Lic.", "licenciado"},
                                 {"Ing.", "ingeniero"},
                                 {"Prof.", "profesor"},
                                 {"Profa.", "profesora"},
                                 {"izq.", "izquierda"},
                                 {"dcha.", "derecha"},
                                 {"tlf.", "teléfono"},
                                 {"Tel.", "teléfono"},
                                 {"c/", "calle"},
                                 {"C/", "calle"},
                                 {"vs.", "contra"},
                                 {"S. A.", "sociedad anónima"},
                                 {"S.A.", "sociedad anónima"},
                                 {"Ud", "usted"}});
  f.classes.push_back({tfield("name", abbreviations), 1.0f});
  // "Dña. Carmen vive..." opens with "Doña".
  f.first.push_back({tfield("name", capitalize_first(abbreviations)), 0.99f});
  return f;
}

}  // namespace
}  // namespace es

LanguageGrammars build_es(const Lexicon& lexicon) {
  const es::Numbers n = es::buildNumbers();
  const ClassFamily cardinal = es::buildCardinal(n), noun_agreement = es::buildNounAgreement(n, lexicon),
                    roman = es::buildRoman(), ordinal = es::buildOrdinal(), decimal = es::buildDecimal(n),
                    range = es::buildRange(), fraction = es::buildFraction(n), money = es::buildMoney(n),
                    measure = es::buildMeasure(n), date = es::buildDate(n), time = es::buildTime(),
                    telephone = es::buildTelephone(), electronic = es::buildElectronic(n),
                    whitelist = es::buildWhitelist(),
                    long_runs = long_digit_runs({".", " ", "\u00A0", "\u202F"}, n.spell),
                    dash_ranges = ranges_into(plain_integer(4), "a", {measure}),
                    value_range = value_ranges("a", {time, money, measure});
  SentenceOptions so;
  so.first = whitelist.first;
  so.keep_final_stop = true;
  const G classify = classify_sentence(classes_of({cardinal, noun_agreement, roman, ordinal, decimal, range, fraction,
                                                   money, measure, date, time, telephone, electronic, whitelist, long_runs,
                                                   dash_ranges, value_range}),
                                       so);
  const G verbalize = verbalize_tokens(
      verbalizers_of({cardinal, ordinal, decimal, fraction, money, measure, date, time, telephone, electronic, long_runs}));
  return {classify, verbalize, G(), false};
}

}  // namespace voxlet::itn::fst::grammars