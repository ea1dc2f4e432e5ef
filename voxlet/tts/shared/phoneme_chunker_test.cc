/*
 * Checks the cutting of phoneme strings with a table of worked cases, a run without marks, a
 * combining-mark count and a sweep over limits. The local chunk wrapper supplies the default
 * boundary marks; the test without marks calls the class directly.
 */
#include "voxlet/tts/shared/phoneme_chunker.h"

#include <gtest/gtest.h>

#include "voxlet/shared/string_utils.h"

namespace voxlet::tts {
namespace {

std::vector<std::string> chunk(const std::string& text, size_t limit) {
  return PhonemeChunker::chunk(text, limit, PhonemeChunker::defaultBoundaryPunctuation());
}

// In "ab,cdefgh ijklm" with a limit of 10, the space at position 10 wins over the earlier comma,
// so the first piece is "ab,cdefgh". A mark that opens the text makes no piece of its own:
// ",abcdefghijk" is cut hard after ten characters.
TEST(PhonemeChunkerTest, CutsAtTheLastSpaceOrMarkWithinTheLimit) {
  struct Case {
    std::string text;
    size_t limit;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"", 10, {}},
      {"   ", 10, {}},
      {std::string(25, ' '), 10, {}},
      {"abcdefghij", 10, {"abcdefghij"}},
      {"  abcdefgh  ", 12, {"abcdefgh"}},
      {"abc, defghijklm", 10, {"abc,", "defghijklm"}},
      {"abcdefghijk", 10, {"abcdefghij", "k"}},
      {"abcdefghijklmnopqrstu", 10, {"abcdefghij", "klmnopqrst", "u"}},
      {",abcdefghijk", 10, {",abcdefghi", "jk"}},
      {"ab,cdefgh ijklm", 10, {"ab,cdefgh", "ijklm"}},
      {"ab cdefg,hijklm", 10, {"ab cdefg,", "hijklm"}},
      {"abc\n\ndefghijklmnop\t", 10, {"abc", "defghijklm", "nop"}},
      {"həloʊ wɜːld. ðɪs ɪz ə tɛst!", 12, {"həloʊ wɜːld.", "ðɪs ɪz ə", "tɛst!"}},
      {"abcdefghi… jk", 10, {"abcdefghi…", "jk"}},
  };
  for (const auto& c : cases) EXPECT_EQ(chunk(c.text, c.limit), c.pieces) << "'" << c.text << "'";
}

TEST(PhonemeChunkerTest, WithoutBoundaryPunctuationOnlySpacesCut) {
  EXPECT_EQ(PhonemeChunker::chunk("abc,defghijk", 10, {}), (std::vector<std::string>{"abc,defghi", "jk"}));
}

TEST(PhonemeChunkerTest, CountsCombiningMarksWithTheirLetter) {
  // Ten letters each carrying a combining mark fit a limit of ten.
  std::string text;
  // Each pair is one character but two code points and three UTF-8 bytes, so a count of either
  // would cut this text too early.
  for (int i = 0; i < 10; ++i) text += "n\u0329";
  EXPECT_EQ(chunk(text, 10), std::vector<std::string>{text});
  auto pieces = chunk(text + "n\u0329", 10);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(StringUtils::characters(pieces[0]).size(), 10u);
}

TEST(PhonemeChunkerTest, PiecesNeverExceedTheLimitAroundIt) {
  const std::string text = "ðə kwɪk bɹaʊn fɑks, dʒʌmpt oʊvɚ ðə leɪzi dɔɡ; əɡɛn ænd əɡɛn… ænd ðɛn sʌm.";
  for (size_t limit = 1; limit <= 40; ++limit) {
    auto pieces = chunk(text, limit);
    std::string joined;
    for (const auto& p : pieces) {
      EXPECT_LE(StringUtils::characters(p).size(), limit);
      EXPECT_FALSE(p.empty());
      EXPECT_NE(p.front(), ' ');
      EXPECT_NE(p.back(), ' ');
      joined += p;
    }
    // Trimming drops spaces around the cuts, so both sides are compared without spaces: nothing
    // else may be lost, repeated or reordered.
    std::string expected;
    for (char c : text)
      if (c != ' ') expected += c;
    std::string got;
    for (char c : joined)
      if (c != ' ') got += c;
    EXPECT_EQ(got, expected) << limit;
  }
}

}  // namespace
}  // namespace voxlet::tts
