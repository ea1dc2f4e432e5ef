// Frames filled with words drawn from the dictionaries the grammars are
// built from, read here on their own and strictly, for the grammar tests:
// the drawing (fixed seed), the frame check that counts and reports each
// miss, the German dictionary's nouns and participles, and the French
// dictionary's nouns. What governs a German case is not read here but
// written from a grammar book (testdata/german_grammar_book.h).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "build_paths.h"
#include "voxlet/itn/fst/sentence_tables.h"

namespace voxlet::itn::fst::tables {

inline constexpr std::size_t kPerGender = 200;
inline constexpr unsigned kSeed = 20240611;

inline std::vector<std::string> lexicon_lines(const char* path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

inline std::vector<std::string> lexicon_split(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t next; (next = s.find(sep, at)) != std::string::npos; at = next + sep.size())
    out.push_back(s.substr(at, next - at));
  out.push_back(s.substr(at));
  return out;
}

// `n` of `words`, the same ones on every run.
inline std::vector<std::string> draw_words(std::vector<std::string> words, std::size_t n, unsigned salt = 0) {
  std::sort(words.begin(), words.end());
  std::mt19937 rng(kSeed + salt);
  std::shuffle(words.begin(), words.end(), rng);
  if (words.size() > n) words.resize(n);
  return words;
}

// One frame filled with each drawn word; counts what is read right and
// reports each miss.
struct LexiconFrame {
  std::string written, spoken;  // "{}" stands for the noun, "{a}" for the number's words
};
inline std::string frame_text(std::string text, const std::string& noun, const std::string& article) {
  for (std::size_t at; (at = text.find("{a}")) != std::string::npos;) text.replace(at, 3, article);
  for (std::size_t at; (at = text.find("{}")) != std::string::npos;) text.replace(at, 2, noun);
  return text;
}
inline void expect_frame(const char* lang, const LexiconFrame& f, const std::vector<std::string>& nouns, const std::string& article,
                  const std::string& what) {
  std::size_t right = 0;
  for (const std::string& noun : nouns) {
    const std::string got = tn(frame_text(f.written, noun, ""), lang);
    const std::string want = frame_text(f.spoken, noun, article);
    EXPECT_EQ(got, want) << lang << " " << what << ": " << frame_text(f.written, noun, "");
    right += got == want;
  }
  std::cout << "[lexicon] " << lang << " " << what << " \"" << f.written << "\": " << right << " of " << nouns.size()
            << " read right\n";
}

// ---- German: the Ding dictionary ----

struct GermanLexicon {
  std::map<char, std::vector<std::string>> nouns;  // 'm', 'f', 'n': one gender in every entry
  std::vector<std::string> plurals;                // only ever given as a plural
  // Given as a singular of one gender and as a plural ("Weltmeister {m}",
  // "Weltmeister {pl}"), and as nothing else.
  std::map<char, std::vector<std::string>> same_in_plural;
  // Written with two capitals or more ("CD {f}", and the "/AG/" after
  // "Aktiengesellschaft {f}"), of one gender wherever they stand.
  std::map<char, std::vector<std::string>> abbreviations;
  // The infinitive and past participle of entries that are {vt} alone and
  // list it ("kochen", "gekocht").
  std::vector<std::pair<std::string, std::string>> transitive_participles;
  // Place names ("Frankreich {n} [geogr.]"), one word.
  std::vector<std::string> places;
  // Every word the dictionary tags in any way that starts with a capital (a
  // noun, a name), and every abbreviation it mentions.
  std::set<std::string> capitalized_words, any_abbreviations;
};

inline const GermanLexicon& german() {
  static const GermanLexicon lex = [] {
    GermanLexicon out;
    const std::regex noun(R"(^([A-ZÄÖÜ][a-zäöüß]{2,}) \{([mfn](,[mfn])*|pl)\}$)");
    // Letters as alternatives: std::regex reads bytes, and a bracket that
    // held "Ä" would take the first byte of every umlaut for a capital.
    const std::string capital = "(?:[A-Z]|Ä|Ö|Ü)", small = "(?:[a-z0-9]|ä|ö|ü|ß)";
    const std::string capitals = capital + small + "*" + capital + "(?:" + capital + "|" + small + ")*";
    const std::regex abbreviation("^(" + capitals + ") \\{([mfn])\\}$");
    const std::regex spelled_out("^[^{}/]+ \\{([mfn])\\} /(" + capitals + ")/$");
    const std::regex starts_with_capitals("^(" + capitals + ")[ /].*");
    const std::regex slashed("/(" + capitals + ")/");
    std::map<std::string, std::set<std::string>> abbreviation_tags;
    const std::regex only_transitive(
        R"(^(etw\. |jdn\. |jdm\. )?([a-zäöüß]+) \{vt\}( \[[^\]]+\]| \([^)]+\))*$)");
    const std::regex participle(R"(^[a-zäöüß]{4,}$)");
    std::set<std::pair<std::string, std::string>> participles;
    std::map<std::string, std::set<std::string>> tags;
    const std::regex place(R"(^([A-ZÄÖÜ][a-zäöüß]{3,}) \{[mfn]\} \[geogr\.\]$)");
    std::set<std::string> places;
    for (const std::string& line : lexicon_lines(VOXLET_DING_DICT)) {
      if (line.empty() || line[0] == '#') continue;
      const std::vector<std::string> parts = lexicon_split(line.substr(0, line.find(" :: ")), " | ");
      for (const std::string& part : parts) {
        for (const std::string& item : lexicon_split(part, "; ")) {
          std::smatch m;
          if (std::regex_match(item, m, abbreviation)) {
            abbreviation_tags[m[1].str()].insert(m[2].str());
            continue;
          }
          if (std::regex_match(item, m, spelled_out)) {
            abbreviation_tags[m[2].str()].insert(m[1].str());
          } else {
            // With notes, or of another kind ("Andorra {n} /AD/ (Kfz: /AND/)").
            if (std::regex_match(item, m, starts_with_capitals)) abbreviation_tags[m[1].str()].insert("other");
            for (std::sregex_iterator it(item.begin(), item.end(), slashed), end; it != end; ++it)
              abbreviation_tags[(*it)[1].str()].insert("other");
          }
          if (std::regex_match(item, m, noun)) {
            for (const std::string& g : lexicon_split(m[2].str(), ",")) tags[m[1].str()].insert(g);
          } else if (item.find('{') != std::string::npos) {
            const std::string word = item.substr(0, item.find(' '));
            tags[word].insert("other");  // with notes, or another part of speech: not clean
          }
        }
      }
      for (const std::string& item : lexicon_split(parts[0], "; ")) {
        std::smatch m;
        if (std::regex_match(item, m, place)) places.insert(m[1].str());
      }
      if (std::smatch m; std::regex_match(parts[0], m, only_transitive) && parts.size() >= 3 &&
                         parts[1].size() > 3 && parts[1].compare(parts[1].size() - 3, 3, "end") == 0 &&
                         std::regex_match(parts[2], participle))
        participles.insert({m[2].str(), parts[2]});
    }
    for (const auto& [word, t] : tags) {
      if (t.size() == 2 && t.count("pl") == 1 && t.begin()->size() == 1 && *t.begin() != "pl") {
        out.same_in_plural[(*t.begin())[0]].push_back(word);
      }
      if (t.size() != 1) continue;
      const std::string& g = *t.begin();
      if (g == "pl") out.plurals.push_back(word);
      else if (g.size() == 1) out.nouns[g[0]].push_back(word);
    }
    for (const auto& [word, t] : abbreviation_tags) {
      if (t.size() == 1 && t.begin()->size() == 1) out.abbreviations[(*t.begin())[0]].push_back(word);
    }
    for (const auto& [word, t] : tags) {
      if (!word.empty() && word[0] >= 'A' && word[0] <= 'Z') out.capitalized_words.insert(word);
      if (word.rfind("Ä", 0) == 0 || word.rfind("Ö", 0) == 0 || word.rfind("Ü", 0) == 0) out.capitalized_words.insert(word);
    }
    for (const auto& [word, t] : abbreviation_tags) out.any_abbreviations.insert(word);
    out.places.assign(places.begin(), places.end());
    out.transitive_participles.assign(participles.begin(), participles.end());
    return out;
  }();
  return lex;
}

// ---- French: the Hunspell dictionary ----

// Nouns by gender: "table/S.() po:nom is:fem", one entry of one gender,
// plural in "-s".
inline std::map<char, std::vector<std::string>> french_nouns() {
  const std::regex entry(R"(^([a-zàâçéèêëîïôûùüÿœæ]{3,})/S\.\(\) po:nom is:(mas|fem)$)");
  std::map<std::string, int> entries;
  std::map<std::string, char> gender;
  for (const std::string& line : lexicon_lines(VOXLET_FR_DIC)) {
    const std::string word = line.substr(0, line.find_first_of("/ "));
    if (line.find("po:nom") != std::string::npos) ++entries[word];
    std::smatch m;
    if (std::regex_match(line, m, entry)) gender[m[1].str()] = m[2].str() == "mas" ? 'm' : 'f';
  }
  std::map<char, std::vector<std::string>> out;
  for (const auto& [word, g] : gender) {
    if (entries[word] == 1) out[g].push_back(word);
  }
  return out;
}

}  // namespace voxlet::itn::fst::tables
