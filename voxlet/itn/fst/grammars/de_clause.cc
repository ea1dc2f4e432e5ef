// The German clause: the words before a noun phrase and after it that give
// the phrase its case, and "1" said as the article of that case and of its
// noun's gender.
//
// The classifier reads the clause and writes the case into the number's
// token with the noun phrase itself ("1 roten Apfel": `cardinal { integer:
// "1" morph: "Akk" adjectives: "roten" noun: "Apfel" }`); the verbalizer
// then chooses the article by the noun's gender. So the classifier needs
// one shape of noun for every place in the clause, and the nouns by gender
// are read once, where the one token is spoken.
#include <algorithm>
#include <initializer_list>
#include <map>
#include <set>
#include <unordered_map>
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

// A word after the noun phrase that the clause looks at ("gekauft").
G after_phrase(const G& words) { return weight(del_ws() + ins("} tokens { ") + tfield("name", words), kClauseWord); }

// What a verb whose entry states the case of a preposition's object gains
// over the reading of the clause's shape alone ("geht an einem Laden
// vorbei": "an jdm./etw. vorbeigehen", the dative, though "gehen" is a verb
// of motion).
constexpr float kStatedCase = 0.01f;

// The case the classifier writes where the clause tells none: the
// verbalizer leaves "1" as written.
constexpr const char* kOpen = "Offen";

// What "in" or "vor" gains before a span of time: more than a verb of
// motion and the words between it and the preposition gain (0.1 a word).
constexpr float kSpanOfTime = 0.55f;

G with_capital(const G& words) { return words | output(capitalize_first(words)); }

// The word with its first letter in lower case ("Bank": "bank", "Öl": "öl").
std::string lower_first(const std::string& w) {
  for (const auto& [upper, lower] : std::vector<std::pair<std::string, std::string>>{{"Ä", "ä"}, {"Ö", "ö"}, {"Ü", "ü"}}) {
    if (w.rfind(upper, 0) == 0) return lower + w.substr(upper.size());
  }
  std::string out = w;
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

std::size_t letters(const std::string& w) {
  return static_cast<std::size_t>(std::count_if(w.begin(), w.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::vector<std::string> sorted_unique(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// The verbs that put something somewhere or go somewhere: after them a
// preposition of place takes the accusative ("stellt die Vase auf einen
// Schrank", "geht in einen Laden"); after the others, where something is,
// the dative ("steht auf einem Schrank"). "hängen" puts only with an object
// ("hängt das Bild an eine Wand", but "das Bild hängt an einer Wand").
const std::vector<std::string>& placement_verbs() {
  // Sending, carrying and paying in put something somewhere as well ("auf
  // ein Konto überweisen", "in einen Container bringen").
  static const std::vector<std::string> v = {"stellen",   "legen",     "setzen",  "stecken", "packen",
                                             "schieben",  "werfen",    "gießen",  "schütten", "hängen",
                                             "überweisen", "einzahlen", "bringen", "tragen",  "schicken",
                                             "senden",    "kleben",    "füllen",  "räumen",  "laden"};
  return v;
}
const std::vector<std::string>& motion_verbs() {
  static const std::vector<std::string> v = {"gehen",  "fahren",  "laufen",  "kommen",  "fliegen", "springen",
                                             "steigen", "fallen", "rennen",  "reisen",  "klettern", "schwimmen",
                                             "eilen",  "ziehen",  "kriechen", "rollen", "treten",  "fliehen"};
  return v;
}

// The prepositions of the genitive ("wegen einer Absage").
const std::vector<std::string>& genitive_prepositions() {
  static const std::vector<std::string> v = {"wegen",    "innerhalb", "außerhalb", "aufgrund",  "trotz",
                                             "während",  "statt",     "anstatt",   "anstelle",  "infolge",
                                             "angesichts", "bezüglich", "mithilfe", "oberhalb", "unterhalb",
                                             "mittels",  "zugunsten", "hinsichtlich", "mangels", "seitens"};
  return v;
}

// Prepositions of one case the dictionary gives, and their capitals at the
// head of a sentence where the capital is no noun: "Die Kraft 1 Newton" is
// a noun before its measure, not "kraft" of the genitive.
G oneCasePrepositions(const std::vector<std::string>& words, const Nouns& nouns) {
  const G lower = word_set(sorted_unique(words));
  return lower | minus(output(capitalize_first(lower)), nouns.dictionary);
}

// The finite forms of the future's "werden" and of the modal verbs, which
// leave the object to the infinitive at the end of the clause ("er wird
// einen Brief schreiben", "ich möchte einen Kaffee bestellen").
const std::vector<std::string>& auxiliary_forms() {
  static const std::vector<std::string> v = {
      "werde",   "wirst",    "wird",     "werden",   "werdet",  "würde",   "würdest", "würden",  "würdet",
      "kann",    "kannst",   "können",   "könnt",    "konnte",  "konntest", "konnten", "konntet", "könnte",
      "könntest", "könnten", "könntet",  "muss",     "musst",   "müssen",  "müsst",   "musste",  "musstest",
      "mussten", "musstet",  "müsste",   "müsstest", "müssten", "müsstet", "will",    "willst",  "wollen",
      "wollt",   "wollte",   "wolltest", "wollten",  "wolltet", "soll",    "sollst",  "sollen",  "sollt",
      "sollte",  "solltest", "sollten",  "solltet",  "darf",    "darfst",  "dürfen",  "dürft",   "durfte",
      "durftest", "durften", "durftet",  "dürfte",   "dürftest", "dürften", "dürftet", "mag",    "magst",
      "mögen",   "mögt",     "mochte",   "mochtest", "mochten", "mochtet", "möchte",  "möchtest", "möchten",
      "möchtet"};
  return v;
}

// The parts of a day, which after "gestern", "heute" or "morgen" name a
// time as an adverb does ("gestern Abend", "heute früh").
G times_of_day() {
  return any_word({"Morgen", "Vormittag", "Mittag", "Nachmittag", "Abend", "Nacht", "früh", "abend", "nacht"});
}

// The words of the clause the contexts are written with.
struct ClauseWords {
  G verbs, verbs_cap;  // finite forms of verbs that take an object
  G adverbs, adverbs_cap, imperatives_cap;
  G subject, pronouns, articles, noun;
  G accusative_prepositions, dative_prepositions, two_way;
  G middle;                 // what stands between a verb and its object
  G middle_before_subject;  // between a fronted adverb's verb and its subject
  G between;                // between a verb and its preposition
  G middle_after;           // between the noun phrase and the verb at the end
  G finite;                 // every finite form of every verb, "ist" and "wird" too
  // What may open a main clause before its finite verb other than its
  // subject: an adverb ("Dann"), a phrase of a preposition ("Auf dem
  // Tisch", "Im Hof", "Nach der Pause").
  G fronted;
};

ClauseWords clauseWords(const Nouns& nouns, const Lexicon& lexicon) {
  ClauseWords w;
  w.verbs = word_set(lexicon.transitive_verbs);
  w.verbs_cap = output(capitalize_first(w.verbs));
  w.adverbs = word_set(lexicon.adverbs);
  // "Gestern" and "Morgen" are nouns as well, but open a clause as adverbs.
  w.adverbs_cap = output(capitalize_first(w.adverbs));
  // An imperative that is a noun as well ("Kauf", "Ruf") is left to the noun.
  w.imperatives_cap = minus(output(capitalize_first(word_set(lexicon.imperatives))), nouns.dictionary);
  // "Sie" after the verb is the polite address ("Kaufen Sie ...").
  w.subject = any_word({"ich", "du", "er", "sie", "es", "wir", "ihr", "man", "Sie"});
  // Pronouns of the dative and the reflexive, which may stand between the
  // verb and its object ("kaufte sich einen Hund", "gab ihm ein Buch").
  w.pronouns = any_word({"mich", "dich", "sich", "mir", "dir", "ihm", "uns", "euch", "ihnen", "Ihnen"});
  w.articles = any_word({"der", "die", "das", "den", "dem", "des", "ein", "eine", "einen", "einem", "einer",
                         "eines", "sein", "seine", "seinen", "ihr", "ihre", "ihren", "mein", "meine", "meinen",
                         "dein", "deine", "deinen", "unser", "unsere", "unseren", "diese", "diesen", "dieses"});
  w.noun = nouns.noun;
  w.accusative_prepositions = any_word({"für", "Für", "durch", "Durch", "gegen", "Gegen", "ohne", "Ohne", "um", "Um"});
  w.dative_prepositions = any_word({"mit", "Mit", "von", "Von", "aus", "Aus", "bei", "Bei", "nach", "Nach", "seit",
                                    "Seit", "zu", "Zu", "gegenüber", "Gegenüber"});
  if (!lexicon.dative_prepositions.empty())
    w.dative_prepositions = w.dative_prepositions | oneCasePrepositions(lexicon.dative_prepositions, nouns);
  w.two_way = any_word({"an", "An", "auf", "Auf", "hinter", "Hinter", "in", "In", "neben", "Neben", "über", "Über",
                        "unter", "Unter", "vor", "Vor", "zwischen", "Zwischen"});
  // A dative object before the accusative one ("gab dem Kind einen Apfel").
  const G dative_object =
      clause_word(any_word({"dem", "der", "einem", "einer", "meinem", "meiner", "deinem", "deiner", "seinem",
                            "seiner", "ihrem", "ihrer", "unserem", "unserer", "diesem", "dieser", "jedem", "jeder"})) +
      clause_word(nouns.noun);
  // A phrase of a preposition between the verb and its object ("muss bis
  // Montag einen Bericht abgeben", "kaufte im Laden ein Brot"), with its
  // article: a noun after a bare preposition may be what the number labels
  // ("fährt von Gleis 1 Richtung Köln").
  const G prepositions = w.accusative_prepositions | w.dative_prepositions | w.two_way | any_word({"bis", "Bis"});
  const G contracted = any_word({"im", "am", "zum", "zur", "beim", "vom", "ins", "ans", "Im", "Am", "Zum", "Zur",
                                 "Beim", "Vom", "Ins", "Ans"});
  const G prepositional = (clause_word(prepositions) + clause_word(w.articles) + clause_word(nouns.noun)) |
                          (clause_word(any_word({"bis", "Bis"})) + clause_word(nouns.noun)) |
                          (clause_word(contracted) + clause_word(nouns.noun));
  w.middle = star(clause_word(w.adverbs | w.pronouns | times_of_day()) | dative_object | prepositional);
  std::vector<std::string> finite = auxiliary_forms();
  for (const char* f : {"ist", "war", "sind", "waren", "bin", "bist", "seid", "wart", "hat", "hatte", "hatten",
                        "haben", "habt", "wurde", "wurden", "bleibt", "blieb", "gibt", "gab"})
    finite.push_back(f);
  finite.insert(finite.end(), lexicon.transitive_verbs.begin(), lexicon.transitive_verbs.end());
  for (const auto& [infinitive, forms] : lexicon.verb_forms) finite.insert(finite.end(), forms.begin(), forms.end());
  std::sort(finite.begin(), finite.end());
  finite.erase(std::unique(finite.begin(), finite.end()), finite.end());
  w.finite = word_set(finite);
  // The phrase may be made of a preposition and any determiner ("In
  // unserem Garten", "In dieser Nacht"), a pronoun ("Bei uns", "Mit ihm")
  // or a name or bare noun ("In Berlin", "Bei Regen"): whatever it holds,
  // the noun phrase after it and the finite verb is the subject, where a
  // verb that also takes an object would otherwise have read it as one.
  std::vector<std::string> determiners = {"kein", "mein", "dein", "sein", "ihr", "unser", "euer"};
  for (const char* stem : {"dies", "jed", "jen", "kein", "mein", "dein", "sein", "ihr", "unser", "eur", "manch",
                           "welch", "solch"}) {
    for (const char* ending : {"e", "er", "em", "en", "es"}) determiners.push_back(std::string(stem) + ending);
  }
  const G small = chars(CharSet::range('a', 'z') | CharSet::of(U"äöüß"));
  const G adjective = minus(small + plus(small), word_set(lexicon.closed_class_words));
  const G name = chars(CharSet::range('A', 'Z') | CharSet::of(U"ÄÖÜ")) + plus(small);
  const G head = nouns.noun | name;
  const G prepositions_cap = output(capitalize_first(prepositions));
  // An adverb opens the phrase, and more adverbs or a time of day may follow
  // it before the verb ("Gestern Abend", "Kurz darauf", "Heute früh"): in a
  // main clause only one phrase stands before the finite verb.
  w.fronted = (clause_word(w.adverbs_cap) + star(clause_word(w.adverbs | times_of_day()))) |
              (clause_word(prepositions_cap) + clause_word(w.articles | word_set(sorted_unique(determiners))) +
               star(clause_word(adjective)) + clause_word(head)) |
              (clause_word(prepositions_cap) +
               clause_word(w.pronouns | any_word({"ihn", "sie", "es", "ihr", "mich", "dich"}) | name)) |
              (clause_word(contracted) + star(clause_word(adjective)) + clause_word(head)) |
              // A phrase whose article is of no nominative ("Den Ball",
              // "Jeden Tag", "Eines Tages", "Diesem Kunden"): an object or
              // a time, never the subject.
              (clause_word(any_word({"Den", "Dem", "Einen", "Einem", "Eines", "Jeden", "Jedem", "Diesen", "Diesem",
                                     "Keinen", "Keinem", "Meinen", "Meinem", "Deinen", "Deinem", "Seinen",
                                     "Seinem", "Ihren", "Ihrem", "Unseren", "Unserem", "Letzten", "Nächsten",
                                     "Vorigen"})) +
               star(clause_word(adjective)) + clause_word(head));
  // After a fronted adverb and the verb, a noun with its article is the
  // subject, not a dative object.
  w.middle_before_subject = star(clause_word(w.adverbs | w.pronouns | times_of_day()));
  w.between = star(clause_word(w.articles | nouns.noun | w.subject | w.pronouns | w.adverbs |
                               any_word({"ihn", "alles", "etwas", "nichts", "vieles", "einiges", "beides"})));
  w.middle_after = star(after_phrase(w.adverbs | w.pronouns));
  return w;
}

// The forms of the verbs of `lemmas` (the dictionary's), and their
// imperatives ("Stell", "Stelle", "Geh").
std::pair<std::vector<std::string>, std::vector<std::string>> forms_and_imperatives(
    const Lexicon& lexicon, const std::vector<std::string>& lemmas) {
  std::vector<std::string> forms, imperatives;
  for (const std::string& lemma : lemmas) {
    const auto it = lexicon.verb_forms.find(lemma);
    if (it != lexicon.verb_forms.end()) forms.insert(forms.end(), it->second.begin(), it->second.end());
    const bool en = lemma.size() > 3 && lemma.compare(lemma.size() - 2, 2, "en") == 0;
    const std::string stem = lemma.substr(0, lemma.size() - (en ? 2 : 1));
    if (lemma != "werfen" && lemma != "treten") {
      imperatives.push_back(stem);
      imperatives.push_back(stem + "e");
    }
  }
  return {sorted_unique(forms), sorted_unique(imperatives)};
}

// The forms a verb that takes an object may end a clause with: its finite
// forms, its infinitive, and the participle ("gekauft").
std::vector<std::string> object_last_forms(const Lexicon& lexicon) {
  std::vector<std::string> last = lexicon.transitive_verbs;
  for (const auto& [infinitive, forms] : lexicon.verb_forms) {
    if (!std::binary_search(lexicon.transitive_verbs.begin(), lexicon.transitive_verbs.end(), infinitive)) continue;
    for (const std::string& form : forms) {
      if (form.size() > 3 && (form.compare(form.size() - 1, 1, "t") == 0 || form.compare(form.size() - 2, 2, "en") == 0))
        last.push_back(form);
    }
  }
  return sorted_unique(last);
}

// Every form of the verbs the dictionary says govern a preposition's object
// in one case, by preposition.
std::map<std::string, std::vector<std::string>> governing_forms(
    const Lexicon& lexicon, const std::map<std::string, std::vector<std::string>>& governed) {
  std::map<std::string, std::vector<std::string>> out;
  // A form of a verb of placement or motion reads the case of the place
  // ("hängt an einer Wand", whatever "sich an jdn. hängen" states; "geht
  // an einem Haus vorbei" is "vorbeigehen"'s but "geht an" alone is
  // "gehen"'s).
  std::set<std::string> placing_or_going;
  for (const auto* verbs : {&placement_verbs(), &motion_verbs()}) {
    for (const std::string& infinitive : *verbs) {
      placing_or_going.insert(infinitive);
      const auto it = lexicon.verb_forms.find(infinitive);
      if (it != lexicon.verb_forms.end()) placing_or_going.insert(it->second.begin(), it->second.end());
    }
  }
  for (const auto& [preposition, infinitives] : governed) {
    std::vector<std::string> forms;
    for (const std::string& infinitive : infinitives) {
      forms.push_back(infinitive);
      const auto it = lexicon.verb_forms.find(infinitive);
      if (it != lexicon.verb_forms.end()) forms.insert(forms.end(), it->second.begin(), it->second.end());
    }
    std::vector<std::string> kept;
    for (const std::string& f : sorted_unique(forms)) {
      if (placing_or_going.count(f) == 0) kept.push_back(f);
    }
    out[preposition] = kept;
  }
  return out;
}

// Before the phrase, the verb first: its object ("kaufte damals", "Kaufen
// Sie", "Bring"), after a preposition of the accusative, or after a
// preposition of place a verb of placement or motion goes with.
G verbFirstAccusative(const ClauseWords& w, const Lexicon& lexicon) {
  std::vector<std::string> placing_or_going;
  for (const auto* lemmas : {&placement_verbs(), &motion_verbs()}) {
    for (const std::string& lemma : *lemmas) {
      if (lemma != "hängen") placing_or_going.push_back(lemma);
    }
  }
  const auto [putting_forms, putting_imperatives] = forms_and_imperatives(lexicon, placing_or_going);
  const G putting = with_capital(word_set(putting_forms)) | output(capitalize_first(word_set(putting_imperatives)));
  // With an object every form of "hängen" puts.
  const auto [hanging_forms, hanging_imperatives] = forms_and_imperatives(lexicon, {"hängen"});
  const G hanging = with_capital(word_set(hanging_forms)) | output(capitalize_first(word_set(hanging_imperatives)));
  const G object =
      (clause_word(w.articles) + clause_word(w.noun)) |
      clause_word(any_word({"es", "ihn", "sie", "das", "alles", "etwas", "nichts", "vieles", "einiges", "beides"}));
  // A verb that puts its object somewhere, before the preposition its
  // entries put it after ("brachte das Kind in einen Kindergarten").
  std::vector<G> putting_there;
  for (const auto& [preposition, forms] : governing_forms(lexicon, lexicon.governs_accusative_after_object)) {
    putting_there.push_back(clause_word(with_capital(word_set(forms))) + object + w.between +
                            clause_word(with_capital(acc(preposition))));
  }
  return weight(any_of(putting_there), -kStatedCase) | clause_word(w.accusative_prepositions) |
         // A demonstrative after the verb, before a number, is its subject
         // ("Kostet das 1 Euro?"), never an article.
         ((clause_word(w.verbs) | opener(w.verbs_cap)) + opt(clause_word(w.subject | any_word({"das", "dies"}))) +
          w.middle) |
         (clause_word(w.adverbs_cap) + clause_word(w.verbs) +
          (clause_word(w.subject) | (clause_word(w.articles) + clause_word(w.noun))) + w.middle) |
         (opener(w.imperatives_cap) + w.middle) | (clause_word(putting) + w.between + clause_word(w.two_way)) |
         (clause_word(hanging) + object + w.between + clause_word(w.two_way));
}

// A verb before the preposition whose case its entry states ("wartet
// lange auf", "verlässt sich auf", "ging vor"), each with its own
// preposition.
G governedBefore(const ClauseWords& w, const std::map<std::string, std::vector<std::string>>& forms) {
  std::vector<G> out;
  for (const auto& [preposition, verb_forms] : forms) {
    out.push_back(weight(clause_word(with_capital(word_set(verb_forms))) + w.between +
                             clause_word(with_capital(acc(preposition))),
                         -kStatedCase));
  }
  return any_of(out);
}

// The same with the verb last: the preposition before the phrase, and what
// follows the phrase up to the verb ("auf einen Bus ... wartete"); one pair
// for each preposition, so that a verb at the end governs only its own
// ("dass sie auf einer Party lachte").
std::vector<Clause::Around> governedAfter(const ClauseWords& w,
                                          const std::map<std::string, std::vector<std::string>>& forms) {
  std::vector<Clause::Around> out;
  for (const auto& [preposition, verb_forms] : forms) {
    out.push_back({weight(clause_word(with_capital(acc(preposition))), -kStatedCase),
                   w.middle_after + after_phrase(word_set(verb_forms))});
  }
  return out;
}

// The nouns of a span of time: those the dictionary uses for how long ago
// something was, the units of time a clock reads ("Stunde", "Minute",
// "Sekunde"), and compounds that end in one of them ("Arbeitswoche").
G timeSpans(const Lexicon& lexicon) {
  std::vector<std::string> spans = lexicon.time_nouns;
  for (const UnitWords& u : measureUnits()) {
    if (u.code != "h" && u.code != "min" && u.code != "s") continue;
    const std::string word = u.one.substr(u.one.find(' ') + 1);
    if (word.find(' ') == std::string::npos) spans.push_back(word);
  }
  spans = sorted_unique(spans);
  std::vector<std::string> ends;
  for (const std::string& s : spans) ends.push_back(lower_first(s));
  const G upper = chars(CharSet::range('A', 'Z') | CharSet::of(U"ÄÖÜ"));
  const G lower = chars(CharSet::range('a', 'z') | CharSet::of(U"äöüß"));
  return word_set(spans) | (upper + star(lower) + word_set(ends));
}

}  // namespace

Clause buildClause(const Nouns& nouns, const Lexicon& lexicon) {
  const ClauseWords w = clauseWords(nouns, lexicon);
  const auto accusative_forms = governing_forms(lexicon, lexicon.governs_accusative);
  const auto dative_forms = governing_forms(lexicon, lexicon.governs_dative);
  Clause c;
  c.adverbs = w.adverbs;
  c.accusative = verbFirstAccusative(w, lexicon) | governedBefore(w, accusative_forms);
  // After a fronted adverb or phrase, the finite verb, whatever it takes,
  // and no subject between ("Auf dem Tisch lag eine Schraube", "Im Hof
  // wird ein Baum gepflanzt"), the phrase is the subject.
  // In a main clause only one phrase stands before the finite verb, so
  // that phrase is not the subject and the noun phrase after the verb is:
  // this outweighs what a verb's stated case gains, also with a particle
  // read at the end ("Gestern hörte ein Kind zu", not "einem").
  c.nominative = weight(w.fronted + clause_word(w.finite) + w.middle_before_subject, -3 * kStatedCase);
  // A verb whose only object is a dative one ("hilft einem Kind"), over
  // the object's reading of a form it shares with another verb.
  const G dative_verbs = with_capital(word_set(lexicon.dative_verbs));
  c.dative = clause_word(w.dative_prepositions | w.two_way) | governedBefore(w, dative_forms) |
             weight((clause_word(dative_verbs) + opt(clause_word(w.subject)) + w.middle), -kStatedCase);
  c.two_objects = weight(clause_word(with_capital(word_set(lexicon.two_object_verbs))) + opt(clause_word(w.subject)) +
                             star(clause_word(w.adverbs | w.pronouns)),
                         -kStatedCase);
  // Two noun phrases after a verb whose subject is said ("Wir schicken
  // einem Lieferanten eine Mahnung", "Dann zeigte er einem Kunden ein
  // Muster"): a person in the dative, then a thing in the accusative.
  const G said_subject = (clause_word(output(capitalize_first(w.subject))) + clause_word(w.verbs)) |
                         (w.fronted + clause_word(w.verbs) + clause_word(w.subject));
  c.two_objects = c.two_objects | (said_subject + star(clause_word(w.adverbs | w.pronouns)));
  // A genitive preposition ("wegen einer Absage", "innerhalb eines Jahres").
  c.genitive = clause_word(with_capital(word_set(genitive_prepositions())));
  if (!lexicon.genitive_prepositions.empty())
    c.genitive = c.genitive | clause_word(oneCasePrepositions(lexicon.genitive_prepositions, nouns));
  c.span = timeSpans(lexicon);
  // What "in" or "vor" before a span of time gains outweighs what a verb
  // of motion before it would ("kommt in einer Stunde").
  c.before_span = weight(clause_word(any_word({"in", "In", "vor", "Vor"})), -kSpanOfTime);
  const G conjunctions = any_word({"dass",   "weil",    "ob",    "wenn",  "als",     "obwohl",  "nachdem",
                                   "bevor",  "damit",   "sobald", "falls", "sodass",  "indem",   "ehe",
                                   "Dass",   "Weil",    "Ob",    "Wenn",  "Als",     "Obwohl",  "Nachdem",
                                   "Bevor",  "Damit",   "Sobald", "Falls"});
  const G object_tail = w.middle_after + after_phrase(word_set(object_last_forms(lexicon)));
  // A subordinate clause up to the noun phrase ("dass sie damals"), and the
  // future or a modal verb with its subject ("Er wird damals", "Möchten
  // Sie"): the phrase is an object when the verb at the end takes one.
  c.accusative_around.push_back(
      {clause_word(conjunctions) + (clause_word(w.subject) | (clause_word(w.articles) + clause_word(w.noun))) + w.middle,
       object_tail});
  const G auxiliary = with_capital(word_set(auxiliary_forms()));
  c.accusative_around.push_back({clause_word(auxiliary) + opt(clause_word(w.subject)) + w.middle, object_tail});
  // After a preposition of place, a verb of placement or motion last ("auf
  // einen Schrank gestellt", "in einen Laden gegangen"). Of "hängen" only
  // the weak forms put without an object before them ("gehängt",
  // "hängte"); "hängt" and "gehangen" say where something is.
  std::vector<std::string> placing_or_going;
  for (const auto* lemmas : {&placement_verbs(), &motion_verbs()}) {
    for (const std::string& lemma : *lemmas) {
      if (lemma != "hängen") placing_or_going.push_back(lemma);
    }
  }
  const G putting_last = word_set(forms_and_imperatives(lexicon, placing_or_going).first) |
                         any_word({"gehängt", "hängte", "hängten", "hängtest", "hängtet", "aufgehängt"});
  c.accusative_around.push_back({clause_word(w.two_way), w.middle_after + after_phrase(putting_last)});
  for (Clause::Around& a : governedAfter(w, accusative_forms)) c.accusative_around.push_back(a);
  c.dative_around = governedAfter(w, dative_forms);
  // A verb whose only object is a dative one, last after a modal verb, the
  // future's or the perfect's ("Kannst du einem Kollegen helfen?", "hat
  // einem Teilnehmer nicht gefallen"), or in a clause of its own.
  {
    const std::set<std::string> finite_dative(lexicon.dative_verbs.begin(), lexicon.dative_verbs.end());
    const std::set<std::string> with_object(lexicon.transitive_verbs.begin(), lexicon.transitive_verbs.end());
    std::map<std::string, int> verbs_of_form;
    for (const auto& [infinitive, forms] : lexicon.verb_forms) {
      for (const std::string& f : std::set<std::string>(forms.begin(), forms.end())) ++verbs_of_form[f];
    }
    const std::set<std::string> auxiliaries = {"sein", "haben", "werden", "können", "müssen", "wollen",
                                               "sollen", "dürfen", "mögen", "lassen"};
    std::vector<std::string> last;
    for (const auto& [infinitive, forms] : lexicon.verb_forms) {
      if (auxiliaries.count(infinitive) != 0) continue;
      // By a form of its own, not one it shares with another verb
      // ("ankündigen" lists "kündigt", which is "kündigen"'s); and not a
      // verb the dictionary gives an accusative object as well
      // ("zuströmen").
      if (std::none_of(forms.begin(), forms.end(),
                       [&](const std::string& f) { return finite_dative.count(f) != 0 && verbs_of_form[f] == 1; }) ||
          with_object.count(infinitive) != 0)
        continue;
      last.push_back(infinitive);
      last.insert(last.end(), forms.begin(), forms.end());
    }
    const G perfect_or_modal =
        with_capital(word_set(auxiliary_forms()) | any_word({"hat", "hatte", "haben", "hatten", "habe", "hast",
                                                             "habt", "hätte", "hätten"}));
    c.dative_around.push_back(
        {weight(clause_word(perfect_or_modal) + opt(clause_word(w.subject)) + w.middle, -kStatedCase),
         w.middle_after + after_phrase(word_set(sorted_unique(last)))});
    if (!lexicon.dative_or_accusative_verbs.empty()) {
      const G either = word_set(lexicon.dative_or_accusative_verbs);
      // Twice what a stated case gains, so that neither the object's
      // reading of a verb that takes one nor a form's reading as a dative
      // verb's outweighs it.
      c.open = weight(clause_word(with_capital(either)) + opt(clause_word(w.subject)) + w.middle, -2 * kStatedCase);
      c.open_around.push_back(
          {weight(clause_word(perfect_or_modal) + opt(clause_word(w.subject)) + w.middle, -2 * kStatedCase),
           w.middle_after + after_phrase(either)});
    }
  }
  // A separable verb of a dative object, its finite form before the phrase
  // and its particle at the end of the sentence ("hörte einem Redner zu",
  // "stimmte einem Vorschlag zu"); the form is the joined one less its
  // particle ("zuhörte": "hörte"), as German parts it in a main clause. A
  // verb the dictionary also gives another object leaves "1" as written.
  {
    const std::set<std::string> finite_dative(lexicon.dative_verbs.begin(), lexicon.dative_verbs.end());
    const std::set<std::string> either(lexicon.dative_or_accusative_verbs.begin(),
                                       lexicon.dative_or_accusative_verbs.end());
    std::map<std::string, std::vector<std::string>> dative_by_particle, open_by_particle;
    for (const auto& [infinitive, forms] : lexicon.verb_forms) {
      const bool open = either.count(infinitive) != 0;
      if (!open && finite_dative.count(infinitive) == 0) continue;
      for (const char* particle : {"zu", "aus", "bei", "nach", "vor", "ab", "an", "auf", "ein", "mit", "entgegen",
                                   "zurück", "weg", "hinterher", "nahe"}) {
        const std::string p = particle;
        if (infinitive.size() < p.size() + 4 || infinitive.compare(0, p.size(), p) != 0) continue;
        std::vector<std::string>& parted = (open ? open_by_particle : dative_by_particle)[p];
        for (const std::string& f : forms) {
          // A form the dictionary lists apart from its particle ("wich" of
          // "ausweichen"), which the particle at the end makes the verb's.
          if (f.compare(0, p.size(), p) != 0) {
            if (f.rfind("ge", 0) != 0) parted.push_back(f);
            continue;
          }
          if (f.size() < p.size() + 3) continue;
          const std::string rest = f.substr(p.size());
          // Not the participle ("zugehört": "gehört").
          if (rest.rfind("ge", 0) == 0 && infinitive.compare(p.size(), 2, "ge") != 0) continue;
          parted.push_back(rest);
        }
        break;
      }
    }
    for (const auto& [particle, forms] : dative_by_particle) {
      if (forms.empty()) continue;
      c.dative_around_last.push_back(
          {weight(clause_word(with_capital(word_set(sorted_unique(forms)))) + opt(clause_word(w.subject)) + w.middle,
                  -kStatedCase),
           w.middle_after + after_phrase(acc(particle))});
    }
    for (const auto& [particle, forms] : open_by_particle) {
      if (forms.empty()) continue;
      c.open_around_last.push_back(
          {weight(clause_word(with_capital(word_set(sorted_unique(forms)))) + opt(clause_word(w.subject)) + w.middle,
                  -2 * kStatedCase),
           w.middle_after + after_phrase(acc(particle))});
    }
  }
  // A verb of motion whose particle "an" ends the clause arrives where the
  // phrase is ("kamen in einem Dorf an"): read only as the last words of
  // the sentence, so that "an" before a phrase of its own ("in ein Haus an
  // der Ecke") is no particle.
  const G motion_forms = with_capital(word_set(forms_and_imperatives(lexicon, motion_verbs()).first));
  c.dative_around_last.push_back({weight(clause_word(motion_forms) + w.between + clause_word(w.two_way), -kStatedCase),
                                  w.middle_after + after_phrase(acc("an"))});
  return c;
}

namespace {

// The gender of a unit's word, the dictionary's (or its ending's, as for any
// noun): "ein Liter" is masculine, "ein Kilogramm" neuter.
char unit_gender(const UnitWords& u, const Nouns& nouns) {
  if (u.one.rfind("eine ", 0) == 0) return 'f';
  const std::string rest = u.one.substr(u.one.find(' ') + 1);
  const std::string head = rest.substr(0, rest.find(' '));
  // The currencies' genders, which their endings would not give ("der Euro").
  if (head == "Euro" || head == "Dollar" || head == "Yen") return 'm';
  bool ok = false;
  apply_best(nouns.neuter, head, &ok);
  return ok ? 'n' : 'm';
}

// The units of measure, and the money signs and the scaled amounts of money
// a count of one names ("1 €": "ein Euro", "1 Mio. €": "eine Million
// Euro"), which take the case of their place like any noun.
std::vector<UnitWords> case_units() {
  std::vector<UnitWords> units = measureUnits();
  const std::vector<std::pair<std::string, std::string>> signs = {
      {"€", "Euro"}, {"$", "Dollar"}, {"£", "Pfund"}, {"¥", "Yen"}, {"Euro", "Euro"}, {"Dollar", "Dollar"}};
  for (const auto& [sign, word] : signs) {
    if (sign != word) units.push_back({sign, (word == "Pfund" ? "ein " : "ein ") + word, word});
    for (const auto& [scale, scale_word] : std::vector<std::pair<std::string, std::string>>{
             {"Mio.", "Million"}, {"Mrd.", "Milliarde"}, {"Million", "Million"}, {"Milliarde", "Milliarde"}}) {
      units.push_back({scale + " " + sign, "eine " + scale_word + " " + word, scale_word + " " + word});
    }
  }
  return units;
}

// "1 kg" after words that ask for a case: the unit's article in that case,
// by its gender ("mit einem Deziliter", "einen Hektar").
G units_in(const Nouns& nouns, const std::string& m, const std::string& f, const std::string& n) {
  std::vector<G> out;
  for (const char g : {'m', 'f', 'n'}) {
    std::vector<UnitWords> of_gender;
    for (const UnitWords& u : case_units()) {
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
  for (const UnitWords& u : case_units()) words.push_back({u.code, u.one.substr(u.one.find(' ') + 1)});
  return string_map(words);
}

}  // namespace

// The nouns by gender as the verbalizer reads them after "1": each
// dictionary noun under its gender (one of several genders a hair dearer
// the less often the dictionary gives it: "Tee" is "der" and "das", never
// "die"); a compound the dictionary lacks by its last noun the dictionary
// knows, the longest end of the word that is one of its nouns ("Holzbank"
// by "Bank", "Fußballspiel" by "Spiel"); any other word by its ending.
// Abbreviations take their noun's gender, one of a gender no dictionary
// gives the neuter's article, which the masculine's often is too.
struct SpokenGenders {
  G of[3];  // masculine, feminine, neuter
};

SpokenGenders spokenGenders(const Nouns& nouns, const Lexicon& lexicon) {
  // Weights below the ending rules' (kRuleGuess): a compound's last noun
  // outweighs the ending, and among its ends the longest wins (each letter
  // before it costs a little).
  constexpr float kCompound = kRuleGuess / 10;
  constexpr float kFrontLetter = kRuleGuess / 1000;
  constexpr float kLessFrequent = kRuleGuess / 20;
  const G upper = chars(CharSet::range('A', 'Z') | CharSet::of(U"ÄÖÜ"));
  const G lower = chars(CharSet::range('a', 'z') | CharSet::of(U"äöüß"));
  const G front = weight(upper, kFrontLetter) + star(weight(lower, kFrontLetter));
  // Only the nouns whose gender neither a shorter noun at their end nor
  // their ending gives are written out (shortest first, so each is judged
  // by those before it): every other noun of the dictionary, and every
  // compound that ends in it, comes out right without it.
  std::vector<std::pair<std::string, char>> all;
  for (const char g : {'m', 'f', 'n'}) {
    const auto& words = g == 'm' ? lexicon.nouns.masculine : g == 'f' ? lexicon.nouns.feminine : lexicon.nouns.neuter;
    for (const std::string& w : words) all.push_back({w, g});
  }
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return letters(a.first) < letters(b.first); });
  std::unordered_map<std::string, char> ends;  // lower_first(noun): its gender
  std::vector<std::string> written[3];
  for (const auto& [w, g] : all) {
    char predicted = 0;
    for (std::size_t at = 1; at < w.size() && predicted == 0; ++at) {
      if ((static_cast<unsigned char>(w[at]) & 0xC0) == 0x80) continue;
      const std::string end = w.substr(at);
      if (letters(end) < 3) break;
      const auto it = ends.find(end);
      if (it != ends.end()) predicted = it->second;
    }
    // With no noun at its end, a compound of it takes the gender its
    // ending gives the whole word, which a front may change ("Mappe" is
    // feminine, but a word "Ge...e" neuter; "Messer" neuter, but a word in
    // "-er" masculine): such a noun is written out too.
    const std::string lowered = lower_first(w);
    if (predicted == 0 && (gender_by_ending(w) != g || gender_by_ending("Ge" + lowered) != g ||
                           gender_by_ending("Ab" + lowered) != g))
      predicted = '?';
    if (predicted == 0 || predicted == g) continue;
    written[g == 'm' ? 0 : g == 'f' ? 1 : 2].push_back(w);
    if (letters(w) >= 3) ends.emplace(lower_first(w), g);
  }
  const std::vector<std::string>* short_forms[3] = {&lexicon.abbreviations.masculine, &lexicon.abbreviations.feminine,
                                                    &lexicon.abbreviations.neuter};
  // A masculine noun of the weak declension in the accusative and the
  // dative ("einen Kollegen", "einem Studenten", "einem Herrn"): whole words
  // only (no compound ends in one: "Umherirren" is no "Irre"), and none
  // the dictionary gives as a noun of its own ("Nordhessen").
  std::vector<std::string> weak;
  {
    std::set<std::string> known;
    for (const auto* words : {&lexicon.nouns.masculine, &lexicon.nouns.feminine, &lexicon.nouns.neuter})
      known.insert(words->begin(), words->end());
    for (const auto& [word, genders] : lexicon.nouns.unclear) known.insert(word);
    const auto add = [&](const std::string& form) {
      if (known.count(form) == 0) weak.push_back(form);
    };
    for (const std::string& w : lexicon.nouns.masculine) {
      const std::size_t n = w.size();
      const auto ends = [&](const std::string& e) { return n > e.size() + 1 && w.compare(n - e.size(), e.size(), e) == 0; };
      if (ends("e")) add(w + "n");
      else if (ends("ent") || ends("ant") || ends("ist") || ends("graf") || ends("graph") || ends("nom")) add(w + "en");
    }
    for (const char* w : {"Herrn", "Nachbarn", "Bauern", "Menschen", "Helden", "Fürsten", "Grafen", "Prinzen", "Bären"})
      add(w);
  }
  SpokenGenders s;
  for (int g = 0; g < 3; ++g) {
    std::vector<std::string> lowered;
    for (const std::string& w : written[g]) {
      if (letters(w) >= 3) lowered.push_back(lower_first(w));
    }
    std::vector<G> weighed_unclear;
    for (const auto& [word, genders] : lexicon.nouns.unclear) {
      const std::size_t rank = genders.find("mfn"[g]);
      if (rank != std::string::npos) weighed_unclear.push_back(weight(acc(word), kLessFrequent * static_cast<float>(rank)));
    }
    s.of[g] = word_set(sorted_unique(written[g])) | word_set(*short_forms[g]) | any_of(weighed_unclear) |
              weight(front + word_set(sorted_unique(lowered)), kCompound) | weight(nouns.by_ending[g], kRuleGuess);
  }
  s.of[2] = s.of[2] | weight(nouns.unknown_abbreviation, kRuleGuess);
  s.of[0] = s.of[0] | word_set(sorted_unique(weak));
  return s;
}

// The spoken noun phrase of "1": the case the classifier wrote, the
// article of that case and of the noun's gender, the adjectives as
// written, and the noun. Written as a network so that each gender's nouns
// are one copy whatever the case.
G spokenPhrase(const Nouns& nouns, const Lexicon& lexicon) {
  const SpokenGenders genders = spokenGenders(nouns, lexicon);
  const char* cases[4] = {"Nom", "Akk", "Dat", "Gen"};
  const char* articles[4][3] = {
      {"ein", "eine", "ein"}, {"einen", "eine", "ein"}, {"einem", "einer", "einem"}, {"eines", "einer", "eines"}};
  enum { kStart, kCase0, kGender0 = kCase0 + 4, kEnd = kGender0 + 3, kAsWritten, kStates };
  std::vector<Edge> edges;
  // No case told: "1" as written, then the phrase.
  edges.push_back({kStart, kAsWritten, vfield("morph", del(kOpen)) + ins("1 ")});
  edges.push_back({kAsWritten, kEnd, opt(vfield("adjectives", plus(sigma())) + ins(" ")) + vfield("noun", plus(sigma()))});
  for (int c = 0; c < 4; ++c) {
    edges.push_back({kStart, kCase0 + c, vfield("morph", del(cases[c]))});
    for (int g = 0; g < 3; ++g) edges.push_back({kCase0 + c, kGender0 + g, ins(std::string(articles[c][g]) + " ")});
  }
  for (int g = 0; g < 3; ++g) {
    edges.push_back(
        {kGender0 + g, kEnd, opt(vfield("adjectives", plus(sigma())) + ins(" ")) + vfield("noun", genders.of[g])});
  }
  return vgroup("tokens", vgroup("cardinal", vfield("integer", del("1")) + network(kStates, {kEnd}, edges)));
}

namespace {

// A declined adjective or participle after "ein" and the like ("roten",
// "teure", "gekochtes"): a word of small letters with the ending of one,
// which no word of a closed class is ("oder", "unter", "jeder": the words
// the dictionary gives as a preposition, a conjunction, an article or a
// pronoun, and never as an adjective). Read by its shape, it stays small in
// every place of the clause that holds a noun phrase.
//
// After "ein" its ending shows the case where the clause does not: "-er"
// only the nominative ("ein klarer Beschluss"), "-es" and "-e" the
// nominative or the accusative ("auf ein falsches Konto"), "-en" the
// accusative, the dative or the genitive.
G adjectiveForms(const Lexicon& lexicon, std::initializer_list<const char*> endings) {
  const G lower = chars(CharSet::range('a', 'z') | CharSet::of(U"äöüß"));
  std::vector<G> allowed;
  for (const char* e : endings) allowed.push_back(acc(e));
  const G shaped = lower + plus(lower) + any_of(allowed);
  return minus(shaped, word_set(lexicon.closed_class_words));
}


}  // namespace

// "1" before a noun is the article-like "ein", "eine", never "eins", in the
// case its place in the clause gives it (buildClause): the dative after a
// preposition of the dative and after one of place where something is ("mit
// einer Freundin", "auf einem Schrank"); the accusative after one of the
// accusative, after one of place where something is put or goes ("stellt
// sie auf einen Schrank"), and as the object of a verb that takes one ("er
// kocht einen Topf", "da kaufte er damals einen Hund", "Bring einen Schirm
// mit"); the case a verb's entry states for its preposition ("wartet auf
// einen Bus"); else the nominative ("dort stand ein Baum", "gestern rief
// ein Kunde an", and "er ist ein Held": "sein", "werden" and "bleiben" take
// no object). The phrase is the number, any adjectives and the noun ("1
// roten Apfel"), and phrases joined by "und" or "oder" share the case of
// their place. Units and regnal numbers take the case of their place alike.
// After a noun the number is its label and stays "eins" ("Kapitel 1
// Einleitung", "an Bahnsteig 1 Richtung Süden").
ClassFamily buildNounAgreement(const Nouns& nouns, const Lexicon& lexicon, const Clause& clause,
                               const Regnal& regnal) {
  ClassFamily f;
  const auto after = [](const G& nouns) { return del_ws() + ins("} tokens { ") + tfield("name", nouns); };
  // An adjective, and an adverb of degree before it ("sehr guten", "ganz
  // neues"): every adverb the dictionary tags, and any word of small
  // letters of no closed class, as the adjective after it is read.
  const G lower = chars(CharSet::range('a', 'z') | CharSet::of(U"äöüß"));
  const G degree = word_set(lexicon.adverbs) | minus(lower + plus(lower), word_set(lexicon.closed_class_words));
  const auto adjective_of = [&](const std::string& c) {
    const G forms = c == "Nom"    ? adjectiveForms(lexicon, {"e", "er", "es"})
                    : c == "Akk"  ? adjectiveForms(lexicon, {"e", "en", "es"})
                    : c == kOpen ? adjectiveForms(lexicon, {"e", "en", "er", "es"})
                                  : adjectiveForms(lexicon, {"en"});
    return opt(degree + del_ws() + ins(" ")) + weight(forms, kClauseWord);
  };
  const G noun = nouns.noun | nouns.abbreviation;
  // "1", its adjectives and its noun in one token, with the case; adjectives
  // one after another or parted by commas ("1 erfahrene, zuverlässige").
  const auto phrase_of = [&](const char* c, const G& head) {
    const G adjective = adjective_of(c);
    const G next_adjective = (del_ws() + ins(" ")) | (acc(",") + del_ws() + ins(" "));
    return weight(tgroup("cardinal", tfield("integer", acc("1")) + tfield("morph", ins(c)) +
                                         opt(del_ws() + tfield("adjectives", adjective + star(next_adjective + adjective))) +
                                         del_ws() + tfield("noun", head)),
                  context_weight(1));
  };
  const auto one_phrase = [&](const char* c) { return phrase_of(c, noun); };
  // Phrases of a list share the case of its place, however many there are
  // ("einen Beamer, einen Laptop und einen Koffer").
  // A comma weighs a hair less than the punctuation mark it would be.
  const G conjunction =
      weight(del_ws() + ins("} tokens { ") + tfield("name", any_word({"und", "oder", "sowie"})) + del_ws() +
                 ins("} tokens { "),
             kClauseWord) |
      weight(ins("} tokens { ") + tfield("name", acc(",")) + del_ws() + ins("} tokens { "), 2.0f);
  // A count of more in the list names a plural and takes no article ("2
  // Stühle und 1 Teppich"); the list keeps its case across it.
  const G capitalized = chars(CharSet::range('A', 'Z') | CharSet::of(U"ÄÖÜ")) +
                        plus(chars(CharSet::range('a', 'z') | CharSet::of(U"äöüß")));
  const G other_count = tgroup("cardinal", tfield("integer", minus(plain_integer(6), acc("1")))) + del_ws() +
                        ins("} tokens { ") + tfield("name", capitalized);
  const auto phrases = [&](const char* c) {
    const G item = one_phrase(c) | other_count;
    return star(other_count + conjunction) + one_phrase(c) + star(conjunction + item);
  };
  const G nominative = phrases("Nom");
  const G regnal_nominative = weight(regnal_in(regnal, "der", "", "die", ""), context_weight(1));
  const G regnal_accusative = weight(regnal_in(regnal, "den", "n", "die", ""), context_weight(1));
  const G regnal_dative = weight(regnal_in(regnal, "dem", "n", "der", "n"), context_weight(1));
  const G accusative = phrases("Akk") | regnal_accusative | units_in(nouns, "einen", "eine", "ein");
  const G dative = phrases("Dat") | regnal_dative | units_in(nouns, "einem", "einer", "einem");
  const G genitive = phrases("Gen");
  G in_clause = (clause.nominative + (nominative | regnal_nominative | units_in(nouns, "ein", "eine", "ein"))) |
                (clause.accusative + accusative) | (clause.dative + dative) | (clause.genitive + genitive);
  const G next_phrase = del_ws() + ins("} tokens { ");
  in_clause = in_clause | (clause.two_objects + phrases("Dat") + next_phrase + phrases("Akk")) |
              (clause.before_span + phrase_of("Dat", clause.span));
  for (const Clause::Around& a : clause.accusative_around) in_clause = in_clause | (a.before + accusative + a.after);
  for (const Clause::Around& a : clause.dative_around) in_clause = in_clause | (a.before + dative + a.after);
  for (const Clause::Around& a : clause.dative_around_last) f.last.push_back({a.before + dative + a.after, 0.0f});
  if (!clause.open_around.empty() || !clause.open_around_last.empty()) {
    const G open = phrases(kOpen);
    if (!clause.open_around.empty()) in_clause = in_clause | (clause.open + open);
    for (const Clause::Around& a : clause.open_around) in_clause = in_clause | (a.before + open + a.after);
    for (const Clause::Around& a : clause.open_around_last) f.last.push_back({a.before + open + a.after, 0.0f});
  }
  const auto before = [](const G& words) { return tfield("name", words) + del_ws() + ins("} tokens { "); };
  // An ordinal after "ein", "sein", "ihr" and the like takes the strong
  // ending of its noun's gender: "ihr zweites Album", "sein dritter Versuch".
  const G owners = any_word({"ein", "sein", "ihr", "mein", "dein", "unser", "euer", "kein", "Ein", "Sein", "Ihr",
                             "Mein", "Dein", "Unser", "Euer", "Kein"});
  const G owned_ordinal =
      before(owners) + ((ordinal_with("s") + after(nouns.neuter)) | (ordinal_with("r") + after(nouns.masculine)));
  // One class, so that its readings share one copy of the nouns.
  f.classes.push_back(weighed_first(nominative | in_clause | weight(owned_ordinal, context_weight(2)), 0.0f));
  // A verb that opens a question ("Ist 1 Stunde genug?") and a day or a
  // month ("bis Montag 1 Bericht") label nothing.
  std::vector<std::string> verb_forms;
  for (const auto& [infinitive, forms] : lexicon.verb_forms) verb_forms.insert(verb_forms.end(), forms.begin(), forms.end());
  for (const char* f : {"ist", "war", "sind", "waren", "hat", "hatte", "gibt", "gab", "bleibt", "blieb", "wird",
                        "wurde", "kommt", "kam", "geht", "ging", "reicht", "fehlt", "fehlte"})
    verb_forms.push_back(f);
  std::sort(verb_forms.begin(), verb_forms.end());
  verb_forms.erase(std::unique(verb_forms.begin(), verb_forms.end()), verb_forms.end());
  // Nor a preposition of one case ("Außer 1 Kollegen", "Anlässlich 1
  // Jubiläums") whose capital is no noun.
  std::vector<std::string> one_case_prepositions = lexicon.genitive_prepositions;
  one_case_prepositions.insert(one_case_prepositions.end(), lexicon.dative_prepositions.begin(),
                               lexicon.dative_prepositions.end());
  const G unlabelling = minus(output(capitalize_first(word_set(verb_forms))), nouns.dictionary) |
                        output(capitalize_first(word_set(genitive_prepositions()))) |
                        minus(output(capitalize_first(word_set(sorted_unique(one_case_prepositions)))),
                              nouns.dictionary) |
                        any_word({"Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag",
                                  "Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August",
                                  "September", "Oktober", "November", "Dezember"});
  f.classes.push_back({before(minus(nouns.noun, unlabelling)) + tgroup("cardinal", tfield("integer", acc("1"))) +
                           after(nouns.noun | nouns.unknown_abbreviation),
                       context_weight(2)});
  f.verbalizers.push_back(vgroup("measure", vfield("integer_part", del("1")) +
                                                vfield("morph", acc("ein") | acc("eine") | acc("einen") |
                                                                    acc("einem") | acc("einer") | acc("eines")) +
                                                ins(" ") + vfield("units", unit_nouns())));
  return f;
}

}  // namespace voxlet::itn::fst::grammars::de
