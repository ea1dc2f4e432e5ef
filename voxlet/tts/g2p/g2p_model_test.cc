#include "voxlet/tts/g2p/g2p_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "voxlet/testing/ml_fixtures.h"
#include "voxlet/tts/testing/tts_test_support.h"

namespace voxlet::tts {
namespace {

using testing::TtsHubTest;

// A decoder that reads the word letter by letter: position i predicts
// input id i + 1 plus 10 (the unknown id as itself), and the end id once
// past the last character.
std::atomic<int> decoderCalls{0};
std::atomic<bool> neverEnd{false};

class G2PModelTest : public TtsHubTest {
 protected:
  void SetUp() override {
    TtsHubTest::SetUp();
    decoderCalls = 0;
    neverEnd = false;
  }

  void writeModels() {
    testing::writeScriptedModel(kokoroFolder() / "G2PEncoder.mlmodelc", "g2p-test-encoder",
                                [](const ml::MLFeatureProvider& in, ml::MLState*) {
                                  auto ids = in.featureValue("input_ids")->multiArrayValue();
                                  auto states = ids->toFloats();
                                  return std::map<std::string, ml::MLFeatureValue>{
                                      {"encoder_hidden_states",
                                       voxlet::testing::floatArray({1, ids->count()}, states)}};
                                });
    testing::writeScriptedModel(
        kokoroFolder() / "G2PDecoder.mlmodelc", "g2p-test-decoder", [](const ml::MLFeatureProvider& in, ml::MLState*) {
          ++decoderCalls;
          auto src = in.featureValue("encoder_hidden_states")->multiArrayValue()->toFloats();
          auto prefix = in.featureValue("decoder_input_ids")->multiArrayValue();
          auto positions = in.featureValue("position_ids")->multiArrayValue()->toFloats();
          auto mask = in.featureValue("causal_mask")->multiArrayValue();
          const int64_t n = prefix->count();
          EXPECT_EQ(positions.front(), 2.0f);
          EXPECT_EQ(positions.back(), static_cast<float>(n + 1));
          EXPECT_EQ(mask->shape(), (std::vector<int64_t>{1, n, n}));
          if (n > 1) {
            EXPECT_EQ(mask->number(1), -10000.0);
          }
          const int64_t v = 40;
          std::vector<float> logits(static_cast<size_t>(n * v), 0.0f);
          for (int64_t i = 0; i < n; ++i) {
            size_t source = static_cast<size_t>(i + 1);
            int64_t id = neverEnd ? 20 : source + 1 >= src.size() ? 2 : src[source] == 3 ? 3 : static_cast<int64_t>(src[source]) + 10;
            logits[static_cast<size_t>(i * v + id)] = 1.0f;
          }
          return std::map<std::string, ml::MLFeatureValue>{{"logits", voxlet::testing::floatArray({1, n, v}, logits)}};
        });
  }

  void writeVocab(const std::string& json) {
    std::filesystem::create_directories(kokoroFolder());
    std::ofstream(kokoroFolder() / "g2p_vocab.json") << json;
  }

  static constexpr const char* kVocab = R"({
    "grapheme_to_id": {"c": 4, "a": 5, "t": 6, "ab": 7},
    "id_to_phoneme": {"14": "k", "15": "æ", "+16": "t", "3": "?", "11": "b", "x": "ignored", "20": "ə"},
    "other": [1, 2]
  })";
};

TEST_F(G2PModelTest, DecodesLetterByLetterWithItsVocabulary) {
  writeVocab(kVocab);
  writeModels();
  G2PModel model;
  voxlet::testing::CategoryLog log("G2PModel");
  EXPECT_EQ(model.phonemize("cat"), (std::vector<std::string>{"k", "æ", "t"}));
  EXPECT_TRUE(log.contains("Loaded G2P vocab (3 graphemes, 6 phonemes)"));
  EXPECT_TRUE(log.contains("Loaded G2P CoreML models"));
  // "C" is not in the vocabulary: it goes in as the unknown id, which the
  // decoder echoes and which is never spoken even though the vocabulary lists it.
  EXPECT_EQ(model.phonemize("Cat"), (std::vector<std::string>{"æ", "t"}));
  // An empty word still runs the networks; the first id ends it.
  decoderCalls = 0;
  EXPECT_EQ(model.phonemize(""), std::nullopt);
  EXPECT_EQ(decoderCalls.load(), 1);
}

TEST_F(G2PModelTest, StopsAfterSixtyFourIdsWithoutAnEnd) {
  writeVocab(kVocab);
  writeModels();
  neverEnd = true;
  G2PModel model;
  auto phonemes = model.phonemize("ca");
  ASSERT_TRUE(phonemes);
  EXPECT_EQ(phonemes->size(), 64u);
  EXPECT_EQ(decoderCalls.load(), 64);
}

TEST_F(G2PModelTest, CustomSpecialIdsReplaceTheDefaults) {
  writeVocab(R"({"grapheme_to_id": {"c": 4}, "id_to_phoneme": {"14": "k", "12": "x"},
                 "bos_token_id": 1, "eos_token_id": 12, "unk_token_id": 3})");
  writeModels();
  G2PModel model;
  // The decoder's end id is 2, which is now an ordinary id without a phoneme;
  // it never predicts 12, so decoding runs to the limit.
  auto phonemes = model.phonemize("c");
  ASSERT_TRUE(phonemes);
  EXPECT_EQ(phonemes->front(), "k");
}

TEST_F(G2PModelTest, LoadingFailures) {
  G2PModel model;
  try {
    model.phonemize("cat");
    FAIL() << "no vocabulary";
  } catch (const G2PModelError& e) {
    EXPECT_EQ(e.kind(), G2PModelError::Kind::vocabLoadFailed);
    EXPECT_EQ(std::string(e.what()),
              "Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " +
                  (kokoroFolder() / "g2p_vocab.json").string());
  }
  writeVocab(R"({"grapheme_to_id": {"c": "4"}, "id_to_phoneme": {}})");
  EXPECT_THROW(
      {
        try {
          model.ensureModelsAvailable();
        } catch (const G2PModelError& e) {
          EXPECT_STREQ(e.what(), "Failed to load G2P g2p_vocab.json: invalid JSON structure");
          throw;
        }
      },
      G2PModelError);
  writeVocab("{not json");
  EXPECT_THROW(model.ensureModelsAvailable(), std::exception);
  writeVocab(kVocab);
  try {
    model.ensureModelsAvailable();
    FAIL() << "no networks";
  } catch (const G2PModelError& e) {
    EXPECT_EQ(e.kind(), G2PModelError::Kind::modelLoadFailed);
    EXPECT_NE(std::string(e.what()).find("G2PEncoder.mlmodelc not found at "), std::string::npos);
  }
  // Once the files are there the next call loads everything.
  writeModels();
  EXPECT_EQ(model.phonemize("at"), (std::vector<std::string>{"æ", "t"}));
}

TEST_F(G2PModelTest, UnderCIAMissingModelIsAnEmptyAnswer) {
  ::setenv("CI", "", 1);
  G2PModel model;
  voxlet::testing::CategoryLog log("G2PModel");
  EXPECT_EQ(model.phonemize("cat"), std::nullopt);
  EXPECT_EQ(model.phonemize("dog"), std::nullopt);
  EXPECT_TRUE(log.contains("G2P unavailable in CI, returning nil for word: cat"));
  EXPECT_TRUE(log.contains("G2P unavailable in CI, returning nil for word: dog"));
  EXPECT_THROW(model.ensureModelsAvailable(), G2PModelError);
  ::unsetenv("CI");
}

TEST_F(G2PModelTest, PredictionFailuresAreReported) {
  writeVocab(kVocab);
  writeModels();
  testing::writeScriptedModel(kokoroFolder() / "G2PDecoder.mlmodelc", "g2p-test-decoder",
                              [](const ml::MLFeatureProvider&, ml::MLState*) {
                                return std::map<std::string, ml::MLFeatureValue>{};
                              });
  G2PModel model;
  try {
    model.phonemize("cat");
    FAIL();
  } catch (const G2PModelError& e) {
    EXPECT_STREQ(e.what(), "G2P decoder prediction failed.");
  }
}

}  // namespace
}  // namespace voxlet::tts
