#include "voxlet/tts/g2p/multilingual_g2p_model.h"

#include <gtest/gtest.h>

#include "voxlet/testing/ml_fixtures.h"
#include "voxlet/tts/testing/tts_test_support.h"

namespace voxlet::tts {
namespace {

using testing::TtsHubTest;

// What the decoder writes back, as byte values; the encoder's input ids are
// recorded for the test to look at.
std::vector<int> reply;
std::vector<float> lastInput;

class MultilingualG2PModelTest : public TtsHubTest {
 protected:
  void writeModels() {
    testing::writeScriptedModel(kokoroFolder() / "MultilingualG2PEncoder.mlmodelc", "mg2p-test-encoder",
                                [](const ml::MLFeatureProvider& in, ml::MLState*) {
                                  auto ids = in.featureValue("input_ids")->multiArrayValue();
                                  lastInput = ids->toFloats();
                                  EXPECT_EQ(in.featureValue("attention_mask")->multiArrayValue()->toFloats(),
                                            std::vector<float>(lastInput.size(), 1.0f));
                                  return std::map<std::string, ml::MLFeatureValue>{
                                      {"last_hidden_state", voxlet::testing::floatArray({1, ids->count()}, lastInput)}};
                                });
    testing::writeScriptedModel(
        kokoroFolder() / "MultilingualG2PDecoder.mlmodelc", "mg2p-test-decoder",
        [](const ml::MLFeatureProvider& in, ml::MLState*) {
          auto prefix = in.featureValue("decoder_input_ids")->multiArrayValue()->toFloats();
          EXPECT_EQ(prefix.front(), 0.0f);
          const int64_t n = static_cast<int64_t>(prefix.size()), v = 300;
          std::vector<float> logits(static_cast<size_t>(n * v), 0.0f);
          size_t step = static_cast<size_t>(n - 1);
          int id = step < reply.size() ? reply[step] : 1;
          logits[static_cast<size_t>((n - 1) * v + id)] = 1.0f;
          return std::map<std::string, ml::MLFeatureValue>{{"logits", voxlet::testing::floatArray({1, n, v}, logits)}};
        });
  }

  static std::vector<int> bytesOf(const std::string& text) {
    std::vector<int> ids;
    for (unsigned char b : text) ids.push_back(b + 3);
    return ids;
  }
};

TEST_F(MultilingualG2PModelTest, SendsTheTaggedWordAsBytesAndReadsCharactersBack) {
  writeModels();
  MultilingualG2PModel model;
  reply = bytesOf("bɔ̃ ʒuʁ\n");
  auto phonemes = model.phonemize("bonjour", MultilingualG2PLanguage::french);
  EXPECT_EQ(phonemes, (std::vector<std::string>{"b", "ɔ̃", "ʒ", "u", "ʁ", "\n"}));
  std::vector<float> expected;
  for (int id : bytesOf("<fra>: bonjour")) expected.push_back(static_cast<float>(id));
  EXPECT_EQ(lastInput, expected);
  EXPECT_EQ(lastInput.front(), 63.0f);

  model.phonemize("é", MultilingualG2PLanguage::spanish);
  EXPECT_EQ(lastInput.size(), std::string("<spa>: é").size());

  reply = {};
  EXPECT_EQ(model.phonemize("x", MultilingualG2PLanguage::french), std::nullopt);
  reply = bytesOf("   ");
  EXPECT_EQ(model.phonemize("x", MultilingualG2PLanguage::french), std::vector<std::string>{});
  reply = {0, 2, 300 - 1, 'a' + 3};
  EXPECT_EQ(model.phonemize("x", MultilingualG2PLanguage::french), std::vector<std::string>{"a"});
}

TEST_F(MultilingualG2PModelTest, StopsAfter128IdsAndRefusesCutUtf8) {
  writeModels();
  MultilingualG2PModel model;
  reply.assign(128, 'a' + 3);
  reply.push_back('b' + 3);
  EXPECT_EQ(model.phonemize("x", MultilingualG2PLanguage::italian)->size(), 128u);
  reply.assign(127, 'a' + 3);
  reply.push_back(0xC3 + 3);  // the first byte of a two-byte sequence, cut off
  reply.push_back(0xA9 + 3);
  EXPECT_EQ(model.phonemize("x", MultilingualG2PLanguage::italian), std::nullopt);
}

TEST_F(MultilingualG2PModelTest, MissingModels) {
  MultilingualG2PModel model;
  try {
    model.ensureModelsAvailable();
    FAIL();
  } catch (const MultilingualG2PError& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to load multilingual G2P CoreML model: MultilingualG2PEncoder.mlmodelc not found at " +
                                         (kokoroFolder() / "MultilingualG2PEncoder.mlmodelc").string());
  }
  ::setenv("CI", "1", 1);
  EXPECT_EQ(model.phonemize("x", MultilingualG2PLanguage::french), std::nullopt);
  ::unsetenv("CI");
}

TEST(MultilingualG2PLanguageTest, CodesPrefixesAndVoices) {
  EXPECT_EQ(allMultilingualG2PLanguages().size(), 9u);
  for (auto l : allMultilingualG2PLanguages()) EXPECT_EQ(multilingualG2PLanguageFromRawValue(charsiuCode(l)), l);
  EXPECT_EQ(prefix(MultilingualG2PLanguage::french), "<fra>: ");
  EXPECT_EQ(prefix(MultilingualG2PLanguage::brazilianPortuguese), "<por-bz>: ");
  EXPECT_EQ(multilingualG2PLanguageFromRawValue("FRA"), std::nullopt);
  EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice("ff_siwis"), MultilingualG2PLanguage::french);
  EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice("zm"), MultilingualG2PLanguage::mandarinChinese);
  EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice("f"), std::nullopt);
  EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice("Ff_x"), std::nullopt);
  EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice("xx"), std::nullopt);
}

}  // namespace
}  // namespace voxlet::tts
