// Tables of written sentences and what a native reader says for them, read
// through nemo_tn_fst, for the grammar tests.
//
// A case that is still read wrongly carries the exact reading it gets today
// (`today`): the test asserts that reading, so the miss cannot quietly turn
// into something worse, and counts the case as not read right. Each table
// prints how many of its cases are read right.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "voxlet/itn/nemo_normalization.h"

namespace voxlet::itn::fst::tables {

inline std::string tn(const std::string& text, const char* lang) {
  char* r = nemo_tn_fst(text.c_str(), lang);
  if (r == nullptr) return "<NULL>";
  std::string out(r);
  nemo_free_string(r);
  return out;
}

inline void replace_all(std::string& s, const std::string& what, const std::string& with) {
  for (std::size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += with.size()) s.replace(at, what.size(), with);
}

// The words of a text parted by single spaces.
inline std::vector<std::string> split_words(const std::string& s) {
  std::vector<std::string> out;
  std::string w;
  for (char c : s + " ") {
    if (c == ' ') {
      if (!w.empty()) out.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  return out;
}

// The UTF-8 characters of a text, for languages written without spaces.
inline std::vector<std::string> characters(const std::string& s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

struct Case {
  const char* written;
  const char* spoken;           // what a native reader says
  const char* today = nullptr;  // a known miss: the wrong reading it still gets
};

struct ClassTable {
  const char* name;
  std::vector<Case> cases;
};

inline void check(const char* lang, const std::vector<ClassTable>& tables) {
  for (const auto& t : tables) {
    std::size_t right = 0;
    for (const auto& c : t.cases) {
      const std::string got = tn(c.written, lang);
      if (c.today != nullptr) {
        EXPECT_EQ(got, c.today) << lang << " " << t.name << " (known miss): " << c.written;
      } else {
        EXPECT_EQ(got, c.spoken) << lang << " " << t.name << ": " << c.written;
      }
      right += got == c.spoken;
    }
    std::cout << "[table] " << lang << " " << t.name << ": " << right << " of " << t.cases.size() << " read right\n";
  }
}

}  // namespace voxlet::itn::fst::tables
