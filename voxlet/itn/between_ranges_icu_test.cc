// A range written with a dash after "entre" or "zwischen" ("entre 200–300 €",
// "zwischen 5—10 km", "Entre 1936—1939") is said with the word that joins
// two ends there ("y", "et", "und"), never with "a", "à" or "bis", and says
// both ends and what they count. Ends, units and dashes are drawn from a
// seed; the words for each end are ICU's spell-out.
#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "voxlet/itn/fst/sentence_tables.h"
#include "voxlet/itn/icu_spellout_test_support.h"

namespace between_ranges_icu_test {

using voxlet::itn::fst::tables::replace_all;
using voxlet::itn::fst::tables::tn;

std::string spell(const char* lang, long v) { return voxlet::itn::testing::icuSpellout(lang, v); }

std::string one_convention(std::string s) {
  for (const auto& [theirs, ours] : std::vector<std::pair<std::string, std::string>>{{"\u00AD", ""}, {"-", " "}}) {
    replace_all(s, theirs, ours);
  }
  std::string out;
  for (char c : s) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  return out;
}

TEST(BetweenRanges, ARangeAfterEntreOrZwischenIsJoinedByItsAnd) {
  struct Language {
    const char* code;
    const char* joiner;
    std::vector<std::string> frames;  // "%r" is the range
  };
  const std::vector<Language> all = {
      {"es", "y", {"Cuesta entre %r.", "Entre %r, más o menos.", "Hubo entre %r ayer."}},
      {"fr", "et", {"Il coûte entre %r.", "Entre %r, à peu près.", "Il y avait entre %r hier."}},
      {"de", "und", {"Es kostet zwischen %r.", "Zwischen %r, ungefähr.", "Es waren zwischen %r gestern."}},
  };
  const std::vector<std::string> dashes = {"–", "—", "-"};
  const std::vector<std::string> units = {" €", " km", "€", " %"};
  std::mt19937 rng(19361939);
  constexpr int kPerLanguage = 60;
  for (const Language& l : all) {
    int right = 0;
    for (int i = 0; i < kPerLanguage; ++i) {
      const long a = std::uniform_int_distribution<long>(2, 500)(rng);
      const long b = a + std::uniform_int_distribution<long>(1, 400)(rng);
      const std::string& dash = dashes[static_cast<std::size_t>(i) % dashes.size()];
      const std::string& unit = units[std::uniform_int_distribution<std::size_t>(0, units.size() - 1)(rng)];
      std::string written = l.frames[static_cast<std::size_t>(i) % l.frames.size()];
      replace_all(written, "%r", std::to_string(a) + dash + std::to_string(b) + unit);
      const std::string spoken = tn(written, l.code);
      const std::string heard = one_convention(spoken);
      const std::string wanted =
          one_convention(spell(l.code, a)) + " " + l.joiner + " " + one_convention(spell(l.code, b));
      // Before its noun, a number ending in "uno" says "un" ("treinta y un
      // euros"): the same value.
      const bool ok = heard.find(wanted) != std::string::npos ||
                      (wanted.ends_with("uno") && heard.find(wanted.substr(0, wanted.size() - 1) + " ") != std::string::npos);
      EXPECT_TRUE(ok) << l.code << ": \"" << written << "\" -> \"" << spoken << "\" (wanted \"" << wanted << "\")";
      right += ok;
    }
    std::cout << "[between ranges] " << l.code << ": " << right << " of " << kPerLanguage << " joined by "
              << l.joiner << "\n";
  }
  // Years, as the sentence wrote them.
  EXPECT_EQ(tn("Entre 1936—1939 hubo guerra.", "es"),
            "Entre mil novecientos treinta y seis y mil novecientos treinta y nueve hubo guerra.");
}

}  // namespace between_ranges_icu_test
