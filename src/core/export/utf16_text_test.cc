/*
 * Checks unit counts for valid text and exact output for malformed text.
 */
#include "src/core/export/utf16_text.h"

#include <gtest/gtest.h>

namespace corvel::core {
namespace {

TEST(Utf16Text, CharactersOutsideTheBmpAreTwoUnitsAndBadBytesOne) {
  EXPECT_EQ(toUtf16("a🎙b").size(), 4u);
  EXPECT_EQ(toUtf16("é東").size(), 2u);
  // The literal is split so that b is not read as another hex digit.
  EXPECT_EQ(toUtf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(toUtf16("\xED\xA0\x80"), u"\uFFFD");
}

}  // namespace
}  // namespace corvel::core
