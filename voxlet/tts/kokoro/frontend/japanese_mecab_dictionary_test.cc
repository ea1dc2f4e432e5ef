/*
 * Tests the dictionary checks on hand-built byte strings and the lookups on a real IPADIC build.
 * The synthetic cases compare whole error messages, so they pin both the order of the checks and
 * the size arithmetic. Tests that need files write them to a scratch folder, and the last test
 * depends on the installed Japanese assets.
 */
#include "voxlet/tts/kokoro/frontend/japanese_mecab_dictionary.h"

#include <gtest/gtest.h>

#include <cstring>

#include "voxlet/tts/kokoro/frontend/kokoro_test_support.h"
#include "voxlet/tts/kokoro/ruzuzavav_error.h"

namespace voxlet::tts::kokoro {
namespace japanese_mecab_dictionary_test {

using testing::ScratchFolderTest;

// Stores v with the low byte first, the order the header is read in. The string must already reach
// at + 4.
void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A lexicon header with the given version and section sizes, padded to `total` bytes.
std::string lexicon(uint32_t version, uint32_t d, uint32_t t, uint32_t f, size_t total, uint32_t lsize = 1,
                    uint32_t rsize = 1) {
  // Starts with at least 72 bytes so that the header writes stay in range; the resize below then
  // sets the requested length, even a shorter one.
  std::string b(std::max<size_t>(total, 72), '\0');
  put32(b, 4, version);
  put32(b, 12, 1);
  put32(b, 16, lsize);
  put32(b, 20, rsize);
  put32(b, 24, d);
  put32(b, 28, t);
  put32(b, 32, f);
  b.resize(total);
  return b;
}

// Returns the error's payload, or an empty string when nothing was thrown, so comparing with ""
// asserts success. Exceptions of other types pass through and fail the test.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const RuzuzaVavError& e) {
    EXPECT_EQ(e.kind(), RuzuzaVavError::Kind::modelNotLoaded);
    return e.payload();
  }
  return "";
}

// Each row is built to reach one particular check. The rows with d = 12 and t = 20 have the
// matching total of 104 bytes, so only the multiple-of-8 or multiple-of-16 rule can reject them.
// The last row would wrap to 47 in 32-bit arithmetic; its message shows the full 64-bit sum.
TEST(JapaneseMecabDictionaryTest, LexiconChecksNameTheFirstFault) {
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {std::string(71, '\0'), "MeCab dictionary sys.dic is truncated"},
      {lexicon(102, 0, 0, 0, 72), "MeCab dictionary sys.dic has an empty section"},
      {lexicon(102, 8, 16, 4, 72), "MeCab dictionary sys.dic is 72 bytes, header implies 100"},
      {lexicon(101, 8, 16, 4, 100), "MeCab dictionary sys.dic has version 101, expected 102"},
      {lexicon(102, 12, 16, 4, 104), "MeCab dictionary sys.dic has an empty section"},
      {lexicon(102, 8, 20, 4, 104), "MeCab dictionary sys.dic has an empty section"},
      {lexicon(102, 0xFFFFFFF8u, 0xFFFFFFF0u, 0xFFFFFFFFu, 72),
       "MeCab dictionary sys.dic is 72 bytes, header implies 12884901935"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure([&] { JapaneseMecabDictionary::validateLexicon(c.bytes, "sys.dic"); }), c.message);
  // 72 + 8 + 16 + 4 = 100, the smallest sections that satisfy every rule.
  EXPECT_EQ(failure([&] { JapaneseMecabDictionary::validateLexicon(lexicon(102, 8, 16, 4, 100), "sys.dic"); }), "");
}

TEST(JapaneseMecabDictionaryTest, CharacterTableAndMatrixSizes) {
  // 32 * 11 + 262144 = 262496 bytes, so a single extra byte must be refused.
  std::string chars(262496, '\0');
  put32(chars, 0, 11);
  EXPECT_EQ(failure([&] { JapaneseMecabDictionary::validateCharCategories(chars); }), "");
  EXPECT_EQ(failure([&] { JapaneseMecabDictionary::validateCharCategories(chars + "x"); }),
            "MeCab char.bin is 262497 bytes with 11 categories");
  EXPECT_EQ(failure([&] { JapaneseMecabDictionary::validateCharCategories("abc"); }), "MeCab char.bin is truncated");
  // This length satisfies the size formula for n = 0, so only the explicit zero test can reject
  // it.
  std::string zero(262144, '\0');
  EXPECT_EQ(failure([&] { JapaneseMecabDictionary::validateCharCategories(zero); }),
            "MeCab char.bin is 262144 bytes with 0 categories");

  // Dimensions 3 and 2 need 4 + 2 * 6 = 16 bytes; the other header bytes stay zero as the high
  // halves.
  std::string matrix(16, '\0');
  matrix[0] = 3;
  matrix[2] = 2;
  EXPECT_EQ(failure([&] { JapaneseMecabDictionary::validateConnectionMatrix(matrix); }), "");
  EXPECT_EQ(failure([&] { JapaneseMecabDictionary::validateConnectionMatrix(matrix.substr(0, 15)); }),
            "MeCab matrix.bin is 15 bytes for 3\u00D72 contexts");
  EXPECT_EQ(failure([&] { JapaneseMecabDictionary::validateConnectionMatrix("ab"); }), "MeCab matrix.bin is truncated");
}

class JapaneseAssetTest : public ScratchFolderTest {};

TEST_F(JapaneseAssetTest, ValidateAssetChecksByNameAndOtherFilesOnlyForContent) {
  testing::writeBytes(folder / "ja_words.txt", "");
  EXPECT_EQ(failure([&] { JapaneseMecabDictionary::validateAsset("ja_words.txt", folder / "ja_words.txt"); }),
            "Japanese G2P asset ja_words.txt is empty");
  testing::writeBytes(folder / "ja_words.txt", "東京\n");
  EXPECT_EQ(failure([&] { JapaneseMecabDictionary::validateAsset("ja_words.txt", folder / "ja_words.txt"); }), "");
  // Ten bytes are not empty, so the failure shows that the name led to the lexicon check.
  testing::writeBytes(folder / "unk.dic", std::string(10, '\0'));
  EXPECT_EQ(failure([&] { JapaneseMecabDictionary::validateAsset("unk.dic", folder / "unk.dic"); }),
            "MeCab dictionary unk.dic is truncated");
  // failure() catches only RuzuzaVavError, so the file system's own exception is expected
  // directly.
  EXPECT_THROW(JapaneseMecabDictionary::validateAsset("sys.dic", folder / "absent.dic"),
               std::filesystem::filesystem_error);
}

// The matrix has the right length for its own header and passes its own check, which leaves the
// comparison with the lexicons as the only cause of failure.
TEST_F(JapaneseAssetTest, ContextSizesMustMatchTheMatrix) {
  auto real = testing::japaneseAssets();
  for (const char* name : {"sys.dic", "unk.dic", "char.bin"})
    std::filesystem::copy_file(real / name, folder / name);
  // IPADIC has 1316 contexts on each side; a matrix of 1316 x 1317 disagrees.
  std::string matrix(4 + 2 * 1316 * 1317, '\0');
  // Low byte first: 1316 is 0x0524, stored as 0x24 0x05.
  matrix[0] = static_cast<char>(1316 & 0xFF);
  matrix[1] = static_cast<char>(1316 >> 8);
  matrix[2] = static_cast<char>(1317 & 0xFF);
  matrix[3] = static_cast<char>(1317 >> 8);
  testing::writeBytes(folder / "matrix.bin", matrix);
  EXPECT_EQ(failure([&] { JapaneseMecabDictionary dictionary(folder); }),
            "MeCab dictionary contexts 1316\u00D71316 do not match matrix.bin 1316\u00D71317");
}

TEST(JapaneseMecabDictionaryRealTest, LookupsOnTheIpadicBuild) {
  JapaneseMecabDictionary dict(testing::japaneseAssets());
  EXPECT_EQ(dict.categoryNames().size(), 11u);
  EXPECT_EQ(dict.categoryNames()[0], "DEFAULT");
  // A scalar beyond the table reads the record of U+0000.
  EXPECT_EQ(dict.charInfo(0x1F600), dict.charInfo(0));
  EXPECT_TRUE(dict.charInfo(U'漢').invoke == false);

  // Exact-key search leaves out shorter keys that are prefixes of the key.
  auto kanji = dict.unknown().entries(std::string_view("KANJI"));
  ASSERT_FALSE(kanji.empty());
  for (const auto& e : kanji) EXPECT_EQ(e.byteLength, 5);
  EXPECT_TRUE(dict.unknown().entries(std::string_view("KAN")).empty());

  // Prefix search of 東京駅: the keys 東 and 東京 are found, shortest first.
  std::string text = "東京駅";
  auto hits = dict.system().commonPrefixSearch(text, 0);
  // A lower bound, because the dictionary may hold longer keys too. Each of these characters takes
  // 3 bytes in UTF-8, hence lengths 3 and 6.
  ASSERT_GE(hits.size(), 2u);
  EXPECT_EQ(hits[0].length, 3);
  EXPECT_EQ(hits[1].length, 6);
  for (size_t i = 1; i < hits.size(); ++i) EXPECT_LT(hits[i - 1].length, hits[i].length);
  // Lengths count from the start offset and not from the start of the text, so 京 alone gives 3.
  EXPECT_EQ(dict.system().commonPrefixSearch(text, 3).front().length, 3);
  EXPECT_TRUE(dict.system().commonPrefixSearch(text, text.size()).empty());

  auto entries = dict.system().entries(std::string_view("東京"));
  ASSERT_FALSE(entries.empty());
  auto f = dict.system().feature(entries.front().featureOffset);
  EXPECT_EQ(f.first, "名詞");
  EXPECT_EQ(f.second, "トーキョー");
  EXPECT_EQ(f.third, "トウキョウ");
  // An offset past the feature section yields an empty Feature instead of an error.
  EXPECT_EQ(dict.system().feature(1LL << 40), JapaneseMecabDictionary::Feature{});
}

}  // namespace japanese_mecab_dictionary_test
}  // namespace voxlet::tts::kokoro
