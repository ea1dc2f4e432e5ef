/*
 * Checks how the token table is parsed and how phonemes become ids. Each case writes its own
 * content over one temporary file and constructs a tokenizer from it; malformed tables are
 * compared by full error text, and skipped scalars by the warnings captured for the tokenizer's
 * log category.
 */
#include "voxlet/tts/luxtts/luxtts_tokenizer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "voxlet/asr/testing/engine_test_support.h"
#include "voxlet/testing/audio_fixtures.h"
#include "voxlet/tts/luxtts/luxtts_constants.h"

namespace voxlet::tts {
namespace {

class LuxTtsTokenizerTest : public ::testing::Test {
 protected:
  voxlet::testing::TempFolder folder;
  std::filesystem::path file = folder / "luxtts_tokens.txt";
  LuxTtsTokenizer load(const std::string& content) {
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // the tokenizer reads it.
    std::ofstream(file, std::ios::binary) << content;
    return LuxTtsTokenizer(file);
  }
  std::string failure(const std::string& content) {
    try {
      load(content);
    } catch (const LuxTtsError& e) {
      EXPECT_EQ(e.kind(), LuxTtsError::Kind::tokenizerFailed);
      return e.what();
    }
    // Not an error text, so a table that should have been refused shows up as a mismatch.
    return "loaded";
  }
};

TEST_F(LuxTtsTokenizerTest, Loading) {
  auto one = load("_\t3\n");
  EXPECT_EQ(one.padId(), 3);
  EXPECT_EQ(one.vocabSize(), 1);
  // Blank lines are ignored, a negative id is kept, and a lone space is a token like any other.
  auto t = load("\n_\t0\na\t-2\n\nˈ\t7\n \t9\n");
  EXPECT_EQ(t.tokenToId().at("a"), -2);
  EXPECT_EQ(t.tokenToId().at(" "), 9);
  const std::pair<const char*, const char*> cases[] = {
      {"_\t0\na\t1\tx\n", "LuxTTS tokenizer failure: malformed tokens.txt line: a\t1\tx"},
      {"_\t0\nab\n", "LuxTTS tokenizer failure: malformed tokens.txt line: ab"},
      {"_\t0\nb\t\n", "LuxTTS tokenizer failure: malformed tokens.txt line: b\t"},
      {"_\t0\nc\t99999999999\n", "LuxTTS tokenizer failure: malformed tokens.txt line: c\t99999999999"},
      {"_\t0\na\t1\na\t1\n", "LuxTTS tokenizer failure: duplicate token: a"},
      {"a\t1\nb\t2\n", "LuxTTS tokenizer failure: tokens.txt has no pad token '_'"},
  };
  for (const auto& [content, message] : cases) EXPECT_EQ(failure(content), message) << content;
  try {
    LuxTtsTokenizer(file.parent_path() / "absent_tokens.txt");
    ADD_FAILURE() << "an absent file loaded";
  } catch (const LuxTtsError& e) {
    // The path and the system's reason follow, so just the beginning is compared.
    EXPECT_EQ(std::string(e.what()).rfind("LuxTTS tokenizer failure: cannot read ", 0), 0u) << e.what();
  }
}

TEST_F(LuxTtsTokenizerTest, ScalarsToIdsWithOneWarning) {
  auto t = load("_\t0\na\t1\nb\t2\n\u0303\t5\n");
  voxlet::testing::CategoryLog log("LuxTtsTokenizer");
  EXPECT_EQ(t.tokenIds(std::string_view("ab?")), (std::vector<int>{1, 2}));
  EXPECT_EQ(t.tokenIds(std::string_view("?a?!")), (std::vector<int>{1}));
  EXPECT_EQ(t.tokenIds(std::string_view("a\u0303")), (std::vector<int>{1, 5}));  // a base and its mark: two tokens
  EXPECT_TRUE(t.tokenIds(std::string_view("")).empty());
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"Skipped OOV phoneme tokens: ?",
                                                      "Skipped OOV phoneme tokens: ! ?"}));
  // This overload doesn't split "ab", which is therefore unknown, and it logs nothing: the message
  // count below stays at 2.
  EXPECT_EQ(t.tokenIds(std::vector<std::string>{"a", "ab", "_", "?"}), (std::vector<int>{1, 0}));
  EXPECT_EQ(log.messages().size(), 2u);
}

}  // namespace
}  // namespace voxlet::tts
