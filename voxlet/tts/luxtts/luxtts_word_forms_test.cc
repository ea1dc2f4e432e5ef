/*
 * Checks how LuxTtsG2p builds pronunciations for words outside its lexicon and picks among the
 * stored forms of words inside it. The first test calls the static phone and spelling helpers
 * directly. The others query one small hand-made lexicon, first through oovPron, then selectWord,
 * then selectHyph, which joins the choices made for the parts of a compound. Nearly every check is
 * a table row of input and exact expected phones.
 */
#include <gtest/gtest.h>

#include "voxlet/tts/luxtts/luxtts_g2p.h"

namespace voxlet::tts {
namespace {

using G = LuxTtsG2p;

TEST(LuxTtsWordForms, PhoneHelpers) {
  // The plural ending follows the last phone: ɪz after s or ʃ, s after t, z after ɡ or a long
  // vowel. An empty word stays empty and gains no ending.
  const std::pair<const char*, const char*> suffix[] = {
      {"bʌs", "bʌsɪz"}, {"wɪʃ", "wɪʃɪz"}, {"kæt", "kæts"}, {"dɔːɡ", "dɔːɡz"}, {"siː", "siːz"}, {"", ""}};
  for (const auto& [in, out] : suffix) EXPECT_EQ(G::suffixS(in), out) << in;
  // The given mark replaces a mark already present and keeps its place, so "zˈiː" becomes "zˌiː".
  // A name without a mark gets it in front.
  EXPECT_EQ(G::letterNameWithStress("ˌeɪtʃ", "ˈ"), "ˈeɪtʃ");
  EXPECT_EQ(G::letterNameWithStress("zˈiː", "ˌ"), "zˌiː");
  EXPECT_EQ(G::letterNameWithStress("mm", "ˈ"), "ˈmm");
  EXPECT_EQ(G::letterNameWithStress("", "ˌ"), "ˌ");
  EXPECT_EQ(G::firstPhone("ˈˌaɪ"), "a");
  EXPECT_EQ(G::firstPhone("ˈˌ"), std::nullopt);
  EXPECT_EQ(G::firstPhone("ã"), "ã");  // a base letter keeps its combining mark
  // The last capital of a run belongs to the lower-case letters after it, hence "HTML" and
  // "Parser". An apostrophe stays with the part on its left.
  const std::pair<const char*, std::vector<std::string>> camel[] = {
      {"HTMLParser", {"HTML", "Parser"}}, {"iPhone", {"i", "Phone"}},     {"parseHTML", {"parse", "HTML"}},
      {"McDonald", {"Mc", "Donald"}},     {"hello", {"hello"}},           {"HELLO", {"HELLO"}},
      {"ABC9x", {"ABC", "9x"}},           {"O'Neil", {"O'", "Neil"}},     {"", {}}};
  for (const auto& [in, out] : camel) EXPECT_EQ(G::camelParts(in), out) << in;
}

G wordFormsFixture() {
  G g;
  // Words in capitals such as "FINAL" are no phones: they show which stored form was picked. An
  // empty pair of braces is an absent form, which drives the fallbacks.
  g.entries = {
      {"cat", {"kˈæt", {}, {}, {}, {}, {}, {}}},
      {"car", {"kˈɑː", {}, "kɑː", "kˈɑːɹ", {}, {}, {}}},
      {"get", {"ɡˈɛt", "FINAL", "ɡɛt", "ɡˈɛɾ", "PAUSE", "START", "RVAR"}},
      {"word", {"wˈɜːd", {}, "UNSTR", "VOWEL", "PAUSE", {}, {}}},
      {"phone", {"fˈoʊn", {}, {}, {}, {}, {}, {}}},
      {"mc", {"mˈæk", {}, {}, {}, {}, {}, {}}},
      {"ab", {"ˈæb", {}, {}, {}, {}, {}, {}}},
  };
  // Only these four letters have names, so spelling "x1" yields no phones, just a stress mark and
  // a space.
  g.letters = {{"a", "ˈeɪ"}, {"b", "bˈiː"}, {"c", "sˈiː"}, {"i", "ˈaɪ"}};
  g.allcapsWords = {"cat"};
  return g;
}

TEST(LuxTtsWordForms, WordsOutsideTheLexicon) {
  const auto g = wordFormsFixture();
  // Possessives and plurals reduce to a known stem plus the ending, with a straight or a curly
  // apostrophe. An unknown run such as "abc" is spelled with the main stress on its last letter,
  // while mixed case is split and each part is looked up.
  const std::pair<const char*, const char*> cases[] = {
      {"cat's", "kˈæts"},    {"cats'", "kˈæts"},  {"Cat’s", "kˈæts"},   {"cats", "kˈæts"},
      {"ABC", "ˌeɪbˌiːsˈiː"}, {"abc", "ˌeɪbˌiːsˈiː"}, {"AB'C", "ˈeɪ bˈiː sˈiː"},
      {"iPhone", "ˈaɪ fˈoʊn"}, {"McPhone", "mˈæk fˈoʊn"}, {"CatPhone", "kˈæt fˈoʊn"}, {"x1", "ˈ "},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(g.oovPron(in), out) << in;
}

TEST(LuxTtsWordForms, RowFormChoice) {
  const auto g = wordFormsFixture();
  const std::optional<std::string> none, vowel = "æ", r = "ɹ", consonant = "t";
  struct Case {
    const char* word;
    bool atEnd, atStart;
    std::optional<std::string> next;
    bool nextIsBreak, stressedAfter;
    const char* form;
    bool unstressed;
  };
  // The rows show an order of precedence: the end of the text beats a following break, and a break
  // beats the unstressed form. The remaining choices need stress to follow, where the sound of the
  // next word or a start position picks the form.
  const Case cases[] = {
      {"get", true, false, vowel, true, false, "FINAL", false},
      {"word", true, false, none, false, false, "wˈɜːd", false},  // no final: mid, whatever else there is
      {"get", false, false, consonant, false, false, "ɡɛt", true},
      {"get", false, false, vowel, false, false, "ɡɛɾ", true},  // the flap carries over
      {"car", false, false, vowel, false, false, "kɑːɹ", true},  // so does the linking r
      {"word", false, false, vowel, false, false, "UNSTR", true},
      {"get", false, false, consonant, true, false, "PAUSE", false},
      {"cat", false, false, consonant, true, false, "kˈæt", false},
      {"get", false, false, r, false, true, "RVAR", false},
      {"get", false, false, vowel, false, true, "ɡˈɛɾ", false},
      {"get", false, true, consonant, false, true, "START", false},
      {"get", false, false, consonant, false, true, "ɡˈɛt", false},
      // Capitals: a two-letter all-capital word is spelled unless it reads as a word.
      {"AB", false, false, none, false, true, "ˌeɪbˈiː", false},
      {"CAT", false, false, none, false, true, "kˈæt", false},
      {"A", false, false, none, false, true, "ˈeɪ", false},
  };
  G withA = g;
  withA.entries["a"] = {"ˈeɪ", {}, {}, {}, {}, {}, {}};
  for (const auto& c : cases) {
    const auto f = withA.selectWord(c.word, std::nullopt, c.atEnd, c.atStart, c.next, c.nextIsBreak, c.stressedAfter);
    EXPECT_EQ(f.pron, c.form) << c.word;
    EXPECT_EQ(f.fromUnstressed, c.unstressed) << c.word;
  }
}

TEST(LuxTtsWordForms, Compounds) {
  auto g = wordFormsFixture();
  // The parts are joined without a separator, and the end position reaches only the last one, so
  // "cat" keeps its plain form before FINAL below.
  EXPECT_EQ(g.selectHyph({"cat", "get"}, std::nullopt, false, true, std::string("t"), false, true), "kˈætɡˈɛt");
  EXPECT_EQ(g.selectHyph({"cat", "get"}, std::nullopt, true, false, std::nullopt, false, false), "kˈætFINAL");
  EXPECT_EQ(g.selectHyph({"get", "AB"}, std::nullopt, false, false, std::nullopt, false, false), "ɡˈɛtˌeɪbˈiː");
  // Once the lexicon holds the hyphenated word itself, that entry wins over the parts and its own
  // start form applies.
  g.entries["cat-get"] = {"JOINED", {}, {}, {}, {}, "JOINEDSTART", {}};
  EXPECT_EQ(g.selectHyph({"cat", "get"}, std::nullopt, false, true, std::string("t"), false, true), "JOINEDSTART");
}

}  // namespace
}  // namespace voxlet::tts
