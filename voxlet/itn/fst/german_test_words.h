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
#include <map>
#include <regex>
#include <set>
#include <string>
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
