/*
 * Builds small byte strings by hand to check that each kind of cut or undecodable record names its
 * field, that complete records parse, and that the real asset files load. u32 and reading assemble
 * the records, and error turns a LoadError into its message for comparison.
 */
#include "voxlet/tts/kokoro/frontend/mandarin_pinyin_dict.h"

#include <gtest/gtest.h>

#include "voxlet/tts/kokoro/frontend/kokoro_test_support.h"

namespace voxlet::tts::kokoro {
namespace {

// Lowest byte first, as the parser expects: 0x884C becomes 4C 88 00 00.
std::string u32(uint32_t v) { return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)}; }
std::string reading(const std::string& r) { return std::string(1, char(r.size())) + r; }

// Returns an empty string when f succeeds; exceptions of other types pass through and fail the
// test.
template <class F>
std::string error(F f) {
  try {
    f();
  } catch (const MandarinPinyinDict::LoadError& e) {
    return e.what();
  }
  return "";
}

TEST(MandarinPinyinDictTest, TruncationNamesTheField) {
  auto singles = [](std::string b) { return error([&] { MandarinPinyinDict::parseSingles(b); }); };
  auto phrases = [](std::string b) { return error([&] { MandarinPinyinDict::parsePhrases(b); }); };
  EXPECT_EQ(singles(std::string(4, '\0')), "Mandarin G2P dict singles is truncated");
  // Two readings are announced; the second gives its length as 5, but no bytes follow.
  EXPECT_EQ(singles(u32(0x884C) + "\x02" + reading("xíng") + "\x05"), "Mandarin G2P dict singles pinyin payload is truncated");
  EXPECT_EQ(singles(u32(0x884C) + "\x02" + reading("xíng")), "Mandarin G2P dict singles pinyin is truncated");
  EXPECT_EQ(singles(u32(0x884C) + "\x01" + reading("\xff")), "Mandarin G2P dict singles pinyin utf8 is truncated");
  // The literal converts to a string only up to its NUL, so a single byte arrives, below the
  // 3-byte minimum. The cases below pass explicit lengths to keep their zero bytes.
  EXPECT_EQ(phrases("\x02\x00"), "Mandarin G2P dict phrases is truncated");
  // The phrase is complete here, but its count byte is missing.
  EXPECT_EQ(phrases(std::string("\x03\x00", 2) + "行"), "Mandarin G2P dict phrases payload is truncated");
  // The count byte is present, so the length check passes and the UTF-8 check is the one to fail.
  EXPECT_EQ(phrases(std::string("\x01\x00", 2) + "\xff" + std::string(1, '\0')), "Mandarin G2P dict phrases utf8 is truncated");
  EXPECT_EQ(phrases(std::string("\x03\x00", 2) + "行" + "\x01"), "Mandarin G2P dict phrases pinyin is truncated");
}

TEST(MandarinPinyinDictTest, RecordsParseToTheEndOfTheFile) {
  // A zero-length last reading completes its record; a later record replaces an earlier one.
  auto singles = MandarinPinyinDict::parseSingles(u32(0x884C) + "\x02" + reading("xíng") + std::string(1, '\0') +
                                                  u32(0x4E86) + "\x01" + reading("le") + u32(0x4E86) + std::string(1, '\0'));
  EXPECT_EQ(singles.at(0x884C), (std::vector<std::string>{"xíng", ""}));
  // The second record for 0x4E86 has a count of 0, so it leaves an empty list instead of "le".
  EXPECT_TRUE(singles.at(0x4E86).empty());
  std::string phrase = "银行家";
  auto phrases = MandarinPinyinDict::parsePhrases(std::string(1, char(phrase.size())) + std::string(1, '\0') + phrase +
                                                  "\x03" + reading("yín") + reading("háng") + reading("jiā"));
  MandarinPinyinDict dict(phrases, singles);
  EXPECT_EQ(dict.maxPhraseCharCount(), 3);
  EXPECT_EQ(MandarinPinyinDict().maxPhraseCharCount(), 1);
}

TEST(MandarinPinyinDictTest, LoadsTheUnihanAndPhraseFiles) {
  auto dir = testing::mandarinAssets();
  auto dict = MandarinPinyinDict::load(dir / "pinyin_single.bin", dir / "pinyin_phrases.bin");
  EXPECT_EQ(dict.singles().at(U'行').front(), "xíng");
  EXPECT_GT(dict.singles().at(U'行').size(), 1u);
  EXPECT_EQ(dict.phrases().at("一个"), (std::vector<std::string>{"yí", "gè"}));
  EXPECT_GE(dict.maxPhraseCharCount(), 4);
  // The error from the file read comes through unchanged, not as a LoadError.
  EXPECT_THROW(MandarinPinyinDict::load(dir / "absent.bin", dir / "pinyin_phrases.bin"), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace voxlet::tts::kokoro
