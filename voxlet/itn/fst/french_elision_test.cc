// French elision before numbers: "de" and "que" lose their vowel before a
// number whose first word begins with a vowel ("plus d'une heure", "qu'un
// ami"), and keep it before "onze" and "huit", which nothing elides before,
// and before consonants. Nouns are drawn from the Hunspell dictionary, read
// here on their own: every noun of one gender beginning with a vowel or an
// h, and as many beginning with a consonant.
#include <regex>

#include "voxlet/itn/fst/lexicon_frames.h"

namespace voxlet::itn::fst::tables {
namespace {

struct FrenchNoun {
  std::string word;
  char gender;  // 'm' or 'f'
};

// "heure/S.() po:nom is:fem": one entry of one gender, plural in "-s".
std::vector<FrenchNoun> hunspell_nouns(bool vowel_or_h) {
  const std::regex entry(R"(^([a-zàâçéèêëîïôûùüÿœæ]{3,})/S\.\(\) po:nom is:(mas|fem)$)");
  const std::regex opens_with_vowel_or_h("^(?:[aeiouyh]|à|â|é|è|ê|î|ô|œ).*");
  std::map<std::string, int> entries;
  std::map<std::string, char> gender;
  for (const std::string& line : lexicon_lines(VOXLET_FR_DIC)) {
    const std::string word = line.substr(0, line.find_first_of("/ "));
    if (line.find("po:nom") != std::string::npos) ++entries[word];
    std::smatch m;
    if (std::regex_match(line, m, entry)) gender[m[1].str()] = m[2].str() == "mas" ? 'm' : 'f';
  }
  std::vector<FrenchNoun> out;
  for (const auto& [word, g] : gender)
    if (entries[word] == 1 && std::regex_match(word, opens_with_vowel_or_h) == vowel_or_h) out.push_back({word, g});
  return out;
}

std::vector<FrenchNoun> drawn(bool vowel_or_h, std::size_t n) {
  std::vector<FrenchNoun> all = hunspell_nouns(vowel_or_h);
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
