// German government as a grammar book teaches it, written out by hand for
// the tests: which prepositions take which case, which verbs take a dative
// object, two objects, or a preposition whose case the verb fixes, which
// verbs put something somewhere or move (a two-way preposition then takes the
// accusative) and which say where something is (the dative). Nothing here is
// read from the dictionary the German grammar is built from, nor filtered by
// what the grammar reads: a verb is listed because German uses it so.
//
// The verbs' forms come from Morphy's conjugation tables (morphy_words.h),
// which no grammar reads; a separable verb is written "teil|nehmen" and its
// finite forms are the base verb's with the particle at the end of the
// clause ("nimmt ... teil"), as German writes them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "build_paths.h"
#include "voxlet/itn/fst/lexicon_frames.h"
#include "voxlet/itn/fst/sentence_tables.h"
#include "voxlet/itn/fst/testdata/morphy_words.h"

namespace voxlet::itn::fst::tables {

// ---- The tables ----

// A verb whose prepositional object takes the case the verb fixes, whatever
// the preposition would take for a place: "warten auf" + accusative,
// "teilnehmen an" + dative.
struct BookGoverned {
  const char* verb;  // "teil|nehmen"
  const char* preposition;
  char grammatical_case;  // 'a' or 'd'
  bool reflexive;
};

inline const std::vector<BookGoverned>& book_governed() {
  static const std::vector<BookGoverned> verbs = {
      // an + accusative
      {"denken", "an", 'a', false}, {"glauben", "an", 'a', false}, {"erinnern", "an", 'a', true},
      {"gewöhnen", "an", 'a', true}, {"wenden", "an", 'a', true}, {"an|passen", "an", 'a', true},
      {"grenzen", "an", 'a', false},
      // auf + accusative
      {"warten", "auf", 'a', false}, {"hoffen", "auf", 'a', false}, {"achten", "auf", 'a', false},
      {"auf|passen", "auf", 'a', false}, {"freuen", "auf", 'a', true}, {"verlassen", "auf", 'a', true},
      {"konzentrieren", "auf", 'a', true}, {"reagieren", "auf", 'a', false}, {"verzichten", "auf", 'a', false},
      {"vor|bereiten", "auf", 'a', true}, {"zählen", "auf", 'a', false}, {"hin|weisen", "auf", 'a', false},
      {"beziehen", "auf", 'a', true}, {"einigen", "auf", 'a', true},
      // in + accusative
      {"verlieben", "in", 'a', true}, {"ein|willigen", "in", 'a', false}, {"vertiefen", "in", 'a', true},
      {"ein|greifen", "in", 'a', false},
      // über + accusative
      {"sprechen", "über", 'a', false}, {"reden", "über", 'a', false}, {"nach|denken", "über", 'a', false},
      {"ärgern", "über", 'a', true}, {"lachen", "über", 'a', false}, {"beschweren", "über", 'a', true},
      {"diskutieren", "über", 'a', false}, {"klagen", "über", 'a', false}, {"informieren", "über", 'a', true},
      {"wundern", "über", 'a', true}, {"berichten", "über", 'a', false}, {"verfügen", "über", 'a', false},
      {"auf|regen", "über", 'a', true}, {"staunen", "über", 'a', false}, {"streiten", "über", 'a', true},
      // an + dative
      {"teil|nehmen", "an", 'd', false}, {"leiden", "an", 'd', false}, {"zweifeln", "an", 'd', false},
      {"arbeiten", "an", 'd', false}, {"beteiligen", "an", 'd', true}, {"sterben", "an", 'd', false},
      {"erkranken", "an", 'd', false}, {"fest|halten", "an", 'd', false}, {"scheitern", "an", 'd', false},
      // auf + dative
      {"bestehen", "auf", 'd', false}, {"beharren", "auf", 'd', false}, {"beruhen", "auf", 'd', false},
      {"basieren", "auf", 'd', false},
      // in + dative
      {"irren", "in", 'd', true}, {"täuschen", "in", 'd', true},
      // vor + dative
      {"warnen", "vor", 'd', false}, {"schützen", "vor", 'd', true}, {"fürchten", "vor", 'd', true},
      {"fliehen", "vor", 'd', false}, {"ekeln", "vor", 'd', true}, {"hüten", "vor", 'd', true},
      {"verstecken", "vor", 'd', true}, {"zittern", "vor", 'd', false}, {"schämen", "vor", 'd', true},
      {"flüchten", "vor", 'd', false},
      // unter / zwischen + dative
      {"leiden", "unter", 'd', false}, {"unterscheiden", "zwischen", 'd', false},
      {"wählen", "zwischen", 'd', false}, {"vermitteln", "zwischen", 'd', false},
  };
  return verbs;
}

// Verbs whose only object is a dative one ("Er hilft einem Kind").
inline const std::vector<const char*>& book_dative_verbs() {
  static const std::vector<const char*> verbs = {
      "helfen",      "danken",      "gehören",    "gefallen",     "begegnen",    "folgen",      "antworten",
      "vertrauen",   "gratulieren", "schaden",    "widersprechen", "zu|hören",   "zu|stimmen",  "gehorchen",
      "drohen",      "nützen",      "aus|weichen", "zu|sehen",     "zu|schauen", "misstrauen",  "schmeicheln",
      "applaudieren", "imponieren", "gleichen",   "ähneln",       "bei|stehen", "nach|laufen", "entkommen",
      "widerstehen", "dienen",
  };
  return verbs;
}

// Verbs of a dative person and an accusative thing ("Er gab einem Kind
// einen Apfel").
inline const std::vector<const char*>& book_two_object_verbs() {
  static const std::vector<const char*> verbs = {
      "geben",     "schenken",   "schicken",    "zeigen",    "bringen",   "leihen",     "erklären",
      "empfehlen", "an|bieten",  "verkaufen",   "schulden",  "reichen",   "senden",     "überlassen",
      "erzählen",  "versprechen", "wünschen",   "mit|teilen", "beschreiben", "liefern",  "zurück|geben",
      "vor|lesen", "borgen",     "verbieten",   "erlauben",  "beweisen",  "melden",     "schildern",
      "überreichen", "übergeben", "mit|bringen",
  };
  return verbs;
}

// Verbs of an accusative object alone.
inline const std::vector<const char*>& book_accusative_verbs() {
  static const std::vector<const char*> verbs = {
      "kaufen",     "finden",     "sehen",      "brauchen",   "suchen",       "bauen",        "lesen",
      "essen",      "trinken",    "bestellen",  "öffnen",     "schließen",    "mieten",       "besuchen",
      "lieben",     "kennen",     "treffen",    "malen",      "zeichnen",     "waschen",      "reparieren",
      "putzen",     "holen",      "verlieren",  "gewinnen",   "vergessen",    "bekommen",     "erhalten",
      "benutzen",   "verwenden",  "erwarten",   "planen",     "organisieren", "beantragen",   "unterschreiben",
      "prüfen",     "testen",     "verstehen",  "entwickeln", "entdecken",    "erfinden",     "backen",
      "kochen",     "an|rufen",   "ab|holen",   "ein|laden",  "auf|machen",   "mit|nehmen",   "aus|füllen",
      "ab|geben",   "an|nehmen",  "aus|suchen", "auf|bauen",  "beobachten",   "begleiten",    "besitzen",
      "erreichen",  "ersetzen",   "gründen",    "leiten",     "vermissen",    "zerstören",    "fangen",
      "grüßen",     "heiraten",   "loben",      "stören",     "wecken",       "fotografieren",
  };
  return verbs;
}

// Verbs that put something somewhere: the place after a two-way preposition
// is where it goes, in the accusative ("Er legte alles auf einen Stapel").
inline const std::vector<const char*>& book_placement_verbs() {
  static const std::vector<const char*> verbs = {
      "stellen", "legen",   "setzen", "packen", "werfen", "gießen", "schieben",
      "schütten", "kleben", "stopfen", "räumen", "kippen", "tragen", "bringen",
  };
  return verbs;
}

// Verbs of going somewhere: "in" + accusative ("Er geriet in einen Sturm").
inline const std::vector<const char*>& book_motion_verbs() {
  static const std::vector<const char*> verbs = {
      "gehen", "fahren", "fliegen", "reisen", "steigen",   "fallen",  "stürzen",
      "geraten", "ziehen", "rennen", "springen", "kriechen", "klettern", "ein|ziehen",
  };
  return verbs;
}

// Verbs of being somewhere: the place is in the dative ("Er wohnt in einem
// Dorf").
inline const std::vector<const char*>& book_position_verbs() {
  static const std::vector<const char*> verbs = {
      "liegen", "stehen", "sitzen", "wohnen", "leben", "schlafen", "übernachten", "studieren",
  };
  return verbs;
}

// Prepositions that take one case whatever the verb.
struct BookPreposition {
  const char* word;
  char grammatical_case;
};
inline const std::vector<BookPreposition>& book_fixed_prepositions() {
  static const std::vector<BookPreposition> prepositions = {
      {"durch", 'a'},      {"für", 'a'},       {"gegen", 'a'},      {"ohne", 'a'},       {"um", 'a'},
      {"aus", 'd'},        {"bei", 'd'},       {"mit", 'd'},        {"nach", 'd'},       {"seit", 'd'},
      {"von", 'd'},        {"zu", 'd'},        {"außer", 'd'},      {"wegen", 'g'},      {"während", 'g'},
      {"trotz", 'g'},      {"statt", 'g'},     {"anstatt", 'g'},    {"innerhalb", 'g'},  {"außerhalb", 'g'},
      {"aufgrund", 'g'},   {"angesichts", 'g'}, {"infolge", 'g'},   {"anlässlich", 'g'}, {"bezüglich", 'g'},
      {"oberhalb", 'g'},   {"unterhalb", 'g'}, {"jenseits", 'g'},   {"hinsichtlich", 'g'}, {"zugunsten", 'g'},
  };
  return prepositions;
}

// Adverbs of time, place, manner and comment that may stand between a verb
// and its object; none of them counts ("etwa", "genau", "mindestens" would
// make "1" a number).
inline const std::vector<std::string>& book_adverbs() {
  static const std::vector<std::string> adverbs = {
      "heute",     "morgen",   "gestern",   "oft",        "bald",      "jetzt",     "immer",      "nie",
      "manchmal",  "gern",     "endlich",   "schon",      "wieder",    "dann",      "dort",       "hier",
      "damals",    "sofort",   "plötzlich", "leider",     "natürlich", "vielleicht", "wahrscheinlich",
      "eigentlich", "trotzdem", "deshalb",  "deswegen",   "außerdem",  "sogar",     "auch",       "bereits",
      "inzwischen", "zuerst",  "später",    "früher",     "neulich",   "heimlich",  "gemeinsam",  "zusammen",
      "selten",    "meistens", "häufig",    "täglich",    "abends",    "morgens",   "nachts",     "unterwegs",
      "draußen",   "überall",  "schnell",   "langsam",    "sicher",    "sonntags",  "wöchentlich", "sorgfältig",
      "vorhin",   "nochmals",  "ebenfalls",  "jedenfalls", "übrigens", "allerdings", "tatsächlich",
  };
  return adverbs;
}

// Spans of time, which "in" and "vor" take in the dative ("in einer
// Stunde", "vor einem Jahr").
inline const std::vector<std::pair<std::string, char>>& book_time_spans() {
  static const std::vector<std::pair<std::string, char>> spans = {
      {"Sekunde", 'f'}, {"Minute", 'f'},   {"Stunde", 'f'},       {"Viertelstunde", 'f'}, {"Woche", 'f'},
      {"Nacht", 'f'},   {"Weile", 'f'},    {"Tag", 'm'},          {"Monat", 'm'},         {"Augenblick", 'm'},
      {"Moment", 'm'},  {"Jahr", 'n'},     {"Jahrzehnt", 'n'},    {"Jahrhundert", 'n'},   {"Quartal", 'n'},
      {"Semester", 'n'}, {"Halbjahr", 'n'}, {"Vierteljahr", 'n'},
  };
  return spans;
}

// Nouns grammar books give two genders ("der/das Joghurt"), with the two.
inline const std::vector<std::pair<std::string, std::string>>& book_two_gender_nouns() {
  static const std::vector<std::pair<std::string, std::string>> nouns = {
      {"Joghurt", "mn"}, {"Liter", "mn"}, {"Meter", "mn"},  {"Teil", "mn"},    {"Bonbon", "mn"},
      {"Virus", "mn"},   {"Gummi", "mn"}, {"Filter", "mn"}, {"Radar", "mn"},   {"Blog", "mn"},
      {"Event", "mn"},   {"Ketchup", "mn"}, {"Sakko", "mn"}, {"Spray", "mn"},  {"Poster", "mn"},
      {"Curry", "mn"},   {"Dschungel", "mn"}, {"Keks", "mn"}, {"Katapult", "mn"}, {"Laptop", "mn"},
      {"Gelee", "mn"},   {"Cartoon", "mn"}, {"Barock", "mn"}, {"Kaugummi", "mn"}, {"Raster", "mn"},
      {"Zölibat", "mn"}, {"Dotter", "mn"}, {"Lasso", "mn"},  {"Pyjama", "mn"},  {"Abscheu", "fm"},
      {"Cola", "fn"},    {"Couch", "fm"},  {"Salbei", "fm"}, {"Paprika", "fm"}, {"Schlamassel", "mn"},
  };
  return nouns;
}

// ---- Verb forms from Morphy ----

inline const nlohmann::json& morphy_verbs() {
  static const nlohmann::json verbs = morphy_json(VOXLET_DE_MORPHY_VERBS);
  return verbs;
}

// Morphy writes the spelling before the reform of 1996 ("läßt", "goß",
// "ißt", "wußte"): after a short vowel the "ß" is "ss" now. In the forms of
// a verb whose infinitive is written with "ss" ("lassen", "essen",
// "wissen"), an "ß" before "t" stands after a short vowel ("lässt",
// "isst", "wusste"), one at the end after a long one ("aß", "ließ"); an
// "ß" after a lone "o" is short ("goss", "schloss"), other vowels keep it
// ("grüßt", "stößt", "schließt").
inline std::string book_spelling(const std::string& form, const std::string& infinitive) {
  static const std::string sharp = "ß";
  const bool double_s = infinitive.find("ss") != std::string::npos;
  std::string out;
  for (std::size_t i = 0; i < form.size();) {
    if (form.compare(i, sharp.size(), sharp) != 0) {
      out.push_back(form[i++]);
      continue;
    }
    const std::size_t next = i + sharp.size();
    const bool before_t = next < form.size() && form[next] == 't';
    const bool lone_o = !out.empty() && out.back() == 'o' && (out.size() < 2 || out[out.size() - 2] != 'o');
    out += (double_s && before_t) || lone_o ? "ss" : sharp;
    i = next;
  }
  return out;
}

// A verb's forms for main clauses: the finite forms without the particle,
// which stands apart (" teil"), and the participle and the infinitive whole.
struct BookVerb {
  std::string infinitive, present, past, plural_past, participle, particle;
  bool whole() const { return !present.empty() && !past.empty() && !plural_past.empty() && !participle.empty(); }
};

inline BookVerb book_verb(const std::string& entry) {
  BookVerb out;
  const std::size_t bar = entry.find('|');
  const std::string particle = bar == std::string::npos ? "" : entry.substr(0, bar);
  const std::string base = bar == std::string::npos ? entry : entry.substr(bar + 1);
  out.infinitive = particle + base;
  out.particle = particle.empty() ? "" : " " + particle;
  const nlohmann::json& b = morphy_child(morphy_verbs(), base.c_str());
  // A verb the table writes whole is inseparable, whatever Morphy splits
  // off ("überlassen": "überlässt", not "lässt ... über").
  const auto finite = [&](const char* tense, const char* number) -> std::string {
    const nlohmann::json& f = morphy_child(morphy_child(morphy_child(b, tense), number), "3");
    if (f.is_string()) return book_spelling(f.get<std::string>(), out.infinitive);
    if (f.is_array() && f.size() == 2 && f[0].is_string() && f[1].is_string())
      return book_spelling(f[1].get<std::string>() + f[0].get<std::string>(), out.infinitive);
    return "";
  };
  out.present = finite("PRÄ", "S");
  out.past = finite("PRT", "S");
  out.plural_past = finite("PRT", "P");
  const nlohmann::json& whole = morphy_child(morphy_verbs(), out.infinitive.c_str());
  for (const nlohmann::json* j : {&whole, &b}) {
    const nlohmann::json& pa = morphy_child(*j, "PA2");
    if (!out.participle.empty() || !pa.is_array() || pa.empty() || !pa[0].is_string()) continue;
    out.participle = book_spelling((j == &b ? particle : std::string()) + pa[0].get<std::string>(), out.infinitive);
  }
  return out;
}

// The verbs of `entries` Morphy conjugates, each once.
inline std::vector<BookVerb> book_verbs(const std::vector<const char*>& entries) {
  std::vector<BookVerb> out;
  for (const char* e : entries) {
    BookVerb v = book_verb(e);
    EXPECT_TRUE(v.whole()) << "Morphy lacks a form of " << e;
    if (v.whole()) out.push_back(v);
  }
  return out;
}

// The present ("kauft"), plural past ("kauften") and infinitive of the
// verbs of an accusative object whose parts stay together, for clauses
// with nothing after the object.
struct BookAccusativeForms {
  std::vector<std::string> presents, plural_pasts, infinitives;
};
inline const BookAccusativeForms& book_accusative_forms() {
  static const BookAccusativeForms forms = [] {
    BookAccusativeForms out;
    for (const BookVerb& v : book_verbs(book_accusative_verbs())) {
      if (!v.particle.empty()) continue;
      out.presents.push_back(v.present);
      out.plural_pasts.push_back(v.plural_past);
      out.infinitives.push_back(v.infinitive);
    }
    return out;
  }();
  return forms;
}

// ---- Nouns drawn from Morphy ----

// `n` nouns, the genders in turn and every fourth a weak masculine one
// ("Kollege", "Kollegen"), drawn with a fixed seed and no filter of what the
// grammar reads.
inline std::vector<MorphyNoun> book_nouns(std::size_t n, unsigned salt) {
  const MorphyWords& words = morphy_words();
  std::mt19937 rng(kSeed + salt);
  std::vector<MorphyNoun> out;
  const auto pick = [&](const std::vector<MorphyNoun>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  for (std::size_t i = 0; i < n; ++i) out.push_back(i % 4 == 3 ? pick(words.weak) : pick(words.nouns.at("mfn"[i % 3])));
  return out;
}

// A word as it opens a sentence ("überall": "Überall").
inline std::string book_capitalized(const std::string& w) {
  for (const auto& [lower, upper] : std::vector<std::pair<std::string, std::string>>{{"ä", "Ä"}, {"ö", "Ö"}, {"ü", "Ü"}}) {
    if (w.rfind(lower, 0) == 0) return upper + w.substr(lower.size());
  }
  std::string out = w;
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

inline std::size_t book_case_index(char c) { return c == 'n' ? 0 : c == 'a' ? 1 : c == 'd' ? 2 : 3; }

// ---- Scoring ----

// One drawn sentence: the phrase "1 ..." under test stands in a case and is
// of a gender; `said` gives the sentence with "1" read in any case and
// gender, so a miss is told apart: a wrong gender (the noun's gender is
// read otherwise), a wrong case, or neither ("eins", the number kept).
struct BookDraw {
  std::string written;
  char grammatical_case, gender;
  std::function<std::string(char, char)> said;
};

struct BookScore {
  std::size_t right = 0, wrong_gender = 0, wrong_case = 0, other = 0, as_written = 0;
};

// Reads every draw, prints the score with the kinds of misses and a few of
// each, and holds the score at `at_least` (what the grammar reads today), so
// a draw read right may not quietly become wrong.
inline BookScore score_book_draws(const std::string& what, const std::vector<BookDraw>& draws, std::size_t at_least) {
  BookScore s;
  std::map<std::string, std::vector<std::string>> shown;
  for (const BookDraw& d : draws) {
    const std::string got = tn(d.written, "de");
    const std::string want = d.said(d.grammatical_case, d.gender);
    if (got == want) {
      ++s.right;
      continue;
    }
    // "1" left as written where the grammar cannot tell the case: no
    // reading, but none that says another thing either.
    std::string kind = got == d.written ? "as written" : "other";
    for (const char g : {'m', 'f', 'n'}) {
      if (g != d.gender && got == d.said(d.grammatical_case, g) && got != want) kind = "gender";
    }
    if (kind == "other") {
      for (const char c : {'n', 'a', 'd', 'g'}) {
        if (c != d.grammatical_case && got == d.said(c, d.gender)) kind = "case";
      }
    }
    (kind == "gender" ? s.wrong_gender : kind == "case" ? s.wrong_case : kind == "as written" ? s.as_written : s.other) += 1;
    std::vector<std::string>& list = shown[kind];
    if (list.size() < 4) list.push_back(d.written + " -> " + got + " (want " + want + ")");
  }
  std::cout << "[grammar book] de " << what << ": " << s.right << " of " << draws.size() << " read right; missed "
            << s.wrong_case << " by case, " << s.wrong_gender << " by gender, " << s.other << " otherwise; "
            << s.as_written << " left as written\n";
  for (const auto& [kind, list] : shown) {
    for (const std::string& l : list) std::cout << "    " << kind << ": " << l << "\n";
  }
  EXPECT_GE(s.right, at_least) << "de " << what << ": fewer read right than before";
  return s;
}

// Each written sentence against its reading: prints the count read right
// and a few misses, and holds the count at `at_least` (all of them, unless
// a measure of today's reading is given).
inline void score_german_readings(const std::string& what,
                                  const std::vector<std::pair<std::string, std::string>>& cases,
                                  std::size_t at_least = static_cast<std::size_t>(-1)) {
  std::size_t right = 0, shown = 0;
  for (const auto& [written, spoken] : cases) {
    const std::string got = tn(written, "de");
    if (got == spoken) {
      ++right;
    } else if (shown++ < 4) {
      std::cout << "    miss: " << written << " -> " << got << " (want " << spoken << ")\n";
    }
  }
  std::cout << "[grammar book] de " << what << ": " << right << " of " << cases.size() << " read right\n";
  EXPECT_GE(right, std::min(at_least, cases.size())) << "de " << what << ": fewer read right than before";
}

}  // namespace voxlet::itn::fst::tables
