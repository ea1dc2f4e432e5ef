/*
 * Checks which JSON shapes become a vocabulary and which names in an object are dropped.
 */
#include "voxlet/asr/shared/vocabulary_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>


namespace voxlet {
namespace {

TEST(VocabularyJsonTest, ReadsTheAcceptedForms) {
  using nlohmann::json;
  // Signed names count as ids, so "+7" becomes 7; "x" is no number and 99999999999 exceeds int, so
  // both vanish without failing the document.
  const auto object = json::parse(R"({"0": "a", "+7": "b", "-1": "c", "x": "d", "99999999999": "e"})");
  auto v = vocabularyFromJson(object, VocabularyJsonForms::objectOnly);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (Vocabulary{{0, "a"}, {7, "b"}, {-1, "c"}}));

  const auto array = json::parse(R"(["x", "y", "z"])");
  EXPECT_FALSE(vocabularyFromJson(array, VocabularyJsonForms::objectOnly));
  EXPECT_EQ(*vocabularyFromJson(array, VocabularyJsonForms::objectOrArray), (Vocabulary{{0, "x"}, {1, "y"}, {2, "z"}}));

  // In ["a", 2] the first element is good, yet no partial map comes back.
  for (const char* bad : {R"({"0": 1})", R"({"0": {"a": "b"}})", R"(["a", 2])", "3", R"("text")", "null"})
    EXPECT_FALSE(vocabularyFromJson(json::parse(bad), VocabularyJsonForms::objectOrArray)) << bad;
}

}  // namespace
}  // namespace voxlet
