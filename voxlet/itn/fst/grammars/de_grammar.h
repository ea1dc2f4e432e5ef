// The German grammar's pieces that its files share: the nouns and their
// genders, the units of measure, the regnal names, the ordinal words, and the
// clause that gives a noun phrase its case (de_clause.cc).
//
// Used only by the grammar compiler at build time.
#pragma once

#include <string>
#include <vector>

#include "voxlet/itn/fst/grammars/common.h"
#include "voxlet/itn/fst/grammars/lexicon.h"
#include "voxlet/itn/fst/grammars/shared_classes.h"

namespace voxlet::itn::fst::grammars::de {

// Nouns and their gender. A German noun is written with a capital. Its
// gender is the dictionary's; for a noun the dictionary lacks, or gives no
// clear gender, it comes from its ending: feminine "-e", "-ung", "-heit",
// "-keit", "-schaft", "-ion", "-tät", "-ik", "-ei", "-ie", "-ur", "-enz",
// "-anz", "-in", "-a"; neuter "-chen", "-lein", "-um", "-ment", "-o", "-nis"
// and "Ge...e"; masculine otherwise; the few common nouns of that kind the
// endings get wrong are the exceptions.
struct Nouns {
  G noun, feminine, neuter, masculine;
  G plural;  // the dictionary's plural forms: what a count names ("1500 Zuschauer")
  // Plural forms that are singular forms too ("Weltmeister", "Zimmer"):
  // after a verb in the singular they may be its complement.
  G singular_and_plural;
  G dictionary;  // every form the dictionary gives as a noun
  // Written in capitals like an abbreviation, of a gender no dictionary
  // gives ("1 XYZ"), and no Roman numeral.
  G unknown_abbreviation;
};

Nouns buildNouns(const Lexicon& lexicon);

// The units of measure, with their words after one and after more.
std::vector<UnitWords> measureUnits();

// The ordinal word of a whole number below a million: "dritte", "zwanzigste".
std::string ordinal(int v);

// The names a regnal number follows: a woman's ends in "-a" or "-e", or is
// one of the few others; not a noun that numbers parts ("Band II").
struct Regnal {
  G man, woman, parts;
};

Regnal regnalNames();

// A name and its regnal number in one case: the article and the ending of
// the ordinal for a man and for a woman ("Heinrich den Vierten", "Katharina
// die Zweite").
G regnal_in(const Regnal& r, const std::string& his, const std::string& his_end, const std::string& her,
            const std::string& her_end);

// "3." as an ordinal whose ending the words around it give ("am 3. Tag": "n").
G ordinal_with(const char* ending);

// The case of a number's noun phrase comes from the clause it stands in: the
// words before it, read as name tokens by one class with the phrase, each
// weighed as a plain word less what looking at it gains, so of two readings
// the one that looked at more of the clause wins.
constexpr float kClauseWord = 99.9f;  // a plain word's 100, less 0.1


// What stands before a noun phrase in each case.
struct Clause {
  // The subject after the finite verb, when an adverb opens the clause
  // ("Gestern rief 1 Kunde an"): it overrides the object reading after the
  // same verb.
  G nominative;
  G accusative;
  G dative;
  G adverbs;  // words the dictionary gives only as adverbs
  // Where the verb comes last, the noun phrase is an object only when the
  // verb after it takes one: a subordinate clause up to the noun phrase
  // ("dass sie damals"), and what follows it up to that verb ("kaufte",
  // "gekauft"). After a preposition of place, a verb of placement or motion
  // last ("auf einen Schrank gestellt", "in einen Laden gegangen").
  G subordinate, object_tail, place_preposition, putting_tail;
  // A preposition whose noun phrase is a verb's object in the accusative,
  // and what follows the phrase up to that verb last ("auf einen Bus ...
  // wartete").
  G object_preposition, object_preposition_tail;
};

Clause buildClause(const Nouns& nouns, const Lexicon& lexicon);

// "1" before a noun, said as the article its case and gender ask for; units
// and regnal numbers in their case.
ClassFamily buildNounAgreement(const Nouns& nouns, const Clause& clause, const Regnal& regnal);

}  // namespace voxlet::itn::fst::grammars::de
