// The streaming token helpers: audio intake, the shared reset and the
// zero-padded last chunk.
#include "voxlet/asr/streaming/streaming_asr_utils.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace voxlet {
namespace {

// One buffer runs through four cases in turn: short, longer than a chunk, empty, and a throwing
// action. The third case uses the buffer just as the second left it.
TEST(StreamingAsrUtilsTest, TheLastChunkIsPaddedAndTheRestDropped) {
  std::vector<float> buffer(1000, 0.5f);
  std::vector<float> seen;
  EXPECT_TRUE(StreamingAsrUtils::processRemainingAudio(buffer, 16000, [&](const std::vector<float>& c) { seen = c; }));
  ASSERT_EQ(seen.size(), 16000u);
  // Indexes 999 and 1000 straddle the join between the 1000 real samples and the padding, so an
  // offset of one in either direction fails here.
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
  // Size 100 rather than 10 shows that padding happened before the action threw and that the clear
  // was skipped.
  EXPECT_EQ(buffer.size(), 100u);
}

TEST(StreamingAsrUtilsTest, DecodesAsTheTokenizerDoes) {
  const Tokenizer t = Tokenizer::fromJsonText(R"({"1": "\u2581Hello", "2": "\u2581world", "3": "!"})");
  EXPECT_EQ(StreamingAsrUtils::decodeTokens(std::vector<int64_t>{1, 2, 3}, t), "Hello world!");
  EXPECT_EQ(StreamingAsrUtils::decodeTokens(std::vector<int64_t>{}, t), "");
}

TEST(StreamingAsrUtilsTest, IntakeAndReset) {
  AudioPCMBuffer pcm(AudioFormat::monoFloat(16000), 4);
  pcm.setFrameLength(4);
  for (int i = 0; i < 4; ++i) pcm.floatChannelData()[0][i] = static_cast<float>(i);
  // The 9 already present proves that intake appends after existing samples instead of replacing
  // them. The source is 16 kHz mono float, so the samples are expected back unchanged.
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

}  // namespace
}  // namespace voxlet
