// The vocabulary-file tokenizer, the streaming token helpers and the encoder
// cache helpers that the streaming recognizers share.
#include "voxlet/asr/streaming/tokenizer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/streaming/encoder_cache_manager.h"
#include "voxlet/asr/streaming/streaming_asr_utils.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet {
namespace {

Tokenizer tokenizerOf(const std::string& json) {
  static testing::TempFolder folder;
  static int n = 0;
  const auto path = folder / ("vocab" + std::to_string(n++) + ".json");
  std::ofstream(path) << json;
  return Tokenizer(path);
}

TEST(TokenizerTest, DecodesPiecesIntoText) {
  const Tokenizer t = tokenizerOf(R"({"1": "▁Hello", "2": "▁world", "3": "!", "4": "▁", "5": "<unk>", "6": "a▁▁b"})");
  struct Case {
    std::vector<int64_t> ids;
    const char* text;
  };
  const Case cases[] = {
      {{1, 2, 3}, "Hello world!"},
      {{}, ""},
      {{1, 999, 2}, "Hello world"},  // unknown ids are skipped
      {{4}, ""},                     // a lone word mark trims away
      {{4, 1, 4}, "Hello"},
      {{1, 5}, "Hello<unk>"},        // special pieces come out as they are
      {{6}, "a  b"},                 // inner runs of spaces stay
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t.decode(c.ids), c.text);
    EXPECT_EQ(StreamingAsrUtils::decodeTokens(c.ids, t), c.text);
  }
  EXPECT_EQ(t.rawToken(1), "\u2581Hello");
  EXPECT_EQ(t.rawToken(7), std::nullopt);
  ASSERT_NE(t.piece(2), nullptr);
  EXPECT_EQ(*t.piece(2), "\u2581world");
}

TEST(TokenizerTest, OnlyDecimalNamesBecomeIds) {
  const Tokenizer t = tokenizerOf(R"({"12a": "x", "": "y", "+5": "five", "-2": "minus", "0x3": "hex", "7": "seven"})");
  EXPECT_EQ(t.vocabulary().size(), 3u);
  EXPECT_EQ(t.rawToken(5), "five");
  EXPECT_EQ(t.rawToken(-2), "minus");
  EXPECT_EQ(t.rawToken(7), "seven");
  EXPECT_EQ(t.rawToken(12), std::nullopt);
}

TEST(TokenizerTest, BadFilesAreErrors) {
  testing::TempFolder folder;
  EXPECT_THROW(Tokenizer(folder / "missing.json"), std::system_error);
  std::ofstream(folder / "broken.json") << "{\"1\": ";
  EXPECT_THROW(Tokenizer(folder / "broken.json"), nlohmann::json::parse_error);
  for (const char* wrong : {"[\"a\"]", "{\"1\": 2}", "\"text\""}) {
    std::ofstream(folder / "wrong.json") << wrong;
    EXPECT_THROW(Tokenizer(folder / "wrong.json"), ASRError) << wrong;
  }
}

TEST(StreamingAsrUtilsTest, TheLastChunkIsPaddedAndTheRestDropped) {
  std::vector<float> buffer(1000, 0.5f);
  std::vector<float> seen;
  EXPECT_TRUE(StreamingAsrUtils::processRemainingAudio(buffer, 16000, [&](const std::vector<float>& c) { seen = c; }));
  ASSERT_EQ(seen.size(), 16000u);
  EXPECT_EQ(seen[999], 0.5f);
  EXPECT_EQ(seen[1000], 0.0f);
  EXPECT_EQ(seen[15999], 0.0f);
  EXPECT_TRUE(buffer.empty());

  buffer.assign(20000, 1.0f);  // beyond one chunk: only the first is decoded
  EXPECT_TRUE(StreamingAsrUtils::processRemainingAudio(buffer, 16000, [&](const std::vector<float>& c) { seen = c; }));
  EXPECT_EQ(seen.size(), 16000u);
  EXPECT_TRUE(buffer.empty());

  bool called = false;
  EXPECT_FALSE(StreamingAsrUtils::processRemainingAudio(buffer, 16000, [&](const std::vector<float>&) { called = true; }));
  EXPECT_FALSE(called);

  buffer.assign(10, 1.0f);  // a failing action leaves the padded buffer
  EXPECT_THROW(StreamingAsrUtils::processRemainingAudio(
                   buffer, 100, [](const std::vector<float>&) { throw std::runtime_error("model"); }),
               std::runtime_error);
  EXPECT_EQ(buffer.size(), 100u);
}

TEST(StreamingAsrUtilsTest, IntakeAndReset) {
  AudioPCMBuffer pcm(AudioFormat::monoFloat(16000), 4);
  pcm.setFrameLength(4);
  for (int i = 0; i < 4; ++i) pcm.floatChannelData()[0][i] = static_cast<float>(i);
  std::vector<float> samples{9.0f};
  StreamingAsrUtils::appendAudio(pcm, AudioConverter(), samples);
  EXPECT_EQ(samples, (std::vector<float>{9, 0, 1, 2, 3}));

  std::vector<int64_t> tokens{1, 2};
  int64_t chunks = 4;
  StreamingAsrUtils::resetSharedState(samples, tokens, chunks);
  EXPECT_TRUE(samples.empty());
  EXPECT_TRUE(tokens.empty());
  EXPECT_EQ(chunks, 0);
}

TEST(EncoderCacheManagerTest, InitialCachesAreZeroAndIndependent) {
  const EncoderCacheManager::CacheConfig config{{17, 1, 70, 512}, {17, 1, 512, 8}, {1}};
  auto a = EncoderCacheManager::createInitialCaches(config);
  auto b = EncoderCacheManager::createInitialCaches(config);
  EXPECT_EQ(a.channel->shape(), (std::vector<int64_t>{17, 1, 70, 512}));
  EXPECT_EQ(a.time->shape(), (std::vector<int64_t>{17, 1, 512, 8}));
  EXPECT_EQ(a.channel->dataType(), ml::MLMultiArrayDataType::float32);
  EXPECT_EQ(a.len->dataType(), ml::MLMultiArrayDataType::int32);
  EXPECT_EQ(a.len->count(), 1);
  EXPECT_EQ(a.len->number(0), 0);
  a.channel->setNumber(5, 3.0);
  EXPECT_EQ(b.channel->number(5), 0);
  for (float v : a.time->toFloats()) ASSERT_EQ(v, 0.0f);
}

TEST(EncoderCacheManagerTest, ExtractingTakesWhatThePredictionHolds) {
  auto channel = ml::MLMultiArray::make({2}, ml::MLMultiArrayDataType::float32);
  ml::MLDictionaryFeatureProvider out({{"new_channel", ml::MLFeatureValue::multiArray(channel)},
                                       {"new_time", ml::MLFeatureValue::int64(3)}});
  auto c = EncoderCacheManager::extractCachesFromOutput(out, "new_channel", "new_time", "new_len");
  EXPECT_EQ(c.channel, channel);
  EXPECT_EQ(c.time, nullptr);  // present but not an array
  EXPECT_EQ(c.len, nullptr);
}

}  // namespace
}  // namespace voxlet
