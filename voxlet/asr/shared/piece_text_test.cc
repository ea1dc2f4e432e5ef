/*
 * Works through decoding and tag scanning on short literal inputs, including ids without a piece,
 * unclosed tags and empty results.
 */
#include "voxlet/asr/shared/piece_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace voxlet {
namespace {

TEST(PieceTextTest, DecodesPieces) {
  Vocabulary v{{1, "\u2581Hello"}, {2, "\u2581world"}, {3, "!"}, {4, "\u2581"}};
  EXPECT_EQ(decodePieces(v, {1, 2, 3}), "Hello world!");
  EXPECT_EQ(decodePieces(v, {1, 999, 2}), "Hello world");
  EXPECT_EQ(decodePieces(v, {4}), "");
  // Each lone mark adds a space and "world" brings its own, so three spaces stay in the middle;
  // the trim touches just the ends.
  EXPECT_EQ(decodePieces(v, {1, 4, 4, 2}), "Hello   world");
  EXPECT_EQ(decodePieces(v, {}), "");
}

TEST(PieceTextTest, FindsAndRemovesSpecialTags) {
  struct Case {
    std::string text;
    std::vector<std::string> tags;
    std::string removed;
  };
  // In "<<|x|>>" the match starts at offset 1, which leaves the outer "<" and ">" to close up into
  // "<>".
  const std::vector<Case> cases = {
      {"<|ko|><|a|>hi", {"ko", "a"}, "hi"},
      {"a <|en|> b", {"en"}, "a  b"},
      {"<||>x", {""}, "x"},
      {"<|a|b|>c", {}, "<|a|b|>c"},  // a "|" inside ends the tag without its ">"
      {"<|open", {}, "<|open"},
      {"<<|x|>>", {"x"}, "<>"},
      {"plain", {}, "plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(specialTags(c.text), c.tags) << c.text;
    EXPECT_EQ(removingSpecialTags(c.text), c.removed) << c.text;
  }
}

}  // namespace
}  // namespace voxlet
