// The English chunk sizes, the metadata of both recognizers' model sets and
// the prompt chosen for a language.
#include "voxlet/asr/nemotron/nemotron_streaming_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "voxlet/asr/nemotron/nemotron_chunk_size.h"
#include "voxlet/asr/nemotron/nemotron_multilingual_streaming_config.h"
#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet {
namespace {

using ::testing::ElementsAre;

TEST(NemotronChunkSizeTest, SizesAndWhereTheyLive) {
  EXPECT_THAT(NemotronChunkSizes::allCases(),
              ElementsAre(NemotronChunkSize::ms2240, NemotronChunkSize::ms1120, NemotronChunkSize::ms560));
  EXPECT_EQ(NemotronChunkSizes::fromRawValue(560), NemotronChunkSize::ms560);
  EXPECT_EQ(NemotronChunkSizes::fromRawValue(1000), std::nullopt);
  // The folder name comes from two functions, which have to agree for each size; the line after
  // the loop pins one of the names literally.
  for (NemotronChunkSize size : NemotronChunkSizes::allCases())
    EXPECT_EQ(Repo(NemotronChunkSizes::repo(size)).subPath(), NemotronChunkSizes::subdirectory(size));
  EXPECT_EQ(NemotronChunkSizes::subdirectory(NemotronChunkSize::ms560), "nemotron_coreml_560ms");
}

// Malformed text fails in the parser, before fromJson is reached, so the cases below pass valid
// JSON.
NemotronStreamingConfig english(const std::string& text) {
  return NemotronStreamingConfig::fromJson(nlohmann::json::parse(text));
}

// Two sets of defaults are in play. A default-constructed configuration has 224 frames, so 224 *
// 160 = 35840 samples, while an empty document gives 112 frames.
TEST(NemotronStreamingConfigTest, MissingOrMistypedKeysFallBackToThe1120msSet) {
  const NemotronStreamingConfig builtIn;
  EXPECT_EQ(builtIn.chunkSamples(), 35840);
  EXPECT_EQ(builtIn.totalMelFrames, 233);
  const NemotronStreamingConfig empty = english("{}");
  EXPECT_EQ(empty.chunkMelFrames, 112);
  EXPECT_EQ(empty.chunkMs, 1120);
  EXPECT_EQ(empty.totalMelFrames, 121);
  EXPECT_EQ(empty.blankIdx, 1024);
  EXPECT_EQ(empty.cacheChannelShape, (std::vector<int64_t>{1, 24, 70, 1024}));
  // A quoted number is a string, so the fallback applies even though the digits are the same; the
  // cases below use 56 to tell a value that was read from one that fell back.
  EXPECT_EQ(english(R"({"chunk_mel_frames": "112"})").chunkMelFrames, 112);
  EXPECT_EQ(english(R"({"chunk_mel_frames": 56})").chunkSamples(), 8960);
  EXPECT_EQ(english(R"({"chunk_mel_frames": 56.0})").chunkMelFrames, 56);
  EXPECT_EQ(english(R"({"chunk_mel_frames": 56.5})").chunkMelFrames, 112);
  // The key that is read is "blank_idx"; a similar name is ignored without an error.
  EXPECT_EQ(english(R"({"blank_id": 7})").blankIdx, 1024);
  EXPECT_EQ(english(R"({"cache_time_shape": [1, 2, 3]})").cacheTimeShape, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(english(R"({"cache_time_shape": [1, "2"]})").cacheTimeShape, (std::vector<int64_t>{1, 24, 1024, 8}));
  try {
    english("[]");
    FAIL();
  } catch (const ASRError& e) {
    EXPECT_EQ(e.payload(), "Invalid metadata.json format");
  }
  voxlet::testing::TempFolder dir;
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // fromFile opens it.
  std::ofstream(dir / "bad.json") << "{";
  EXPECT_THROW(NemotronStreamingConfig::fromFile(dir / "bad.json"), nlohmann::json::parse_error);
  EXPECT_THROW(NemotronStreamingConfig::fromFile(dir / "none.json"), std::system_error);
}

TEST(NemotronStreamingConfigTest, GeometryThatCannotRunIsRefused) {
  EXPECT_NO_THROW(english("{}").validateGeometry());
  // Each document spoils one value and leaves the rest at their fallbacks. A cache of 121 equals
  // the fallback total and leaves no room for a new frame, and 4294967296 is 2^32, past the 32-bit
  // range.
  for (const char* bad : {R"({"chunk_mel_frames": 0})", R"({"chunk_mel_frames": -1})", R"({"mel_features": 0})",
                          R"({"pre_encode_cache": 121})", R"({"pre_encode_cache": -1})", R"({"blank_idx": 4294967296})"})
    EXPECT_THROW(english(bad).validateGeometry(), ASRError) << bad;
}

NemotronMultilingualStreamingConfig multilingual(const std::string& text) {
  return NemotronMultilingualStreamingConfig::fromJson(nlohmann::json::parse(text));
}

// Unlike the English configuration, this one derives some fallbacks from other keys: 56 frames of
// 10 ms give 560 ms, and 56 + 9 gives 65 total frames.
TEST(NemotronMultilingualConfigTest, DefaultsFollowTheFramesAndTheVocabulary) {
  EXPECT_EQ(multilingual("{}"), NemotronMultilingualStreamingConfig{});
  const auto c = multilingual(R"({"chunk_mel_frames": 56})");
  EXPECT_EQ(c.chunkMs, 560);
  EXPECT_EQ(c.totalMelFrames, 65);
  EXPECT_EQ(c.chunkSamples(), 8960);
  // The total stays at 65 here, not 59: a given cache length does not enter the fallback.
  EXPECT_EQ(multilingual(R"({"chunk_mel_frames": 56, "pre_encode_cache": 3})").totalMelFrames, 65);
  EXPECT_EQ(multilingual(R"({"vocab_size": 4000})").blankIdx, 4000);
  // An explicit 0 is a value like any other and is not mistaken for a missing key.
  EXPECT_EQ(multilingual(R"({"vocab_size": 4000, "blank_idx": 0})").blankIdx, 0);
  EXPECT_EQ(multilingual(R"({"chunk_ms": "1120"})").chunkMs, 1120);
  // One unusable value discards the whole dictionary, the good "en" entry included, and the
  // built-in one takes its place. 2.0 in the next case counts as an integer.
  EXPECT_EQ(multilingual(R"({"prompt_dictionary": {"en": 1, "de": "2"}})").promptDictionary,
            (std::map<std::string, int64_t>{{"auto", 101}}));
  EXPECT_EQ(multilingual(R"({"prompt_dictionary": {"en": 1, "de": 2.0}})").promptDictionary,
            (std::map<std::string, int64_t>{{"en", 1}, {"de", 2}}));
  EXPECT_EQ(multilingual(R"({"lang_tag_token_ids": [5, 5, 7]})").langTagTokenIds, (std::set<int64_t>{5, 7}));
  try {
    multilingual("[]");
    FAIL();
  } catch (const ASRError& e) {
    EXPECT_EQ(e.payload(), "Invalid multilingual metadata.json format");
  }
  // Reading accepts the number; the refusal comes from validate(), since 3000000000 exceeds the
  // 32-bit maximum of 2147483647.
  EXPECT_THROW(multilingual(R"({"default_prompt_id": 3000000000})").validate(), ASRError);
}

TEST(NemotronMultilingualConfigTest, PromptForALanguage) {
  auto c = multilingual(R"({"default_prompt_id": 9, "prompt_dictionary": {"auto": 101, "en": 1, "pt-BR": 7, "": 55, "fr": 3}})");
  // Case, underscores and stray hyphens do not matter, and "en-GB" falls back to "en". An empty
  // code gives the default 9 although the dictionary has an entry for "". "pt-br-x" also gives 9:
  // it is not shortened to "pt-BR", and there is no "pt".
  const std::pair<std::optional<std::string>, int64_t> cases[] = {
      {std::nullopt, 9}, {"", 9},      {"auto", 101},   {"pt_br", 7},    {"EN", 1},   {"en-GB", 1},
      {"fr_CA", 3},      {"-en-", 1},  {"-pt-br", 7},   {"xx", 9},       {"-", 9},    {"pt-br-x", 9},
  };
  for (const auto& [code, id] : cases) EXPECT_EQ(c.promptId(code), id) << code.value_or("nil");
}

}  // namespace
}  // namespace voxlet
