// "1" before a German noun phrase as a whole: the article agrees with the
// noun through the adjectives before it, each noun phrase of a coordination
// keeps the case of the place they share, and a compound no dictionary lists
// takes the gender of its last noun. Nouns and their genders come from Ding,
// declined adjectives from Hunspell (hunspell_adjectives.h), both drawn with a
// fixed seed; the expected article comes from the article table of German
// grammar below, never from a reading of the grammar's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "voxlet/itn/fst/testdata/german_grammar_book.h"
#include "voxlet/itn/fst/testdata/hunspell_adjectives.h"
#include "voxlet/itn/fst/lexicon_frames.h"
#include "voxlet/itn/fst/sentence_tables.h"

namespace voxlet::itn::fst::tables {
namespace {

constexpr std::size_t kPhrases = 150;

enum class PhraseCase { Nominative, Accusative, Dative };

// "ein" declined: the article before a noun of each gender in each case.
std::string one_as_article(PhraseCase c, char gender) {
  switch (c) {
    case PhraseCase::Nominative: return gender == 'f' ? "eine" : "ein";
    case PhraseCase::Accusative: return gender == 'm' ? "einen" : gender == 'f' ? "eine" : "ein";
    case PhraseCase::Dative: return gender == 'f' ? "einer" : "einem";
  }
  return "";
}

// The ending of an adjective after that article (the mixed declension).
std::string adjective_ending(PhraseCase c, char gender) {
  if (c == PhraseCase::Dative) return "en";
  if (gender == 'f') return "e";
  if (gender == 'n') return "es";
  return c == PhraseCase::Nominative ? "er" : "en";
}

// A clause that puts the noun phrase after it in a case, and what follows it.
struct PhrasePlace {
  PhraseCase grammatical_case;
  std::string before, after;
};
const std::vector<PhrasePlace>& phrase_places() {
  static const std::vector<PhrasePlace> p = {
      {PhraseCase::Nominative, "Dort stand ", "."},
      {PhraseCase::Accusative, "Sie kaufte ", "."},
      {PhraseCase::Accusative, "Sie hat ", " gekauft."},
      {PhraseCase::Dative, "Er kam mit ", "."},
      {PhraseCase::Dative, "Das Bild hängt an ", "."},
  };
  return p;
}

struct PhraseNoun {
  std::string word;
  char gender;
};

// `n` nouns of one gender each, masculine, feminine and neuter in turn.
std::vector<PhraseNoun> drawn_phrase_nouns(std::size_t n, unsigned salt) {
  std::map<char, std::vector<std::string>> drawn;
  for (const char g : {'m', 'f', 'n'}) drawn[g] = draw_words(german().nouns.at(g), n, salt + static_cast<unsigned>(g));
  std::vector<PhraseNoun> out;
  for (std::size_t i = 0; out.size() < n; ++i) out.push_back({drawn["mfn"[i % 3]][i / 3], "mfn"[i % 3]});
  return out;
}

void expect_phrases(const std::string& what, const std::vector<std::pair<std::string, std::string>>& cases) {
  expect_german_readings("noun phrase", what, cases);
}

// Readings known to be wrong: each must differ from what the article table
// gives, and the grammar must give the table's.
TEST(GermanNounPhrase, KnownWrongReadingsAreRejected) {
  struct Wrong {
    const char* written;
    const char* wrong;
    PhraseCase c;
    const char* noun;
    char gender;
    const char* adjective_stem;
  };
  const std::vector<Wrong> wrong = {
      {"Sie aß 1 roten Apfel.", "Sie aß eins roten Apfel.", PhraseCase::Accusative, "Apfel", 'm', "rot"},
      {"Er saß auf 1 alten Holzbank.", "Er saß auf eins alten Holzbank.", PhraseCase::Dative, "Holzbank", 'f', "alt"},
      {"Sie kaufte 1 Holzbank.", "Sie kaufte einen Holzbank.", PhraseCase::Accusative, "Holzbank", 'f', nullptr},
  };
  for (const Wrong& w : wrong) {
    std::string phrase = one_as_article(w.c, w.gender) + " ";
    if (w.adjective_stem != nullptr) phrase += w.adjective_stem + adjective_ending(w.c, w.gender) + " ";
    phrase += w.noun;
    const std::string written = w.written;
    const std::size_t one = written.find("1 ");
    const std::size_t noun = written.find(w.noun, one);
    const std::string expected = written.substr(0, one) + phrase + written.substr(noun + std::string(w.noun).size());
    EXPECT_NE(expected, w.wrong) << "the article table must reject " << w.wrong;
    EXPECT_EQ(tn(w.written, "de"), expected);
  }
  // Coordinated phrases in the accusative: the second one too.
  EXPECT_EQ(tn("Sie hat 1 Tisch und 1 Stuhl gekauft.", "de"), "Sie hat einen Tisch und einen Stuhl gekauft.");
}

// One or two declined adjectives between "1" and its noun: the article is
// the noun's, in the case of its place, and each adjective keeps its
// ending.
TEST(GermanNounPhrase, OneAgreesWithItsNounThroughItsAdjectives) {
  const auto& adjectives = german_adjectives();
  ASSERT_GT(adjectives.size(), 1000u);
  std::vector<std::string> stems;
  for (const auto& [stem, forms] : adjectives) stems.push_back(stem);
  const std::vector<std::string> drawn = draw_words(stems, 2 * kPhrases, 301);
  const std::vector<PhraseNoun> nouns = drawn_phrase_nouns(kPhrases, 302);
  std::map<PhraseCase, std::vector<std::pair<std::string, std::string>>> one_adjective, two_adjectives;
  for (std::size_t i = 0; i < nouns.size(); ++i) {
    const PhrasePlace& place = phrase_places()[i % phrase_places().size()];
    const PhraseNoun& n = nouns[i];
    const std::string ending = adjective_ending(place.grammatical_case, n.gender);
    const std::string& a = adjectives.at(drawn[i]).at(ending);
    const std::string& b = adjectives.at(drawn[kPhrases + i]).at(ending);
    const std::string article = one_as_article(place.grammatical_case, n.gender);
    one_adjective[place.grammatical_case].push_back(
        {place.before + "1 " + a + " " + n.word + place.after, place.before + article + " " + a + " " + n.word + place.after});
    two_adjectives[place.grammatical_case].push_back({place.before + "1 " + a + " " + b + " " + n.word + place.after,
                                                      place.before + article + " " + a + " " + b + " " + n.word + place.after});
  }
  const std::map<PhraseCase, std::string> names = {
      {PhraseCase::Nominative, "nominative"}, {PhraseCase::Accusative, "accusative"}, {PhraseCase::Dative, "dative"}};
  for (const auto& [c, cases] : one_adjective) expect_phrases("one adjective, " + names.at(c), cases);
  for (const auto& [c, cases] : two_adjectives) expect_phrases("two adjectives, " + names.at(c), cases);
}

// "1 A und 1 B", "1 A oder 1 B": every noun phrase of the coordination takes
// the case of the place, each by its own noun's gender.
TEST(GermanNounPhrase, CoordinatedPhrasesShareTheirCase) {
  const std::vector<PhraseNoun> first = drawn_phrase_nouns(kPhrases, 311);
  const std::vector<PhraseNoun> second = drawn_phrase_nouns(kPhrases + 1, 312);
  std::vector<std::pair<std::string, std::string>> cases;
  for (std::size_t i = 0; i < first.size(); ++i) {
    const PhrasePlace& place = phrase_places()[i % phrase_places().size()];
    const PhraseNoun& a = first[i];
    const PhraseNoun& b = second[(i * 7 + 1) % second.size()];
    const std::string conjunction = i % 2 == 0 ? " und " : " oder ";
    cases.push_back({place.before + "1 " + a.word + conjunction + "1 " + b.word + place.after,
                     place.before + one_as_article(place.grammatical_case, a.gender) + " " + a.word + conjunction +
                         one_as_article(place.grammatical_case, b.gender) + " " + b.word + place.after});
  }
  expect_phrases("coordinated noun phrases", cases);
}

// Lower-case form of a noun as the last part of a compound: "Bank" -> "bank".
std::string as_last_part(const std::string& noun) {
  for (const auto& [upper, lower] : std::vector<std::pair<std::string, std::string>>{{"Ä", "ä"}, {"Ö", "ö"}, {"Ü", "ü"}}) {
    if (noun.rfind(upper, 0) == 0) return lower + noun.substr(upper.size());
  }
  std::string out = noun;
  out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

// Two nouns of the dictionary written as one word it does not list
// ("Holzbank"): the compound takes the gender of its last noun, here the
// longest end of the word the dictionary knows as a noun.
TEST(GermanNounPhrase, ACompoundTakesTheGenderOfItsLastNoun) {
  std::set<std::string> known;  // every capitalized word of the dictionary, of any gender or none
  for (const std::string& w : german().capitalized_words) known.insert(w);
  std::map<std::string, char> gender_of;
  for (const auto& [g, words] : german().nouns)
    for (const std::string& w : words) gender_of[w] = g;
  const std::vector<PhraseNoun> heads = drawn_phrase_nouns(3 * kPhrases, 321);
  std::vector<std::string> all;
  for (const auto& [w, g] : gender_of) all.push_back(w);
  const std::vector<std::string> fronts = draw_words(all, 3 * kPhrases, 322);
  std::vector<std::pair<std::string, std::string>> cases;
  for (std::size_t i = 0; i < heads.size() && cases.size() < kPhrases; ++i) {
    const PhraseNoun& head = heads[i];
    if (head.word.size() < 4) continue;
    const std::string compound = fronts[i] + as_last_part(head.word);
    if (known.count(compound) != 0) continue;
    // No longer end of the compound is a noun of the dictionary.
    bool longer = false;
    for (std::size_t k = 1; k < fronts[i].size() && !longer; ++k) {
      if ((static_cast<unsigned char>(fronts[i][k]) & 0xC0) == 0x80) continue;
      std::string end = fronts[i].substr(k) + as_last_part(head.word);
      if ((static_cast<unsigned char>(end[0]) & 0x80) == 0) end[0] = static_cast<char>(std::toupper(end[0]));
      longer = known.count(end) != 0;
    }
    if (longer) continue;
    const PhrasePlace& place = phrase_places()[cases.size() % phrase_places().size()];
    cases.push_back({place.before + "1 " + compound + place.after,
                     place.before + one_as_article(place.grammatical_case, head.gender) + " " + compound + place.after});
  }
  ASSERT_GT(cases.size(), kPhrases / 2);
  expect_phrases("compound by its last noun", cases);
}

// A noun grammar books give two genders takes the article of one of them,
// never of the third.
TEST(GermanNounPhrase, ANounOfTwoGendersKeepsOneOfThem) {
  const auto& two = book_two_gender_nouns();
  ASSERT_GT(two.size(), 30u);
  std::size_t right = 0, n = 0;
  for (const auto& [word, genders] : two) {
    if (n++ >= kPhrases) break;
    const std::string got = tn("Sie kaufte 1 " + word + ".", "de");
    std::set<std::string> allowed;
    for (const char g : genders) allowed.insert("Sie kaufte " + one_as_article(PhraseCase::Accusative, g) + " " + word + ".");
    EXPECT_EQ(allowed.count(got), 1u) << "de noun of the genders " << genders << ": " << got;
    right += allowed.count(got);
  }
  std::cout << "[noun phrase] de noun of two genders: " << right << " of " << std::min(n, kPhrases) << " read right\n";
}

}  // namespace
}  // namespace voxlet::itn::fst::tables
