// French elision before numbers: "de" and "que" lose their vowel before a
// number whose first word begins with a vowel ("plus d'une heure", "qu'un
// ami"), and keep it before "onze" and "huit", which nothing elides before,
// and before consonants. Nouns are drawn from the Hunspell dictionary by the
// tests' own reader (lexicon_frames.h): nouns of one gender beginning with a
// vowel or an h, and a third as many beginning with a consonant.
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <regex>

#include "voxlet/itn/fst/lexicon_frames.h"

namespace voxlet::itn::fst::tables {
namespace {

struct FrenchNoun {
  std::string word;
  char gender;  // 'm' or 'f'
};

// `n` of the dictionary's nouns of one gender that open with a vowel or an h
// (`vowel_or_h`), or with a consonant.
std::vector<FrenchNoun> drawn(bool vowel_or_h, std::size_t n) {
  const std::regex opens_with_vowel_or_h("^(?:[aeiouyh]|à|â|é|è|ê|î|ô|œ).*");
  std::vector<FrenchNoun> all;
  for (const auto& [g, words] : french_nouns())
    for (const std::string& w : words)
      if (std::regex_match(w, opens_with_vowel_or_h) == vowel_or_h) all.push_back({w, g});
  std::mt19937 rng(kSeed + (vowel_or_h ? 1 : 2));
  std::shuffle(all.begin(), all.end(), rng);
  if (all.size() > n) all.resize(n);
  return all;
}

struct ElisionFrame {
  std::string written, spoken;  // "{}" the noun, "{un}" "un" or "une" by its gender
};

void expect_elided(const ElisionFrame& f, const std::vector<FrenchNoun>& nouns, const std::string& what) {
  std::size_t right = 0;
  for (const FrenchNoun& n : nouns) {
    std::string written = f.written, spoken = f.spoken;
    for (std::size_t at; (at = written.find("{}")) != std::string::npos;) written.replace(at, 2, n.word);
    for (std::size_t at; (at = spoken.find("{}")) != std::string::npos;) spoken.replace(at, 2, n.word);
    for (std::size_t at; (at = spoken.find("{un}")) != std::string::npos;) spoken.replace(at, 4, n.gender == 'f' ? "une" : "un");
    const std::string got = tn(written, "fr");
    EXPECT_EQ(got, spoken) << what << ": " << written;
    right += got == spoken;
  }
  std::cout << "[elision] fr " << what << " \"" << f.written << "\": " << right << " of " << nouns.size() << " read right\n";
}

TEST(FrenchElision, DeAndQueElideBeforeOneWhateverTheNoun) {
  const std::vector<FrenchNoun> vowel = drawn(true, 150), consonant = drawn(false, 50);
  ASSERT_EQ(vowel.size(), 150u);
  ASSERT_EQ(consonant.size(), 50u);
  for (const auto& [nouns, what] : {std::pair{vowel, "a noun opening with a vowel or h"},
                                    std::pair{consonant, "a noun opening with a consonant"}}) {
    expect_elided({"Il reste plus de 1 {}.", "Il reste plus d'{un} {}."}, nouns, what);
    expect_elided({"Il n'y a que 1 {}.", "Il n'y a qu'{un} {}."}, nouns, what);
  }
}

TEST(FrenchElision, NoElisionBeforeOnzeHuitOrAConsonant) {
  check("fr", {{"numbers that keep de and que whole",
                {
                    {"Il faut plus de 11 heures.", "Il faut plus de onze heures."},
                    {"Il faut plus de 8 heures.", "Il faut plus de huit heures."},
                    {"Il n'y a que 2 places.", "Il n'y a que deux places."},
                    {"Il n'y a que 80 places.", "Il n'y a que quatre-vingts places."},
                }},
               {"elision before the other readings of one",
                {
                    // Once read "plus de une heure".
                    {"Il faut plus de 1 heure.", "Il faut plus d'une heure."},
                    {"Il court plus de 1 km.", "Il court plus d'un kilomètre."},
                    {"Ouvert de 1 h à 3 h.", "Ouvert d'une heure à trois heures."},
                    {"Il ne coûte que 1 €.", "Il ne coûte qu'un euro."},
                }}});
}

// ICU's French spell-out of a number, hyphens read as spaces.
std::string french_words(int64_t v) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RuleBasedNumberFormat f(icu::URBNF_SPELLOUT, icu::Locale("fr"), status);
  EXPECT_TRUE(U_SUCCESS(status));
  icu::UnicodeString out;
  f.format(static_cast<int64_t>(v), out);
  std::string s;
  out.toUTF8String(s);
  for (char& c : s)
    if (c == '-') c = ' ';
  return s;
}

// A count of whole millions or milliards before its noun takes "de" ("88
// millions de voix", "deux milliards d'euros"), as a speaker says it; a
// count that goes on past them ("deux millions cinq cent mille habitants")
// takes none. Counts and ways of writing them are drawn from a seed, nouns
// from the Hunspell dictionary (plural where an "s" makes it), the words of
// each count from ICU.
TEST(FrenchElision, WholeMillionsBeforeTheirNounTakeDe) {
  std::vector<std::string> nouns;
  for (const auto& [g, words] : french_nouns())
    for (const std::string& w : words)
      if (!w.empty() && std::string("sxz").find(w.back()) == std::string::npos && w.size() > 3 &&
          w.compare(w.size() - 2, 2, "al") != 0 && w.compare(w.size() - 2, 2, "au") != 0 &&
          w.compare(w.size() - 2, 2, "eu") != 0) {
        nouns.push_back(w + "s");
      }
  ASSERT_GT(nouns.size(), 100u);
  std::mt19937 rng(kSeed + 88);
  const std::regex opens_with_vowel_or_h("^(?:[aeiouyh]|à|â|é|è|ê|î|ô|œ).*");
  constexpr int kCount = 60;
  int right = 0;
  for (int i = 0; i < kCount; ++i) {
    const std::string& noun = nouns[std::uniform_int_distribution<std::size_t>(0, nouns.size() - 1)(rng)];
    const int64_t k = std::uniform_int_distribution<int>(2, 999)(rng);
    const bool milliards = i % 3 == 0, past = i % 4 == 1;
    const int64_t rest = past ? std::uniform_int_distribution<int>(1, 999)(rng) * 1000 : 0;
    const int64_t value = k * (milliards ? 1000000000 : 1000000) + rest;
    // Grouped by spaces as French writes it, or written together.
    std::string digits = std::to_string(value), written_number;
    if (i % 2 == 0) {
      for (std::size_t d = 0; d < digits.size(); ++d) {
        if (d > 0 && (digits.size() - d) % 3 == 0) written_number += ' ';
        written_number += digits[d];
      }
    } else {
      written_number = digits;
    }
    const std::string written = "Il y a " + written_number + " " + noun + ".";
    const std::string de = past ? " " : std::regex_match(noun, opens_with_vowel_or_h) ? " d'" : " de ";
    const std::string wanted = "Il y a " + french_words(value) + de + noun + ".";
    std::string got = tn(written, "fr");
    for (char& c : got)
      if (c == '-') c = ' ';
    // "quatre-vingts millions" keeps its "s" before the noun "millions",
    // where ICU drops it: a spelling, not another value.
    for (std::size_t at; (at = got.find("vingts m")) != std::string::npos;) got.replace(at, 8, "vingt m");
    EXPECT_EQ(got, wanted) << written;
    right += got == wanted;
  }
  std::cout << "[millions de] fr: " << right << " of " << kCount << " read right\n";
}

}  // namespace
}  // namespace voxlet::itn::fst::tables
