#include "src/core/text_case.h"

#include <gtest/gtest.h>

namespace corvel::core {
namespace {

TEST(TextCase, UpperCasingUsesTheFullMappingWithoutLocale) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"Host", "HOST"},
      {"Straße", "STRASSE"},           // one letter becomes two
      {"istanbul", "ISTANBUL"},        // no Turkish dotted capital I
      {"ﬁsh", "FISH"},                 // ligature expands
      {"Анна 東京 🎙", "АННА 東京 🎙"},
  };
  for (const auto& c : cases) EXPECT_EQ(upperCased(std::string(c.input)), c.expected) << c.input;
  EXPECT_EQ(upperCased(std::u16string(u"Straße")), u"STRASSE");
}

TEST(TextCase, Utf16CountsCharactersOutsideTheBmpAsTwoUnits) {
  EXPECT_EQ(toUtf16("a🎙b").size(), 4u);
  EXPECT_EQ(toUtf16("é東").size(), 2u);
  EXPECT_EQ(toUtf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(toUtf16("\xED\xA0\x80"), u"\uFFFD");
}

TEST(TextCase, GraphemesCountWhatAReaderSeesAsOneCharacter) {
  EXPECT_EQ(graphemeCount(""), 0);
  EXPECT_EQ(graphemeCount("Hello there."), 12);
  EXPECT_EQ(graphemeCount("e\u0301"), 1);             // e and a combining accent
  EXPECT_EQ(graphemeCount("👩‍👩‍👧 ok"), 4);          // a family emoji is one character
  EXPECT_EQ(graphemeCount("🇯🇵"), 1);
  EXPECT_EQ(graphemeCount("a\r\nb"), 3);             // CR LF is one
}

}  // namespace
}  // namespace corvel::core
