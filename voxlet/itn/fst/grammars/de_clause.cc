// The German clause: the words before a noun phrase and after it that give
// the phrase its case, and "1" said as the article of that case.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "voxlet/itn/fst/grammars/de_grammar.h"

namespace voxlet::itn::fst::grammars::de {
namespace {

G clause_word(const G& words) {
  return weight(tfield("name", words) + del_ws() + ins("} tokens { "), kClauseWord);
}

// A verb that opens the clause, weighed a hair below a noun that labels the
// number after it ("Bring 1 Schirm mit", not "Kapitel 1 Einleitung").
G opener(const G& words) {
  return weight(tfield("name", words) + del_ws() + ins("} tokens { "), kClauseWord - 0.05f);
}



// Verbs whose object stands after a preposition of place, in the
// accusative: "wartet auf einen Bus", "spricht über ein Buch", "denkt an eine
// Freundin".
const std::vector<std::pair<std::string, std::vector<std::string>>>& prepositional_objects() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> v = {
      {"auf", {"warten", "hoffen", "achten", "verzichten", "reagieren", "antworten", "zählen", "vertrauen", "freuen",
               "konzentrieren", "einigen", "bestehen"}},
      {"über", {"sprechen", "reden", "nachdenken", "lachen", "berichten", "diskutieren", "informieren", "klagen",
                "ärgern", "beschweren", "streiten", "staunen", "wundern", "freuen", "schreiben"}},
      {"an", {"denken", "glauben", "erinnern", "gewöhnen", "appellieren"}},
  };
  return v;
}

// The verbs that put something somewhere or go somewhere: after them a
// preposition of place takes the accusative ("stellt die Vase auf einen
// Schrank", "geht in einen Laden"); after the others, where something is,
// the dative ("steht auf einem Schrank"). "hängen" puts only with an object
// ("hängt das Bild an eine Wand", but "das Bild hängt an einer Wand").
const std::vector<std::string>& placement_verbs() {
  static const std::vector<std::string> v = {"stellen", "legen",   "setzen", "stecken", "packen",
                                             "schieben", "werfen", "gießen", "schütten", "hängen"};
  return v;
}
const std::vector<std::string>& motion_verbs() {
  static const std::vector<std::string> v = {"gehen",  "fahren",  "laufen",  "kommen",  "fliegen", "springen",
                                             "steigen", "fallen", "rennen",  "reisen",  "klettern", "schwimmen",
                                             "eilen",  "ziehen",  "kriechen", "rollen", "treten",  "fliehen"};
  return v;
}

}  // namespace

Clause buildClause(const Nouns& nouns, const Lexicon& lexicon) {
  const G verbs = word_set(lexicon.transitive_verbs);
  const G verbs_cap = output(capitalize_first(verbs));
  const G adverbs = word_set(lexicon.adverbs);
  // "Gestern" and "Morgen" are nouns as well, but open a clause as adverbs.
  const G adverbs_cap = output(capitalize_first(adverbs));
  // An imperative that is a noun as well ("Kauf", "Ruf") is left to the noun.
  const G imperatives_cap = minus(output(capitalize_first(word_set(lexicon.imperatives))), nouns.dictionary);
  const G subject = any_word({"ich", "du", "er", "sie", "es", "wir", "ihr", "man"});
  // Pronouns of the dative and the reflexive, which may stand between the
  // verb and its object ("kaufte sich einen Hund", "gab ihm ein Buch").
  const G pronouns = any_word({"mich", "dich", "sich", "mir", "dir", "ihm", "uns", "euch", "ihnen"});
  // A dative object before the accusative one ("gab dem Kind einen Apfel").
  const G dative_object =
      clause_word(any_word({"dem", "der", "einem", "einer", "meinem", "meiner", "deinem", "deiner", "seinem",
                            "seiner", "ihrem", "ihrer", "unserem", "unserer", "diesem", "dieser", "jedem", "jeder"})) +
      clause_word(nouns.noun);
  const G middle = star(clause_word(adverbs | pronouns) | dative_object);
  // After a fronted adverb and the verb, a noun with its article is the
  // subject, not a dative object.
  const G middle_before_subject = star(clause_word(adverbs | pronouns));
  const G accusative_prepositions =
      any_word({"für", "Für", "durch", "Durch", "gegen", "Gegen", "ohne", "Ohne", "um", "Um"});
  const G dative_prepositions = any_word({"mit", "Mit", "von", "Von", "aus", "Aus", "bei", "Bei", "nach", "Nach",
                                          "seit", "Seit", "zu", "Zu", "gegenüber", "Gegenüber"});
  const G two_way = any_word({"an", "An", "auf", "Auf", "hinter", "Hinter", "in", "In", "neben", "Neben", "über",
                              "Über", "unter", "Unter", "vor", "Vor", "zwischen", "Zwischen"});
  // The finite forms of the verbs of placement and motion, and their
  // imperatives ("Stell", "Stelle", "Geh").
  const auto forms_of = [&](const std::vector<std::string>& lemmas, bool object_needed) {
    std::vector<std::string> forms, imperatives;
    for (const std::string& lemma : lemmas) {
      if ((lemma == "hängen") != object_needed) continue;
      const auto it = lexicon.verb_forms.find(lemma);
      if (it != lexicon.verb_forms.end()) forms.insert(forms.end(), it->second.begin(), it->second.end());
      const std::string stem = lemma.substr(0, lemma.size() - (lemma.size() > 3 && lemma.compare(lemma.size() - 2, 2, "en") == 0 ? 2 : 1));
      if (lemma != "werfen" && lemma != "treten") {
        imperatives.push_back(stem);
        imperatives.push_back(stem + "e");
      }
    }
    std::sort(forms.begin(), forms.end());
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
    std::sort(imperatives.begin(), imperatives.end());
    return std::make_pair(word_set(forms), output(capitalize_first(word_set(imperatives))));
  };
  std::vector<std::string> placing_or_going = placement_verbs();
  placing_or_going.insert(placing_or_going.end(), motion_verbs().begin(), motion_verbs().end());
  const auto [putting_forms, putting_imperatives] = forms_of(placing_or_going, false);
  const G putting = putting_forms | output(capitalize_first(putting_forms)) | putting_imperatives;
  // With an object every form of "hängen" puts.
  const auto [hanging_forms, hanging_imperatives] = forms_of({"hängen"}, true);
  const G hanging = hanging_forms | output(capitalize_first(hanging_forms)) | hanging_imperatives;
  // The forms a verb that takes an object may end a clause with: its finite
  // forms, its infinitive, and the participle ("gekauft").
  std::vector<std::string> last_forms = lexicon.transitive_verbs;
  for (const auto& [infinitive, forms] : lexicon.verb_forms) {
    if (!std::binary_search(lexicon.transitive_verbs.begin(), lexicon.transitive_verbs.end(), infinitive)) continue;
    for (const std::string& form : forms) {
      if (form.size() > 3 && (form.compare(form.size() - 1, 1, "t") == 0 || form.compare(form.size() - 2, 2, "en") == 0))
        last_forms.push_back(form);
    }
  }
  std::sort(last_forms.begin(), last_forms.end());
  last_forms.erase(std::unique(last_forms.begin(), last_forms.end()), last_forms.end());
  const auto after_phrase = [](const G& words) {
    return weight(del_ws() + ins("} tokens { ") + tfield("name", words), kClauseWord);
  };
  const G conjunctions = any_word({"dass",   "weil",    "ob",    "wenn",  "als",     "obwohl",  "nachdem",
                                   "bevor",  "damit",   "sobald", "falls", "sodass",  "indem",   "ehe",
                                   "Dass",   "Weil",    "Ob",    "Wenn",  "Als",     "Obwohl",  "Nachdem",
                                   "Bevor",  "Damit",   "Sobald", "Falls"});
  const G articles = any_word({"der", "die", "das", "den", "dem", "des", "ein", "eine", "einen", "einem", "einer",
                               "eines", "sein", "seine", "seinen", "ihr", "ihre", "ihren", "mein", "meine", "meinen",
                               "dein", "deine", "deinen", "unser", "unsere", "unseren", "diese", "diesen", "dieses"});
  const G object = (clause_word(articles) + clause_word(nouns.noun)) | clause_word(any_word({"es", "ihn", "sie", "das"}));
  const G between = star(clause_word(articles | nouns.noun | subject | pronouns | adverbs | any_word({"ihn"})));
  Clause c;
  c.adverbs = adverbs;
  c.accusative = clause_word(accusative_prepositions) |
                 ((clause_word(verbs) | opener(verbs_cap)) + opt(clause_word(subject)) + middle) |
                 (clause_word(adverbs_cap) + clause_word(verbs) +
                  (clause_word(subject) | (clause_word(articles) + clause_word(nouns.noun))) + middle) |
                 (opener(imperatives_cap) + middle) |
                 (clause_word(putting) + between + clause_word(two_way)) |
                 (clause_word(hanging) + object + between + clause_word(two_way));
  c.nominative = clause_word(adverbs_cap) + clause_word(verbs) + middle_before_subject;
  c.dative = clause_word(dative_prepositions | two_way);
  c.subordinate = clause_word(conjunctions) +
                  (clause_word(subject) | (clause_word(articles) + clause_word(nouns.noun))) + middle;
  const G middle_after = star(after_phrase(adverbs | pronouns));
  c.object_tail = middle_after + after_phrase(word_set(last_forms));
  c.place_preposition = clause_word(two_way);
  // Of "hängen" only the weak forms put without an object before them
  // ("gehängt", "hängte"); "hängt" and "gehangen" say where something is.
  // One copy of the noun phrase serves every such preposition with the verb
  // last: a preposition and a verb that do not go together ("an ... wartete")
  // are rare enough to be read as if they did.
  {
    std::vector<std::string> all_forms;
    std::vector<G> prepositions;
    for (const auto& [preposition, lemmas] : prepositional_objects()) {
      std::vector<std::string> forms;
      for (const std::string& lemma : lemmas) {
        const auto it = lexicon.verb_forms.find(lemma);
        if (it != lexicon.verb_forms.end()) forms.insert(forms.end(), it->second.begin(), it->second.end());
      }
      // The dictionary lists no past of "denken" the reader takes.
      if (preposition == "an") forms.insert(forms.end(), {"dachte", "dachten", "dachtest", "dachtet", "gedacht"});
      std::sort(forms.begin(), forms.end());
      forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
      all_forms.insert(all_forms.end(), forms.begin(), forms.end());
      const G verb = word_set(forms);
      c.accusative = c.accusative |
                     (clause_word(verb | output(capitalize_first(verb))) + between + clause_word(acc(preposition)));
      prepositions.push_back(acc(preposition) | output(capitalize_first(acc(preposition))));
    }
    std::sort(all_forms.begin(), all_forms.end());
    all_forms.erase(std::unique(all_forms.begin(), all_forms.end()), all_forms.end());
    c.object_preposition = clause_word(any_of(prepositions));
    c.object_preposition_tail = middle_after + after_phrase(word_set(all_forms));
  }
  c.putting_tail = middle_after + after_phrase(putting_forms | any_word({"gehängt", "hängte", "hängten", "hängtest",
                                                                        "hängtet", "aufgehängt"}));
  return c;
}

namespace {

// The gender of a unit's word, the dictionary's (or its ending's, as for any
// noun): "ein Liter" is masculine, "ein Kilogramm" neuter.
char unit_gender(const UnitWords& u, const Nouns& nouns) {
  if (u.one.rfind("eine ", 0) == 0) return 'f';
  const std::string rest = u.one.substr(u.one.find(' ') + 1);
  const std::string head = rest.substr(0, rest.find(' '));
  bool ok = false;
  apply_best(nouns.neuter, head, &ok);
  return ok ? 'n' : 'm';
}

// "1 kg" after words that ask for a case: the unit's article in that case,
// by its gender ("mit einem Deziliter", "einen Hektar").
G units_in(const Nouns& nouns, const std::string& m, const std::string& f, const std::string& n) {
  std::vector<G> out;
  for (const char g : {'m', 'f', 'n'}) {
    std::vector<UnitWords> of_gender;
    for (const UnitWords& u : measureUnits()) {
      if (unit_gender(u, nouns) == g) of_gender.push_back(u);
    }
    const std::string& article = g == 'm' ? m : g == 'f' ? f : n;
    out.push_back(tgroup("measure", tfield("integer_part", acc("1")) + tfield("morph", ins(article)) + del_ws_opt() +
                                        tfield("units", unit_codes(of_gender))));
  }
  return weight(any_of(out), 1.0f);
}

// A unit's word after its article: "Deziliter", "Grad Celsius".
G unit_nouns() {
  std::vector<std::pair<std::string, std::string>> words;
  for (const UnitWords& u : measureUnits()) words.push_back({u.code, u.one.substr(u.one.find(' ') + 1)});
  return string_map(words);
}

}  // namespace

// "1" before a noun is the article-like "ein", "eine", never "eins", in the
// case its place in the clause gives it (buildClause): the dative after a
// preposition of the dative and after one of place where something is ("mit
// einer Freundin", "auf einem Schrank"); the accusative after one of the
// accusative, after one of place where something is put or goes ("stellt
// sie auf einen Schrank"), and as the object of a verb that takes one ("er
// kocht einen Topf", "da kaufte er damals einen Hund", "Bring einen Schirm
// mit"); else the nominative ("dort stand ein Baum", "gestern rief ein Kunde
// an", and "er ist ein Held": "sein", "werden" and "bleiben" take no object).
// Units and regnal numbers take the case of their place alike. Which verbs
// take an object, and in which forms, is the dictionary's. After a noun the
// number is its label and stays "eins" ("Kapitel 1 Einleitung", "an
// Bahnsteig 1 Richtung Süden").
ClassFamily buildNounAgreement(const Nouns& nouns, const Clause& clause, const Regnal& regnal) {
  ClassFamily f;
  const auto after = [](const G& nouns) { return del_ws() + ins("} tokens { ") + tfield("name", nouns); };
  const auto one = [](const std::string& form) {
    return tgroup("cardinal", tfield("integer", acc("1")) + tfield("morph", ins(form)));
  };
  // A noun phrase of "1" and its noun in a case; an abbreviation of a gender
  // no dictionary gives takes the article that serves the masculine and the
  // neuter alike.
  const auto phrase = [&](const std::string& m, const std::string& fem, const std::string& n) {
    return weight((one(m) + after(nouns.masculine)) | (one(fem) + after(nouns.feminine)) |
                      (one(n) + after(nouns.neuter)) | weight(one(n) + after(nouns.unknown_abbreviation), 0.05f),
                  context_weight(1));
  };
  const G nominative = phrase("ein", "eine", "ein");
  const G regnal_nominative = weight(regnal_in(regnal, "der", "", "die", ""), context_weight(1));
  const G regnal_accusative = weight(regnal_in(regnal, "den", "n", "die", ""), context_weight(1));
  const G regnal_dative = weight(regnal_in(regnal, "dem", "n", "der", "n"), context_weight(1));
  const G accusative = phrase("einen", "eine", "ein") | regnal_accusative | units_in(nouns, "einen", "eine", "ein");
  const G object_prepositions = clause.object_preposition + accusative + clause.object_preposition_tail;
  const G in_clause =
      (clause.nominative + (nominative | regnal_nominative | units_in(nouns, "ein", "eine", "ein"))) |
      (clause.accusative + accusative) | (clause.subordinate + accusative + clause.object_tail) |
      (clause.place_preposition + accusative + clause.putting_tail) | object_prepositions |
      (clause.dative + (phrase("einem", "einer", "einem") | regnal_dative | units_in(nouns, "einem", "einer", "einem")));
  const auto before = [](const G& words) { return tfield("name", words) + del_ws() + ins("} tokens { "); };
  // An ordinal after "ein", "sein", "ihr" and the like takes the strong
  // ending of its noun's gender: "ihr zweites Album", "sein dritter Versuch".
  const G owners = any_word({"ein", "sein", "ihr", "mein", "dein", "unser", "euer", "kein", "Ein", "Sein", "Ihr",
                             "Mein", "Dein", "Unser", "Euer", "Kein"});
  const G owned_ordinal =
      before(owners) + ((ordinal_with("s") + after(nouns.neuter)) | (ordinal_with("r") + after(nouns.masculine)));
  // One class, so that its readings share one copy of the nouns.
  f.classes.push_back(weighed_first(nominative | in_clause | weight(owned_ordinal, context_weight(2)), 0.0f));
  f.classes.push_back({before(nouns.noun) + tgroup("cardinal", tfield("integer", acc("1"))) +
                           after(nouns.noun | nouns.unknown_abbreviation),
                       context_weight(2)});
  f.verbalizers.push_back(vgroup("measure", vfield("integer_part", del("1")) +
                                                vfield("morph", acc("ein") | acc("eine") | acc("einen") |
                                                                    acc("einem") | acc("einer")) +
                                                ins(" ") + vfield("units", unit_nouns())));
  return f;
}

}  // namespace voxlet::itn::fst::grammars::de
