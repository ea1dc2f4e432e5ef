/*
 * Checks the Japanese front-end from the inside out: number readings, normalization, kana rules
 * and token spacing run on literal input without a dictionary, while the JapaneseG2PTest cases run
 * whole sentences through a converter built from the test assets. The word list parser is tested
 * on its own strings. Expected strings are exact, so a change to a table entry or to spacing shows
 * up here.
 */
#include "voxlet/tts/kokoro/frontend/japanese_cutlet.h"

#include <gtest/gtest.h>

#include "voxlet/tts/kokoro/frontend/japanese_g2p.h"
#include "voxlet/tts/kokoro/frontend/kokoro_test_support.h"
#include "voxlet/tts/kokoro/ruzuzavav_error.h"

namespace voxlet::tts::kokoro {
namespace {

using JapaneseCutlet::Word;

TEST(JapaneseNumberReaderTest, ReadsNumbersAsJapaneseCounts) {
  // The cases cover the borders between the reading rules: silent inner zeros (101), いっせん inside a
  // larger number (11000), a dropped まん (100000000) and the switch to single digits at ten digits.
  const std::pair<const char*, const char*> cases[] = {
      {"0", "ゼロ"},           {"007", "なな"},          {"10", "じゅう"},          {"11", "じゅういち"},
      {"20", "にじゅう"},      {"21", "にじゅういち"},   {"101", "ひゃくいち"},     {"110", "ひゃくじゅう"},
      {"300", "さんびゃく"},   {"600", "ろっぴゃく"},    {"800", "はっぴゃく"},     {"1000", "せん"},
      {"1001", "せんいち"},    {"3000", "さんぜん"},     {"8000", "はっせん"},      {"10000", "いちまん"},
      {"11000", "いちまんいっせん"}, {"10000000", "いっせんまん"}, {"100000000", "いちおく"},
      {"120000000", "いちおくにせんまん"}, {"1,000", "せん"}, {"1234567890", "いちにさんよんごろくななはちきゅうゼロ"},
      {"", ""}, {",", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(JapaneseNumberReader::hiragana(in), out) << in;
}

TEST(JapaneseCutletTest, NormalizationFoldsFormsAndReadsDigitRuns) {
  EXPECT_EQ(JapaneseCutlet::normalize("5〜10"), " ごから じゅう");
  EXPECT_EQ(JapaneseCutlet::normalize("〜です"), "〜です");
  // The comma ends a digit run in normalize, so 1 and 000 are read separately, and 000 shrinks to
  // a single zero.
  EXPECT_EQ(JapaneseCutlet::normalize("1,000"), " いち, ゼロ");
  EXPECT_EQ(JapaneseCutlet::normalize("ㇰ"), "ク");
  EXPECT_EQ(JapaneseCutlet::normalize("１２"), " じゅうに");
  EXPECT_EQ(JapaneseCutlet::normalize("ねこ"), "ねこ");
  EXPECT_EQ(JapaneseCutlet::foldingHalfWidthForms("ｶﾀｶﾅ"), "カタカナ");
  EXPECT_EQ(JapaneseCutlet::foldingHalfWidthForms("ｶﾞ"), "ガ");
  EXPECT_EQ(JapaneseCutlet::foldingHalfWidthForms("～5"), "〜5");
  // Before a letter the tilde stays, and a full-width digit is outside the folded range.
  EXPECT_EQ(JapaneseCutlet::foldingHalfWidthForms("～a１"), "～a１");
  EXPECT_EQ(JapaneseCutlet::katakanaToHiragana("カタカナーヷ・"), "かたかなーヷ・");
}

std::string kana(const std::string& hira) { return JapaneseCutlet::romajiWord(Word{hira, hira, 6}); }

TEST(JapaneseCutletTest, KanaInContext) {
  // すぃ has no pair key and tests the vowel replacement. The さん cases step ん through m, ŋ, ɲ, n and
  // ɴ, and さんにん shows two of them in one word.
  const std::pair<const char*, const char*> cases[] = {
      {"きゃ", "kʲa"},      {"すぃ", "si"},          {"ちぇ", "ʨe"},        {"さんぽ", "sampo"},
      {"さんか", "saŋka"},  {"さんにん", "saɲɲiɴ"},  {"さんた", "santa"},   {"さんあ", "saɴa"},
      {"きって", "kʲiʔte"}, {"らーめん", "ɾaːmeɴ"},  {"さゝ", "sasa"},      {"はゞ", "haba"},
      {"々", ""},           {"ゝ", ""},               {"っ", "ʔ"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(kana(in), out) << in;
  EXPECT_EQ(JapaneseCutlet::addDakuten("か"), "が");
  EXPECT_EQ(JapaneseCutlet::addDakuten("あ"), std::nullopt);
}

TEST(JapaneseCutletTest, WordsByCharacterType) {
  EXPECT_EQ(JapaneseCutlet::romajiWord({"OK", "", 2}), "OK");
  // An unread kanji word of type 2 is dropped, while an unmapped symbol of type 3 is kept.
  EXPECT_EQ(JapaneseCutlet::romajiWord({"漢字", "", 2}), "");
  EXPECT_EQ(JapaneseCutlet::romajiWord({"「」", "", 3}), "\u201C\u201D");
  EXPECT_EQ(JapaneseCutlet::romajiWord({"☆", "", 3}), "☆");
}

TEST(JapaneseCutletTest, GroupingSpacingAndGlottalStops) {
  std::vector<Word> words{{"東京", "とうきょう", 6}, {"タワー", "たわー", 6}};
  auto separate = JapaneseCutlet::romajiTokens(words, {});
  ASSERT_EQ(separate.size(), 2u);
  auto grouped = JapaneseCutlet::romajiTokens(words, {"東京タワー"});
  ASSERT_EQ(grouped.size(), 1u);
  // The spelled-out う gives ɯ here; a long ː would need ー in the reading, as in タワー.
  EXPECT_EQ(grouped[0].surface, "toɯkʲoɯtaβaː");

  auto quoted = JapaneseCutlet::romajiTokens({{"ねこ", "ねこ", 6}, {"「", "「", 6}, {"いぬ", "いぬ", 6}, {"」", "」", 6}}, {});
  ASSERT_EQ(quoted.size(), 4u);
  EXPECT_TRUE(quoted[0].space);
  EXPECT_FALSE(quoted[1].space);
  EXPECT_FALSE(quoted[2].space);
  EXPECT_TRUE(quoted[3].space);

  EXPECT_EQ(JapaneseCutlet::removingSpacesAroundGlottalStop("ikɯʔ ta"), "ikɯʔta");
  EXPECT_EQ(JapaneseCutlet::removingSpacesAroundGlottalStop("a ʔta"), "aʔta");
  // The space survives because closing punctuation stands before it; in the next case an opening
  // quote after ʔ keeps it.
  EXPECT_EQ(JapaneseCutlet::removingSpacesAroundGlottalStop(". ʔta"), ". ʔta");
  EXPECT_EQ(JapaneseCutlet::removingSpacesAroundGlottalStop("ʔ \u201Cx"), "ʔ \u201Cx");
  EXPECT_EQ(JapaneseCutlet::removingSpacesAroundGlottalStop(" a b"), " a b");
}

class JapaneseG2PTest : public ::testing::Test {
 protected:
  // One converter serves the whole suite, so the assets are loaded once. The tests share it and
  // must not rely on running in a particular order.
  static void SetUpTestSuite() { g2p = new JapaneseG2P(testing::japaneseAssets()); }
  static void TearDownTestSuite() {
    delete g2p;
    g2p = nullptr;
  }
  static JapaneseG2P* g2p;
};
JapaneseG2P* JapaneseG2PTest::g2p = nullptr;

TEST_F(JapaneseG2PTest, SentencesToPhonemes) {
  // In 3匹 the ん ends its own word and has no next kana, so it stays ɴ, unlike the one inside
  // こんにちは.
  const std::pair<const char*, const char*> cases[] = {
      {"きって", "kʲiʔte"},
      {"こんにちは。", "koɲɲiʨiβa."},
      {"猫が3匹いる。", "neko ɡa saɴ çikʲi iɾɯ."},
      {"ＯＫです", "OK desɨ"},
      {"「はい」と言った", "“hai” to iʔta"},
      {"東京・大阪", "toːkʲoː oːsaka"},
      {"（はい）", "«hai»"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(g2p->phonemize(in), out) << in;
}

TEST_F(JapaneseG2PTest, EmptyAndUnreadableTextFail) {
  try {
    g2p->phonemize(" \n ");
    // Reached only if nothing was thrown; the try block is there so that the payload can be
    // compared.
    ADD_FAILURE();
  } catch (const RuzuzaVavError& e) {
    EXPECT_EQ(e.payload(), "Japanese G2P received empty text.");
  }
  try {
    // The text is not blank, but 々 yields no phonemes, so the second error is raised. It quotes
    // the input with its outer spaces.
    g2p->phonemize(" 々 ");
    ADD_FAILURE();
  } catch (const RuzuzaVavError& e) {
    EXPECT_EQ(e.payload(), "Japanese G2P produced no phonemes for ' 々 '.");
  }
}

TEST(JapaneseWordListTest, EveryLineBreakSplitsAndBlanksAreTrimmed) {
  auto words = JapaneseG2P::parseWordList("東京\r\nタワー\u2028 大阪 \n\n\t京都\u3000\x0b奈良");
  EXPECT_EQ(words, (std::unordered_set<std::string>{"東京", "タワー", "大阪", "京都", "奈良"}));
  // A line holding only blanks is trimmed to an empty entry, whereas a line of zero length, as
  // between \r and \n, adds none.
  EXPECT_EQ(JapaneseG2P::parseWordList("  \n"), (std::unordered_set<std::string>{""}));
}

}  // namespace
}  // namespace voxlet::tts::kokoro
