// Small builders for transcript fixtures in tests.
#pragma once

#include <string>
#include <vector>

#include "src/core/session/session_data.h"

namespace corvel::core::testing {

// Words "w0", "w1"... starting at the given times, each 0.2 s long, all by `speaker`.
inline std::vector<Word> wordsAt(const std::vector<double>& starts, base::Uuid speaker = base::Uuid{}) {
  std::vector<Word> out;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    out.push_back(Word{"w" + std::to_string(i), starts[i], starts[i] + 0.2, speaker});
  }
  return out;
}

// One word per (text, speaker), one second apart.
inline std::vector<Word> spoken(const std::vector<std::pair<std::string, base::Uuid>>& items) {
  std::vector<Word> out;
  double t = 0;
  for (const auto& [text, speaker] : items) {
    out.push_back(Word{text, t, t + 0.5, speaker});
    t += 1;
  }
  return out;
}

inline TakeMark take(TakeMark::Kind kind, double time) { return TakeMark{base::Uuid::random(), kind, time}; }

}  // namespace corvel::core::testing
