#include "voxlet/diarizer/lseend/streaming_chunk_queue.h"

#include <gtest/gtest.h>

#include <numeric>

namespace voxlet {
namespace streaming_chunk_queue_test {

std::vector<float> ramp(int n, float from = 1) {
  std::vector<float> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(StreamingChunkQueueTest, WindowsOverlapByTheirContext) {
  // Chunks of 3 frames of 2 floats, 1 frame of left and 2 of right context.
  StreamingChunkQueue q(3, 1, 2, 2);
  EXPECT_EQ(q.chunkFloats, 6);
  EXPECT_EQ(q.contextFloats, 6);
  EXPECT_EQ(q.paddedChunkFloats, 12);
  EXPECT_EQ(q.unreadFloats(), 2);  // the left context starts as zeros
  EXPECT_EQ(q.readyChunks(), 0);   // never negative with less than the context unread
  EXPECT_FALSE(q.popNextChunk());

  q.append(ramp(16));
  EXPECT_EQ(q.readyChunks(), 2);
  auto w1 = q.popNextChunk();
  ASSERT_TRUE(w1);
  EXPECT_EQ(std::vector<float>(w1->begin(), w1->end()), (std::vector<float>{0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  auto w2 = q.popNextChunk();
  ASSERT_TRUE(w2);
  EXPECT_EQ(w2->front(), 5.0f);  // one chunk (6 floats) on
  EXPECT_FALSE(q.popNextChunk());
  EXPECT_EQ(q.readyChunks(), 0);
}

TEST(StreamingChunkQueueTest, PopAllTakesEveryReadyChunkAtOnce) {
  StreamingChunkQueue q(4, 2, 1, 1);
  q.append(ramp(13));  // 15 unread: (15 − 3) / 4 = 3 chunks
  auto all = q.popAllChunks();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 15u);
  EXPECT_EQ(q.unreadFloats(), 3);
  EXPECT_FALSE(q.popAllChunks());
  q.append(ramp(4, 14));
  all = q.popAllChunks();
  ASSERT_TRUE(all);
  EXPECT_EQ(std::vector<float>(all->begin(), all->end()), (std::vector<float>{11, 12, 13, 14, 15, 16, 17}));
}

TEST(StreamingChunkQueueTest, CompactionKeepsTheUnreadFloats) {
  StreamingChunkQueue q(2, 0, 0, 1);
  std::vector<float> seen;
  for (int i = 0; i < 200; ++i) {
    q.append(ramp(3, static_cast<float>(3 * i)));
    while (auto w = q.popNextChunk()) seen.insert(seen.end(), w->begin(), w->end());
  }
  EXPECT_EQ(seen, ramp(600, 0));
  EXPECT_LT(q.buffer.size(), 64u);  // consumed floats were dropped along the way
  q.append(5.0f, 3);
  EXPECT_EQ(q.unreadFloats(), 3);
  q.reset();
  EXPECT_EQ(q, StreamingChunkQueue(2, 0, 0, 1));
  EXPECT_TRUE(q.isEmpty());
}

}  // namespace streaming_chunk_queue_test
}  // namespace voxlet
