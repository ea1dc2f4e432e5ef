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
  // Any word of an abbreviation's shape that is no Roman numeral, known or not.
  G abbreviation;
  // The nouns each ending rule gives the masculine, the feminine, the neuter.
  G by_ending[3];
};

Nouns buildNouns(const Lexicon& lexicon);

// The gender the ending rules of buildNouns give a noun ('m', 'f', 'n'),
// as `Nouns::by_ending` reads it.
char gender_by_ending(const std::string& noun);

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
  G genitive;
  G adverbs;  // every word the dictionary gives as an adverb, and as no preposition
  // Where the verb comes last, what stands before the noun phrase and what
  // follows it up to that verb, in which the phrase is in the accusative
  // ("dass sie damals ... gekauft", "auf ... gestellt", "auf ... wartete")
  // or the dative ("vor ... ging").
  struct Around {
    G before, after;
  };
  std::vector<Around> accusative_around, dative_around;
  // The same where the verb's particle ends the sentence ("kamen in ...
  // an."): read only as its last words.
  std::vector<Around> dative_around_last;
  // A verb of a dative person and an accusative thing, before the two
  // ("gab ... einem Kind einen Apfel").
  G two_objects;
  // "in" and "vor" before a span of time ("in einer Stunde", "vor einer
  // Woche"), and the nouns of such spans.
  G before_span, span;
  // Where the dictionary gives the verb a dative object and an accusative
  // one alike ("jdm. folgen", "etw. folgen"), nothing in the clause tells
  // the case: the verb before the phrase, and the verb last after a modal
  // verb or the perfect's. "1" is then left as written, which no case can
  // make wrong.
  G open;
  std::vector<Around> open_around;
  // The same with a separable verb's particle ending the sentence ("wich
  // ... aus"): read only as its last words.
  std::vector<Around> open_around_last;
};

Clause buildClause(const Nouns& nouns, const Lexicon& lexicon);

// "1" before a noun, its adjectives and its noun, in the case of its place;
// units and regnal numbers in their case.
ClassFamily buildNounAgreement(const Nouns& nouns, const Lexicon& lexicon, const Clause& clause,
                               const Regnal& regnal);

// The verbalizer of that noun phrase: the article of its case and of its
// noun's gender. Nondeterministic (it settles the gender only once the noun
// is read), so it is stored as it is, not determinized with the rest.
G spokenPhrase(const Nouns& nouns, const Lexicon& lexicon);

}  // namespace voxlet::itn::fst::grammars::de
