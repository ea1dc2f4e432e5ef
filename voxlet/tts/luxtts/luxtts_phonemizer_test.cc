#include <gtest/gtest.h>

#include "voxlet/tts/luxtts/luxtts_g2p.h"

namespace voxlet::tts {
namespace {

using Item = LuxTtsG2p::Item;

// The data the build made from the CMU dictionary and espeak-ng.
const LuxTtsG2p& real() {
  static const LuxTtsG2p g = LuxTtsG2p::load();
  return g;
}

// A small front end whose every form is visible in the output.
LuxTtsG2p fixture() {
  LuxTtsG2p g;
  g.entries = {
      {"one", {"wˈʌn", {}, {}, {}, {}, {}, {}}},
      {"two", {"tˈuː", {}, {}, {}, {}, {}, {}}},
      {"three", {"θɹˈiː", {}, {}, {}, {}, {}, {}}},
      {"see", {"sˈiː", {}, {}, {}, {}, {}, {}}},
      {"the", {"ðə", "ðˈiː", {}, "ðɪ", "ðˈʌ", "ðˈeɪ", {}}},
      {"him", {"hɪm", {}, "ɪm", {}, {}, {}, {}}},
      {"and", {"ænd", {}, {}, {}, {}, {}, {}}},
      {"apple", {"ˈæpəl", {}, {}, {}, {}, {}, {}}},
      {"big", {"bˈɪɡ", {}, {}, {}, {}, {}, {}}},
      {"well", {"wˈɛl", {}, {}, {}, {}, {}, {}}},
      {"well-known", {"wˈɛlnˈoʊn", {}, {}, {}, {}, "START", {}}},
      {"known", {"nˈoʊn", {}, {}, {}, {}, "KNOWNSTART", {}}},
      {"read", {"ɹˈiːd", {}, {}, {}, {}, {}, {}}},
      {"to", {"tə", {}, {}, {}, {}, {}, {}}},
      {"have", {"hæv", {}, {}, {}, {}, {}, {}}},
      {"not", {"nˈɑːt", {}, {}, {}, {}, {}, {}}},
  };
  g.phrases["as well"] = {{}, {}, "PHRASEFINAL", {}, {}, {}, {}, true, {"as", "well"}};
  g.phrases["one two three"] = {"PHRASE3", {}, {}, {}, {}, {}, {}, false, {"one", "two", "three"}};
  g.phrases["one two"] = {"PHRASE2", {}, {}, {}, {}, {}, {}, false, {"one", "two"}};
  g.maxPhraseLength = 3;
  g.homographs["read"] = {{"verb", "VERBREAD"}, {"past", "PASTREAD"}, {"noun", "NOUNREAD"}};
  g.verbf = {"to"};
  g.pastf = {"have"};
  g.nounf = {"the"};
  g.verbextend = {"not"};
  g.pauseWords = {"and"};
  g.letters = {{"a", "ˈeɪ"}, {"s", "ˈɛs"}, {"x", "ˈɛks"}};
  return g;
}

TEST(LuxTtsPhonemizer, ClausesAndPunctuation) {
  const auto g = fixture();
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {" \t\n", ""},
      {"one, two", "wˈʌn, tˈuː"},
      {"one. two", "wˈʌn.tˈuː"},
      {"!!", "!!"},
      {"one… two", "wˈʌntˈuː"},
      {"one... two", "wˈʌn dˈɑːt dˈɑːt.tˈuː"},
      {"one.two", "wˈʌn dˈɑːt tˈuː"},
      {"one!two", "wˈʌn ˈɛkskləmˌeɪʃən tˈuː"},
      {"one,two see", "PHRASE2 sˈiː"},
      {"one?two", "wˈʌntˈuː"},
      {"one — two", "wˈʌn; tˈuː"},
      {"one: two; three", "wˈʌn: tˈuː; θɹˈiː"},
      // A quote between words is a break: no phrase spans it.
      {"one \"two\" three", "wˈʌn tˈuː θɹˈiː"},
      {"\"one two\" see", "PHRASE2 sˈiː"},
      // Hyphens: touching makes a compound, spaced ones are dropped.
      {"the well-known", "ðˈeɪ wˈɛlnˈoʊn"},
      {"well - known", "wˈɛl nˈoʊn"},
      {"known-well", "nˈoʊnwˈɛl"},
      // Clause-initial compounds take a start form only from a joined row.
      {"well-known", "wˈɛlnˈoʊn"},
      {"well-known apple", "START ˈæpəl"},
      {"apple-known", "ˈæpəlnˈoʊn"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(g.phonemizeNormalized(in), out) << in;
}

TEST(LuxTtsPhonemizer, PhrasesFormsAndContext) {
  const auto g = fixture();
  const std::pair<const char*, const char*> cases[] = {
      {"one two three see", "PHRASE3 sˈiː"},
      // A phrase ending the clause without a final form is read word by word.
      {"one two three", "wˈʌn tˈuː θɹˈiː"},
      {"one two see", "PHRASE2 sˈiː"},
      // An at-end-only phrase with only a final form matches only at the end.
      {"see as well", "sˈiː PHRASEFINAL"},
      {"as well see", "ˌeɪˈɛs wˈɛl sˈiː"},
      // Context forms of one row.
      {"the", "ðˈiː"},
      {"the apple", "ðɪ ˈæpəl"},
      {"see the big", "sˈiː ðə bˈɪɡ"},
      {"see the (big)", "sˈiː ðˈʌ bˈɪɡ"},
      // Unstressed only when nothing stressed follows.
      {"see him and", "sˈiː ɪm ænd"},
      {"see him big", "sˈiː hɪm bˈɪɡ"},
      // Homographs by context: after "to" a verb, after "have" past, after "the" a noun.
      {"to read", "tə VERBREAD"},
      {"have read", "hæv PASTREAD"},
      {"have not read", "hæv nˈɑːt PASTREAD"},
      {"the read", "ðˈeɪ NOUNREAD"},
      {"read", "ɹˈiːd"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(g.phonemizeNormalized(in), out) << in;
}

TEST(LuxTtsPhonemizer, PausesFallBeforePauseWordsAfterTwoItems) {
  const auto g = fixture();
  // "and" after two words: a pause before it, so "the" before it takes its
  // pause form; too early or clause-final, no pause.
  EXPECT_EQ(g.phonemizeNormalized("see one the and two"), "sˈiː wˈʌn ðˈʌ ænd tˈuː");
  EXPECT_EQ(g.phonemizeNormalized("the and two"), "ðɪ ænd tˈuː");
  EXPECT_EQ(g.phonemizeNormalized("see one the and"), "sˈiː wˈʌn ðɪ ænd");
}

TEST(LuxTtsPhonemizer, TokensAndItems) {
  using T = LuxTtsG2p::RawToken;
  EXPECT_EQ(LuxTtsG2p::rawTokens("don't 42x café"),
            (std::vector<T>{{"don't", 0, 5}, {"42", 6, 8}, {"x", 8, 9}, {"caf", 10, 13}, {"é", 13, 14}}));
  EXPECT_EQ(LuxTtsG2p::rawTokens("'one'"), (std::vector<T>{{"'", 0, 1}, {"one'", 1, 5}}));
  const auto g = fixture();
  // The accented letter is a word of its own, spelled from the letter table.
  EXPECT_EQ(g.phonemizeNormalized("apple é"), "ˈæpəl ˈ");
}

TEST(LuxTtsPhonemizer, OrdinaryEnglish) {
  const std::pair<const char*, const char*> cases[] = {
      {"Hello, world. Read the text aloud!", "həlˈoʊ, wˈɜːld.ɹˈɛd ðə tˈɛkst əlˈaʊd!"},
      // Numbers, ordinals and years through the normalizer; "a.m." keeps its dots.
      {"On the 4th of July 1976, at 9:15 a.m., the three founders met.",
       "ˈɑːn ðə fˈɔːɹθ əv dʒˌuːlˈaɪ nˈaɪntˈiːn sˈɛvəntisˈɪks, æt nˈaɪn: fɪftˈiːn ɐ dˈɑːt ˈɛm dˈɑːt, ðə θɹˈiː "
       "fˈaʊndɚz mˈɛt."},
      // Abbreviations and money.
      {"Dr. Smith paid $3,400 for 2.5 tables",
       "dˈɑːktɚ.smˈɪθ pˈeɪd θɹˈiː θˈaʊzənd, fˈɔːɹ hˈʌndɹəd dˈɑːlɚz fɔːɹ tˈuː pˈɔɪnt fˈaɪv tˈeɪbəlz"},
      // Compounds: known parts run together.
      {"a well-known co-founder", "ɐ wˈɛlnˈoʊn kˈʌmpənˌiːfˈaʊndɚ"},
      // Homographs and stress: past after "have", present after "they", verb after "he".
      {"I have read it; they read books", "ˈaɪ hæv ɹˈɛd ˈɪt; ðˈeɪ ɹˈiːd bˈʊks"},
      {"He records a record", "hˈiː ɹɪkˈɔːɹdz ɐ ɹˈɛkɚd"},
      // Capitals: a word-like acronym is read, another one spelled.
      {"the NASA and US teams", "ðə nˈæsə ænd jˌuːˈɛs tˈiːmz"},
      // Flaps before vowels, reduced function words.
      {"get it at the end of course", "ɡˈɛɾ ɪɾ æt ðɪ ˈɛnd əv kˈɔːɹs"},
      {"tell him", "tˈɛl hˈɪm"},
      {"tell him now", "tˈɛl hɪm nˈaʊ"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(real().phonemize(in), out) << in;
}

TEST(LuxTtsPhonemizer, WordsOutsideTheLexiconSoundPlausible) {
  const auto& g = real();
  // Plurals and possessives of known words, mixed-case names split into known
  // words, initialisms spelled with the stress on the last letter.
  EXPECT_EQ(g.phonemize("podcasters'"), g.lookup("podcaster")->mid + "z");
  EXPECT_EQ(g.phonemize("misess's"), g.lookup("misess")->mid + "ɪz");
  EXPECT_EQ(g.phonemize("HTMLParser"), "ˌeɪtʃtˌiːˌɛmˈɛl pˈɑːɹsɚ");
  EXPECT_EQ(g.phonemize("YouTubers"), g.lookup("you")->mid + " " + g.lookup("tubers")->mid);
  EXPECT_EQ(g.phonemize("QXZ"), "kjˌuːˌɛkszˈiː");
}

}  // namespace
}  // namespace voxlet::tts
