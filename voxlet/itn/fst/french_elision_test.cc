// French elision before numbers: "de" and "que" lose their vowel before a
// number whose first word begins with a vowel ("plus d'une heure", "qu'un
// ami"), and keep it before "onze" and "huit", which nothing elides before,
// and before consonants. Nouns are drawn from the Hunspell dictionary by the
// tests' own reader (lexicon_frames.h): nouns of one gender beginning with a
// vowel or an h, and a third as many beginning with a consonant.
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

}  // namespace
}  // namespace voxlet::itn::fst::tables
