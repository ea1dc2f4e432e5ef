// The German nouns' genders, plural forms and abbreviations, and the finite
// forms of the verbs that take an object, from the Ding German-English
// dictionary: "Hand {f} | Hände {pl}", "heben {vt} | ... | er/sie hebt | ich/er/sie hob".
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "voxlet/itn/fst/grammars/lexicon.h"
#include "voxlet/itn/fst/grammars/lexicon_text.h"

namespace voxlet::itn::fst::grammars {

namespace {

using lexicon_text::ends_with;
using lexicon_text::made_of;
using lexicon_text::split;
using lexicon_text::trim;

const std::u32string& de_lower() {
  static const std::u32string s = U"abcdefghijklmnopqrstuvwxyzäöüß";
  return s;
}
const std::u32string& de_upper() {
  static const std::u32string s = U"ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÜ";
  return s;
}

// A German noun as the grammars see one: a capital, then small letters.
bool german_noun_shape(std::string_view w) {
  const std::u32string u = lexicon_text::utf32(w);
  return u.size() >= 2 && de_upper().find(u[0]) != std::u32string::npos &&
         std::all_of(u.begin() + 1, u.end(), [](char32_t c) { return de_lower().find(c) != std::u32string::npos; });
}

// An abbreviation written in capitals as the grammars see one: two capitals
// or more, and small letters or digits between or after them ("CD", "AG",
// "GmbH", "MP3", "MacGuffin"); not a noun's shape ("Pkw" is one).
bool german_abbreviation_shape(std::string_view w) {
  const std::u32string u = lexicon_text::utf32(w);
  if (u.size() < 2 || de_upper().find(u[0]) == std::u32string::npos) return false;
  std::size_t capitals = 0;
  for (char32_t c : u) {
    if (de_upper().find(c) != std::u32string::npos) ++capitals;
    else if (de_lower().find(c) == std::u32string::npos && !(c >= U'0' && c <= U'9')) return false;
  }
  return capitals >= 2;
}

// The synonyms of one part of a line, split at "; " where no bracket is
// open: a tag may hold a "; " of its own ("mit {prp; +Dat.}").
std::vector<std::string> synonyms_of(std::string_view part) {
  std::vector<std::string> out(1);
  int depth = 0;
  for (std::size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    if (c == '(' || c == '[' || c == '<' || c == '{') ++depth;
    if ((c == ')' || c == ']' || c == '>' || c == '}') && depth > 0) --depth;
    if (depth == 0 && c == ';' && i + 1 < part.size() && part[i + 1] == ' ') {
      out.emplace_back();
      ++i;
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

// Removes bracketed notes, "(...)", "[...]", "<...>", "{...}" and "/.../"
// abbreviations, from a dictionary item.
std::string without_notes(std::string_view s) {
  std::string out;
  int depth = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '(' || c == '[' || c == '<' || c == '{') {
      ++depth;
    } else if ((c == ')' || c == ']' || c == '>' || c == '}') && depth > 0) {
      --depth;
    } else if (depth == 0) {
      out.push_back(c);
    }
  }
  // "/Bd./" and the like
  std::string cleaned;
  for (const std::string& w : split(out, " ")) {
    if (w.size() >= 2 && w.front() == '/' && w.back() == '/') continue;
    if (!w.empty()) cleaned += (cleaned.empty() ? "" : " ") + w;
  }
  return cleaned;
}

// ---- German verbs ----

// The finite forms of a regular German verb, from its infinitive: present
// and weak past in every person. Strong pasts come from the forms the
// dictionary lists with the entry.
void regular_forms(const std::string& inf, std::set<std::string>* out) {
  std::string stem;
  if (ends_with(inf, "eln") || ends_with(inf, "ern")) {
    stem = inf.substr(0, inf.size() - 1);
    for (const char* e : {"e", "st", "t", "te", "test", "ten", "tet"}) out->insert(stem + e);
    out->insert(inf);
    return;
  }
  if (!ends_with(inf, "en") || inf.size() < 4) return;
  stem = inf.substr(0, inf.size() - 2);
  out->insert(inf);
  const char last = stem.back();
  // "atmet", "rechnet", but "kommt", "gewinnt": a doubled "m" or "n" takes no "e".
  const bool linking_e = last == 't' || last == 'd' ||
                         ((last == 'm' || last == 'n') && stem.size() >= 2 &&
                          std::string("aeiouylrh").find(stem[stem.size() - 2]) == std::string::npos &&
                          stem[stem.size() - 2] != last);
  const std::string e = linking_e ? "e" : "";
  for (const std::string& end : {std::string("e"), e + "st", e + "t", e + "te", e + "test", e + "ten", e + "tet"})
    out->insert(stem + end);
  if (!linking_e && (last == 's' || last == 'z' || last == 'x' || ends_with(stem, "ß"))) out->insert(stem + "t");
}

// Finite forms that the three verbs of state take: a number after them is
// their subject's complement, in the nominative ("er ist ein Held").
const std::set<std::string>& copula_forms() {
  static const std::set<std::string> forms = {
      "bin",     "bist",   "ist",    "sind",   "seid",   "war",     "warst",   "waren",  "wart",
      "sei",     "seist",  "seien",  "seiet",  "wäre",   "wärst",   "wärest",  "wären",  "wäret",
      "wärt",    "werde",  "wirst",  "wird",   "werden", "werdet",  "wurde",   "wurdest", "wurden",
      "wurdet",  "ward",   "würde",  "würdest", "würden", "würdet", "bleibe",  "bleibst", "bleibt",
      "bleiben", "blieb",  "bliebst", "blieben", "bliebt", "bliebe", "bliebest", "bliebet"};
  return forms;
}

// The words of one dictionary item that are not placeholders for the verb's
// objects ("etw.", "jdn.", "sich", ...).
std::vector<std::string> verb_words(const std::string& item) {
  std::vector<std::string> out;
  for (const std::string& w : split(without_notes(item), " ")) {
    if (w.empty() || w == "sich" || w.find('.') != std::string::npos || w == "…") continue;
    out.push_back(w);
  }
  return out;
}

// What one dictionary line gives of German nouns and the closed classes.
struct DingNounsOfLine {
  std::set<std::pair<std::string, char>> nouns;          // a line counts once for each noun and gender
  std::set<std::pair<std::string, char>> abbreviations;  // likewise
};

// The marks of the tags the first part of a line gives words of small
// letters ("damals {adv}", "mit {prp; +Dat.}": "prp", "+Dat."), by word. A
// tag stands after the last of the synonyms it covers: "oft; oftmals;
// häufig {adv}" tags all three.
void read_ding_word_tags(const std::vector<std::string>& parts, std::map<std::string, std::set<std::string>>* tags) {
  if (parts.empty()) return;
  std::vector<std::string> untagged;
  for (const std::string& raw : synonyms_of(parts[0])) {
    const std::string item = trim(raw);
    const std::size_t brace = item.find(" {");
    const std::size_t close = item.find('}', brace == std::string::npos ? 0 : brace);
    const std::string head = trim(without_notes(item.substr(0, brace)));
    if (made_of(head, de_lower())) untagged.push_back(head);
    if (brace == std::string::npos || close == std::string::npos) continue;
    for (const std::string& mark : split(item.substr(brace + 2, close - brace - 2), ";")) {
      for (const std::string& m : split(mark, ",")) {
        if (trim(m).empty()) continue;
        for (const std::string& w : untagged) (*tags)[w].insert(trim(m));
      }
    }
    untagged.clear();
  }
}

// The words for a noun's abbreviation an item gives: the item's head when
// it is one ("CD {f}"), and the "/AG/" after "Aktiengesellschaft {f}"; not
// the code of a country ("Kiribati {n} /KI/ [geogr.]"), which no one counts
// and whose neuter would outvote the noun's gender ("eine KI").
std::vector<std::string> ding_short_forms(const std::string& item, const std::string& head, std::size_t close) {
  std::vector<std::string> short_forms;
  if (german_abbreviation_shape(head)) short_forms.push_back(head);
  const bool place = item.find("[geogr.]") != std::string::npos;
  for (const std::string& w : split(place ? std::string() : item.substr(close + 1), " ")) {
    if (w.size() > 2 && w.front() == '/' && w.back() == '/' && german_abbreviation_shape(w.substr(1, w.size() - 2)))
      short_forms.push_back(w.substr(1, w.size() - 2));
  }
  return short_forms;
}

// Reads the nouns of one line's parts ("Hand {f}", "Teil {m,n}", "Hände
// {pl}": the noun first, nothing but notes after its tag) into `line`, the
// plurals into `plurals` and the closed-class words into `other_words`.
void read_ding_nouns(const std::vector<std::string>& parts, DingNounsOfLine* line, std::set<std::string>* plurals,
                     std::set<std::string>* other_words) {
  for (const std::string& part : parts) {
    for (const std::string& raw : synonyms_of(part)) {
      const std::string item = trim(raw);
      const std::size_t brace = item.find(" {");
      if (brace == std::string::npos) continue;
      std::string head = trim(without_notes(item.substr(0, brace)));
      const std::size_t close = item.find('}', brace);
      if (close == std::string::npos) continue;
      const std::string tag = item.substr(brace + 2, close - brace - 2);
      if (!trim(without_notes(item.substr(close + 1))).empty()) continue;
      const std::vector<std::string> short_forms = ding_short_forms(item, head, close);
      for (const std::string& g : split(tag, ",")) {
        if (g != "m" && g != "f" && g != "n") continue;
        for (const std::string& a : short_forms) line->abbreviations.insert({a, g[0]});
      }
      // Words of the closed classes that a verb's form may look like
      // ("sondern"); not adjectives and adverbs, which are mostly
      // participles ("erhitzt") or the same word ("weiß").
      if (tag == "prp" || tag == "conj" || tag == "pron" || tag == "ppron" || tag == "num" || tag == "interj" ||
          tag == "art") {
        if (head.find(' ') == std::string::npos) other_words->insert(head);
        continue;
      }
      if (!german_noun_shape(head)) continue;
      if (tag == "pl") {
        plurals->insert(head);
        continue;
      }
      for (const std::string& g : split(tag, ",")) {
        if (g == "m" || g == "f" || g == "n") line->nouns.insert({head, g[0]});
      }
    }
  }
}

// The other persons of a past the dictionary lists in the first and third
// person: "ging" gives "gingen", "gingst", "gingt"; "stellte" gives "stellten".
void add_past_persons(const std::string& past, std::set<std::string>* forms) {
  const bool e = ends_with(past, "e");
  for (const char* ending : {"en", "st", "t"}) forms->insert(past + (e && ending[0] == 'e' ? ending + 1 : ending));
}

// Which synonyms of a line's first part are verbs that take an object: a
// tag stands after the last of the synonyms it covers.
std::vector<bool> ding_transitive_synonyms(const std::vector<std::string>& synonyms) {
  std::vector<bool> transitive(synonyms.size(), false);
  for (std::size_t k = 0, first = 0; k < synonyms.size(); ++k) {
    if (synonyms[k].find("{v") == std::string::npos) continue;
    for (std::size_t j = first; j <= k; ++j) transitive[j] = synonyms[k].find("{vt}") != std::string::npos;
    first = k + 1;
  }
  return transitive;
}

// The forms a line lists for its transitive synonyms ("er/sie hebt",
// "ich/er/sie hob", or bare in the fourth and fifth parts). They stand in the
// order of the synonyms they belong to; a form with its particle after it
// ("steht zu") is of another verb than the same form alone.
// The imperative singular of a verb from its infinitive and its third person
// singular: the stem where the third person is regular ("stellt": "stell",
// "stelle"), the third person less its "t" where only the stem's "e" turned
// to "i" or "ie" ("nimmt": "nimm", "liest": "lies").
void add_imperatives(const std::string& infinitive, const std::string& third, std::set<std::string>* out) {
  if (!ends_with(infinitive, "n") || !ends_with(third, "t") || third.size() < 3) return;
  // "fesseln", "opfern": the stem keeps its "e" ("fesselt": "fessel").
  const bool e_stem = ends_with(infinitive, "eln") || ends_with(infinitive, "ern");
  if (!e_stem && !ends_with(infinitive, "en")) return;
  const std::string stem = infinitive.substr(0, infinitive.size() - (e_stem ? 1 : 2));
  const std::string short_form = third.substr(0, third.size() - 1);
  if (short_form == stem) {
    out->insert(stem);
    out->insert(stem + "e");
    return;
  }
  // The "-et" of a stem in "t" or "d" is no change of vowel.
  if (short_form == stem + "e") return;
  // The vowel of the stem is its last "e" ("befehlen": "befiehl"); "nehmen"
  // doubles the consonant after it ("nimm").
  const std::size_t e = stem.rfind('e');
  if (e == std::string::npos || e_stem) return;
  for (const char* vowel : {"i", "ie"}) {
    std::string changed = stem;
    changed.replace(e, 1, vowel);
    if (short_form == changed) out->insert(short_form);
  }
  if (stem.compare(e, 3, "ehm") == 0 && short_form == stem.substr(0, e) + "imm" + stem.substr(e + 3))
    out->insert(short_form);
}

void add_listed_forms(const std::vector<std::string>& parts, const std::vector<bool>& transitive,
                      const std::vector<std::string>& synonyms, std::set<std::string>* forms,
                      std::set<std::string>* imperatives) {
  const bool all_transitive = std::all_of(transitive.begin(), transitive.end(), [](bool t) { return t; });
  const bool participles = parts.size() >= 3 && ends_with(trim(synonyms_of(parts[1])[0]), "end");
  static const std::vector<std::string> pronouns = {"er/sie", "ich/er/sie", "er/sie/es", "ich/er/sie/es", "ich",
                                                    "du",     "wir",        "ihr",       "sie",           "es"};
  for (std::size_t p = 1; p < parts.size(); ++p) {
    const std::vector<std::string> items = synonyms_of(parts[p]);
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (!(items.size() == transitive.size() ? transitive[k] : all_transitive)) continue;
      const std::vector<std::string> words = split(trim(without_notes(items[k])), " ");
      std::string form;
      if (words.size() == 2 && std::find(pronouns.begin(), pronouns.end(), words[0]) != pronouns.end()) {
        form = words[1];
      } else if (participles && (p == 3 || p == 4) && words.size() == 1) {
        form = words[0];
      }
      const bool third_person = (words.size() == 2 && words[0] == "er/sie") || (participles && p == 3 && words.size() == 1);
      if (third_person && items.size() == synonyms.size()) {
        const std::vector<std::string> infinitive = verb_words(synonyms[k]);
        if (infinitive.size() == 1 && made_of(form, de_lower())) add_imperatives(infinitive[0], form, imperatives);
      }
      const bool past = words.size() == 2 && (words[0] == "ich/er/sie" || words[0] == "ich/er/sie/es");
      for (const std::string& f : split(form, "/")) {
        if (!made_of(f, de_lower())) continue;
        forms->insert(f);
        if (past) add_past_persons(f, forms);
      }
    }
  }
}

// Reads the finite forms of the line's verbs that take an object: the
// infinitives of the first part tagged {vt}, their regular forms, and the
// forms the entry lists.
void read_ding_verbs(const std::vector<std::string>& parts, std::set<std::string>* forms,
                     std::set<std::string>* imperatives) {
  if (parts.empty()) return;
  const std::vector<std::string> synonyms = synonyms_of(parts[0]);
  std::vector<bool> transitive = ding_transitive_synonyms(synonyms);
  // A synonym whose only object is a dative one takes none, whatever tag it
  // shares with the others ("jdm. begegnen; jdn. kennenlernen {vt}").
  for (std::size_t k = 0; k < synonyms.size(); ++k) {
    std::vector<std::string> w;
    for (const std::string& word : split(trim(without_notes(synonyms[k])), " ")) {
      if (!word.empty() && word != "sich") w.push_back(word);
    }
    if (w.size() == 2 && (w[0] == "jdm." || w[0] == "jdm./etw." || w[0] == "etw./jdm.")) transitive[k] = false;
  }
  if (std::none_of(transitive.begin(), transitive.end(), [](bool t) { return t; })) return;
  for (std::size_t k = 0; k < synonyms.size(); ++k) {
    const std::vector<std::string> words = verb_words(synonyms[k]);
    if (!transitive[k] || words.size() != 1 || !made_of(words[0], de_lower())) continue;
    regular_forms(words[0], forms);
    // The imperative of the stem ("neutralisier", "verdumme"), which every
    // verb has in speech, also where the dictionary lists no third person.
    const std::string& inf = words[0];
    if (ends_with(inf, "en") && inf.size() > 4 && !ends_with(inf, "ten") && !ends_with(inf, "den")) {
      imperatives->insert(inf.substr(0, inf.size() - 2));
      imperatives->insert(inf.substr(0, inf.size() - 1));
    }
  }
  add_listed_forms(parts, transitive, synonyms, forms, imperatives);
}


// Which synonyms of a line's first part are verbs: a tag ("{vt}", "{vi}",
// "{vr}", "{v}") stands after the last of the synonyms it covers.
std::vector<bool> verb_synonyms(const std::vector<std::string>& synonyms) {
  std::vector<bool> verb(synonyms.size(), false);
  for (std::size_t k = 0, first = 0; k < synonyms.size(); ++k) {
    if (synonyms[k].find("{v") == std::string::npos) continue;
    for (std::size_t j = first; j <= k; ++j) verb[j] = true;
    first = k + 1;
  }
  return verb;
}

// The forms of every verb of one word on the line, taking an object or not,
// by infinitive: the regular forms, the past participle (the third part, "p.
// p."), and the persons the entry lists ("ich mag", "du magst", "er/sie
// mag", "ich/er/sie mochte"), with the plural and the second persons of a
// listed past ("ging": "gingen", "gingst", "gingt"). The forms stand in the
// order of the synonyms; where a part lists fewer, its first is the first
// synonym's. A separable verb's form with its particle after it ("ich/er/sie
// dachte nach" of "nachdenken") is a form of that verb and of the verb
// without the particle ("denken"): the finite verb stands apart from its
// particle, and an irregular verb's forms are often listed only with one.
void read_ding_verb_forms(const std::vector<std::string>& parts,
                          std::map<std::string, std::set<std::string>>* verb_forms,
                          std::map<std::string, std::set<std::string>>* without_particle) {
  if (parts.empty()) return;
  const std::vector<std::string> synonyms = synonyms_of(parts[0]);
  const std::vector<bool> verb = verb_synonyms(synonyms);
  const bool participles = parts.size() >= 3 && ends_with(trim(synonyms_of(parts[1])[0]), "end");
  // A verb with its preposition first ("auf etw. verzichten") is the verb.
  static const std::set<std::string> prepositions = {"an",  "auf", "aus", "bei", "durch", "für", "gegen", "in",
                                                     "mit", "nach", "über", "um", "unter", "von", "vor", "zu"};
  static const std::set<std::string> persons = {"ich", "du", "er/sie", "er/sie/es", "wir", "ihr", "ich/er/sie",
                                                "ich/er/sie/es"};
  std::vector<std::string> infinitives(synonyms.size());
  for (std::size_t k = 0; k < synonyms.size(); ++k) {
    std::vector<std::string> words = verb_words(synonyms[k]);
    if (words.size() == 2 && prepositions.count(words[0]) != 0) words.erase(words.begin());
    if (!verb[k] || words.size() != 1 || !made_of(words[0], de_lower())) continue;
    infinitives[k] = words[0];
    regular_forms(words[0], &(*verb_forms)[words[0]]);
  }
  const auto add = [&](const std::string& infinitive, const std::string& form, const std::string& particle, bool past) {
    std::vector<std::set<std::string>*> to = {&(*verb_forms)[infinitive]};
    if (!particle.empty()) {
      if (infinitive.rfind(particle, 0) != 0 || infinitive.size() < particle.size() + 4) return;
      to.push_back(&(*without_particle)[infinitive.substr(particle.size())]);
    }
    for (std::set<std::string>* forms : to) {
      forms->insert(form);
      if (past) add_past_persons(form, forms);
    }
  };
  for (std::size_t p = 2; p < parts.size(); ++p) {
    const std::vector<std::string> items = synonyms_of(parts[p]);
    for (std::size_t k = 0; k < items.size() && k < synonyms.size(); ++k) {
      if (k > 0 && items.size() != synonyms.size()) break;
      const std::string& infinitive = infinitives[k];
      if (infinitive.empty()) continue;
      const std::vector<std::string> item = split(trim(without_notes(items[k])), " ");
      const bool person = item.size() >= 2 && item.size() <= 3 && persons.count(item[0]) != 0;
      const bool bare = !person && participles && p <= 4 && (item.size() == 1 || (p > 2 && item.size() == 2));
      if (!bare && !person) continue;
      const std::string& form = bare ? item[0] : item[1];
      const std::string particle = item.size() == (bare ? 2u : 3u) ? item.back() : std::string();
      if (!particle.empty() && !made_of(particle, de_lower())) continue;
      const bool past = bare ? p == 4 : item[0].rfind("ich/", 0) == 0;
      for (const std::string& f : split(form, "/")) {
        if (made_of(f, de_lower()) && !f.empty()) add(infinitive, f, particle, past);
      }
    }
  }
}

// What the dictionary says a verb takes, from every item of every part of a
// line whose last word is the verb ("auf jdn./etw. warten", "gespannt auf
// jdn. warten", "sich (schon) auf etw. freuen", "jdn. ins Bett bringen").
struct DingGovernment {
  // By preposition of place and infinitive, what speaks for the accusative
  // and for the dative (first and second), of the preposition's object
  // alone and where the verb has an object before it.
  using Counts = std::pair<int, int>;
  std::map<std::pair<std::string, std::string>, Counts> stated, shown, stated_after_object, shown_after_object;
  std::set<std::string> dative_object;  // "jdm. helfen", "jdm./etw. schaden"
  std::set<std::string> other_object;   // "jdn. finden", "etw. mögen": an accusative or a thing
  std::set<std::string> two_objects;    // "jdm. etw. geben"
  // A dative object alone with no "sich" ("jdm. folgen", not "sich jdm.
  // stellen", whose dative asks for the reflexive in the clause).
  std::set<std::string> plain_dative_object;
};

void read_ding_government(const std::vector<std::string>& parts, const std::vector<std::string>& english,
                          DingGovernment* g) {
  static const std::set<std::string> two_way = {"an", "auf", "hinter", "in", "neben", "über", "unter", "vor", "zwischen"};
  static const std::set<std::string> stated_accusative = {"jdn.", "jdn./etw.", "etw./jdn."};
  static const std::set<std::string> stated_dative = {"jdm.", "jdm./etw.", "etw./jdm."};
  static const std::set<std::string> objects = {"jdn.", "etw.", "jdn./etw.", "etw./jdn."};
  static const std::set<std::string> shows_accusative = {"die",   "das",    "eine", "einen", "ins",  "ans", "aufs",
                                                         "übers", "unters", "vors", "mich",  "dich", "ihn"};
  static const std::set<std::string> shows_dative = {"dem", "der",   "einem", "einer", "im",      "am",
                                                     "vorm", "überm", "unterm", "hinterm", "mir", "dir", "ihm"};
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const std::vector<std::string> items = synonyms_of(parts[p]);
    const std::vector<std::string> glosses = p < english.size() ? synonyms_of(english[p]) : std::vector<std::string>();
    for (std::size_t k = 0; k < items.size(); ++k) {
      const std::string& raw = items[k];
      // What the English side says the item does: "to put sth. into sth."
      // reads "in etw." as where something goes.
      const std::string gloss = glosses.size() == items.size() ? trim(without_notes(glosses[k])) : std::string();
      std::vector<std::string> w;
      bool self = false;
      for (const std::string& word : split(trim(without_notes(raw)), " ")) {
        self = self || word == "sich";
        if (!word.empty() && word != "sich") w.push_back(word);
      }
      if (w.size() < 2) continue;
      const std::string& verb = w.back();
      if (!made_of(verb, de_lower()) || !ends_with(verb, "n") || verb.size() < 4) continue;
      if (w.size() == 2 && stated_dative.count(w[0]) != 0) g->dative_object.insert(verb);
      if (w.size() == 2 && stated_dative.count(w[0]) != 0 && !self) g->plain_dative_object.insert(verb);
      if (w.size() == 2 && objects.count(w[0]) != 0) g->other_object.insert(verb);
      if (w.size() == 3 && w[0] == "jdm." && w[1] == "etw.") g->two_objects.insert(verb);
      for (std::size_t i = 0; i + 2 < w.size(); ++i) {
        if (two_way.count(w[i]) == 0) continue;
        // With a noun before the preposition, an auxiliary's phrase is the
        // noun's idiom ("Angst vor jdm. haben"): "hat" before "vor" says
        // nothing of the case.
        if ((verb == "haben" || verb == "sein" || verb == "werden") &&
            std::any_of(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(i),
                        [](const std::string& x) { return german_noun_shape(x); }))
          break;
        const std::pair<std::string, std::string> key{w[i], verb};
        const bool after_object = i > 0 && objects.count(w[i - 1]) != 0;
        const std::string& next = w[i + 1];
        // Stated for the object right before the verb: with words between,
        // the phrase is an idiom of its own ("über jdn. zu Gericht sitzen").
        // After "auf" and "über" a verb's own object, not a place, is in
        // the accusative ("sich auf etw. freuen", "über etw. sprechen");
        // after an object of the verb, "in etw." and "auf etw." are where
        // it is put ("etw. in etw. verwandeln").
        // A direction the English side states ("in etw. eindringen :: to
        // penetrate into sth.") is where the subject or the object goes.
        const bool toward = next == "etw." && ((w[i] == "in" && ends_with(gloss, " into sth.")) ||
                                               (w[i] == "auf" && ends_with(gloss, " onto sth.")));
        if (i + 3 == w.size()) {
          // A figurative sense ("über etw. stehen [übtr.]") states no case
          // where it names none.
          const bool figurative = raw.find("[übtr.]") != std::string::npos || raw.find("[ugs.]") != std::string::npos ||
                                  raw.find("[fig.]") != std::string::npos || raw.find("[slang]") != std::string::npos;
          // Nor one that is no reflexive verb's and that the English side
          // reads as no topic or aim ("über etw. stehen :: to be above
          // sth." is a place, "über etw. sprechen :: to talk about sth." a
          // topic, "sich auf etw. freuen" a reflexive verb's aim).
          const bool aim = self || ends_with(gloss, " about sth.") || ends_with(gloss, " for sth.") ||
                           ends_with(gloss, " to sth.") || ends_with(gloss, " of sth.");
          const bool accusative_stated =
              stated_accusative.count(next) != 0 || toward ||
              (next == "etw." && !figurative && ((aim && (w[i] == "auf" || w[i] == "über")) || (after_object && w[i] == "in")));
          auto& [accusative, dative] = after_object ? g->stated_after_object[key] : g->stated[key];
          if (accusative_stated) ++accusative;
          if (stated_dative.count(next) != 0) ++dative;
          // A case stated outright for a person ("etw. an jdn. verraten")
          // holds with the verb's own object left out ("verrät an einen
          // Freund") too.
          if (after_object && (toward || stated_accusative.count(next) != 0 || stated_dative.count(next) != 0)) {
            auto& [alone_accusative, alone_dative] = g->stated[key];
            if (accusative_stated) ++alone_accusative;
            if (stated_dative.count(next) != 0) ++alone_dative;
          }
        }
        auto& [accusative, dative] = after_object ? g->shown_after_object[key] : g->shown[key];
        if (shows_accusative.count(next) != 0) ++accusative;
        if (shows_dative.count(next) != 0) ++dative;
      }
    }
  }
}

// The words a line uses for how long ago something was: a part "vor zwei
// Wochen" whose English part says "ago" gives "Wochen". And the singular of
// a noun whose line gives its plural next ("Woche {f} | Wochen {pl}").
void read_ding_spans(const std::string& line, std::set<std::string>* ago,
                     std::map<std::string, std::string>* singular_of) {
  const std::size_t sep = line.find(" :: ");
  if (sep == std::string::npos) return;
  const std::vector<std::string> german = split(line.substr(0, sep), " | ");
  const std::vector<std::string> english = split(line.substr(sep + 4), " | ");
  if (german.size() >= 2) {
    const auto words = [](const std::string& part) {
      std::vector<std::string> out;
      for (const std::string& w : split(trim(part), " ")) {
        if (!w.empty() && w.front() != '/' && w.front() != '[') out.push_back(w);
      }
      return out;
    };
    const std::vector<std::string> one = words(synonyms_of(german[0])[0]), more = words(synonyms_of(german[1])[0]);
    if (one.size() == 2 && more.size() == 2 && more[1] == "{pl}" && german_noun_shape(one[0]) && german_noun_shape(more[0]))
      singular_of->emplace(more[0], one[0]);
  }
  if (german.size() != english.size()) return;
  for (std::size_t p = 0; p < german.size(); ++p) {
    const std::vector<std::string> said = split(english[p], " ");
    if (std::none_of(said.begin(), said.end(), [](const std::string& w) {
          return w.rfind("ago", 0) == 0 && (w.size() == 3 || std::string(",.;!?)").find(w[3]) != std::string::npos);
        }))
      continue;
    const std::vector<std::string> w = split(without_notes(german[p]), " ");
    // A noun counted after "vor" ("vor drei Wochen", "vor einem Jahr"):
    // what a number counts is a span, where "vor kurzer Zeit" or "vor 65
    // Millionen Jahren" names none of its own.
    static const std::set<std::string> counting = {"einem", "einer", "zwei",  "drei",    "vier",    "fünf",
                                                   "sechs", "sieben", "acht", "neun",    "zehn",    "elf",
                                                   "zwölf", "zwanzig", "dreißig", "hundert", "tausend"};
    for (std::size_t i = 0; i + 2 < w.size(); ++i) {
      if (w[i] != "vor") continue;
      const std::string& number = w[i + 1];
      const bool counts = counting.count(number) != 0 ||
                          (!number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }));
      const bool alone = i + 3 >= w.size() || !german_noun_shape(w[i + 3]);
      if (counts && alone && german_noun_shape(w[i + 2])) ago->insert(w[i + 2]);
    }
  }
}

DingGovernment::Counts counts_of(const std::map<std::pair<std::string, std::string>, DingGovernment::Counts>& counts,
                                 const std::pair<std::string, std::string>& key) {
  const auto it = counts.find(key);
  return it == counts.end() ? DingGovernment::Counts{0, 0} : it->second;
}

// What the dictionary says of each verb's government, into the lexicon:
// the case of a preposition's object, the forms of verbs of a dative object
// and of two objects, and every listed form of a verb that takes one.
void read_government(const DingGovernment& governed, const std::map<std::string, std::set<std::string>>& verb_forms,
                     const std::set<std::string>& other_words, Lexicon* lex) {
  // A case stated for a preposition's object, and not shown otherwise by
  // an article of the dictionary's phrases ("auf jdn. stehen [ugs.]" but
  // "auf dem Kopf stehen"); where the verb has an object before the
  // preposition, the case stated or shown, and never the other ("etw. in
  // etw. verwandeln", "jdn. ins Bett bringen", but "etw. an der Wand
  // befestigen"). Anything else is left to the clause.
  const auto decide = [](const DingGovernment::Counts& stated, const DingGovernment::Counts& shown) -> char {
    const int accusative = stated.first + shown.first, dative = stated.second + shown.second;
    if (stated.first > 0 && dative == 0) return 'a';
    if (stated.second > 0 && accusative == 0) return 'd';
    return 0;
  };
  for (const auto& [key, stated] : governed.stated) {
    const char c = decide(stated, counts_of(governed.shown, key));
    if (c != 0) (c == 'a' ? lex->governs_accusative : lex->governs_dative)[key.first].push_back(key.second);
  }
  std::set<std::pair<std::string, std::string>> after_object;
  for (const auto& [key, counts] : governed.stated_after_object) after_object.insert(key);
  for (const auto& [key, counts] : governed.shown_after_object) after_object.insert(key);
  for (const auto& key : after_object) {
    const auto& stated = counts_of(governed.stated_after_object, key);
    const auto& shown = counts_of(governed.shown_after_object, key);
    if (stated.first + shown.first > 0 && stated.second + shown.second == 0)
      lex->governs_accusative_after_object[key.first].push_back(key.second);
  }
  std::set<std::string> taking_object(lex->transitive_verbs.begin(), lex->transitive_verbs.end());
  // Every listed form of a verb the dictionary gives an object ("etw.
  // mögen {vt}": "mag", "magst", "möchte"), where an entry of its lists them.
  for (const std::string& infinitive : governed.other_object) {
    const auto it = verb_forms.find(infinitive);
    if (it == verb_forms.end()) continue;
    for (const std::string& f : it->second) {
      if (copula_forms().count(f) == 0 && other_words.count(f) == 0) taking_object.insert(f);
    }
  }
  lex->transitive_verbs.assign(taking_object.begin(), taking_object.end());
  // The forms of a verb whose only object is a dative one ("hilft"), and no
  // form of a verb the dictionary gives an accusative or a thing as object.
  std::set<std::string> dative;
  for (const std::string& infinitive : governed.dative_object) {
    if (governed.other_object.count(infinitive) != 0 || governed.two_objects.count(infinitive) != 0) continue;
    const auto it = verb_forms.find(infinitive);
    if (it == verb_forms.end()) continue;
    for (const std::string& f : it->second) {
      if (copula_forms().count(f) == 0 && other_words.count(f) == 0) dative.insert(f);
    }
  }
  for (const std::string& infinitive : governed.other_object) {
    // Not the forms of a verb made of a particle and a dative one
    // ("abhelfen": "hilft ab"), which are the dative verb's.
    const bool compound = std::any_of(governed.dative_object.begin(), governed.dative_object.end(),
                                      [&](const std::string& d) { return d != infinitive && ends_with(infinitive, d); });
    const auto it = verb_forms.find(infinitive);
    if (compound || it == verb_forms.end()) continue;
    // Not a participle with "ge" either ("gehört" of "hören"): the dative
    // verb's form stands where no participle does ("Er gehört einem ...").
    for (const std::string& f : it->second) {
      if (f.rfind("ge", 0) != 0 || infinitive.rfind("ge", 0) == 0) dative.erase(f);
    }
  }
  lex->dative_verbs.assign(dative.begin(), dative.end());
  // By a form of its own, of no other verb but one made of it and a
  // particle, which then stands at the end ("folgt" is "ausfolgen"'s too,
  // as "folgt ... aus"); "wich" of "ausweichen" is also "weichen"'s.
  std::map<std::string, std::set<std::string>> verbs_with_form;
  for (const auto& [infinitive, forms] : verb_forms) {
    for (const std::string& f : forms) verbs_with_form[f].insert(infinitive);
  }
  std::map<std::string, std::set<std::string>> owners;
  for (const auto& [f, verbs] : verbs_with_form) {
    for (const std::string& v : verbs) {
      const bool with_particle = std::any_of(verbs.begin(), verbs.end(), [&](const std::string& base) {
        return base != v && ends_with(v, base);
      });
      if (!with_particle) owners[f].insert(v);
    }
  }
  std::set<std::string> either;
  for (const std::string& infinitive : governed.plain_dative_object) {
    if (governed.other_object.count(infinitive) == 0 || governed.two_objects.count(infinitive) != 0) continue;
    const auto it = verb_forms.find(infinitive);
    if (it == verb_forms.end()) continue;
    for (const std::string& f : it->second) {
      if (copula_forms().count(f) == 0 && other_words.count(f) == 0 && dative.count(f) == 0 && owners[f] == std::set<std::string>{infinitive})
        either.insert(f);
    }
  }
  lex->dative_or_accusative_verbs.assign(either.begin(), either.end());
  std::set<std::string> two;
  for (const std::string& infinitive : governed.two_objects) {
    const auto it = verb_forms.find(infinitive);
    if (it == verb_forms.end()) continue;
    for (const std::string& f : it->second) {
      if (copula_forms().count(f) == 0 && other_words.count(f) == 0) two.insert(f);
    }
  }
  lex->two_object_verbs.assign(two.begin(), two.end());
}

// The nouns of a span of time, from the words the dictionary uses for how
// long ago something was.
std::vector<std::string> span_nouns(const std::set<std::string>& ago, const std::map<std::string, std::string>& singular_of,
                                    const Lexicon& lex) {
  // A word for how long ago is a noun, its plural, or its plural's dative
  // ("Jahren").
  std::set<std::string> spans;
  for (const std::string& w : ago) {
    for (const std::string& form : {w, ends_with(w, "n") ? w.substr(0, w.size() - 1) : w}) {
      const auto it = singular_of.find(form);
      const std::string noun = it != singular_of.end() ? it->second : form;
      if (lex.nouns.gender_of(noun) != 0 || lex.nouns.unclear.count(noun) != 0) spans.insert(noun);
    }
  }
  return {spans.begin(), spans.end()};
}

}  // namespace

Lexicon read_ding(const std::string& path) {
  std::ifstream in = lexicon_text::open_or_throw(path);
  lexicon_text::Tally tally, abbreviations;
  std::set<std::string> plurals, forms, other_words, imperatives;
  std::map<std::string, std::set<std::string>> word_tags, verb_forms, without_particle;
  DingGovernment governed;
  std::set<std::string> ago;
  std::map<std::string, std::string> singular_of;
  std::string line;
  std::size_t lines = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    ++lines;
    const std::vector<std::string> parts = split(line.substr(0, line.find(" :: ")), " | ");
    DingNounsOfLine nouns;
    read_ding_nouns(parts, &nouns, &plurals, &other_words);
    for (const auto& [word, g] : nouns.nouns) tally.add(word, g);
    for (const auto& [word, g] : nouns.abbreviations) abbreviations.add(word, g);
    read_ding_verbs(parts, &forms, &imperatives);
    read_ding_verb_forms(parts, &verb_forms, &without_particle);
    read_ding_word_tags(parts, &word_tags);
    const std::size_t sep = line.find(" :: ");
    read_ding_government(parts, sep == std::string::npos ? std::vector<std::string>() : split(line.substr(sep + 4), " | "),
                         &governed);
    read_ding_spans(line, &ago, &singular_of);
  }
  if (lines == 0) throw LexiconError("the dictionary " + path + " holds no entries");
  Lexicon lex;
  lex.nouns = tally.genders();
  lex.abbreviations = abbreviations.genders();
  lex.plural_nouns.assign(plurals.begin(), plurals.end());
  for (const std::string& f : forms) {
    if (copula_forms().count(f) == 0 && other_words.count(f) == 0) lex.transitive_verbs.push_back(f);
  }
  lex.imperatives.assign(imperatives.begin(), imperatives.end());
  // An adverb is never a word the dictionary also gives as a preposition
  // ("mit"), an article or a pronoun: those open a phrase of their own.
  for (const auto& [word, tags] : word_tags) {
    const bool closed = tags.count("prp") != 0 || tags.count("conj") != 0 || tags.count("art") != 0 ||
                        tags.count("pron") != 0 || tags.count("ppron") != 0;
    if (closed && tags.count("adj") == 0) lex.closed_class_words.push_back(word);
    if (tags.count("adv") == 0) continue;
    if (tags.count("prp") != 0 || tags.count("art") != 0 || tags.count("pron") != 0 || tags.count("ppron") != 0)
      continue;
    lex.adverbs.push_back(word);
  }
  // Prepositions of one case alone. Not a word the dictionary also gives as
  // an adjective ("frei", "nahe"), one whose case follows the place ("wo?
  // +Dat."), one it marks before a number ("+Zahl"), or a contraction with
  // its article ("beim"); not "ab", which before a number opens a count or a
  // time ("ab 18 Jahren", "ab 1 Uhr"), nor "plus", said in sums.
  for (const auto& [word, tags] : word_tags) {
    if (tags.count("prp") == 0 || tags.count("adj") != 0 || tags.count("+Zahl") != 0) continue;
    if (word == "ab" || word == "plus" || word == "beim" || word.size() < 3) continue;
    if (std::any_of(tags.begin(), tags.end(), [](const std::string& t) { return t.find('?') != std::string::npos; }))
      continue;
    const bool genitive = tags.count("+Gen.") != 0, dative = tags.count("+Dat.") != 0,
               accusative = tags.count("+Akk.") != 0;
    if (genitive && !dative && !accusative) lex.genitive_prepositions.push_back(word);
    if (dative && !genitive && !accusative) lex.dative_prepositions.push_back(word);
  }
  // A form listed with a particle is taken for the verb without it only
  // where it is no regular form of another verb: an entry's forms may be
  // those of a neighbour ("dazwischenstehen | stellt dazwischen").
  std::map<std::string, std::set<std::string>> regular_of;  // form: the infinitives it is regular of
  for (const auto& [infinitive, f] : verb_forms) {
    std::set<std::string> regular;
    regular_forms(infinitive, &regular);
    for (const std::string& r : regular) regular_of[r].insert(infinitive);
  }
  for (const auto& [infinitive, f] : without_particle) {
    for (const std::string& form : f) {
      const auto r = regular_of.find(form);
      if (r == regular_of.end() || (r->second.size() == 1 && r->second.count(infinitive) != 0))
        verb_forms[infinitive].insert(form);
    }
  }
  for (const auto& [infinitive, f] : verb_forms) lex.verb_forms[infinitive].assign(f.begin(), f.end());
  read_government(governed, verb_forms, other_words, &lex);
  lex.time_nouns = span_nouns(ago, singular_of, lex);
  return lex;
}

}  // namespace voxlet::itn::fst::grammars
