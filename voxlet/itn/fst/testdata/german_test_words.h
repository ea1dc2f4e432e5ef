// Words for the German clause and noun-phrase tests, read from the Ding
// dictionary and the German Hunspell dictionary by a parser of these tests'
// own (nothing here is the grammar compiler's reader or its filters):
//
// - Ding puts a part-of-speech tag after the last of the synonyms it covers
//   ("oft; oftmals; häufig {adv}"), and a tag may hold more than one mark
//   ("mit {prp; +Dat.}").
// - Its verb entries state the case a preposition's object takes: "auf
//   jdn./etw. warten" the accusative, "an jdm./etw. hängen" the dative.
// - Its verb lines list the third person of the present and the past
//   ("er/sie findet | ich/er/sie fand").
// - Hunspell's affix flag "A" declines an adjective ("rot/A": "rote",
//   "roter", "roten", "rotem", "rotes").
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "build_paths.h"
#include "voxlet/itn/fst/lexicon_frames.h"

namespace voxlet::itn::fst::tables {

// The items of one part of a Ding line: split at "; " outside brackets.
inline std::vector<std::string> ding_items(const std::string& part) {
  std::vector<std::string> out;
  std::string item;
  int depth = 0;
  for (std::size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    if (c == '{' || c == '(' || c == '[' || c == '<') ++depth;
    if ((c == '}' || c == ')' || c == ']' || c == '>') && depth > 0) --depth;
    if (depth == 0 && c == ';' && i + 1 < part.size() && part[i + 1] == ' ') {
      out.push_back(item);
      item.clear();
      ++i;
      continue;
    }
    item.push_back(c);
  }
  out.push_back(item);
  return out;
}

// `s` without its bracketed notes, its spaces made single.
inline std::string ding_without_notes(const std::string& s) {
  std::string kept;
  int depth = 0;
  for (const char c : s) {
    if (c == '(' || c == '[' || c == '<' || c == '{') {
      ++depth;
    } else if ((c == ')' || c == ']' || c == '>' || c == '}') && depth > 0) {
      --depth;
    } else if (depth == 0) {
      kept.push_back(c);
    }
  }
  std::string out;
  for (const std::string& w : lexicon_split(kept, " ")) {
    if (!w.empty()) out += (out.empty() ? "" : " ") + w;
  }
  return out;
}

struct DingSynonym {
  std::string text;               // without its notes and tag: "auf jdn./etw. warten"
  bool everyday = true;           // not marked colloquial or figurative ("[ugs.]", "[übtr.]")
  std::set<std::string> marks;    // of the tag that covers it: "vi", "prp", "+Dat.", ...
};

// A part's synonyms, each with the tag that stands after it or after a later
// synonym of the same group.
inline std::vector<DingSynonym> ding_synonyms(const std::string& part) {
  std::vector<DingSynonym> out;
  std::size_t group = 0;
  for (const std::string& item : ding_items(part)) {
    const std::size_t open = item.find('{');
    const std::size_t close = item.find('}', open == std::string::npos ? 0 : open);
    bool everyday = true;
    for (const char* mark : {"[ugs.]", "[übtr.]", "[slang]", "[fig.]"}) everyday = everyday && item.find(mark) == std::string::npos;
    DingSynonym synonym;
    synonym.text = ding_without_notes(item);
    synonym.everyday = everyday;
    out.push_back(synonym);
    if (open == std::string::npos || close == std::string::npos) continue;
    std::set<std::string> marks;
    for (std::string m : lexicon_split(item.substr(open + 1, close - open - 1), ";")) {
      for (std::string n : lexicon_split(m, ",")) {
        n.erase(0, n.find_first_not_of(' '));
        n.erase(n.find_last_not_of(' ') + 1);
        if (!n.empty()) marks.insert(n);
      }
    }
    for (; group < out.size(); ++group) out[group].marks = marks;
  }
  return out;
}

inline bool small_word(const std::string& w) {
  static const std::regex small(R"(^(?:[a-z]|ä|ö|ü|ß)+$)");
  return std::regex_match(w, small);
}

struct GovernedVerb {
  std::string preposition;
  bool accusative;  // "jdn.": the accusative; "jdm.": the dative
  bool reflexive;   // "sich auf jdn. verlassen"
  std::string infinitive;
  std::string present;  // the third person singular the dictionary lists, or ""
};

struct GermanTestWords {
  // Every one-word item Ding tags as an adverb, less the words it also
  // gives as a preposition, an article or a pronoun (which open a phrase of
  // their own where an adverb stands).
  std::vector<std::string> adverbs;
  // Verbs whose preposition of place takes the case the dictionary states
  // for a person or a thing ("auf jdn./etw. warten"), one case for each
  // pair of verb and preposition.
  std::vector<GovernedVerb> governed;
  // Verbs that take an accusative object ({vt}) and have a past of their
  // own (not "-te"), with that past: ("finden", "fand").
  std::vector<std::pair<std::string, std::string>> strong_pasts;
  // Infinitives of verbs that take an accusative object the dictionary
  // states ("jdn./etw. finden {vt}") and never a dative one, and the third
  // persons singular it lists for them.
  std::vector<std::string> transitive_infinitives, transitive_presents;
  std::vector<std::pair<std::string, std::string>> transitive_with_present;  // ("finden", "findet")
  // Each preposition of place and the verbs the dictionary uses with it, in
  // any case or none stated.
  std::set<std::pair<std::string, std::string>> used_with;
  // Nouns the dictionary gives with exactly two genders ("Tee {m,n}"), and the two.
  std::vector<std::pair<std::string, std::string>> two_genders;
};

inline const GermanTestWords& german_test_words() {
  static const GermanTestWords words = [] {
    GermanTestWords out;
    std::map<std::string, std::set<std::string>> word_marks;
    std::map<std::pair<std::string, std::string>, std::set<std::pair<bool, bool>>> governed;
    // By infinitive: its present and past, of any entry and of the entries
    // tagged {vt}.
    std::map<std::string, std::pair<std::string, std::string>> forms, forms_vt;
    std::set<std::string> transitive;
    std::map<std::string, std::set<char>> noun_genders;
    // Of a person and a thing alike ("jdn./etw."): the frames' nouns are
    // things, and what a verb asks of a person alone ("auf jdn. stehen")
    // says nothing of them.
    const std::regex governs(
        R"(^(sich )?(an|auf|hinter|in|neben|über|unter|vor|zwischen) (jdn|jdm)\./etw\. (sich )?((?:[a-z]|ä|ö|ü|ß)+)$)");
    // A verb with its accusative object stated ("jdn./etw. finden"), and a
    // verb the dictionary ever gives a dative object ("jdm. helfen").
    const std::regex takes_object(R"(^(?:jdn|etw|jdn\./etw)\. ((?:[a-z]|ä|ö|ü|ß)+)$)");
    const std::regex takes_dative(R"(^jdm\.(?:/etw\.)? ((?:[a-z]|ä|ö|ü|ß)+)$)");
    std::set<std::string> dative;
    // Verbs the dictionary uses with a preposition at all ("auf etw.
    // kommen", "etw. auf jdn. richten").
    const std::regex with_preposition(
        R"(^(?:sich )?(?:(?:etw|jdn|jdm)\. )?(an|auf|hinter|in|neben|über|unter|vor|zwischen) (?:jdn|jdm|etw|jdn\./etw|jdm\./etw)\. (?:sich )?((?:[a-z]|ä|ö|ü|ß)+)$)");
    const std::regex person(R"(^(er/sie|er/sie/es|ich/er/sie|ich/er/sie/es) ((?:[a-z]|ä|ö|ü|ß)+)( sich)?$)");
    const std::regex noun(R"(^((?:[A-Z]|Ä|Ö|Ü)(?:[a-z]|ä|ö|ü|ß)+) \{([mfn]),([mfn])\}$)");
    for (const std::string& line : lexicon_lines(VOXLET_DING_DICT)) {
      if (line.empty() || line[0] == '#') continue;
      const std::vector<std::string> parts = lexicon_split(line.substr(0, line.find(" :: ")), " | ");
      for (const std::string& part : parts) {
        for (const std::string& item : ding_items(part)) {
          std::smatch m;
          if (std::regex_match(item, m, noun) && m[2] != m[3]) {
            noun_genders[m[1].str()].insert(m[2].str()[0]);
            noun_genders[m[1].str()].insert(m[3].str()[0]);
          }
        }
      }
      const std::vector<DingSynonym> synonyms = ding_synonyms(parts[0]);
      std::vector<std::string> infinitives;
      std::vector<bool> takes_accusative;  // tagged {vt}: a homograph's forms ("wachsen") stay apart
      for (const DingSynonym& s : synonyms) {
        if (small_word(s.text)) word_marks[s.text].insert(s.marks.begin(), s.marks.end());
        const bool verb = std::any_of(s.marks.begin(), s.marks.end(), [](const std::string& m) { return m[0] == 'v'; });
        std::smatch m;
        if (verb && s.everyday && std::regex_match(s.text, m, governs))
          governed[{m[2].str(), m[5].str()}].insert({m[3] == "jdn", m[1].matched || m[4].matched});
        if (s.marks.count("vt") != 0 && std::regex_match(s.text, m, takes_object)) transitive.insert(m[1].str());
        if (verb && std::regex_match(s.text, m, takes_dative)) dative.insert(m[1].str());
        if (verb && std::regex_match(s.text, m, with_preposition)) out.used_with.insert({m[1].str(), m[2].str()});
        std::vector<std::string> bare;
        for (const std::string& w : lexicon_split(s.text, " ")) {
          if (w != "sich" && w.find('.') == std::string::npos) bare.push_back(w);
        }
        infinitives.push_back(verb && bare.size() == 1 && small_word(bare[0]) ? bare[0] : "");
        takes_accusative.push_back(s.marks.count("vt") != 0);
      }
      // The forms stand in the order of the synonyms they belong to (a part
      // with fewer items than a line of several synonyms is left: which
      // synonym it belongs to is unsaid).
      for (std::size_t p = 1; p < parts.size(); ++p) {
        const std::vector<std::string> items = ding_items(parts[p]);
        for (std::size_t k = 0; k < items.size(); ++k) {
          if (items.size() != infinitives.size() && !(items.size() == 1 && infinitives.size() == 1)) continue;
          const std::string& infinitive = infinitives[k];
          std::smatch m;
          const std::string item = ding_without_notes(items[k]);
          if (infinitive.empty() || !std::regex_match(item, m, person)) continue;
          for (auto* by : {&forms, takes_accusative[k] ? &forms_vt : nullptr}) {
            if (by == nullptr) continue;
            std::string& slot = m[1].str().rfind("ich", 0) == 0 ? (*by)[infinitive].second : (*by)[infinitive].first;
            if (slot.empty()) slot = m[2].str();
          }
        }
      }
    }
    for (const auto& [word, marks] : word_marks) {
      if (marks.count("adv") == 0) continue;
      if (marks.count("prp") != 0 || marks.count("art") != 0 || marks.count("pron") != 0 || marks.count("ppron") != 0)
        continue;
      out.adverbs.push_back(word);
    }
    for (const auto& [key, readings] : governed) {
      std::set<bool> cases;
      for (const auto& r : readings) cases.insert(r.first);
      if (cases.size() != 1) continue;
      const auto f = forms.find(key.second);
      out.governed.push_back({key.first, *cases.begin(), readings.begin()->second, key.second,
                              f == forms.end() ? std::string() : f->second.first});
    }
    for (const std::string& v : transitive) {
      if (dative.count(v) != 0) continue;
      out.transitive_infinitives.push_back(v);
      const auto f = forms_vt.find(v);
      if (f != forms_vt.end() && !f->second.first.empty()) {
        out.transitive_presents.push_back(f->second.first);
        out.transitive_with_present.push_back({v, f->second.first});
      }
      if (f == forms_vt.end() || f->second.second.empty()) continue;
      const std::string& past = f->second.second;
      if (past.size() > 2 && past.compare(past.size() - 2, 2, "te") != 0) out.strong_pasts.push_back({v, past});
    }
    for (const auto& [word, genders] : noun_genders) {
      if (genders.size() == 2) out.two_genders.push_back({word, std::string(genders.begin(), genders.end())});
    }
    return out;
  }();
  return words;
}

// `n` nouns of one gender each, masculine, feminine and neuter in turn.
struct GermanDrawnNoun {
  std::string word;
  char gender;
};
inline std::vector<GermanDrawnNoun> german_nouns_of_each_gender(std::size_t n, unsigned salt) {
  std::map<char, std::vector<std::string>> drawn;
  for (const char g : {'m', 'f', 'n'}) drawn[g] = draw_words(german().nouns.at(g), n, salt + static_cast<unsigned>(g));
  std::vector<GermanDrawnNoun> out;
  for (std::size_t i = 0; out.size() < n; ++i) out.push_back({drawn["mfn"[i % 3]][i / 3], "mfn"[i % 3]});
  return out;
}

// ---- Ding: government stated anywhere, and the forms of every verb ----
//
// Drawn more widely than the grammar's first reading of the dictionary, on
// purpose: a case stated anywhere on a line counts, not only in the first
// part ("gespannt auf jdn. warten" inside another entry), with words in
// brackets removed ("sich (schon) auf jdn. freuen"), of a person alone
// ("auf jdn. warten", "jdm. helfen") as well as of a person or a thing, and
// in colloquial and figurative senses too; the case is the one stated for
// the object right before the verb ("jdn.": accusative, "jdm.": dative), so
// "etw." alone, which states none, draws nothing. A pair of preposition and verb is
// left out only where the dictionary states both cases, or where its own
// phrases show the verb with the preposition and an article of the other
// case ("auf jdn. stehen [ugs.]" but "auf dem Kopf stehen"): German reads
// both there.

// A verb's forms as the dictionary lists them, by its own entries or by a
// separable verb's ("ich/er/sie dachte nach" of "nachdenken": "dachte" of
// "denken"); a weak verb's past from its listed participle ("gewartet":
// "wartete"). A separable verb's finite forms hold its particle ("kommt
// an").
struct DingVerbForms {
  std::string present, past, participle;
};

struct GermanGovernmentWords {
  struct Pair {
    std::string preposition, infinitive;
    bool accusative;
    bool reflexive;
  };
  std::vector<Pair> stated;
  // Pairs whose case is stated once and shown the other way by the
  // dictionary's own phrases ("auf jdn./etw. anstoßen" but "ein Kind auf
  // der Schaukel anstoßen"): German reads both.
  std::set<std::pair<std::string, std::string>> shown_both;
  std::map<std::string, DingVerbForms> forms;
  // Verbs the dictionary gives a dative object alone ("jdm. helfen") and
  // never an accusative one or a thing as object.
  std::vector<std::string> dative_only;
  // Verbs of a dative person and an accusative thing ("jdm. etw. geben").
  std::vector<std::string> two_objects;
  // Pairs the English side reads as a direction: "etw. in etw. stecken ::
  // to put sth. into sth.", "onto" for "auf"; `object` where the verb's own
  // object stands before the preposition, as there.
  struct Toward {
    std::string preposition, verb;
    bool object;
    bool operator<(const Toward& o) const {
      return std::tie(preposition, verb, object) < std::tie(o.preposition, o.verb, o.object);
    }
    bool operator==(const Toward& o) const {
      return preposition == o.preposition && verb == o.verb && object == o.object;
    }
  };
  std::vector<Toward> into;
  // Nouns of one gender whose English side is a span of time and nothing
  // else ("Woche {f} :: week"), and compounds that end in one of them and
  // say the same with a word before it ("Arbeitswoche {f} :: working
  // week"); not a noun whose English says a day but means a date
  // ("Abrechnungstermin {m} :: settlement day").
  std::vector<std::pair<std::string, char>> time_spans;
};

inline bool ding_placeholder(const std::string& w) {
  return w == "jdn." || w == "jdm." || w == "etw." || w == "jdn./etw." || w == "jdm./etw." || w == "etw./jdn." ||
         w == "etw./jdm." || w == "jds." || w == "jdn./jdm.";
}

inline const GermanGovernmentWords& german_government_words() {
  static const GermanGovernmentWords words = [] {
    GermanGovernmentWords out;
    static const std::set<std::string> two_way = {"an", "auf", "hinter", "in", "neben", "über", "unter", "vor", "zwischen"};
    // The article or pronoun after a preposition that shows its case.
    static const std::set<std::string> shows_accusative = {"die", "das", "eine", "einen", "ins", "ans", "aufs",
                                                           "übers", "unters", "vors", "mich", "dich", "ihn"};
    static const std::set<std::string> shows_dative = {"dem",    "der",   "einem",  "einer",  "im",    "am",
                                                       "vorm",   "überm", "unterm", "hinterm", "mir",  "dir",
                                                       "ihm",    "meinem", "deinem", "seinem", "ihrem", "unserem",
                                                       "eurem",  "diesem", "jedem",  "keinem"};
    static const std::set<std::string> not_a_frame = {"sein", "haben", "werden", "bleiben", "lassen", "tun"};
    std::map<std::pair<std::string, std::string>, std::set<char>> stated;  // 'a', 'd'
    std::map<std::pair<std::string, std::string>, bool> reflexive;
    std::map<std::pair<std::string, std::string>, std::set<char>> shown;
    std::set<std::string> dative_person, other_object, transitive, with_two;
    std::map<std::string, std::string> weak_participle;
    const std::regex person(R"(^(er/sie|er/sie/es|ich/er/sie|ich/er/sie/es) ((?:[a-z]|ä|ö|ü|ß)+)(?: ((?:[a-z]|ä|ö|ü|ß)+))?$)");
    const std::regex span_of_time(R"(^((?:[a-z]+ )?)(hour|week|day|minute|second|month|year|decade|century|fortnight)$)");
    std::set<std::string> units;  // "Woche"
    std::vector<std::pair<std::string, char>> compounds;
    // With no note or domain on either side: "Vermerk {m} [adm.] ::
    // minute" and "Gesätz {n} :: decade (of a rosary)" are no spans.
    const std::regex one_noun(R"(^((?:[A-Z]|Ä|Ö|Ü)(?:[a-z]|ä|ö|ü|ß)+) \{([mfn])\}$)");
    std::map<std::string, std::set<char>> span_genders;
    for (const std::string& line : lexicon_lines(VOXLET_DING_DICT)) {
      if (line.empty() || line[0] == '#') continue;
      const std::size_t sep = line.find(" :: ");
      const std::vector<std::string> parts = lexicon_split(line.substr(0, sep), " | ");
      const std::vector<std::string> english =
          sep == std::string::npos ? std::vector<std::string>() : lexicon_split(line.substr(sep + 4), " | ");
      // Spans of time, by the English word of the whole entry.
      {
        std::smatch m;
        const std::vector<std::string> first = ding_items(parts[0]);
        const std::vector<std::string> glosses = english.empty() ? std::vector<std::string>() : ding_items(english[0]);
        if (first.size() == 1 && glosses.size() == 1 && std::regex_match(first[0], m, one_noun)) {
          const std::string noun_word = m[1].str();
          const char g = m[2].str()[0];
          std::smatch unit;
          const std::string& gloss = glosses[0];
          if (std::regex_match(gloss, unit, span_of_time)) {
            if (unit[1].length() == 0) {
              units.insert(noun_word);
              span_genders[noun_word].insert(g);
            } else {
              compounds.push_back({noun_word, g});
            }
          }
        }
      }
      const std::vector<DingSynonym> synonyms = ding_synonyms(parts[0]);
      std::vector<std::string> infinitives;
      for (const DingSynonym& s : synonyms) {
        const bool verb = std::any_of(s.marks.begin(), s.marks.end(), [](const std::string& m) { return m[0] == 'v'; });
        std::vector<std::string> bare;
        for (const std::string& w : lexicon_split(s.text, " ")) {
          if (w != "sich" && w.find('.') == std::string::npos) bare.push_back(w);
        }
        infinitives.push_back(verb && bare.size() == 1 && small_word(bare[0]) ? bare[0] : "");
        if (!verb) continue;
        const std::vector<std::string> w = lexicon_split(s.text, " ");
        // A verb tagged as taking an object, also after words of its own
        // ("laut vorlesen {vt}").
        if (s.marks.count("vt") != 0 && !bare.empty() && small_word(bare.back())) transitive.insert(bare.back());
        if (w.size() == 2 && (w[0] == "jdm." || w[0] == "jdm./etw.") && small_word(w[1])) dative_person.insert(w[1]);
        if (w.size() == 3 && w[0] == "jdm." && w[1] == "etw." && small_word(w[2]) && s.marks.count("vt") != 0)
          with_two.insert(w[2]);
      }
      // The examples of the line, for its verbs: "Sie klammerte sich an
      // seinem Arm fest" shows the dative for "sich an jdn./etw.
      // festklammern".
      std::set<std::pair<std::string, char>> examples;  // preposition, case shown
      for (const std::string& part : parts) {
        for (const std::string& item : ding_items(part)) {
          const std::vector<std::string> w = lexicon_split(ding_without_notes(item), " ");
          for (std::size_t i = 0; i + 1 < w.size(); ++i) {
            if (two_way.count(w[i]) == 0) continue;
            if (shows_accusative.count(w[i + 1]) != 0) examples.insert({w[i], 'a'});
            if (shows_dative.count(w[i + 1]) != 0) examples.insert({w[i], 'd'});
          }
        }
      }
      // Every item of every part: what a verb at its end is said to take.
      for (std::size_t p = 0; p < parts.size(); ++p) {
        const std::vector<std::string> items = ding_items(parts[p]);
        const std::vector<std::string> glosses = p < english.size() ? ding_items(english[p]) : std::vector<std::string>();
        for (std::size_t k = 0; k < items.size(); ++k) {
          const std::vector<std::string> w = lexicon_split(ding_without_notes(items[k]), " ");
          if (w.size() < 2) continue;
          const std::string& verb = w.back();
          if (!small_word(verb) || verb.size() < 4 || verb.back() != 'n' || not_a_frame.count(verb) != 0) continue;
          const bool self = std::find(w.begin(), w.end(), "sich") != w.end();
          for (std::size_t i = 0; i + 2 < w.size(); ++i) {
            if (two_way.count(w[i]) == 0) continue;
            const std::string& next = w[i + 1];
            const std::pair<std::string, std::string> key{w[i], verb};
            // Stated for the object right before the verb; with words between,
            // the phrase is an idiom of its own ("über jdn. zu Gericht sitzen").
            const bool right_before = i + 3 == w.size() || (i + 4 == w.size() && w[i + 2] == "sich");
            if (right_before && (next == "jdn." || next == "jdn./etw." || next == "etw./jdn.")) stated[key].insert('a');
            if (right_before && (next == "jdm." || next == "jdm./etw." || next == "etw./jdm.")) stated[key].insert('d');
            if (shows_accusative.count(next) != 0) shown[key].insert('a');
            if (shows_dative.count(next) != 0) shown[key].insert('d');
            for (const auto& [preposition, c] : examples) {
              if (preposition == w[i]) shown[key].insert(c);
            }
            if (next.find("jd") == 0 || next.find("etw") == 0) reflexive[key] = reflexive[key] || self;
            if ((w[i] == "in" || w[i] == "auf") && next == "etw." && i + 3 == w.size() && k < glosses.size() &&
                glosses.size() == items.size()) {
              const std::string gloss = ding_without_notes(glosses[k]);
              const std::string toward = w[i] == "in" ? " into sth." : " onto sth.";
              if (gloss.size() > toward.size() && gloss.compare(gloss.size() - toward.size(), toward.size(), toward) == 0)
                out.into.push_back({w[i], verb, i > 0 && (w[i - 1] == "etw." || w[i - 1] == "jdn." || w[i - 1] == "jdn./etw.")});
            }
          }
          // An object of a person or a thing right before the verb.
          if (w.size() == 2 && (w[0] == "jdn." || w[0] == "etw." || w[0] == "jdn./etw.")) other_object.insert(verb);
        }
      }
      // The forms, in the order of the synonyms they belong to; a lone
      // separable form ("er/sie denkt nach") is of the one synonym that
      // starts with its particle. Lines of participles list the third
      // persons bare in their fourth and fifth parts ("löst auf | löste auf").
      const bool participles = parts.size() >= 3 && parts[1].size() > 3 && parts[1].compare(parts[1].size() - 3, 3, "end") == 0;
      const std::regex bare_form(R"(^((?:[a-z]|ä|ö|ü|ß)+)(?: ((?:[a-z]|ä|ö|ü|ß)+))?$)");
      for (std::size_t p = 1; p < parts.size(); ++p) {
        const std::vector<std::string> items = ding_items(parts[p]);
        for (std::size_t k = 0; k < items.size(); ++k) {
          const std::string item = ding_without_notes(items[k]);
          std::smatch m;
          std::string person_word, form, particle;
          if (std::regex_match(item, m, person)) {
            person_word = m[1].str();
            form = m[2].str();
            particle = m[3].str();
          } else if (participles && (p == 3 || p == 4) && std::regex_match(item, m, bare_form)) {
            person_word = p == 3 ? "er/sie" : "ich/er/sie";
            form = m[1].str();
            particle = m[2].str();
          } else if (participles && p == 2 && small_word(item) && items.size() == infinitives.size() &&
                     !infinitives[k].empty()) {
            if (item.rfind("ge", 0) == 0 && item.back() == 't') weak_participle.emplace(infinitives[k], item);
            if (out.forms[infinitives[k]].participle.empty()) out.forms[infinitives[k]].participle = item;
            continue;
          } else {
            continue;
          }
          std::string infinitive;
          if (items.size() == infinitives.size()) {
            infinitive = infinitives[k];
          } else if (items.size() == 1 && !particle.empty()) {
            for (const std::string& inf : infinitives) {
              if (!inf.empty() && inf.rfind(particle, 0) == 0) infinitive = infinitive.empty() ? inf : "-";
            }
          }
          if (infinitive.empty() || infinitive == "-") continue;
          const bool past = person_word.rfind("ich", 0) == 0;
          // A separable verb's form with its particle after it ("kommt
          // an"), and the form of the verb without the particle.
          if (!particle.empty()) {
            if (infinitive.rfind(particle, 0) != 0 || infinitive.size() <= particle.size() + 3) continue;
            DingVerbForms& whole = out.forms[infinitive];
            std::string& slot = past ? whole.past : whole.present;
            if (slot.empty()) slot = form + " " + particle;
          }
          DingVerbForms& f = out.forms[particle.empty() ? infinitive : infinitive.substr(particle.size())];
          std::string& slot = past ? f.past : f.present;
          if (slot.empty()) slot = form;
        }
      }
    }
    // A weak verb's past from its participle: "gewartet" of "warten":
    // "wartete"; "gekauft" of "kaufen": "kaufte".
    for (const auto& [infinitive, participle] : weak_participle) {
      DingVerbForms& f = out.forms[infinitive];
      if (!f.past.empty() || infinitive.size() < 5 || infinitive.compare(infinitive.size() - 2, 2, "en") != 0) continue;
      const std::string stem = infinitive.substr(0, infinitive.size() - 2);
      if (participle == "ge" + stem + "t") f.past = stem + "te";
      else if (participle == "ge" + stem + "et") f.past = stem + "ete";
    }
    for (const auto& [key, cases] : stated) {
      if (cases.size() != 1) continue;
      // A verb whose particle is the preposition itself ("an jdn.
      // ankommen"): with the particle at the end, German reads where one
      // arrives ("kommt an einem Bahnhof an"), whatever the entry states.
      if (key.second.rfind(key.first, 0) == 0) continue;
      const auto s = shown.find(key);
      if (s != shown.end() && s->second.count(*cases.begin() == 'a' ? 'd' : 'a') != 0) {
        out.shown_both.insert(key);
        continue;
      }
      out.stated.push_back({key.first, key.second, *cases.begin() == 'a', reflexive[key]});
    }
    for (const std::string& v : dative_person) {
      if (other_object.count(v) == 0 && transitive.count(v) == 0 && with_two.count(v) == 0) out.dative_only.push_back(v);
    }
    out.two_objects.assign(with_two.begin(), with_two.end());
    std::sort(out.into.begin(), out.into.end());
    out.into.erase(std::unique(out.into.begin(), out.into.end()), out.into.end());
    for (const auto& [w, g] : compounds) {
      for (const std::string& u : units) {
        std::string tail = u;
        tail[0] = static_cast<char>(tail[0] - 'A' + 'a');
        if (w.size() > tail.size() && w.compare(w.size() - tail.size(), tail.size(), tail) == 0) span_genders[w].insert(g);
      }
    }
    for (const auto& [w, genders] : span_genders) {
      if (genders.size() == 1) out.time_spans.push_back({w, *genders.begin()});
    }
    return out;
  }();
  return words;
}

// ---- Hunspell: the declined forms of adjectives ----

// Each adjective of the German Hunspell dictionary that its "A" flag
// declines, by the ending after "ein"-words: "e", "er", "en", "em", "es" to
// the form ("rot": "en" -> "roten"; "teuer": "en" -> "teuren").
inline const std::map<std::string, std::map<std::string, std::string>>& german_adjectives() {
  static const std::map<std::string, std::map<std::string, std::string>> adjectives = [] {
    struct Rule {
      std::string strip, add;
      std::regex condition;
    };
    std::vector<Rule> rules;
    for (const std::string& line : lexicon_lines(VOXLET_DE_HUNSPELL_AFF)) {
      const std::vector<std::string> f = [&] {
        std::vector<std::string> w;
        for (const std::string& x : lexicon_split(line, " ")) {
          if (!x.empty()) w.push_back(x);
        }
        return w;
      }();
      if (f.size() < 5 || f[0] != "SFX" || f[1] != "A") continue;
      // Conditions are letters and bracket classes; an umlaut in a class is
      // two bytes, which std::regex reads as two, so it becomes an
      // alternative.
      std::string cond = f[4] == "." ? std::string() : f[4];
      std::string pattern;
      for (std::size_t i = 0; i < cond.size(); ++i) {
        if (cond[i] != '[') {
          pattern.push_back(cond[i]);
          continue;
        }
        const std::size_t end = cond.find(']', i);
        std::string inside = cond.substr(i + 1, end - i - 1);
        const bool negated = !inside.empty() && inside[0] == '^';
        if (negated) inside.erase(0, 1);
        std::vector<std::string> letters;
        for (std::size_t k = 0; k < inside.size();) {
          const std::size_t n = (static_cast<unsigned char>(inside[k]) & 0x80) != 0 ? 2 : 1;
          letters.push_back(inside.substr(k, n));
          k += n;
        }
        std::string alternatives;
        for (const std::string& l : letters) alternatives += (alternatives.empty() ? "" : "|") + l;
        pattern += negated ? "(?!" + alternatives + ")(?:[\\x00-\\x7f]|[\\xc0-\\xff][\\x80-\\xbf])" : "(?:" + alternatives + ")";
        i = end;
      }
      rules.push_back({f[2] == "0" ? std::string() : f[2], f[3] == "0" ? std::string() : f[3],
                       std::regex(".*" + pattern + "$")});
    }
    std::map<std::string, std::map<std::string, std::string>> out;
    for (const std::string& line : lexicon_lines(VOXLET_DE_HUNSPELL_DIC)) {
      const std::size_t slash = line.find('/');
      if (slash == std::string::npos) continue;
      const std::string stem = line.substr(0, slash);
      const std::string flags = line.substr(slash + 1);
      if (flags.find('A') == std::string::npos || !small_word(stem) || stem.size() < 3) continue;
      for (const Rule& r : rules) {
        if (!std::regex_match(stem, r.condition)) continue;
        if (stem.size() < r.strip.size() || stem.compare(stem.size() - r.strip.size(), r.strip.size(), r.strip) != 0)
          continue;
        const std::string form = stem.substr(0, stem.size() - r.strip.size()) + r.add;
        for (const char* ending : {"er", "en", "em", "es", "e"}) {
          const std::string e = ending;
          if (form.size() > e.size() && form.compare(form.size() - e.size(), e.size(), e) == 0) {
            out[stem].emplace(e, form);
            break;
          }
        }
      }
    }
    // A stem in "-e" is its own form in "-e" ("leise").
    for (auto& [stem, forms] : out) {
      if (stem.back() == 'e') forms.emplace("e", stem);
    }
    // Only those declined in every ending.
    for (auto it = out.begin(); it != out.end();) it = it->second.size() == 5 ? std::next(it) : out.erase(it);
    return out;
  }();
  return adjectives;
}

}  // namespace voxlet::itn::fst::tables
