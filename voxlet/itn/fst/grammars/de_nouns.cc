// German nouns and their genders, from the dictionary and from their
// endings, and the units of measure.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "voxlet/itn/fst/grammars/de_grammar.h"

namespace voxlet::itn::fst::grammars::de {
namespace {

// The endings that make a noun feminine or neuter (buildNouns).
constexpr const char* kFeminineEndings[] = {"e",  "ung", "heit", "keit", "schaft", "ion", "tät", "ik",
                                            "ei", "ie",  "ur",   "enz",  "anz",    "in",  "a"};
// The strings are UTF-8 and matched as bytes, case-sensitively. An ending added here or above
// changes both gender_by_ending and the grammars of buildNouns, since both read these arrays.
constexpr const char* kNeuterEndings[] = {"chen", "lein", "um", "ment", "o", "nis"};

// The size test comes first because the subtraction is unsigned and would wrap for a word shorter
// than the ending. The comparison is by bytes, which suits an ending like "tät" as long as both
// sides encode the umlaut alike.
bool ends_in(const std::string& w, const std::string& e) {
  return w.size() >= e.size() && w.compare(w.size() - e.size(), e.size(), e) == 0;
}

}  // namespace

// Answers for one string what the by-ending grammars in buildNouns answer for a pattern, without
// looking at the dictionary. The exceptions are written out in both places, so a change to one
// belongs in the other too. The word is not checked to be a noun.
char gender_by_ending(const std::string& w) {
  const bool ge_e = w.rfind("Ge", 0) == 0 && ends_in(w, "e");
  const auto any = [&](const auto& endings) {
    return std::any_of(std::begin(endings), std::end(endings), [&](const char* e) { return ends_in(w, e); });
  };
  // Feminine is tried before neuter, so an exception has to be ruled out here to reach the later
  // tests. "Psychologe" ends in "e" but also in "loge", matches no neuter rule and comes out as
  // 'm'; "Gebäude" is held back by ge_e and becomes 'n' below.
  if (any(kFeminineEndings) && w != "Junge" && w != "Erbe" && !ge_e && !ends_in(w, "loge") && !ends_in(w, "nge"))
    return 'f';
  // "Moment" ends in "ment" and would be neuter without its exclusion. "Messer" and "Level" have
  // no listed ending, so they are named whole.
  if ((any(kNeuterEndings) && w != "Moment") || ge_e || w == "Messer" || w == "Level") return 'n';
  // Whatever no rule claims is masculine, the empty string included.
  return 'm';
}

// Starts from the shape of a noun, splits it by ending into three sets, then joins each set with
// the dictionary's nouns and abbreviations of that gender. lexicon.plural_nouns must arrive
// sorted, as it is intersected below without being sorted here.
Nouns buildNouns(const Lexicon& lexicon) {
  const G upper = chars(CharSet::range('A', 'Z') | CharSet::of(U"ÄÖÜ"));
  const G lower = chars(CharSet::range('a', 'z') | CharSet::of(U"äöüß"));
  // One capital and at least one small letter, nothing else: "CD" and hyphenated words do not fit.
  const G capitalized = upper + plus(lower);
  std::vector<G> function_words;
  // Words that take a capital at the start of a sentence and would otherwise pass for nouns. A
  // word that can be both, such as "Morgen", is given up as a noun in the sets built from noun.
  for (const char* w :
       {"Ich",   "Du",    "Er",         "Sie",       "Es",        "Wir",     "Ihr",     "Man",   "Der",  "Die",
        "Das",   "Den",   "Dem",        "Des",       "Ein",       "Eine",    "Und",     "Oder",  "Aber", "Doch",
        "Denn",  "Dann",  "Danach",     "Jetzt",     "Heute",     "Gestern", "Morgen",  "Hier",  "Dort", "Da",
        "So",    "Auch",  "Nur",        "Noch",      "Schon",     "Über",    "Unter",   "Rund",  "Etwa", "Knapp",
        "Fast",  "Genau", "Mindestens", "Höchstens", "Insgesamt", "Mehr",    "Weniger", "Bis",   "Ab",   "Seit",
        "Mit",   "Von",   "Aus",        "Bei",       "Nach",      "Zu",      "Vor",     "In",    "An",   "Auf",
        "Für",   "Durch", "Gegen",      "Ohne",      "Um",        "Nicht",   "Kein",    "Keine", "Wenn", "Als",
        "Weil",  "Dass",  "Ob",         "Wie",       "Was",       "Wer",     "Wo",      "Warum", "Wann", "Alle",
        "Viele", "Zum",   "Zur",        "Im",        "Am",        "Vom",     "Beim",    "Ja",    "Nein", "Bitte",
        "Danke"}) {
    function_words.push_back(acc(w));
  }
  // Only whole words are taken out: "In" goes, "Inhalt" stays.
  const G noun = minus(capitalized, any_of(function_words));
  std::vector<G> feminine_endings, neuter_endings;
  for (const char* e : kFeminineEndings) feminine_endings.push_back(acc(e));
  for (const char* e : kNeuterEndings) neuter_endings.push_back(acc(e));
  const G ge_e = acc("Ge") + sigma_star() + acc("e");
  // Composing with "anything, then an ending" keeps the nouns that have that ending, such as
  // "Zeitung" through "ung"; the exceptions are then subtracted.
  const G feminine_nouns = minus(compose(noun, sigma_star() + any_of(feminine_endings)),
                                 any_word({"Junge", "Erbe"}) | ge_e | (sigma_star() + (acc("loge") | acc("nge"))));
  // The subtraction covers the endings alone; the "Ge...e" nouns and the two named words are added
  // after it.
  const G neuter_nouns = minus(compose(noun, sigma_star() + any_of(neuter_endings)), any_word({"Moment"})) |
                         compose(noun, ge_e) | any_word({"Messer", "Level"});
  // Being the remainder, this set leaves no noun without a gender by its ending.
  const G masculine_nouns = minus(minus(noun, feminine_nouns), neuter_nouns);
  // Abbreviations ("CD", "AG") take the gender of the noun they stand for,
  // the dictionary's ("eine CD", "einen BH").
  const G upper_or_digit = upper | digit();
  // At least two capitals, the first at the start: "CD", "GmbH", "MP3". A noun has exactly one
  // capital, so the two shapes never overlap.
  const G abbreviation = upper + star(lower | digit()) + upper + star(upper_or_digit | lower);
  // A dictionary entry without the abbreviation shape is dropped here; "Lkw", with its single
  // capital, would be.
  const auto known = [&](const std::vector<std::string>& words) { return compose(abbreviation, word_set(words)); };
  // The three genders follow one pattern: the dictionary's words, the set the endings give, and
  // the sets of the other two genders. Abbreviations come from the dictionary alone, as their
  // letters show no gender.
  const G feminine = dictionary_first(lexicon.nouns.feminine, feminine_nouns, masculine_nouns | neuter_nouns) |
                     known(lexicon.abbreviations.feminine);
  const G neuter = dictionary_first(lexicon.nouns.neuter, neuter_nouns, masculine_nouns | feminine_nouns) |
                   known(lexicon.abbreviations.neuter);
  const G masculine = dictionary_first(lexicon.nouns.masculine, masculine_nouns, feminine_nouns | neuter_nouns) |
                      known(lexicon.abbreviations.masculine);
  std::vector<std::string> singulars;
  for (const auto* forms : {&lexicon.nouns.masculine, &lexicon.nouns.feminine, &lexicon.nouns.neuter})
    singulars.insert(singulars.end(), forms->begin(), forms->end());
  // std::set_intersection needs both ranges in the same order, here that of std::string, by bytes.
  // A plural list in German alphabetical order, with "Ä" beside "A", would break it.
  std::sort(singulars.begin(), singulars.end());
  std::vector<std::string> both;
  // A noun listed under two genders stands twice in singulars, but is copied only as often as the
  // plural list has it.
  std::set_intersection(lexicon.plural_nouns.begin(), lexicon.plural_nouns.end(), singulars.begin(), singulars.end(),
                        std::back_inserter(both));
  // A unit keeps its singular form after any number ("1500 Liter", "1500
  // Euro"): it names a quantity, not a complement.
  std::vector<std::string> units = {"Euro", "Dollar", "Pfund", "Yen", "Franken", "Rappen", "Cent"};
  // Keeps the first word: "Kilometer pro Stunde" gives "Kilometer". Without a space, find returns
  // npos and the whole word stays.
  for (const UnitWords& u : measureUnits()) units.push_back(u.many.substr(0, u.many.find(' ')));
  // Units leave only this list; they remain in the plural and dictionary sets if the lexicon has
  // them.
  both.erase(std::remove_if(both.begin(), both.end(),
                            [&](const std::string& w) { return std::find(units.begin(), units.end(), w) != units.end(); }),
             both.end());
  std::vector<std::string> all = singulars;
  all.insert(all.end(), lexicon.plural_nouns.begin(), lexicon.plural_nouns.end());
  std::sort(all.begin(), all.end());
  // std::unique drops only neighbouring duplicates, hence the sort before it.
  all.erase(std::unique(all.begin(), all.end()), all.end());
  std::vector<std::string> known_short;
  for (const auto* forms : {&lexicon.abbreviations.masculine, &lexicon.abbreviations.feminine,
                            &lexicon.abbreviations.neuter})
    known_short.insert(known_short.end(), forms->begin(), forms->end());
  std::sort(known_short.begin(), known_short.end());
  // Words made only of Roman numeral letters, such as "XIV", are left out, since they may be
  // numbers.
  const G unknown_abbreviation =
      minus(minus(abbreviation, word_set(known_short)), plus(chars(CharSet::of(U"IVXLCDM"))));
  Nouns out;
  out.noun = noun;
  out.feminine = feminine;
  out.neuter = neuter;
  out.masculine = masculine;
  out.plural = compose(noun, word_set(lexicon.plural_nouns));
  out.singular_and_plural = compose(noun, word_set(both));
  // Unlike the plural sets, this one is not restricted to noun, so it keeps dictionary words of
  // other shapes and those among the function words.
  out.dictionary = word_set(all);
  out.unknown_abbreviation = unknown_abbreviation;
  // "CD" consists of numeral letters and falls to the subtraction, but the second branch brings it
  // back if the dictionary lists it.
  out.abbreviation = minus(abbreviation, plus(chars(CharSet::of(U"IVXLCDM")))) | compose(abbreviation, word_set(known_short));
  // The index order is masculine, feminine, neuter, and these sets hold neither dictionary
  // corrections nor abbreviations.
  out.by_ending[0] = masculine_nouns;
  out.by_ending[1] = feminine_nouns;
  out.by_ending[2] = neuter_nouns;
  return out;
}

// The units of measure, with their words after one and after more.
std::vector<UnitWords> measureUnits() {
  // Each row holds the written code, the words for one with their article, and the words for more.
  // The last must begin with the unit's noun, because buildNouns cuts it at the first space.
  return {
      {"kg", "ein Kilogramm", "Kilogramm"},
      {"g", "ein Gramm", "Gramm"},
      {"mg", "ein Milligramm", "Milligramm"},
      {"km", "ein Kilometer", "Kilometer"},
      {"m", "ein Meter", "Meter"},
      {"cm", "ein Zentimeter", "Zentimeter"},
      {"mm", "ein Millimeter", "Millimeter"},
      {"l", "ein Liter", "Liter"},
      {"ml", "ein Milliliter", "Milliliter"},
      {"km/h", "ein Kilometer pro Stunde", "Kilometer pro Stunde"},
      {"h", "eine Stunde", "Stunden"},
      {"min", "eine Minute", "Minuten"},
      {"s", "eine Sekunde", "Sekunden"},
      {"GB", "ein Gigabyte", "Gigabyte"},
      {"MB", "ein Megabyte", "Megabyte"},
      {"kW", "ein Kilowatt", "Kilowatt"},
      {"W", "ein Watt", "Watt"},
      {"°C", "ein Grad Celsius", "Grad Celsius"},
      {"%", "ein Prozent", "Prozent"},
      {"t", "eine Tonne", "Tonnen"},
      {"m²", "ein Quadratmeter", "Quadratmeter"},
      {"m2", "ein Quadratmeter", "Quadratmeter"},
      {"qm", "ein Quadratmeter", "Quadratmeter"},
      {"km²", "ein Quadratkilometer", "Quadratkilometer"},
      {"cm²", "ein Quadratzentimeter", "Quadratzentimeter"},
      {"m³", "ein Kubikmeter", "Kubikmeter"},
      {"m3", "ein Kubikmeter", "Kubikmeter"},
      {"ha", "ein Hektar", "Hektar"},
      {"kWh", "eine Kilowattstunde", "Kilowattstunden"},
      {"MWh", "eine Megawattstunde", "Megawattstunden"},
      {"GWh", "eine Gigawattstunde", "Gigawattstunden"},
      {"MW", "ein Megawatt", "Megawatt"},
      {"GW", "ein Gigawatt", "Gigawatt"},
      {"Hz", "ein Hertz", "Hertz"},
      {"kHz", "ein Kilohertz", "Kilohertz"},
      {"MHz", "ein Megahertz", "Megahertz"},
      {"GHz", "ein Gigahertz", "Gigahertz"},
      {"TB", "ein Terabyte", "Terabyte"},
      {"KB", "ein Kilobyte", "Kilobyte"},
      {"kB", "ein Kilobyte", "Kilobyte"},
      {"ms", "eine Millisekunde", "Millisekunden"},
      {"°F", "ein Grad Fahrenheit", "Grad Fahrenheit"},
      {"mph", "eine Meile pro Stunde", "Meilen pro Stunde"},
      {"m/s", "ein Meter pro Sekunde", "Meter pro Sekunde"},
      {"Mbit/s", "ein Megabit pro Sekunde", "Megabit pro Sekunde"},
      {"kcal", "eine Kilokalorie", "Kilokalorien"},
      {"cl", "ein Zentiliter", "Zentiliter"},
      {"dl", "ein Deziliter", "Deziliter"},
      {"EL", "ein Esslöffel", "Esslöffel"},
      {"TL", "ein Teelöffel", "Teelöffel"},
      {"Min.", "eine Minute", "Minuten"},
      {"Sek.", "eine Sekunde", "Sekunden"},
      {"l/100 km", "ein Liter auf hundert Kilometer", "Liter auf hundert Kilometer"},
      {"ct", "ein Cent", "Cent"},
      {"ct/kWh", "ein Cent pro Kilowattstunde", "Cent pro Kilowattstunde"},
  };
}

}  // namespace voxlet::itn::fst::grammars::de
