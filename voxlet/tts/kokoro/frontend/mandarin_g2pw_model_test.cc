/*
 * Exercises the tokenizer and the polyphone classifier without a real model. A seven-line
 * vocabulary gives ids that can be followed by hand, and a scripted backend returns logits with
 * one favoured class while counting its runs. The run counter shows which targets reach the model
 * and which are skipped beforehand. Error cases compare the full message text.
 */
#include "voxlet/tts/kokoro/frontend/mandarin_g2pw_model.h"

#include <gtest/gtest.h>

#include <atomic>

#include "voxlet/ml/ml_multi_array.h"
#include "voxlet/ml/scripted_backend.h"
#include "voxlet/tts/kokoro/frontend/frontend_text.h"
#include "voxlet/tts/kokoro/frontend/kokoro_test_support.h"

namespace voxlet::tts::kokoro {
namespace {

// The line order fixes the ids: [PAD] 0, [UNK] 1, [CLS] 2, [SEP] 3, 行 4, 长 5, 银 6.
MandarinBertTokenizer smallTokenizer() {
  return MandarinBertTokenizer(MandarinBertTokenizer::parseVocab("[PAD]\n[UNK]\n[CLS]\n[SEP]\n行\n长\n银\n"));
}

TEST(MandarinBertTokenizerTest, VocabularyLinesAndSpecialTokens) {
  auto vocab = MandarinBertTokenizer::parseVocab("\n[CLS]\r\n[SEP]\n[PAD]\n[UNK]\n[CLS]\n");
  EXPECT_EQ(vocab.at(""), 0);
  EXPECT_EQ(vocab.at("[SEP]"), 2);
  EXPECT_EQ(vocab.at("[CLS]"), 5);
  EXPECT_EQ(vocab.size(), 5u);
  try {
    MandarinBertTokenizer(MandarinBertTokenizer::parseVocab("[CLS]\n[SEP]\n[PAD]\n"));
    // Reached only if the constructor accepted a vocabulary without [UNK].
    ADD_FAILURE();
  } catch (const MandarinBertTokenizer::LoadError& e) {
    EXPECT_STREQ(e.what(), "BERT vocab is missing required special token '[UNK]'");
  }
}

class MandarinBertVocabFileTest : public testing::ScratchFolderTest {};

TEST_F(MandarinBertVocabFileTest, EmptyFileIsRejected) {
  testing::writeBytes(folder / "vocab.txt", "");
  try {
    MandarinBertTokenizer::load(folder / "vocab.txt");
    ADD_FAILURE();
  } catch (const MandarinBertTokenizer::LoadError& e) {
    EXPECT_EQ(std::string(e.what()), "BERT vocab at " + (folder / "vocab.txt").string() + " is empty");
  }
}

TEST(MandarinBertTokenizerTest, EncodesPadsAndTruncates) {
  auto tokenizer = smallTokenizer();
  // 好 is not in the vocabulary and becomes 1, so the ids are 2, then 4, 5, 1, then 3, and three
  // zeros fill up to 8.
  auto e = tokenizer.encode({"行", "长", "好"}, 8);
  EXPECT_EQ(e.inputIds, (std::vector<int32_t>{2, 4, 5, 1, 3, 0, 0, 0}));
  EXPECT_EQ(e.attentionMask, (std::vector<int32_t>{1, 1, 1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(e.tokenTypeIds, std::vector<int32_t>(8, 0));
  EXPECT_EQ(e.tokenPositionForChar, (std::vector<int>{1, 2, 3}));
  // Of 600 characters 510 are kept, which leaves no padding: the last id is [SEP] and the mask is
  // all ones.
  auto longer = tokenizer.encode(std::vector<std::string>(600, "行"), 512);
  EXPECT_EQ(longer.inputIds.size(), 512u);
  EXPECT_EQ(longer.inputIds.back(), 3);
  EXPECT_EQ(longer.attentionMask, std::vector<int32_t>(512, 1));
  EXPECT_EQ(longer.tokenPositionForChar.size(), 510u);
}

// A classifier that scores the label `favourite` highest, and counts its runs.
ml::MLModelPtr scriptedModel(int labels, int favourite, std::atomic<int>& runs, bool withLogits = true) {
  // The counter is captured by reference and must outlive the model; the other arguments are
  // copied.
  ml::ScriptFunction f = [=, &runs](const ml::MLFeatureProvider& in, ml::MLState*) {
    ++runs;
    // The expected length is 16, so models built on this function must be given a maxLength of 16.
    EXPECT_EQ(in.featureValue("input_ids")->multiArrayValue()->shape(), (std::vector<int64_t>{1, 16}));
    EXPECT_EQ(in.featureValue("target_position")->multiArrayValue()->shape(), (std::vector<int64_t>{1}));
    std::map<std::string, ml::MLFeatureValue> out;
    // The run is counted before this return, so a call that fails for lack of logits still shows
    // up in the counter.
    if (!withLogits) return out;
    auto logits = ml::MLMultiArray::make({1, labels}, ml::MLMultiArrayDataType::float64);
    // A favourite of -1 matches no class, which leaves all scores equal and forces a tie.
    for (int i = 0; i < labels; ++i) logits->data<double>()[i] = i == favourite ? 5.0 : 0.0;
    out["logits"] = ml::MLFeatureValue::multiArray(logits);
    return out;
  };
  return std::make_shared<ml::MLModel>(ml::MLModelDescription{}, ml::MLModelConfiguration{},
                                       std::make_unique<ml::ScriptedBackend>(std::move(f)));
}

// Row order sets the order of a character's candidates, while the class indices follow the
// catalog's label list. The first candidate of 行 is therefore class 1, not class 0.
const char* kCatalog = "行\tㄒㄧㄥˊ\n行\tㄏㄤˊ\n长\tㄔㄤˊ\n长\tㄓㄤˇ\n";

// The winning class index is answered as the catalog's label text, so the
// front-end reads a reading, never a number.
TEST(MandarinG2pwModelTest, AnswersCatalogLabelsForDecidedTargets) {
  std::atomic<int> runs{0};
  MandarinPolyphoneCatalog catalog(kCatalog);  // labels: ㄏㄤˊ ㄒㄧㄥˊ ㄓㄤˇ ㄔㄤˊ
  MandarinG2pwModel model(scriptedModel(4, 0, runs), smallTokenizer(), catalog, 16);
  auto chars = text::characters("银行长好");
  // For 行 class 0 scores 5 and wins. Neither candidate of 长 is favoured, so its first one stands.
  // 好 has no candidates, and -1 and 9 lie outside the text, so the model runs twice.
  auto result = model.disambiguate(chars, {1, 2, 3, -1, 9});
  EXPECT_EQ(result, (std::map<int, std::string>{{1, "ㄏㄤˊ"}, {2, "ㄔㄤˊ"}}));
  EXPECT_EQ(runs, 2);
  // An empty target list returns before the model is reached, so the counter stays at 2.
  EXPECT_TRUE(model.disambiguate(chars, {}).empty());
  EXPECT_EQ(runs, 2);
}

TEST(MandarinG2pwModelTest, TiesKeepTheFirstCandidateAndTruncatedTargetsAreSkipped) {
  std::atomic<int> runs{0};
  MandarinG2pwModel model(scriptedModel(4, -1, runs), smallTokenizer(), MandarinPolyphoneCatalog(kCatalog), 16);
  std::vector<std::string> chars(20, "好");
  chars[0] = "行";
  chars[15] = "行";
  // A maxLength of 16 keeps 14 characters, so the 行 at position 15 has no token and is skipped,
  // although it lies inside the text.
  auto result = model.disambiguate(chars, {0, 15});
  EXPECT_EQ(result, (std::map<int, std::string>{{0, "ㄒㄧㄥˊ"}}));
}

TEST(MandarinG2pwModelTest, MissingLogitsFailTheCall) {
  std::atomic<int> runs{0};
  MandarinG2pwModel model(scriptedModel(4, 0, runs, false), smallTokenizer(), MandarinPolyphoneCatalog(kCatalog), 16);
  try {
    model.disambiguate(text::characters("行"), {0});
    ADD_FAILURE();
  } catch (const MandarinG2pwModel::InferenceError& e) {
    EXPECT_STREQ(e.what(), "g2pW model output 'logits' is missing");
  }
}

}  // namespace
}  // namespace voxlet::tts::kokoro
