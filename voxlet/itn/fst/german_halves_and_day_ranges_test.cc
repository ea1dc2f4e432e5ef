// German "1/2" before a noun and ranges of days, drawn from a seed:
// - "1/2 Tasse" is a half of one, said as "ein" is before that noun in its
//   clause with "halb" declined after it ("eine halbe Tasse", "einen halben
//   Liter", "mit einem halben Kilo"), never "ein halb Tasse". Nouns, their
//   genders and forms and the forms of "halb" come from Morphy's lexicon,
//   which no grammar reads; the case of each frame is written here by hand.
// - "vom 1.–3." says both days as ordinals in the first one's form, at a
//   sentence's end too ("vom ersten bis dritten."), never "bis drei.". The
//   ordinals are ICU's spell-out.
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "voxlet/itn/fst/sentence_tables.h"
#include "voxlet/itn/fst/testdata/morphy_words.h"

namespace voxlet::itn::fst::tables {
namespace {

TEST(GermanHalves, OneHalfBeforeANounIsDeclinedAsOneIsThere) {
  const MorphyWords& words = morphy_words();
  const auto halb = words.adjectives.find("halb");
  ASSERT_NE(halb, words.adjectives.end()) << "Morphy has no \"halb\"";
  struct Frame {
    const char* written;  // "%s" is "1/2" and the noun
    char case_of;         // 'n', 'a', 'd': the case the clause gives the noun
  };
  const std::vector<Frame> frames = {
      {"Geben Sie %s dazu.", 'a'}, {"Wir brauchen noch %s.", 'a'}, {"Mit %s kommen wir aus.", 'd'},
      {"Es fehlt %s.", 'n'},       {"Nach %s war Schluss.", 'd'},
  };
  std::mt19937 rng(12);
  constexpr int kPerGender = 40;
  for (const char gender : {'m', 'f', 'n'}) {
    const std::vector<MorphyNoun>& nouns = words.nouns.at(gender);
    int right = 0, other_gender = 0;
    for (int i = 0; i < kPerGender; ++i) {
      const MorphyNoun& noun = nouns[std::uniform_int_distribution<std::size_t>(0, nouns.size() - 1)(rng)];
      // A noun whose gender the grammar reads otherwise than Morphy (seen
      // after "für", which only takes the accusative) tells nothing of the
      // half; it is counted apart.
      if (tn("Das ist für 1 " + noun.forms[1] + ".", "de") !=
          "Das ist für " + german_one('a', gender) + " " + noun.forms[1] + ".") {
        ++other_gender;
        continue;
      }
      const Frame& frame = frames[static_cast<std::size_t>(i) % frames.size()];
      const std::size_t c = frame.case_of == 'n' ? 0 : frame.case_of == 'a' ? 1 : 2;
      const std::size_t g = gender == 'm' ? 0 : gender == 'f' ? 1 : 2;
      std::string written = frame.written, wanted = frame.written;
      written.replace(written.find("%s"), 2, "1/2 " + noun.forms[c]);
      wanted.replace(wanted.find("%s"), 2, german_one(frame.case_of, gender) + " " + halb->second[c][g] + " " + noun.forms[c]);
      const std::string spoken = tn(written, "de");
      EXPECT_EQ(spoken, wanted) << written;
      right += spoken == wanted;
    }
    std::cout << "[halves] de " << gender << ": " << right << " of " << kPerGender - other_gender << " ("
              << other_gender << " of another gender in the grammar)\n";
    EXPECT_LT(other_gender * 4, kPerGender) << "the probe itself no longer reads the accusative";
  }
  // A half after a whole number keeps its word of its own.
  EXPECT_EQ(tn("2 1/2 Tassen", "de"), "zweieinhalb Tassen");
  EXPECT_EQ(tn("1/4 Tasse", "de"), "ein Viertel Tasse");
}

TEST(GermanDayRanges, BothDaysAreOrdinalsAtASentencesEndToo) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RuleBasedNumberFormat f(icu::URBNF_SPELLOUT, icu::Locale("de"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  f.setDefaultRuleSet(icu::UnicodeString::fromUTF8("%spellout-ordinal-n"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  const auto ordinal = [&f](int v) {
    icu::UnicodeString out;
    f.format(static_cast<int32_t>(v), out);
    std::string s;
    out.toUTF8String(s);
    replace_all(s, "\u00AD", "");
    return s;
  };
  std::mt19937 rng(13);
  const std::vector<std::string> dashes = {"–", "-", " bis "};
  const std::vector<std::string> ends = {".", " hier.", " weg.", " im Urlaub."};
  constexpr int kCount = 40;
  int right = 0;
  for (int i = 0; i < kCount; ++i) {
    const int a = std::uniform_int_distribution<int>(1, 27)(rng);
    const int b = std::uniform_int_distribution<int>(a + 1, 31)(rng);
    const std::string& dash = dashes[static_cast<std::size_t>(i) % dashes.size()];
    const std::string& end = ends[std::uniform_int_distribution<std::size_t>(0, ends.size() - 1)(rng)];
    const std::string written = "Wir sind vom " + std::to_string(a) + "." + dash + std::to_string(b) + "." +
                                (end == "." ? "" : end);
    const std::string wanted = "Wir sind vom " + ordinal(a) + " bis " + ordinal(b) + (end == "." ? "." : end);
    std::string spoken = tn(written, "de");
    replace_all(spoken, "\u00AD", "");
    EXPECT_EQ(spoken, wanted) << written;
    right += spoken == wanted;
  }
  std::cout << "[day ranges] de: " << right << " of " << kCount << "\n";
  // A count before a stop with no day before it stays a count.
  EXPECT_EQ(tn("Lies Seite 1 bis 3.", "de"), "Lies Seite eins bis drei.");
}

}  // namespace
}  // namespace voxlet::itn::fst::tables
