/*
 * Holds the Unicode helpers to cases where bytes, code points and visible characters disagree:
 * case mapping that changes the length, accents written as one or two code points, joined emoji
 * and spaces outside ASCII. The tests share no state. Hex escapes spell out the text wherever the
 * exact encoding decides the result.
 */
#include "src/base/unicode.h"

#include <gtest/gtest.h>

namespace corvel::base::unicode {
namespace {

TEST(Unicode, LowerCasingIsFullAndLocaleIndependent) {
  EXPECT_EQ(lowercased("Don't STOP"), "don't stop");
  EXPECT_EQ(lowercased("ÉCOLE"), "école");
  EXPECT_EQ(lowercased("İ"), "i\xCC\x87");  // full mapping: i + combining dot above
  EXPECT_EQ(lowercased("ΣΟΦΟΣ"), "σοφος");
  // Full mapping may lengthen text: ß becomes SS, so six letters turn into seven.
  EXPECT_EQ(uppercased("straße"), "STRASSE");
}

TEST(Unicode, GeneralCategories) {
  EXPECT_EQ(keepingLettersMarksNumbers("Don't."), "Dont");
  // The accent stays as a mark and ½ as a number, though it is no decimal digit. The literal is
  // split because the hex escape would otherwise swallow the 4 and 2.
  EXPECT_EQ(keepingLettersMarksNumbers("e\xCC\x81-42 ½!"), "e\xCC\x81" "42½");
  EXPECT_EQ(keepingLettersMarksNumbers("東京、です。"), "東京です");
  EXPECT_EQ(keepingLettersMarksNumbers("…—“”"), "");
  EXPECT_TRUE(isLetter(U'ß'));
  EXPECT_TRUE(isMark(U'\u0301'));
  EXPECT_TRUE(isNumber(U'٣'));
  EXPECT_FALSE(isLetter(U'!'));
}

TEST(Unicode, GraphemeClusters) {
  // Three emoji held together by two zero-width joiners: 18 bytes and five code points, yet one
  // cluster.
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  // Four clusters: the accented e, a plain a, the family and the CR LF pair, which is never split.
  const std::string text = "e\xCC\x81" "a" + family + "\r\n";
  const auto parts = graphemes(text);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0], "e\xCC\x81");
  EXPECT_EQ(parts[2], family);
  EXPECT_EQ(parts[3], "\r\n");
  EXPECT_EQ(firstGrapheme(text), "e\xCC\x81");
  // The accent attaches to the full stop, so the last cluster is the pair and not a bare mark.
  EXPECT_EQ(lastGrapheme("ok.\xCC\x81"), ".\xCC\x81");
  EXPECT_EQ(lastGrapheme("dont."), ".");
  EXPECT_EQ(firstGrapheme(""), "");
  EXPECT_EQ(graphemeCount(text), 4u);
}

TEST(Unicode, CanonicalEquivalence) {
  EXPECT_TRUE(canonicallyEqual("caf\xC3\xA9", "cafe\xCC\x81"));
  EXPECT_FALSE(canonicallyEqual("cafe", "caf\xC3\xA9"));
  EXPECT_TRUE(canonicallyEqual("\xE2\x84\xAA", "K"));  // Kelvin sign is K
  EXPECT_TRUE(hasCanonicalPrefix("cafe\xCC\x81s", "caf\xC3\xA9"));
  EXPECT_FALSE(hasCanonicalPrefix("caf\xC3\xA9", "cafe"));  // whole characters only
  EXPECT_FALSE(hasCanonicalPrefix("cafe\xCC\x81", "cafe"));
  EXPECT_TRUE(hasCanonicalPrefix("york", "yo"));
  EXPECT_TRUE(hasCanonicalPrefix("york", ""));
  EXPECT_FALSE(hasCanonicalPrefix("yo", "york"));
}

TEST(Unicode, TrimsWhiteSpaceAndLineBreaks) {
  EXPECT_EQ(trimmed("  Host \n"), "Host");
  // A no-break space and an ideographic space lead, and a line separator trails; the two inner
  // spaces must survive.
  EXPECT_EQ(trimmed("\xC2\xA0\xE3\x80\x80 in  side \t\r\n\xE2\x80\xA8"), "in  side");
  EXPECT_EQ(trimmed(" \n "), "");
  EXPECT_TRUE(isBlank("\t \xE2\x80\x83"));
  EXPECT_FALSE(isBlank(" x "));
}

}  // namespace
}  // namespace corvel::base::unicode
