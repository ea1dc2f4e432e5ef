// The vocabulary-file tokenizer and the encoder cache helpers shared by the
// streaming recognizers.
#include "voxlet/asr/streaming/tokenizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/ml/ml_error.h"
#include "voxlet/asr/streaming/encoder_cache_manager.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet {
namespace {

TEST(TokenizerTest, DecodesPiecesIntoTrimmedText) {
  const Tokenizer t = Tokenizer::fromJsonText(
      R"({"1": "\u2581Hello", "2": "\u2581world", "3": "!", "4": "\u2581", "+5": "five", "12a": "x", "": "y",
          "6": "\u3000end\t", "7": "line\n"})");
  struct Case {
    std::vector<int64_t> ids;
    std::string text;
  };
  // Ids 4, 1, 4 join to two leading spaces, Hello and a trailing space, and the trim leaves Hello;
  // id 999 has no piece and adds nothing.
  const Case cases[] = {
      {{1, 2, 3}, "Hello world!"},
      {{}, ""},
      {{1, 999, 2}, "Hello world"},
      {{4}, ""},
      {{4, 1, 4}, "Hello"},
      {{5}, "five"},
      {{1, 6}, "Hello\u3000end"},  // inner spaces stay, the trailing tab goes
      {{7}, "line\n"},              // line breaks stay
  };
  for (const auto& c : cases) EXPECT_EQ(t.decode(c.ids), c.text);
  EXPECT_EQ(t.rawToken(1), "\u2581Hello");
  // The name "12a" must not be read as 12 by stopping at the letter.
  EXPECT_EQ(t.rawToken(12), std::nullopt);
  // Nine names less "12a" and the empty one leave seven; "+5" counts as id 5.
  EXPECT_EQ(t.vocabulary().size(), 7u);
}

TEST(TokenizerTest, RefusesWhatIsNotAnObjectOfPieces) {
  voxlet::testing::TempFolder dir;
  EXPECT_THROW(Tokenizer(dir / "missing.json"), std::system_error);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the tokenizer reads it.
  std::ofstream(dir / "text.json") << "not json";
  EXPECT_THROW(Tokenizer(dir / "text.json"), nlohmann::json::parse_error);
  // These bodies are valid JSON, so the refusal comes from the shape checks and not from the
  // parser.
  for (const char* body : {"[1, 2]", R"({"1": 5})", "7"}) {
    std::ofstream(dir / "shape.json") << body;
    EXPECT_THROW(Tokenizer(dir / "shape.json"), ASRError) << body;
  }
  std::ofstream(dir / "ok.json") << R"({"0": "a"})";
  EXPECT_EQ(Tokenizer(dir / "ok.json").decode(std::vector<int64_t>{0}), "a");
}

TEST(TokenizerTest, DecimalIdsAreSignedDigitsWithinRange) {
  using TokenText::parseDecimalId;
  EXPECT_EQ(parseDecimalId("007"), 7);
  EXPECT_EQ(parseDecimalId("+13087"), 13087);
  EXPECT_EQ(parseDecimalId("-3"), -3);
  EXPECT_EQ(parseDecimalId("-9223372036854775808"), INT64_MIN);
  // 9223372036854775808 is one above the largest int64_t, and "+-1" fails because a single sign is
  // stripped before the digits are checked.
  for (const char* bad : {"", "+", "-", " 1", "1 ", "1.0", "0x1", "9223372036854775808", "+-1"})
    EXPECT_EQ(parseDecimalId(bad), std::nullopt) << bad;
}

TEST(EncoderCacheManagerTest, CachesAreZeroAndDistinct) {
  const EncoderCacheManager::CacheConfig config{{1, 2, 3}, {2, 2}, {1}};
  auto a = EncoderCacheManager::createInitialCaches(config);
  auto b = EncoderCacheManager::createInitialCaches(config);
  EXPECT_EQ(a.channel->dataType(), ml::MLMultiArrayDataType::float32);
  EXPECT_EQ(a.len->dataType(), ml::MLMultiArrayDataType::int32);
  EXPECT_EQ(a.len->count(), 1);
  EXPECT_EQ(a.len->number(0), 0);
  // Writing into one set must not show in the other, so each call has to allocate its own arrays.
  a.channel->setNumber(0, 5);
  EXPECT_EQ(b.channel->number(0), 0);
  EXPECT_THROW(EncoderCacheManager::createZeroArray({1, -1}, ml::MLMultiArrayDataType::float32), ml::MLModelError);
  ml::MLDictionaryFeatureProvider output({{"channel", ml::MLFeatureValue::multiArray(a.channel)},
                                          {"time", ml::MLFeatureValue::int64(3)}});
  // The channel comes back as the very array that went in. A feature that is no array, such as the
  // integer under time, and an absent one, such as len, both give null.
  auto picked = EncoderCacheManager::extractCachesFromOutput(output, "channel", "time", "len");
  EXPECT_EQ(picked.channel, a.channel);
  EXPECT_EQ(picked.time, nullptr);
  EXPECT_EQ(picked.len, nullptr);
}

}  // namespace
}  // namespace voxlet
