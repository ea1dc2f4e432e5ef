/*
 * Runs the phonemizer on small hand-made lexicons and on a letter-by-letter model whose files are
 * written before each test. The lexicon entries are chosen so that each source leaves its own
 * trace in the expected string, which shows where a word was resolved.
 */
#include "voxlet/tts/styletts2/styletts2_phonemizer.h"

#include <gtest/gtest.h>

#include "voxlet/tts/g2p/g2p_model.h"
#include "voxlet/tts/styletts2/styletts2_error.h"
#include "voxlet/tts/styletts2/styletts2_text_cleaner.h"
#include "voxlet/tts/testing/g2p_test_models.h"

namespace voxlet::tts {
namespace {

class StyleTTS2PhonemizerTest : public testing::TtsHubTest {
 protected:
  void SetUp() override {
    TtsHubTest::SetUp();
    testing::writeLetterG2P(kokoroFolder());
  }
  // The phonemizer keeps a bare pointer to the fixture's model, so it must not outlive the test.
  StyleTTS2Phonemizer phonemizer(Lexicon lower, Lexicon cased) {
    StyleTTS2Phonemizer p(std::move(lower), std::move(cased));
    p.setModelForTesting(&model);
    return p;
  }
  G2PModel model;
};

TEST_F(StyleTTS2PhonemizerTest, LexiconLettersModelAndPunctuation) {
  Lexicon lower{{"hello", {"h", "ə", "l", "O"}}, {"wellknown", {"w", "ɛ", "l"}}, {"us", {"ʌ", "s"}}};
  Lexicon cased{{"A", {"A"}}, {"I", {"I"}}, {"U", {"j", "u"}}, {"S", {"ɛ", "s"}}, {"N", {"ɛ", "n"}}};
  auto p = phonemizer(lower, cased);
  // The rows take different paths: Hello comes from the lexicon and world from the model,
  // Well-Known is found as wellknown, NASA has no entry and is spelled, and "? !" succeeds without
  // a word.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Hello, world.", "həloʊ , wɑɹld ."},
      {"AI", "eɪ aɪ"},
      {"US and us", "ju ɛs ænd ʌs"},
      {"Well-Known", "wɛl"},
      {"NASA", "ɛn eɪ ɛs eɪ"},
      {"   ", ""},
      {"? !", "? !"},
      {"I have 2 cats", "aɪ hævɛ twɑ kæts"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(p.phonemize(text), expected) << text;
  // Apostrophes and hyphens stay inside a word, while the percent sign is split from its number.
  EXPECT_EQ(StyleTTS2Phonemizer::splitWords("don't stop, well-known & 5%"),
            (std::vector<std::string>{"don't", "stop", ",", "well-known", "&", "5", "%"}));
}

// The words the phonemizer looks up are the grammar's: a decade, not a count
// of seconds, and the article by the sound of the number after it.
TEST_F(StyleTTS2PhonemizerTest, DecadesAndArticlesReachTheLexiconAsSaid) {
  // Rival readings need different phonemes here, such as nineties against ninety and seconds, or
  // the inequalities below would prove nothing.
  Lexicon lower{{"the", {"ð", "ə"}},         {"nineteen", {"n", "I", "n"}}, {"nineties", {"n", "I", "z"}},
                {"seconds", {"s", "ɛ", "k"}}, {"an", {"æ", "n"}},            {"a", {"ə"}},
                {"eight", {"A", "t"}},        {"hour", {"W", "ɹ"}},          {"euro", {"j", "U", "ɹ"}},
                {"one", {"w", "ʌ", "n"}},     {"thousand", {"θ", "W"}},      {"nine", {"n", "I"}},
                {"hundred", {"h", "ʌ"}},      {"ninety", {"n", "I", "t"}}};
  auto p = phonemizer(lower, {});
  EXPECT_EQ(p.phonemize("the 1990s"), p.phonemize("the nineteen nineties"));
  EXPECT_NE(p.phonemize("the 1990s"), p.phonemize("one thousand nine hundred ninety seconds"));
  EXPECT_EQ(p.phonemize("a 8 hour"), p.phonemize("an eight hour"));
  // The article before an ordinary word stays as typed; were it adjusted, both sides would be
  // equal.
  EXPECT_NE(p.phonemize("a euro"), p.phonemize("an euro"));
}

TEST_F(StyleTTS2PhonemizerTest, NothingResolvedIsAnError) {
  try {
    // The capitals look like an initialism, but spelling needs the case-sensitive lexicon, which
    // is empty, so the word falls through to the model.
    phonemizer({}, {}).phonemize("ÉÉ");
    FAIL();
  } catch (const StyleTTS2Error& e) {
    EXPECT_STREQ(e.what(), "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='ÉÉ')");
  }
}

TEST_F(StyleTTS2PhonemizerTest, EncodesWithTheLeadingPad) {
  auto p = phonemizer({{"hello", {"h", "ə", "l", "O"}}}, {});
  EXPECT_EQ(p.encode(""), (std::vector<int32_t>{0}));
  // Encoding the expected phonemes with the text cleaner keeps the symbol table's ids out of the
  // test.
  EXPECT_EQ(p.encode("Hello, cab."), StyleTTS2TextCleaner::encode("həloʊ , kæb .", true));
  EXPECT_EQ(p.encode("Hello").front(), 0);
  EXPECT_THROW(p.encode("ÉÉ"), StyleTTS2Error);
}

TEST_F(StyleTTS2PhonemizerTest, AModelOfItsOwnFolder) {
  // Letters read from a folder other than the default cache's.
  const auto folder = root / "elsewhere" / "kokoro";
  testing::writeLetterG2P(folder);
  // With the usual folder gone, the letters have to come from the one handed to the model.
  std::filesystem::remove_all(kokoroFolder());
  StyleTTS2Phonemizer p({}, {});
  p.setModel(std::make_shared<G2PModel>(folder));
  EXPECT_EQ(p.phonemize("cab"), "kæb");
}

}  // namespace
}  // namespace voxlet::tts
