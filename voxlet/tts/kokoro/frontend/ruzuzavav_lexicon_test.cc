/*
 * The tests write small JSON files into a scratch folder and load them through
 * RuzuzaVavLexicon::load, then check either the maps and set that result or the error raised. The
 * fixture holds both paths: load returns the lexicon, and failure calls load and turns the
 * exception into its payload text.
 */
#include "voxlet/tts/kokoro/frontend/ruzuzavav_lexicon.h"

#include <gtest/gtest.h>

#include "voxlet/tts/kokoro/frontend/kokoro_test_support.h"
#include "voxlet/tts/kokoro/ruzuzavav_error.h"

namespace voxlet::tts::kokoro {
namespace {

class RuzuzaVavLexiconTest : public testing::ScratchFolderTest {
 protected:
  RuzuzaVavLexicon load(const std::string& json) {
    testing::writeBytes(folder / "fr_lexicon_cache.json", json);
    return RuzuzaVavLexicon::load(folder / "fr_lexicon_cache.json");
  }
  // Gives the payload of the error that loading raises. A load that succeeds gives an empty
  // string, which cannot pass the caller's prefix check.
  std::string failure(const std::string& json) {
    try {
      load(json);
    } catch (const RuzuzaVavError& e) {
      EXPECT_EQ(e.kind(), RuzuzaVavError::Kind::inputProcessingFailed);
      return e.payload();
    }
    return "";
  }
};

TEST_F(RuzuzaVavLexiconTest, JoinsTokensInOrderAndKeepsKeysAsWritten) {
  // The héros entry is listed twice to show that repeats collapse into one set member.
  auto lexicon = load(R"({"lower": {"enfant": ["ɑ̃", "f", "ɑ̃"], "rien": [], "Paris": ["p"]},
                          "caseSensitive": {"SNCF": ["ɛ", "s"]}, "hAspire": ["héros", "héros"], "version": 2})");
  EXPECT_EQ(lexicon.lower.at("enfant"), "ɑ̃fɑ̃");
  EXPECT_EQ(lexicon.lower.at("rien"), "");
  EXPECT_EQ(lexicon.lower.count("paris"), 0u);
  EXPECT_EQ(lexicon.caseSensitive.at("SNCF"), "ɛs");
  EXPECT_EQ(lexicon.hAspireWords, (std::unordered_set<std::string>{"héros"}));
  // An explicit null section loads as an empty one.
  auto bare = load(R"({"lower": {}, "caseSensitive": null, "hAspire": null})");
  EXPECT_TRUE(bare.caseSensitive.empty());
  EXPECT_TRUE(bare.hAspireWords.empty());
}

TEST_F(RuzuzaVavLexiconTest, MalformedFilesNameTheFile) {
  // In order: no lower section, no JSON at all, a string where a token list belongs, a string for
  // hAspire, and a number as a token.
  for (const char* json : {R"({"caseSensitive": {}})", "not json", R"({"lower": {"a": "b"}})",
                           R"({"lower": {}, "hAspire": "h"})", R"({"lower": {"a": [1]}})"})
    EXPECT_TRUE(failure(json).starts_with("Failed to load lexicon cache fr_lexicon_cache.json: ")) << json;
  try {
    RuzuzaVavLexicon::load(folder / "absent.json");
    ADD_FAILURE();
  } catch (const RuzuzaVavError& e) {
    EXPECT_TRUE(std::string(e.payload()).starts_with("Failed to load lexicon cache absent.json: "));
  }
}

}  // namespace
}  // namespace voxlet::tts::kokoro
