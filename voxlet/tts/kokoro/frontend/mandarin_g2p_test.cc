/*
 * Checks the Mandarin front-end from text to phoneme string, its failure payloads and its log
 * lines. The pinyin dictionary and the word segmenter are loaded once and shared by the tests,
 * while each test builds its own front-end over them, so a custom lexicon set in one does not
 * reach another. Where the polyphone model is needed, a scripted function stands in for inference
 * and returns chosen logits, which makes the reading predictable. Log capture is set up before the
 * call whose warning is expected.
 */
#include "voxlet/tts/kokoro/frontend/mandarin_g2p.h"

#include <gtest/gtest.h>

#include <atomic>

#include "voxlet/asr/testing/engine_test_support.h"
#include "voxlet/ml/ml_multi_array.h"
#include "voxlet/ml/scripted_backend.h"
#include "voxlet/tts/kokoro/frontend/kokoro_test_support.h"
#include "voxlet/tts/kokoro/ruzuzavav_error.h"

namespace voxlet::tts::kokoro {
namespace {

class MandarinG2PTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto dir = testing::mandarinAssets();
    dict = std::make_shared<MandarinPinyinDict>(
        MandarinPinyinDict::load(dir / "pinyin_single.bin", dir / "pinyin_phrases.bin"));
    hmm = std::make_shared<MandarinJiebaHmm>(MandarinJiebaHmmTables::load(dir));
  }
  static void TearDownTestSuite() {
    dict.reset();
    hmm.reset();
  }
  // Returns the payload of the front-end's own error, or an empty string when the conversion
  // succeeds. Another exception type passes through and fails the test.
  static std::string failure(const MandarinG2P& g2p, const std::string& text) {
    try {
      g2p.phonemize(text);
    } catch (const RuzuzaVavError& e) {
      return e.payload();
    }
    return "";
  }
  static std::shared_ptr<MandarinPinyinDict> dict;
  static std::shared_ptr<MandarinJiebaHmm> hmm;
};
std::shared_ptr<MandarinPinyinDict> MandarinG2PTest::dict;
std::shared_ptr<MandarinJiebaHmm> MandarinG2PTest::hmm;

TEST_F(MandarinG2PTest, SandhiErhuaNumbersAndPunctuation) {
  MandarinG2P g2p(dict, hmm, nullptr);
  // The digits are tones after sandhi. 你好 is 3+3 and becomes 2+3, and 展览馆 turns 3+3+3 into 2+2+3.
  // 一 and 不 take tone 2 before a tone 4. In 女儿 the suffix joins the syllable before it and keeps
  // that syllable's tone, but a comma between them stops the merge. 105 is read 一百零五, with 一 in
  // tone 4 before the tone 3 of 百.
  const std::pair<const char*, const char*> cases[] = {
      {"你好。", "ㄋㄧ2ㄏㄠ3."},
      {"你好，世界！", "ㄋㄧ2ㄏㄠ3,ㄕ十4ㄐㄝ4!"},
      {"一个", "ㄧ2ㄍㄜ4"},
      {"不对", "ㄅㄨ2ㄉ为4"},
      {"展览馆", "ㄓㄢ2ㄌㄢ2ㄍ万3"},
      {"女儿", "ㄋㄩㄦ3"},
      {"女，儿", "ㄋㄩ3,ㄦ2"},
      {"105", "ㄧ4ㄅㄞ3ㄌ应2ㄨ3"},
      {"100001234", "ㄧ2ㄧ4ㄌ应2ㄧ4ㄑ言1ㄦ4ㄅㄞ3ㄙㄢ1ㄕ十2ㄙㄭ4"},
      // 二 (èr) is a numeral, not the r-suffix 儿: it keeps its own syllable.
      {"十二", "ㄕ十2ㄦ4"},
      {"花儿", "ㄏ穵ㄦ1"},
      {"abc 中", "abc ㄓ中1"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(g2p.phonemize(in), out) << in;
  // A run of twenty digits is not read as a number and comes out as it went in.
  EXPECT_EQ(g2p.phonemize("12345678901234567890"), "12345678901234567890");
}

TEST_F(MandarinG2PTest, FailuresNameTheInput) {
  MandarinG2P g2p(dict, hmm, nullptr);
  EXPECT_EQ(failure(g2p, "   "), "(empty input)");
  MandarinG2P bare(std::make_shared<MandarinPinyinDict>(), MandarinCustomLexicon::empty());
  // With no reading in the dictionary the character itself passes through, unlike the case below,
  // where a reading exists but cannot be written.
  EXPECT_EQ(bare.phonemize("中"), "中");
  // A reading the alphabet cannot write is dropped with a warning; nothing left is an error.
  auto unwritable = std::make_shared<MandarinPinyinDict>(MandarinPinyinDict::Phrases{},
                                                         MandarinPinyinDict::Singles{{U'嗯', {"ńg"}}});
  voxlet::testing::CategoryLog log("MandarinG2P");
  // The message quotes the input with its outer spaces, so the text is reported as the caller gave
  // it.
  EXPECT_EQ(failure(MandarinG2P(unwritable, MandarinCustomLexicon::empty()), " 嗯 "),
            "Mandarin G2P produced no phonemes for input ' 嗯 '");
  EXPECT_TRUE(log.contains("Mandarin G2P dropped untranslatable syllable 'ng2'"));
}

TEST_F(MandarinG2PTest, CustomLexiconComesFirst) {
  MandarinG2P g2p(dict, hmm, nullptr);
  g2p.setCustomLexicon(MandarinCustomLexicon::parse("行长 hang2 zhang3\n嗯 @ㄣ4\n"));
  // Lexicon pinyin still goes through tone sandhi: zhang3 before 好 in tone 3 comes out as tone 2.
  // The entry marked with @ supplies phonemes directly.
  EXPECT_EQ(g2p.phonemize("行长好"), "ㄏㄤ2ㄓㄤ2ㄏㄠ3");
  EXPECT_EQ(g2p.phonemize("嗯你好"), "ㄣ4ㄋㄧ2ㄏㄠ3");
}

TEST_F(MandarinG2PTest, PolyphonesWithoutAndWithTheModel) {
  MandarinG2P plain(dict, hmm, nullptr);
  EXPECT_EQ(plain.phonemize("行"), "ㄒ应2");

  MandarinPolyphoneCatalog catalog(testing::readText(testing::mandarinAssets() / "POLYPHONIC_CHARS.txt"));
  auto labels = catalog.labels();
  // The class index is looked up by label text, so the test does not depend on the catalog's
  // order. A missing label gives labels.size(), which the assertion below rejects before the index
  // is used.
  int hang = static_cast<int>(std::find(labels.begin(), labels.end(), "ㄏㄤˊ") - labels.begin());
  ASSERT_LT(hang, static_cast<int>(labels.size()));
  std::atomic<int> runs{0};
  // labels and runs are captured by reference, so both must outlive the model built from this
  // function.
  ml::ScriptFunction f = [&, hang](const ml::MLFeatureProvider&, ml::MLState*) {
    ++runs;
    auto logits = ml::MLMultiArray::make({1, static_cast<int64_t>(labels.size())}, ml::MLMultiArrayDataType::float32);
    for (size_t i = 0; i < labels.size(); ++i) logits->data<float>()[i] = static_cast<int>(i) == hang ? 1.f : 0.f;
    return std::map<std::string, ml::MLFeatureValue>{{"logits", ml::MLFeatureValue::multiArray(logits)}};
  };
  auto model = std::make_shared<ml::MLModel>(ml::MLModelDescription{}, ml::MLModelConfiguration{},
                                             std::make_unique<ml::ScriptedBackend>(f));
  auto g2pw = std::make_shared<MandarinG2pwModel>(
      model, MandarinBertTokenizer::load(testing::mandarinAssets() / "vocab.txt"), catalog, 512);
  MandarinG2P withModel(dict, hmm, g2pw);
  // The catalog label carries a tone mark, and the front-end turns it into the digit form. One
  // polyphonic character costs one model run.
  EXPECT_EQ(withModel.phonemize("行"), "ㄏㄤ2");
  EXPECT_EQ(runs, 1);

  // An output map without logits makes the model wrapper throw. The front-end must then log the
  // reason and keep the dictionary reading.
  ml::ScriptFunction broken = [](const ml::MLFeatureProvider&, ml::MLState*) {
    return std::map<std::string, ml::MLFeatureValue>{};
  };
  auto failing = std::make_shared<MandarinG2pwModel>(
      std::make_shared<ml::MLModel>(ml::MLModelDescription{}, ml::MLModelConfiguration{},
                                    std::make_unique<ml::ScriptedBackend>(broken)),
      MandarinBertTokenizer::load(testing::mandarinAssets() / "vocab.txt"), catalog, 512);
  voxlet::testing::CategoryLog log("MandarinG2P");
  EXPECT_EQ(MandarinG2P(dict, hmm, failing).phonemize("行"), "ㄒ应2");
  EXPECT_TRUE(log.contains("g2pW disambiguation failed (g2pW model output 'logits' is missing) \u2014 falling back to dict pick"));
}

TEST_F(MandarinG2PTest, SegmentsAndTextHelpers) {
  EXPECT_FALSE(MandarinG2P::looksLikeHanzi("abc"));
  EXPECT_TRUE(MandarinG2P::looksLikeHanzi("abc中"));
  // 〇 lies outside the main block of Han ideographs, and the next case lies beyond the 16-bit
  // range, so a check of one block would miss both.
  EXPECT_TRUE(MandarinG2P::looksLikeHanzi("〇"));
  EXPECT_TRUE(MandarinG2P::looksLikeHanzi("\U00030000"));
  EXPECT_FALSE(MandarinG2P::looksLikeHanzi(""));
  // Full-width marks become ASCII ones, corner brackets become curly quotes, the line breaks and
  // space after the comma shrink to one space, and the ends are trimmed.
  EXPECT_EQ(MandarinG2P::normalizeText("  你好，\n\n 世界。「好」  "), "你好, 世界.“好”");
}

}  // namespace
}  // namespace voxlet::tts::kokoro
