#include "voxlet/asr/shared/vocabulary_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/shared/tokenizer.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet {
namespace {

TEST(VocabularyJsonTest, ParsesDecimalIds) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"0", 0},          {"+7", 7},   {"-1", -1},  {"007", 7},  {"x", std::nullopt}, {"", std::nullopt},
      {"+", std::nullopt}, {"12a", std::nullopt}, {" 1", std::nullopt}, {"1.0", std::nullopt},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt}, {"\xD9\xA1", std::nullopt},  // an Arabic-Indic one
  };
  for (const auto& [key, id] : cases) EXPECT_EQ(parseDecimalTokenId(key), id) << key;
}

TEST(VocabularyJsonTest, ReadsTheAcceptedForms) {
  using nlohmann::json;
  const auto object = json::parse(R"({"0": "a", "+7": "b", "-1": "c", "x": "d", "99999999999": "e"})");
  auto v = vocabularyFromJson(object, VocabularyJsonForms::objectOnly);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (Vocabulary{{0, "a"}, {7, "b"}, {-1, "c"}}));

  const auto array = json::parse(R"(["x", "y", "z"])");
  EXPECT_FALSE(vocabularyFromJson(array, VocabularyJsonForms::objectOnly));
  EXPECT_EQ(*vocabularyFromJson(array, VocabularyJsonForms::objectOrArray), (Vocabulary{{0, "x"}, {1, "y"}, {2, "z"}}));

  for (const char* bad : {R"({"0": 1})", R"({"0": {"a": "b"}})", R"(["a", 2])", "3", R"("text")", "null"})
    EXPECT_FALSE(vocabularyFromJson(json::parse(bad), VocabularyJsonForms::objectOrArray)) << bad;
}

TEST(TokenizerTest, ReadsVocabularyFilesAndDecodes) {
  testing::TempFolder dir;
  std::ofstream(dir / "vocab.json") << R"({"1": "▁Hello", "2": "▁world", "3": "!", "12a": "x", "": "y", "+5": "five"})";
  Tokenizer tokenizer(dir / "vocab.json");
  EXPECT_EQ(tokenizer.decode({1, 2, 3}), "Hello world!");
  EXPECT_EQ(tokenizer.decode({1, 999, 2}), "Hello world");
  EXPECT_EQ(tokenizer.decode({}), "");
  EXPECT_EQ(tokenizer.rawToken(1), "▁Hello");
  EXPECT_EQ(tokenizer.piece(5), "five");
  EXPECT_EQ(tokenizer.rawToken(12), std::nullopt);
  EXPECT_EQ(tokenizer.vocabulary().size(), 4u);

  EXPECT_THROW(Tokenizer(dir / "missing.json"), std::filesystem::filesystem_error);
  std::ofstream(dir / "broken.json") << "{";
  EXPECT_THROW(Tokenizer(dir / "broken.json"), nlohmann::json::parse_error);
  std::ofstream(dir / "array.json") << R"(["a"])";
  EXPECT_THROW(Tokenizer(dir / "array.json"), ASRError);
}

}  // namespace
}  // namespace voxlet
