/*
 * Checks the text helpers at the points where bytes, code points and visible characters part ways,
 * and the integer conversions at the edges of their ranges. The expected offsets and sizes are
 * counted in UTF-8 bytes.
 */
#include "voxlet/itn/text.h"

#include <gtest/gtest.h>

namespace voxlet::itn::text {
namespace {

TEST(Text, WhiteSpaceIsTheUnicodeProperty) {
  EXPECT_EQ(trim("\u00A0\u2003 x y \u3000\u2029"), "x y");
  EXPECT_EQ(split_ws("a\u202Fb\u0085c").size(), 3u);
  EXPECT_EQ(trim("\u200B x"), "\u200B x");  // zero width space is not White_Space
  EXPECT_EQ(trim(" \xC2 "), "\xC2");  // a cut sequence is no white space
}

TEST(Text, LoweredMapsPositionsBackToWholeCharacters) {
  struct Case {
    const char* original;
    const char* lower;
  };
  for (const Case& c : {Case{"İ", "i\u0307"}, Case{"\u212A", "k"}, Case{"\u1E9E", "ß"},
                        Case{"ABC", "abc"}, Case{"Σ", "σ"}}) {
    // Covers lower-case forms that are longer, shorter and equal in length to the original; the
    // full range must give the original back each time.
    Lowered l(c.original);
    EXPECT_EQ(l.str(), c.lower);
    EXPECT_EQ(l.original_range(0, l.str().size()), c.original);
  }
  // Each İ grows from two bytes to three, so "doctor" is found at 7 in the lowered text but starts
  // at 5 in the original.
  Lowered l("İİ doctor");
  size_t at = l.str().find("doctor");
  EXPECT_EQ(l.original_range(at, at + 6), "doctor");
  // A range starting or ending inside one character's lower case covers the
  // whole character.
  EXPECT_EQ(l.original_range(1, 2), "İ");
  EXPECT_EQ(l.begin_of(2), 0u);
  EXPECT_EQ(l.end_of(1), 2u);
}

TEST(Text, GraphemesJoinCombiningMarks) {
  auto sizes = [](std::string_view s) {
    std::vector<size_t> v;
    for (const Grapheme& g : graphemes(s)) v.push_back(g.len);
    return v;
  };
  EXPECT_EQ(sizes("ab"), (std::vector<size_t>{1, 1}));
  EXPECT_EQ(sizes("e\u0301x"), (std::vector<size_t>{3, 1}));
  EXPECT_EQ(sizes("\r\n."), (std::vector<size_t>{2, 1}));
  EXPECT_EQ(sizes("\U0001F1E9\U0001F1EA"), (std::vector<size_t>{8}));  // one flag
  EXPECT_TRUE(graphemes("").empty());
}

TEST(Text, NumbersAndValidation) {
  EXPECT_TRUE(is_valid_utf8("héllo ẞ"));
  // An overlong two-byte form of NUL.
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  // A three-byte sequence that lacks its last byte.
  EXPECT_FALSE(is_valid_utf8("abc\xE2\x82"));
  EXPECT_EQ(to_string_i128(-static_cast<__int128>(1) << 100), "-1267650600228229401496703205376");
  EXPECT_EQ(parse_u128("340282366920938463463374607431768211455").has_value(), true);
  EXPECT_EQ(parse_u128("340282366920938463463374607431768211456"), std::nullopt);
  // The lowest 64-bit value parses, while its magnitude without the sign is one too large.
  EXPECT_EQ(parse_i64_signed("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_i64_signed("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parse_i64_signed("+"), std::nullopt);
}

}  // namespace
}  // namespace voxlet::itn::text
