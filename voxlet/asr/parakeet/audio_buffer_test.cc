/*
 * Checks the sample ring through its public calls: order across the wrap, whole and partial
 * chunks, the record of handed-out ranges, and refusal of an append that does not fit.
 */
#include "voxlet/asr/parakeet/audio_buffer.h"

#include <gtest/gtest.h>

namespace voxlet {
namespace {

TEST(AudioBufferTest, WrapsAroundAndHandsOutChunksInOrder) {
  AudioBuffer b(5);
  b.append({1, 2, 3, 4});
  EXPECT_EQ(b.getChunk(3), (std::vector<float>{1, 2, 3}));
  b.append({5, 6, 7, 8});  // wraps past the end of the storage
  EXPECT_EQ(b.peekAvailable(), (std::vector<float>{4, 5, 6, 7, 8}));
  EXPECT_FLOAT_EQ(b.utilization(), 1.0f);
  EXPECT_EQ(b.getChunk(6), std::nullopt);
  EXPECT_EQ(b.getChunkWithPartial(6, true), (std::vector<float>{4, 5, 6, 7, 8}));
  EXPECT_EQ(b.getChunkWithPartial(1, true), std::nullopt);
  auto chunks = b.processedChunks();
  ASSERT_EQ(chunks.size(), 2u);
  // The first chunk took samples 0 to 3, so the second starts at 3, and its five samples put the
  // exclusive end at 8.
  EXPECT_EQ(chunks[1].startSample, 3);
  EXPECT_EQ(chunks[1].endSample, 8);
}

TEST(AudioBufferTest, OverflowStoresNothing) {
  AudioBuffer b(4);
  b.append({1, 2, 3});
  EXPECT_THROW(b.append({4, 5}), AudioBuffer::OverflowError);
  EXPECT_EQ(b.peekAvailable(), (std::vector<float>{1, 2, 3}));
  b.clear();
  EXPECT_EQ(b.availableSamples(), 0);
  EXPECT_TRUE(b.processedChunks().empty());
}

}  // namespace
}  // namespace voxlet
