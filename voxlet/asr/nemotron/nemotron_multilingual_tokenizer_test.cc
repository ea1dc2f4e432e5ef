/*
 * Checks decoding, tag lookup and bracket stripping against a small vocabulary built from JSON
 * text, with no file needed.
 */
#include "voxlet/asr/nemotron/nemotron_multilingual_tokenizer.h"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

NemotronMultilingualTokenizer tokenizer() {
  // Ids 6 and 8 are tags with odd pieces, "en" and "<>"; 99 is a tag without a piece; 42, used
  // below, is neither a tag nor in the vocabulary.
  return NemotronMultilingualTokenizer(
      Tokenizer::fromJsonText(R"({"1": "<en>", "2": "<de>", "3": "\u2581hello", "4": "\u2581world", "5": "\u2581",
                                  "6": "en", "7": "<EN>", "8": "<>", "9": "!"})"),
      {1, 2, 6, 7, 8, 99});
}

TEST(NemotronMultilingualTokenizerTest, TagsNameTheLanguageAndLeaveTheText) {
  const auto t = tokenizer();
  struct Case {
    std::vector<int64_t> ids;
    std::string text;
    std::optional<std::string> language;
  };
  // In {3, 5, 5, 4, 9} the two bare marks and the one opening "world" give three spaces in a row,
  // which collapse to one. {8} expects a present but empty language, unlike the nullopt of {}.
  const Case cases[] = {
      {{}, "", std::nullopt},
      {{1, 3, 4}, "hello world", "en"},
      {{3, 2, 4, 1}, "hello world", "de"},      // the first tag wins; both leave the text
      {{3, 5, 5, 4, 9}, "hello world!", std::nullopt},  // runs of spaces collapse
      {{5, 3, 5}, "hello", std::nullopt},
      {{99, 1, 3}, "hello", "en"},              // a tag without a piece names nothing
      {{42, 3}, "hello", std::nullopt},         // an unknown id is skipped
      {{6, 3}, "hello", "en"},                  // a bare code is reported as it is
      {{8}, "", ""},
  };
  for (const auto& c : cases) {
    const auto d = t.decode(c.ids);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.detectedLanguage, c.language);
  }
}

TEST(NemotronMultilingualTokenizerTest, TagTokenOfALanguage) {
  const auto t = tokenizer();
  EXPECT_EQ(t.langTagTokenId("en"), 1);
  EXPECT_EQ(t.langTagTokenId("de"), 2);
  // Case must match exactly. "hello" fails because no tag has the piece "<hello>".
  EXPECT_EQ(t.langTagTokenId("De"), std::nullopt);
  EXPECT_EQ(t.langTagTokenId("hello"), std::nullopt);
  EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets("<ja>"), "ja");
  EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets("<>"), "");
  EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets("<"), "<");
  EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets("ja>"), "ja>");
  EXPECT_EQ(t.rawToken(3), "\u2581hello");
}

}  // namespace
}  // namespace voxlet
