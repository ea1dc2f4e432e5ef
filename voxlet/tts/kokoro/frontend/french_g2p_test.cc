/*
 * Checks the French phoneme rules from single helpers up to whole sentences, then the FrenchG2P
 * class with a fallback for unknown words. Most tests run tables of input and expected output
 * against a small hand-made lexicon, so each expectation can be traced through the rules by hand.
 * The last test uses a lexicon loaded from disk and a text file, and looks for fragments that need
 * liaison, compounds and h aspiré to work together.
 */
#include "voxlet/tts/kokoro/frontend/french_g2p.h"

#include <gtest/gtest.h>

#include "voxlet/tts/kokoro/frontend/kokoro_test_support.h"

namespace voxlet::tts::kokoro {
namespace french_g2p_test {

namespace FP = FrenchPhonology;
using FP::Stress;

// The "Chat" entry holds a marker value: phonemize lowercases a word before looking it up, so
// "XXX" turning up in a result would mean the capitalised key had been consulted.
RuzuzaVavLexicon smallLexicon() {
  RuzuzaVavLexicon l;
  l.lower = {{"le", "lə"},    {"chat", "ʃa"},   {"les", "le"},     {"amis", "ami"},     {"homme", "ɔm"},
             {"héros", "eʁo"}, {"peut", "pø"},  {"être", "ɛtʁ"},   {"a", "a"},          {"il", "il"},
             {"enfant", "ɑ̃fɑ̃"}, {"aujourd'hui", "oʒuʁdɥi"}, {"petit", "pəti"}, {"ami", "ami"},
             {"bonjour", "bɔ̃ʒˈuʁ"}};
  l.caseSensitive = {{"Chat", "XXX"}};
  l.hAspireWords = {"héros"};
  return l;
}

// The returned function refers to the lexicon instead of copying it, so the lexicon must outlive
// it. Entries added later are visible through it, which StressMarks uses when it adds "porte"
// after building its lookup.
FP::Lookup lexiconLookup(const RuzuzaVavLexicon& l) {
  return [&l](const std::string& w) { return FP::lookup(w, l); };
}

// The entry predicate answers false for every word, so each word with an inner apostrophe is
// tested for an elided prefix. "aujourd'hui" still stays whole because "aujourd" is not such a
// prefix.
std::string run(std::string_view text, const RuzuzaVavLexicon& l) {
  return FP::phonemize(text, [&](const std::string& w) { return l.lower.count(FP::lookup(w, l) ? w : w) && false; },
                       lexiconLookup(l));
}

TEST(FrenchPhonologyTest, SentencesWithLiaisonElisionAndPunctuation) {
  auto l = smallLexicon();
  // Pairs of input and output that isolate one rule by a small change. "les amis" links with z,
  // while the comma in "les, amis" blocks the link and also gives "les" a full stress. "A" is read
  // as a word and "B" by its letter name.
  const std::pair<const char*, const char*> cases[] = {
      {"Le chat.", "lə ʃˈa."},
      {"chat .", "ʃˈa ."},
      {"les amis", "lez amˈi"},
      {"les, amis", "lˈe, amˈi"},
      {"l'homme", "lˈɔm"},
      {"l' homme", "l ˈɔm"},
      {"les héros", "le eʁˈo"},
      {"bonjour", "bɔ̃ʒˈuʁ"},
      {"SNCF", "ˌɛsˌɛnsˌeˈɛf"},
      {"B", "bˈe"},
      {"A", "ˈa"},
      {"peut-être", "pˈøtˈɛtʁ"},
      {"a-t-il", "atil"},
      {"123 456", ""},
      {"", ""},
      {"aujourd'hui", "oʒuʁdɥˈi"},
      {"Chat", "ʃˈa"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(run(in, l), out) << in;
}

TEST(FrenchPhonologyTest, StressMarks) {
  // Without a vowel there is no place for a mark. A final schwa is passed over if another vowel
  // precedes it, as in "ɛtʁə", but takes the mark when it is the sole vowel, as in "lə".
  EXPECT_EQ(FP::addStress("pst", Stress::primary), "pst");
  EXPECT_EQ(FP::addStress("ɛtʁə", Stress::primary), "ˈɛtʁə");
  EXPECT_EQ(FP::addStress("lə", Stress::primary), "lˈə");
  EXPECT_EQ(FP::addStress("lə", Stress::none), "lə");
  EXPECT_EQ(FP::addStress("ami", Stress::secondary), "amˌi");
  RuzuzaVavLexicon l;
  // An entry that brings its own primary mark is returned untouched for primary stress, secondary
  // mark included, and loses both marks when no stress is wanted.
  l.lower = {{"bonjour", "bˌɔ̃ʒˈuʁ"}};
  auto lookup = lexiconLookup(l);
  EXPECT_EQ(FP::wordPhonemes("bonjour", Stress::primary, lookup).first, "bˌɔ̃ʒˈuʁ");
  EXPECT_EQ(FP::wordPhonemes("bonjour", Stress::none, lookup).first, "bɔ̃ʒuʁ");
  EXPECT_EQ(FP::wordPhonemes("inconnu", Stress::primary, lookup).first, "");
  l.lower["porte"] = "pɔʁt";
  l.lower["monnaie"] = "mɔnɛ";
  // Called directly, wordPhonemes joins the pieces of an unknown hyphenated word and stresses the
  // result once. The unknown piece "xyz" adds nothing.
  EXPECT_EQ(FP::wordPhonemes("porte-monnaie", Stress::primary, lookup).first, "pɔʁtmɔnˈɛ");
  EXPECT_EQ(FP::wordPhonemes("porte-xyz", Stress::primary, lookup).first, "pˈɔʁt");
  // The leading U+02BC must come back as the flag and be gone from the phonemes.
  auto hache = FP::wordPhonemes("hache", Stress::primary, [](const std::string&) {
    return std::optional<FP::Pronunciation>(FP::Pronunciation::ipa("\u02BCaʃ"));
  });
  EXPECT_EQ(hache, (std::pair<std::string, bool>{"ˈaʃ", true}));
  EXPECT_FALSE(FP::isSpelledAcronym("Sncf"));
  EXPECT_FALSE(FP::isSpelledAcronym("NASA"));
  EXPECT_FALSE(FP::isSpelledAcronym("Y"));
  EXPECT_TRUE(FP::isSpelledAcronym("SNCF"));
}

TEST(FrenchPhonologyTest, LiaisonConsonants) {
  // Each row is spelling, phonemes, result. Rows where both phoneme strings agree, such as "tous"
  // and "chat", pin words that must not gain a consonant.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"six", "sis", "siz"},      {"neuf", "nœf", "nœv"},   {"trop", "tʁo", "tʁop"},  {"tous", "tu", "tu"},
      {"classes", "klas", "klasz"}, {"parlent", "paʁl", "paʁlt"}, {"les", "le", "lez"}, {"grand", "ɡʁɑ̃", "ɡʁɑ̃t"},
      {"bon", "bɔ̃", "bɔ̃n"},      {"chat", "ʃa", "ʃa"},     {"est", "ɛ", "ɛt"},       {"avait", "avɛ", "avɛt"},
      {"", "a", "a"},
  };
  for (const auto& [word, phonemes, out] : cases) EXPECT_EQ(FP::applyLiaison(word, phonemes), out) << word;
}

TEST(FrenchPhonologyTest, MappingToTheVoicesAlphabet) {
  // The order here is phonemes, spelling, result, because the spelling is merely a hint for the
  // mapping. "ɔpse" with "obsédé" shows two rules at once: p returns to b, and the open ɔ stays
  // since two consonants follow it.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"pti", "petit", "pəti"},   {"sɛt", "cette", "sɛt"},     {"bel", "belle", "bɛl"},   {"teʁ", "terre", "tɛʁ"},
      {"samədi", "samedi", "samdi"}, {"aɲo", "agneau", "anjo"}, {"kaɲ", "cagne", "kanj"}, {"liɲ", "ligne", "liɲ"},
      {"kot", "côte", "koːt"},    {"\u02BCgaʁ", "gare", "ɡaʁ"}, {"œ̃", "un", "œ̃"},       {"absɛ̃", "absent", "absɛ̃"},
      {"ɔpse", "obsédé", "ɔbse"}, {"ɔse", "osé", "ose"}, {"pɥi", "puis", "pyi"},      {"tʁiɔ̃", "trion", "tʁiɔ̃"}, {"pʁijɛʁ", "prière", "pʁiɛʁ"},
  };
  for (const auto& [phonemes, word, out] : cases) EXPECT_EQ(FP::mapToEspeak(phonemes, word), out) << word;
  EXPECT_EQ(FP::mapToEspeak("lɔʁsk", ""), "lɔʁsk");
}

TEST(FrenchPhonologyTest, TokensAndPhrases) {
  // The digit and underscore produce no token, yet the space seen before them must still reach
  // "x".
  auto tokens = FP::tokenize("Parce qu'il  est-ce 3_x !");
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_EQ(tokens[1], (FP::Token{"qu'il", true, true}));
  EXPECT_EQ(tokens[2], (FP::Token{"est-ce", true, true}));
  EXPECT_EQ(tokens[3], (FP::Token{"x", true, true}));
  EXPECT_EQ(tokens[4], (FP::Token{"!", false, true}));
  auto phrase = FP::tokenize("parce que tu");
  EXPECT_EQ(FP::matchPhrase(phrase, 0), (std::pair<int, std::string>{2, "paʁskˌə"}));
  // "qu'il" is a single token and differs from "que", so the phrase must not match.
  EXPECT_FALSE(FP::matchPhrase(FP::tokenize("parce qu'il"), 0));
}

TEST(FrenchG2PTest, FallbackIsAskedOncePerWordAndCached) {
  std::vector<std::string> asked;
  // Records each word the fallback is asked for, and knows one of them.
  FrenchG2P g2p(smallLexicon(), [&](const std::string& w) -> std::optional<std::string> {
    asked.push_back(w);
    if (w == "pomme") return "pɔm";
    return std::nullopt;
  });
  EXPECT_EQ(g2p.phonemize("le chat pomme xyz"), "lə ʃˈa pˈɔm");
  // The dropped word's space stays with the comma after it.
  EXPECT_EQ(g2p.phonemize("pomme xyz, l'xyz"), "pˈɔm , l");
  // "xyz" has no answer, and it returns twice in the second call, once behind an elided l'. A
  // single request shows that failures are remembered as well as successes.
  EXPECT_EQ(asked, (std::vector<std::string>{"pomme", "xyz"}));
  EXPECT_EQ(g2p.phonemize("12 34"), "");

  // An exception in the fallback must reach the caller and not be treated as an unknown word,
  // which would silently drop out of the speech.
  FrenchG2P failing(smallLexicon(), [](const std::string&) -> std::optional<std::string> {
    throw std::runtime_error("model gone");
  });
  EXPECT_THROW(failing.phonemize("pomme"), std::runtime_error);
}

TEST(FrenchG2PTest, ParagraphWithTheEspeakLexicon) {
  auto lexicon = RuzuzaVavLexicon::load(testing::lexiconAssets() / "fr_lexicon_cache.json");
  EXPECT_TRUE(lexicon.hAspireWords.count("héros"));
  int calls = 0;
  // This fallback finds nothing, so the expected fragments have to come from the lexicon and the
  // rule tables.
  FrenchG2P g2p(lexicon, [&](const std::string&) -> std::optional<std::string> {
    ++calls;
    return std::nullopt;
  });
  std::string out = g2p.phonemize(testing::readText(testing::testdata("fr_text.txt")));
  EXPECT_TRUE(out.starts_with("bɔ̃ʒˈuʁ a tu e bjɛ̃vnˈy dɑ̃ notʁ emisjˈɔ̃. oʒuʁdyˈi, nu paʁlˈɔ̃")) << out;
  EXPECT_NE(out.find("lez amˈi"), std::string::npos) << out;
  EXPECT_NE(out.find("pˈøtˈɛtʁ"), std::string::npos) << out;
  EXPECT_NE(out.find("le eʁˈo"), std::string::npos) << out;
}

}  // namespace french_g2p_test
}  // namespace voxlet::tts::kokoro
