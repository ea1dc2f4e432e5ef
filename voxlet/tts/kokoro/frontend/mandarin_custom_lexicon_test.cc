/*
 * Tests the custom lexicon from text to lookup: what the parser accepts, how it words its
 * refusals, which entry a search picks and what a merge keeps. Most cases go through parse on
 * short inline texts, and a helper turns a refusal into its message so that whole messages can be
 * compared. The empty words and tokens that parse cannot produce are given to fromTokenTexts
 * directly. File loading has its own fixture with a scratch folder.
 */
#include "voxlet/tts/kokoro/frontend/mandarin_custom_lexicon.h"

#include <gtest/gtest.h>

#include "voxlet/tts/kokoro/frontend/frontend_text.h"
#include "voxlet/tts/kokoro/frontend/kokoro_test_support.h"
#include "voxlet/tts/kokoro/ruzuzavav_error.h"

namespace voxlet::tts::kokoro {
namespace {

// Returns the refusal message, or an empty string when the text is accepted. An exception of
// another type is not caught and fails the calling test.
std::string parseError(const std::string& text) {
  try {
    MandarinCustomLexicon::parse(text);
  } catch (const RuzuzaVavError& e) {
    EXPECT_EQ(e.kind(), RuzuzaVavError::Kind::inputProcessingFailed);
    return e.payload();
  }
  return "";
}

TEST(MandarinCustomLexiconTest, ParsesEntriesAndComments) {
  // One text for several rules: a comment, a blank line, spaces around an entry, a tab between
  // fields, capital letters and a raw "@" token. Three entries remain, the longest with two
  // characters.
  auto lexicon = MandarinCustomLexicon::parse("# names\n\n重庆 chong2 qing4\n  行长\thang2 ZHANG3  \n嗯 @ㄣ4\n");
  EXPECT_EQ(lexicon.count(), 3u);
  EXPECT_EQ(lexicon.maxKeyCharCount(), 2);
  const auto& tokens = lexicon.entries().at("行长");
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[1].asSyllable(), (MandarinSyllable{"zhang", 3}));
  EXPECT_EQ(lexicon.entries().at("嗯")[0].asBopomofo(), "ㄣ4");
  auto empty = MandarinCustomLexicon::parse("# only\n   \n\t\n");
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_EQ(empty.maxKeyCharCount(), 0);
}

// Files saved with Windows line ends read like the same file with line feeds:
// blank and comment lines stay skipped and entries keep their tokens.
TEST(MandarinCustomLexiconTest, AcceptsCrLfLineEnds) {
  std::string lf = "# names\n\n重庆 chong2 qing4\n嗯 @ㄣ4\n";
  std::string crlf = text::replaceAll(lf, "\n", "\r\n");
  // Equality covers the tokens of each entry and the longest key length.
  EXPECT_EQ(MandarinCustomLexicon::parse(crlf), MandarinCustomLexicon::parse(lf));
  EXPECT_EQ(parseError("a b1\r\n\r\n张三\r\n"), "MandarinCustomLexicon: line 3 has no tokens: '张三'");
}

TEST(MandarinCustomLexiconTest, RejectsMalformedLinesAndTokens) {
  EXPECT_EQ(parseError("a b1\n\n\n张三\n"), "MandarinCustomLexicon: line 4 has no tokens: '张三'");
  EXPECT_EQ(parseError("# x\n张三 zhang1\n\n\n张三 san1\n"), "MandarinCustomLexicon: duplicate word '张三' on line 5");
  // The rows cover an accented letter, a missing tone, a tone out of range, a syllable without an
  // encoding, a bare "@", and raw text with a foreign digit or letter. For "@abc" only the first
  // bad character is named.
  const std::pair<const char*, const char*> tokens[] = {
      {"zhāng1", "MandarinCustomLexicon: '字' has invalid pinyin token 'zhāng1' (expected base+tone-digit, e.g. 'zi4')"},
      {"zhang", "MandarinCustomLexicon: '字' has invalid pinyin token 'zhang' (expected base+tone-digit, e.g. 'zi4')"},
      {"zi6", "MandarinCustomLexicon: '字' has invalid pinyin token 'zi6' (expected base+tone-digit, e.g. 'zi4')"},
      {"ng2", "MandarinCustomLexicon: '字' token 'ng2' parsed but MandarinBopomofoMap can't encode it"},
      {"@", "MandarinCustomLexicon: '字' has a bare '@' token"},
      {"@ㄋㄧ6", "MandarinCustomLexicon: '字' bopomofo token contains char '6' that is not in the v1.1-zh vocab"},
      {"@abc", "MandarinCustomLexicon: '字' bopomofo token contains char 'a' that is not in the v1.1-zh vocab"},
  };
  for (const auto& [token, message] : tokens) EXPECT_EQ(parseError(std::string("字 ") + token), message) << token;
  // Pinyin and raw tokens may be mixed in one entry.
  EXPECT_EQ(parseError("字 ZHANG1 @ㄋㄧ3"), "");
  // These three cases need the direct call: splitting a line never yields an empty field, and
  // parse itself refuses a line without tokens.
  EXPECT_THROW(MandarinCustomLexicon::fromTokenTexts({{"", {"a1"}}}), RuzuzaVavError);
  EXPECT_THROW(MandarinCustomLexicon::fromTokenTexts({{"字", {}}}), RuzuzaVavError);
  EXPECT_THROW(MandarinCustomLexicon::fromTokenTexts({{"字", {""}}}), RuzuzaVavError);
}

TEST(MandarinCustomLexiconTest, LongestMatchAndMerge) {
  auto lexicon = MandarinCustomLexicon::parse("北京 bei3 jing1\n北京大学 bei3 jing1 da4 xue2\n");
  auto chars = text::characters("北京大学生");
  auto hit = lexicon.longestMatch(chars, 0);
  ASSERT_TRUE(hit);
  // 北京 matches here too, but the four-character word is tried first.
  EXPECT_EQ(hit->first, 4);
  EXPECT_FALSE(lexicon.longestMatch(chars, 3));
  // A start at the end of the text is allowed and finds nothing.
  EXPECT_FALSE(lexicon.longestMatch(chars, 5));
  auto other = MandarinCustomLexicon::parse("北京 bei3 jing3\n");
  auto merged = lexicon.merged(other);
  // The reading comes from the other lexicon, while 北京大学 is kept and still sets the longest key to
  // 4.
  EXPECT_EQ(merged.entries().at("北京")[1].asSyllable().tone, 3);
  EXPECT_EQ(merged.maxKeyCharCount(), 4);
}

// A suite of its own, because GoogleTest does not let TEST and TEST_F share a suite name.
class MandarinCustomLexiconFileTest : public testing::ScratchFolderTest {};

TEST_F(MandarinCustomLexiconFileTest, LoadsFilesAndRejectsNonUtf8) {
  testing::writeBytes(folder / "ok.txt", "重庆 chong2 qing4\r\n");
  EXPECT_EQ(MandarinCustomLexicon::load(folder / "ok.txt").count(), 1u);
  // The bytes FF and FE never occur in UTF-8.
  testing::writeBytes(folder / "bad.txt", "\xff\xfe");
  try {
    MandarinCustomLexicon::load(folder / "bad.txt");
    ADD_FAILURE();
  } catch (const RuzuzaVavError& e) {
    EXPECT_EQ(e.payload(), "MandarinCustomLexicon: file is not valid UTF-8 at " + (folder / "bad.txt").string());
  }
  // A missing file surfaces as the file system's own error, not as a lexicon error.
  EXPECT_THROW(MandarinCustomLexicon::load(folder / "absent.txt"), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace voxlet::tts::kokoro
