/*
 * Checks the derived timing values, the JSON forms of timings and chunk embeddings, and the
 * identity and duration of speaker segments. The JSON cases encode a value, alter the document and
 * decode it again.
 */
#include "voxlet/diarizer/core/diarization_result.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace voxlet {
namespace {

TEST(PipelineTimings, TotalsPercentagesAndBottleneck) {
  const PipelineTimings zero(0, 0, 0, 0, 0, 0);
  EXPECT_EQ(zero.totalProcessingSeconds, 0);
  EXPECT_TRUE(zero.stagePercentages().empty());
  // With all stages equal, the first one in the table wins.
  EXPECT_EQ(zero.bottleneckStage(), "Model Compilation");

  const PipelineTimings t(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(t.totalInferenceSeconds, 12);
  EXPECT_EQ(t.totalProcessingSeconds, 21);
  EXPECT_EQ(t.bottleneckStage(), "Post Processing");
  EXPECT_DOUBLE_EQ(t.stagePercentages().at("Segmentation"), 3.0 / 21.0 * 100.0);
  EXPECT_EQ(t.stagePercentages().size(), 6u);
  // Loading and embedding tie at 7 s, and the earlier stage is reported.
  EXPECT_EQ(PipelineTimings(1, 7, 3, 7, 0, 0).bottleneckStage(), "Audio Loading");
}

TEST(PipelineTimings, JsonKeepsDecodedTotalsAndRequiresEveryKey) {
  nlohmann::json json = PipelineTimings(1, 2, 3, 4, 5, 6);
  // 99 contradicts the stage sum of 21, so it survives decoding only if the total is read and not
  // recomputed.
  json["totalProcessingSeconds"] = 99;
  const auto decoded = json.get<PipelineTimings>();
  EXPECT_EQ(decoded.totalProcessingSeconds, 99);
  EXPECT_EQ(decoded.segmentationSeconds, 3);
  json.erase("totalInferenceSeconds");
  EXPECT_THROW(json.get<PipelineTimings>(), nlohmann::json::exception);
}

TEST(ChunkEmbedding, JsonRoundTripAndMissingKey) {
  const ChunkEmbedding value{"S2", 4, 1, 8.0, 9.5, {0.5f, -1.0f}, {0.25, 2.0}};
  nlohmann::json json = value;
  EXPECT_EQ(json.get<ChunkEmbedding>(), value);
  json.erase("rho128");
  EXPECT_THROW(json.get<ChunkEmbedding>(), nlohmann::json::exception);
  json = value;
  // A string holding digits must be refused, not parsed.
  json["chunkIndex"] = "4";
  EXPECT_THROW(json.get<ChunkEmbedding>(), nlohmann::json::exception);
}

TEST(TimedSpeakerSegment, FreshIdentityAndUnclampedDuration) {
  // The end lies before the start, so the duration is 1.0 - 1.5 = -0.5, not clamped to zero.
  const TimedSpeakerSegment a("S1", {}, 1.5f, 1.0f, 0.5f);
  const TimedSpeakerSegment b("S1", {}, 1.5f, 1.0f, 0.5f);
  EXPECT_NE(a.id, b.id);
  EXPECT_FLOAT_EQ(a.durationSeconds(), -0.5f);
}

}  // namespace
}  // namespace voxlet
