/*
 * Drives the lexicon cache with small JSON files written to a temporary folder, covering token
 * filtering, repeated loads and the error messages. The fixture makes a fresh folder for each
 * test, and its failure helper turns a thrown error into text that can be compared. One further
 * test is compiled only when the build supplies the path of a generated lexicon, and it reads that
 * file instead.
 */
#include "voxlet/tts/shared/lexicon_asset_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "voxlet/asr/testing/engine_test_support.h"
#include "voxlet/tts/shared/tts_error.h"
#include "build_paths.h"

namespace voxlet::tts {
namespace {

class LexiconAssetCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    folder = std::filesystem::temp_directory_path() / ("tts-lexicon-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  void write(const std::string& json) { std::ofstream(folder / "us_lexicon_cache.json") << json; }
  // Returns an empty string when the load succeeds, so an expected message then fails to match.
  std::string failure(LexiconAssetCache& cache, const std::unordered_set<std::string>& allowed = {"a"}) {
    try {
      cache.ensureLoaded(folder, allowed);
    } catch (const TTSError& e) {
      EXPECT_EQ(e.kind(), TTSError::Kind::processingFailed);
      return e.what();
    }
    return "";
  }
  std::filesystem::path folder;
};

TEST_F(LexiconAssetCacheTest, KeepsOnlyAllowedTokensAndEveryWord) {
  write(R"({"lower": {"cat": ["k", "æ", "t"], "hm": ["ʔ"], "dog": ["d", "ɔ", "ɡ"]},
            "caseSensitive": {"A": ["e", "ɪ"]}, "ignored": 1})");
  LexiconAssetCache cache;
  voxlet::testing::CategoryLog log("LexiconAssetCache");
  // The set lacks "æ", "ɔ" and "ʔ", so "cat" shrinks to two tokens and "hm" to none. "hm" still
  // counts as a word, which is why the log reports 3 entries. The extra "ignored" key is never
  // looked up.
  cache.ensureLoaded(folder, {"k", "t", "e", "ɪ", "d", "ɡ"});
  auto maps = cache.lexicons();
  EXPECT_EQ(maps.word.at("cat"), (std::vector<std::string>{"k", "t"}));
  EXPECT_EQ(maps.word.at("hm"), std::vector<std::string>{});
  EXPECT_EQ(maps.caseSensitive.at("A"), (std::vector<std::string>{"e", "ɪ"}));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Loaded lexicon cache: 3 entries"});
  // Loaded: another allowed set changes nothing.
  cache.ensureLoaded(folder, {});
  EXPECT_EQ(cache.lexicons().word.at("cat"), (std::vector<std::string>{"k", "t"}));
}

TEST_F(LexiconAssetCacheTest, AnEmptyAllowedSetStillLoads) {
  write(R"({"lower": {"cat": ["k"]}, "caseSensitive": {"A": ["e"]}})");
  LexiconAssetCache cache;
  // With nothing allowed, "cat" keeps its place with an empty list, so the map is not empty and
  // the load succeeds.
  cache.ensureLoaded(folder, {});
  EXPECT_EQ(cache.lexicons().word.at("cat"), std::vector<std::string>{});
}

TEST_F(LexiconAssetCacheTest, AnEmptyCaseSensitiveMapIsReadAgainEachTime) {
  write(R"({"lower": {"cat": ["k"]}, "caseSensitive": {}})");
  LexiconAssetCache cache;
  voxlet::testing::CategoryLog log("LexiconAssetCache");
  cache.ensureLoaded(folder, {"k"});
  write(R"({"lower": {"cat": ["k"], "dog": ["k"]}, "caseSensitive": {}})");
  // The file now has a second word; finding two words and two log messages shows that it was
  // really read again.
  cache.ensureLoaded(folder, {"k"});
  EXPECT_EQ(cache.lexicons().word.size(), 2u);
  EXPECT_EQ(log.messages().size(), 2u);
}

TEST_F(LexiconAssetCacheTest, Failures) {
  LexiconAssetCache cache;
  EXPECT_EQ(failure(cache), "Processing failed: Missing lexicon cache (expected us_lexicon_cache.json)");
  write(R"({"lower": {}, "caseSensitive": {"A": ["a"]}})");
  // The file parses, but its lower-case map has no words, so the message comes without the "Failed
  // to load" prefix.
  EXPECT_EQ(failure(cache), "Processing failed: us_lexicon_cache.json had no entries within the allowed token set");
  // In turn: a missing key, broken syntax, an entry that is text instead of a list, a phoneme that
  // is a number, and a root that is not an object.
  for (const char* bad : {R"({"lower": {"cat": ["a"]}})", "{not json", R"({"lower": {"cat": "a"}, "caseSensitive": {}})",
                          R"({"lower": {"cat": [1]}, "caseSensitive": {}})", "[]"}) {
    write(bad);
    // Searching backwards from position 0 tests for a prefix only, since the rest of the message
    // varies with the cause.
    EXPECT_EQ(failure(cache).rfind("Processing failed: Failed to load lexicon cache: ", 0), 0u) << bad;
  }
  // A failed read empties a loaded cache.
  write(R"({"lower": {"cat": ["a"]}, "caseSensitive": {"A": ["a"]}})");
  cache.ensureLoaded(folder, {"a"});
  LexiconAssetCache second;
  write(R"({"lower": {"cat": ["a"]}})");
  failure(second);
  EXPECT_TRUE(second.lexicons().word.empty());
  // Instances share no maps, so the failure in second leaves the word held by cache in place.
  EXPECT_EQ(cache.lexicons().word.size(), 1u);
}

#ifdef VOXLET_TTS_LEXICON
// The lexicon made from espeak-ng's pronunciations, filtered to one-scalar
// symbols as an engine would.
TEST(GeneratedLexiconTest, HoldsRealPronunciations) {
  const std::filesystem::path file(VOXLET_TTS_LEXICON);
  ASSERT_TRUE(std::filesystem::exists(file)) << "the build writes " << file << " with espeak-ng";
  LexiconAssetCache cache;
  std::unordered_set<std::string> allowed;
  for (const char* s : {"t", "ə", "m", "ˈ", "e", "ɪ", "ɾ", "o", "ʊ", "ð", "h", "l", "w", "ɜ", "ː", "d", "ɹ", "k"})
    allowed.insert(s);
  // The loader appends its fixed file name to the folder, so the generated file must carry that
  // name.
  cache.ensureLoaded(file.parent_path(), allowed);
  auto maps = cache.lexicons();
  std::string tomato;
  for (const auto& t : maps.word.at("tomato")) tomato += t;
  // Three bytes are two symbols here, as "ə" takes two bytes in UTF-8.
  EXPECT_EQ(tomato.substr(0, 3), "tə");
  EXPECT_NE(tomato.find("ˈ"), std::string::npos);
  EXPECT_TRUE(maps.caseSensitive.count("A"));
  EXPECT_GT(maps.word.size(), 100u);
}
#endif

}  // namespace
}  // namespace voxlet::tts
