/*
 * Checks the byte-level UTF-8 helpers in both directions: the length found for good and malformed
 * sequences, scalars encoded and measured again, and stray bytes replaced. The append test relies
 * on sequenceLength() for reading back, so it also compares the euro sign with fixed bytes, in
 * case both helpers were wrong in the same way.
 */
#include "src/base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace corvel::base {
namespace {

// The string's size is the readable limit, so a literal that ends in mid-sequence tests the
// cut-short case.
std::size_t lengthOf(const std::string& bytes) {
  return utf8::sequenceLength(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST(Utf8, SequenceLength) {
  const struct {
    const char* name;
    std::string bytes;
    std::size_t length;
  } cases[] = {
      {"ascii", "a", 1},
      {"two bytes", "\xC3\xA9", 2},
      {"three bytes", "\xE2\x82\xAC", 3},
      {"four bytes", "\xF0\x9F\x8E\x99", 4},
      {"only the first sequence counts", "\xC3\xA9\xC3\xA9", 2},
      {"overlong", "\xC0\xAF", 0},
      {"overlong three", "\xE0\x80\xAF", 0},
      {"encoded surrogate", "\xED\xA0\x80", 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"cut short", "\xE2\x82", 0},
      {"lone continuation", "\x80", 0},
      {"broken continuation", "\xC3(", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(lengthOf(c.bytes), c.length) << c.name;
}

TEST(Utf8, AppendEncodesEachLengthAndReadsBack) {
  for (const char32_t scalar : {U'A', U'\u00E9', U'\u20AC', U'\U0001F399', U'\U0010FFFF'}) {
    // The leading x shows that append() adds to the string and does not replace what it holds.
    std::string out = "x";
    utf8::append(out, scalar);
    EXPECT_EQ(lengthOf(out.substr(1)), out.size() - 1) << static_cast<unsigned>(scalar);
  }
  std::string euro;
  utf8::append(euro, U'\u20AC');
  EXPECT_EQ(euro, "\xE2\x82\xAC");
}

TEST(Utf8, RepairedReplacesEachStrayByteAndKeepsWellFormedText) {
  EXPECT_EQ(utf8::repaired("caf\xC3\xA9"), "caf\xC3\xA9");
  // Neither FF nor FE can start a sequence, so each gets its own U+FFFD. The literal is split
  // because b would be read as another hex digit.
  EXPECT_EQ(utf8::repaired("a\xFF\xFE" "b"), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
  // A sequence cut short at the end (as a body cut at 300 bytes may be).
  EXPECT_EQ(utf8::repaired("x\xE2\x82"), "x\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace corvel::base
