/*
 * Feeds inline text to the catalog and checks label order, candidate lists, lookups out of range,
 * error details and tone digits.
 */
#include "voxlet/tts/kokoro/frontend/mandarin_polyphone_catalog.h"

#include <gtest/gtest.h>

namespace voxlet::tts::kokoro {
namespace {

// Also checks that what() is the fixed prefix plus the detail. Text that parses gives an empty
// string.
std::string detail(const std::string& text) {
  try {
    MandarinPolyphoneCatalog catalog(text);
  } catch (const MandarinPolyphoneCatalog::LoadError& e) {
    EXPECT_EQ(std::string(e.what()), "POLYPHONIC_CHARS.txt parse error: " + e.detail());
    return e.detail();
  }
  return "";
}

TEST(MandarinPolyphoneCatalogTest, ParsesLinesIntoSortedLabels) {
  // Mixes line endings, an indented comment, a blank line, doubled tabs and a repeated reading of
  // 行.
  MandarinPolyphoneCatalog catalog("  # comment\r\n行\tㄒㄧㄥˊ\r\n  \n行\t\tㄏㄤˊ\r长 ㄓㄤˇ\n长\tㄔㄤˊ\n行\tㄒㄧㄥˊ\n重\tㄔㄨㄥˊ\n");
  EXPECT_EQ(catalog.chars(), (std::vector<std::string>{"行", "长", "重"}));
  // Code point order: ㄏ (U+310F) < ㄒ (U+3112) < ㄓ < ㄔ.
  EXPECT_EQ(catalog.labels(), (std::vector<std::string>{"ㄏㄤˊ", "ㄒㄧㄥˊ", "ㄓㄤˇ", "ㄔㄤˊ", "ㄔㄨㄥˊ"}));
  // 行 lists ㄒㄧㄥˊ first in the text, so its label 1 comes before 0; the repeated line adds nothing.
  EXPECT_EQ(*catalog.candidates("行"), (std::vector<int>{1, 0}));
  EXPECT_EQ(*catalog.candidates("长"), (std::vector<int>{2, 3}));
  EXPECT_EQ(catalog.candidates("好"), nullptr);
  EXPECT_EQ(catalog.charIndex().at("重"), 2);
  EXPECT_EQ(catalog.bopomofo(-1), std::nullopt);
  // Five labels run from 0 to 4, so 5 is the first one out of range.
  EXPECT_EQ(catalog.bopomofo(5), std::nullopt);
  EXPECT_EQ(catalog.bopomofoDigitForm(0), "ㄏㄤ2");
  EXPECT_TRUE(MandarinPolyphoneCatalog("").labels().empty());
}

TEST(MandarinPolyphoneCatalogTest, MalformedLinesAndToneDigits) {
  EXPECT_EQ(detail("行\n"), "expected '<hanzi><sep><bopomofo>', got '行'");
  // Trimming removes the space, so this fails just like the line without one.
  EXPECT_EQ(detail("行 \n"), "expected '<hanzi><sep><bopomofo>', got '行'");
  EXPECT_EQ(detail("行长\tㄏㄤˊ\n"), "expected single hanzi in column 1, got '行长'");
  const std::pair<const char*, const char*> tones[] = {
      {"ㄏㄤˊ", "ㄏㄤ2"}, {"ㄏㄤˇ", "ㄏㄤ3"}, {"ㄏㄤˋ", "ㄏㄤ4"}, {"ㄌㄜ˙", "ㄌㄜ5"}, {"ㄏㄤ", "ㄏㄤ1"},
      {"˙ㄌㄜ", "˙ㄌㄜ1"}, {"", ""}};
  for (const auto& [in, out] : tones) EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm(in), out) << in;
}

}  // namespace
}  // namespace voxlet::tts::kokoro
