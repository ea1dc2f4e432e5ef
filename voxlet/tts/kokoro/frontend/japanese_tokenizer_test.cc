/*
 * Compares the tokenizer with the mecab program over the same dictionary, then checks white space
 * and unknown words on short inputs. The corpus test needs mecab to be runnable, and the fixture
 * needs the real Japanese assets. Each test opens its own dictionary, and the tokenizers share
 * ownership of it.
 */
#include "voxlet/tts/kokoro/frontend/japanese_tokenizer.h"

#include <gtest/gtest.h>

#include <sstream>

#include "voxlet/tts/kokoro/frontend/kokoro_test_support.h"

namespace voxlet::tts::kokoro {
namespace {

class JapaneseTokenizerTest : public testing::ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    dictionary = std::make_shared<JapaneseMecabDictionary>(testing::japaneseAssets());
  }
  std::shared_ptr<JapaneseMecabDictionary> dictionary;
};

// Keeps only the text of the words, for tests where readings do not matter.
std::vector<std::string> surfaces(const std::vector<JapaneseTokenizer::Word>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) out.push_back(w.surface);
  return out;
}

// mecab over the same dictionary files: one "surface, unknown flag, second
// and third feature field" line per word.
TEST_F(JapaneseTokenizerTest, SegmentsAndReadsLikeMecabOnTheCorpus) {
  JapaneseTokenizer tokenizer(dictionary);
  std::string corpus = testing::readText(testing::testdata("ja_sentences.txt"));
  // mecab prints tab-separated fields, with 1 as the unknown flag, and ends each sentence with an
  // EOS line that the loop below uses as its boundary.
  std::string oracle = testing::runWithInput(
      "mecab -d '" + testing::japaneseAssets().string() +
          "' --node-format='%m\\t%s\\t%f[1]\\t%f[2]\\n' --unk-format='%m\\t1\\t\\t\\n' --eos-format='EOS\\n'",
      corpus, folder);
  ASSERT_FALSE(oracle.empty()) << "mecab did not run";
  std::istringstream lines(corpus), expected(oracle);
  std::string sentence;
  int checked = 0;
  while (std::getline(lines, sentence)) {
    if (sentence.empty()) continue;
    std::string want, line;
    while (std::getline(expected, line) && line != "EOS") {
      std::istringstream fields(line);
      std::string surface, stat, pron, kana;
      std::getline(fields, surface, '\t');
      std::getline(fields, stat, '\t');
      std::getline(fields, pron, '\t');
      std::getline(fields, kana, '\t');
      bool unknown = stat == "1";
      // feature() reads "*" as empty, so mecab's output is brought to the same form before
      // comparing.
      if (pron == "*") pron.clear();
      if (kana == "*") kana.clear();
      // Unknown words are reduced to "?", so their surface and flag are compared but not a
      // reading.
      want += surface + "/" + (unknown ? "?" : pron + "/" + kana) + " ";
    }
    std::string got;
    for (const auto& w : tokenizer.tokenize(sentence))
      got += w.surface + "/" + (w.isUnknown ? "?" : w.pron + "/" + w.kana) + " ";
    EXPECT_EQ(got, want) << sentence;
    ++checked;
  }
  // Guards against a missing or shortened corpus, with which the loop would pass after checking
  // little or nothing.
  EXPECT_GE(checked, 30);
}

TEST_F(JapaneseTokenizerTest, WhiteSpaceJoinsNeighboursAndBelongsToNoWord) {
  JapaneseTokenizer tokenizer(dictionary);
  EXPECT_TRUE(tokenizer.tokenize("").empty());
  // Text of white space alone leaves only the start node at the end, which gives no words. U+3000,
  // the ideographic space, counts as white space too.
  EXPECT_TRUE(tokenizer.tokenize(" \u3000\n").empty());
  EXPECT_EQ(surfaces(tokenizer.tokenize("東京 タワー")), (std::vector<std::string>{"東京", "タワー"}));
  // Leading and trailing spaces must not change the result either, since paths are carried across
  // them to the end of the text.
  EXPECT_EQ(surfaces(tokenizer.tokenize("  東京\u3000タワー  ")), (std::vector<std::string>{"東京", "タワー"}));
}

TEST_F(JapaneseTokenizerTest, UnknownRunsGroupByCategoryAndCarryNoReading) {
  JapaneseTokenizer tokenizer(dictionary);
  // Katakana groups into one unknown word when the dictionary lacks the run.
  auto words = tokenizer.tokenize("ヴォクスレットガ");
  ASSERT_FALSE(words.empty());
  EXPECT_TRUE(words.front().isUnknown);
  EXPECT_EQ(words.front().pron, "");
  EXPECT_EQ(words.front().kana, "");
  // charType is an index into the category names, so the name is compared instead of a number that
  // depends on the dictionary build.
  EXPECT_EQ(dictionary->categoryNames()[words.front().charType], "KATAKANA");
  // Digits group into one numeric word.
  auto digits = tokenizer.tokenize("12345");
  ASSERT_EQ(digits.size(), 1u);
  EXPECT_TRUE(digits[0].isUnknown);
  EXPECT_EQ(digits[0].surface, "12345");
}

}  // namespace
}  // namespace voxlet::tts::kokoro
