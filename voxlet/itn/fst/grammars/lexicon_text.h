// What the dictionary readers share (lexicon_ding.cc, lexicon_hunspell.cc,
// lexicon_apertium.cc): plain text handling of dictionary lines and the tally
// that turns a word's entries into one gender. Private to the readers; read
// only by the grammar compiler, at build time.
#pragma once

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "voxlet/itn/fst/grammars/lexicon.h"

namespace voxlet::itn::fst::grammars::lexicon_text {

inline std::u32string utf32(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

inline std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

inline std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t next = s.find(sep, at);
    out.push_back(std::string(s.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at)));
    if (next == std::string_view::npos) return out;
    at = next + sep.size();
  }
}

inline bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
inline bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Whether every character of `word` is one of `letters` (and there is one).
inline bool made_of(std::string_view word, const std::u32string& letters) {
  const std::u32string w = utf32(word);
  if (w.empty()) return false;
  return std::all_of(w.begin(), w.end(), [&](char32_t c) { return letters.find(c) != std::u32string::npos; });
}

inline std::ifstream open_or_throw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw LexiconError("cannot read the dictionary " + path);
  return in;
}

// The entries of each word by gender, and the gender each word keeps.
struct Tally {
  std::map<std::string, std::array<int, 3>> counts;  // m, f, n
  void add(const std::string& word, char g) {
    auto& c = counts[word];
    c[g == 'm' ? 0 : g == 'f' ? 1 : 2] += 1;
  }
  NounGenders genders() const {
    NounGenders out;
    for (const auto& [word, c] : counts) {
      const int total = c[0] + c[1] + c[2];
      const int best = static_cast<int>(std::max_element(c.begin(), c.end()) - c.begin());
      // A clear majority: more than two thirds of the entries.
      if (3 * c[static_cast<std::size_t>(best)] <= 2 * total) {
        ++out.ambiguous;
        std::string genders;
        std::array<int, 3> left = c;
        for (int k = 0; k < 3; ++k) {
          const auto most = static_cast<std::size_t>(std::max_element(left.begin(), left.end()) - left.begin());
          if (left[most] == 0) break;
          genders.push_back("mfn"[most]);
          left[most] = 0;
        }
        out.unclear.emplace(word, genders);
        continue;
      }
      (best == 0 ? out.masculine : best == 1 ? out.feminine : out.neuter).push_back(word);
    }
    return out;  // the map's order: sorted
  }
};

}  // namespace voxlet::itn::fst::grammars::lexicon_text
