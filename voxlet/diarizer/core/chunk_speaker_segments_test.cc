// Timed segments from one chunk's slot activity.
#include "voxlet/diarizer/core/chunk_speaker_segments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace voxlet {
namespace chunk_speaker_segments_test {

// At 0.016875 s per frame, 589 frames last 9.939375 s.
constexpr int64_t kFrames = 589;

// One chunk with three silent slots, each with an id and an embedding of length 20, which is
// enough for the full quality factor. Tests switch frames on and then call segments.
struct Chunk {
  SegmentationActivity activity{std::vector<std::vector<float>>(kFrames, std::vector<float>(3, 0.0f))};
  std::vector<std::vector<float>> embeddings{norm(20), norm(20), norm(20)};
  std::vector<std::string> ids{"A", "B", "C"};

  static std::vector<float> norm(float n) {
    std::vector<float> e(256, 0.0f);
    e[0] = n;
    return e;
  }
  // last is included, so 100 to 199 switches on 100 frames.
  void activate(size_t slot, int64_t first, int64_t last) {
    for (int64_t j = first; j <= last; ++j) activity[0][static_cast<size_t>(j)][slot] = 1.0f;
  }
  std::vector<TimedSpeakerSegment> segments(double start = 0) const {
    auto config = DiarizerConfig::defaultConfig();
    // Active frames hold 1, so each sum is the slot's number of active frames.
    std::vector<float> activities(3, 0.0f);
    for (const auto& frame : activity[0])
      for (size_t s = 0; s < 3; ++s) activities[s] += frame[s];
    return createTimedSegments(activity, start, embeddings, ids, activities, config);
  }
};

TEST(ChunkSpeakerSegments, RunsBecomeSegmentsWithQuality) {
  Chunk c;
  // The run starts at 100 × 0.016875 = 1.6875 s and ends where frame 200 begins, at 3.375 s.
  c.activate(0, 100, 199);
  auto s = c.segments();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].speakerId, "A");
  EXPECT_FLOAT_EQ(s[0].startTimeSeconds, 1.6875f);
  EXPECT_FLOAT_EQ(s[0].endTimeSeconds, 3.375f);
  EXPECT_FLOAT_EQ(s[0].qualityScore, 1.0f);
  EXPECT_EQ(s[0].embedding, c.embeddings[0]);

  // Length 5 out of 10 halves the quality, while the activity share stays at 100 / 100.
  c.embeddings[0] = Chunk::norm(5);
  EXPECT_FLOAT_EQ(c.segments()[0].qualityScore, 0.5f);

  Chunk two;
  // Two runs of 60 frames, each 1.0125 s long; the chunk start of 100 s is added to all times.
  two.activate(1, 0, 59);
  two.activate(1, 200, 259);
  auto t = two.segments(100.0);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_FLOAT_EQ(t[0].startTimeSeconds, 100.0f);
  EXPECT_FLOAT_EQ(t[0].endTimeSeconds, 101.0125f);
  EXPECT_FLOAT_EQ(t[1].startTimeSeconds, 103.375f);
  EXPECT_FLOAT_EQ(t[1].endTimeSeconds, 104.3875f);
  EXPECT_FLOAT_EQ(t[0].qualityScore, 2.0f);  // the slot's whole activity over one run
  EXPECT_NE(t[0].id, t[1].id);
}

TEST(ChunkSpeakerSegments, WhatYieldsNothing) {
  Chunk shortRun;
  shortRun.activate(2, 0, 58);  // 59 frames, 0.995625 s
  EXPECT_TRUE(shortRun.segments().empty());

  Chunk noId;
  noId.activate(0, 0, 300);
  noId.ids[0] = "";
  EXPECT_TRUE(noId.segments().empty());
  // Now the slot index lies beyond the id list, a different check from the empty id above.
  noId.ids.resize(0);
  EXPECT_TRUE(noId.segments().empty());

  Chunk quiet;
  // Nine frames last only 0.151875 s, shorter than the run rejected above, so the duration check
  // would drop them too.
  quiet.activate(1, 10, 18);  // activity 9
  EXPECT_TRUE(quiet.segments().empty());
}

TEST(ChunkSpeakerSegments, RunToTheEndAndOrderAcrossSlots) {
  Chunk tail;
  // Frame 588 is the last one, so no inactive frame closes the run and its end must come from the
  // chunk's length.
  tail.activate(0, 500, 588);
  auto s = tail.segments();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_FLOAT_EQ(s[0].startTimeSeconds, 8.4375f);
  EXPECT_FLOAT_EQ(s[0].endTimeSeconds, 9.939375f);
  EXPECT_FLOAT_EQ(s[0].qualityScore, 1.0f);  // 89 frames of 89

  Chunk order;
  order.activate(0, 60, 200);   // starts at 1.0125 s
  order.activate(2, 30, 150);   // starts at 0.50625 s, overlapping slot 0
  order.activate(1, 60, 180);   // same start as slot 0: slot order kept
  // Segments are created slot by slot as A, B, C; sorting moves C to the front, and the tie
  // between A and B keeps its order.
  auto o = order.segments();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].speakerId, "C");
  EXPECT_EQ(o[1].speakerId, "A");
  EXPECT_EQ(o[2].speakerId, "B");
}

}  // namespace chunk_speaker_segments_test
}  // namespace voxlet
