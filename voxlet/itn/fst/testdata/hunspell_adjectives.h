// Declined adjectives from the German Hunspell dictionary (hunspell-de-de),
// which no grammar reads, by a reader of these tests' own: Hunspell's affix
// flag "A" declines an adjective ("rot/A": "rote", "roter", "roten", "rotem",
// "rotes").
#pragma once

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "build_paths.h"
#include "voxlet/itn/fst/lexicon_frames.h"

namespace voxlet::itn::fst::tables {

inline bool hunspell_small_word(const std::string& w) {
  static const std::regex small(R"(^(?:[a-z]|ä|ö|ü|ß)+$)");
  return std::regex_match(w, small);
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
      if (flags.find('A') == std::string::npos || !hunspell_small_word(stem) || stem.size() < 3) continue;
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
