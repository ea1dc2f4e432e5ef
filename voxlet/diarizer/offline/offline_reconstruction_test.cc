/*
 * Checks the reconstruction on small hand-made segmentations whose turns can be worked out on
 * paper. The helpers build the input from plain weight tables and cut the resulting segments down
 * to speaker and times for matching. Most cases run buildSegments as a whole, while merging,
 * filtering and trimming are also called directly. The last test covers the run detection and
 * centroid matching that the zero-vote step relies on.
 */
#include "voxlet/diarizer/offline/offline_reconstruction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "voxlet/diarizer/offline/zero_vote_reembedder.h"

namespace voxlet {
namespace offline_reconstruction_test {

using ::testing::ElementsAre;
using ::testing::Pair;

struct Seg {
  std::string id;
  float start, end;
};
std::vector<Seg> spans(const std::vector<TimedSpeakerSegment>& segments) {
  std::vector<Seg> out;
  for (const auto& s : segments) out.push_back({s.speakerId, s.startTimeSeconds, s.endTimeSeconds});
  return out;
}
// Times are stored as floats, so they are compared within a small tolerance.
MATCHER_P3(IsSeg, id, start, end, "") {
  return arg.id == id && std::abs(arg.start - start) < 1e-4 && std::abs(arg.end - end) < 1e-4;
}

// One chunk per call: frames x slots weights.
SegmentationOutput chunks(std::vector<std::vector<std::vector<float>>> weights, std::vector<double> offsets,
                          double fd) {
  // Frame count comes from the first chunk, so give all chunks the same length. The sizes must be
  // read before weights is moved from. The slot count is fixed at 3, hence three values per row in
  // the tests.
  SegmentationOutput out;
  out.numChunks = static_cast<int64_t>(weights.size());
  out.numFrames = weights.empty() ? 0 : static_cast<int64_t>(weights[0].size());
  out.numSpeakers = 3;
  out.speakerWeights = std::move(weights);
  out.chunkOffsets = std::move(offsets);
  out.frameDuration = fd;
  return out;
}

std::vector<std::vector<float>> frames(size_t count, std::vector<float> row) {
  return std::vector<std::vector<float>>(count, row);
}

// Lets short segments through the length filter; the default settings drop one of 0.9 s, as a test
// below shows.
OfflineDiarizerConfig loose() {
  OfflineDiarizerConfig config;
  config.embedding.minSegmentDurationSeconds = 0;
  return config;
}

TEST(OfflineReconstruction, UnusableInputGivesNothing) {
  // First no chunks at all, then a usable chunk whose frame duration is 0.
  const OfflineReconstruction r(loose());
  EXPECT_TRUE(r.buildSegments(chunks({}, {}, 0.5), {}, {{1}}, {}).empty());
  EXPECT_TRUE(r.buildSegments(chunks({frames(4, {1, 0, 0})}, {0}, 0), {{0, -2, -2}}, {{1}}, {}).empty());
}

TEST(OfflineReconstruction, TwoSpeakersFromOverlappingWindows) {
  // Two windows of 8 frames of 0.5 s, 2 s apart; slot 0 is speaker A
  // (cluster 0) for the first 3 s, then slot 1 is speaker B (cluster 1).
  auto window = [](double offset) {
    // Time is counted from the start of the recording, so both windows describe the same turn
    // change at 3 s: frame 6 of the first window and frame 2 of the second.
    std::vector<std::vector<float>> w;
    for (int f = 0; f < 8; ++f) {
      const double t = offset + 0.5 * f;
      w.push_back(t < 3.0 ? std::vector<float>{1, 0, 0} : std::vector<float>{0, 1, 0});
    }
    return w;
  };
  const OfflineReconstruction r(OfflineDiarizerConfig{});
  const auto segments = r.buildSegments(chunks({window(0), window(2)}, {0, 2}, 0.5), {{0, 1, -2}, {0, 1, -2}},
                                        {{1, 0}, {0, 1}}, {});
  // The windows cover 0-4 s and 2-6 s, giving 12 grid frames: 0-5 go to S1 and 6-11 to S2. Where
  // the windows overlap they agree, so the quality stays 1.
  EXPECT_THAT(spans(segments), ElementsAre(IsSeg("S1", 0, 3), IsSeg("S2", 3, 6)));
  EXPECT_THAT(segments[0].embedding, ElementsAre(1, 0));
  EXPECT_FLOAT_EQ(segments[0].qualityScore, 1.0f);
  EXPECT_THAT(OfflineReconstruction::buildSpeakerDatabase(segments),
              ElementsAre(Pair("S1", ElementsAre(1, 0)), Pair("S2", ElementsAre(0, 1))));
}

TEST(OfflineReconstruction, ClustersBeyondTheCentroidsNeverVote) {
  const OfflineReconstruction r(loose());
  const auto seg = chunks({frames(4, {1, 1, 0})}, {0}, 0.5);
  // Slot 1 points at cluster 7 of 2: only S1 appears, never S8.
  EXPECT_THAT(spans(r.buildSegments(seg, {{0, 7, -2}}, {{1}, {2}}, {})), ElementsAre(IsSeg("S1", 0, 2)));
  // No centroids: one implicit cluster with an empty embedding.
  const auto bare = r.buildSegments(seg, {{0, -2, -2}}, {}, {});
  // The two active slots again suggest two speakers, but the single implicit cluster caps the
  // count at 1.
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_TRUE(bare[0].embedding.empty());
}

TEST(OfflineReconstruction, MergeFilterAndExclusiveTrim) {
  const OfflineReconstruction r(OfflineDiarizerConfig{});
  auto seg = [](const char* id, float s, float e, float q = 1) { return TimedSpeakerSegment(id, {}, s, e, q); };
  // Given in reverse order to show that merging sorts first. The gap of 0.05 s is within the limit
  // of 0.1 s.
  const auto merged = r.mergeSegments({seg("S1", 2.05f, 4, 0.5f), seg("S1", 0, 2, 1.0f)}, 0.1);
  EXPECT_THAT(spans(merged), ElementsAre(IsSeg("S1", 0, 4)));
  EXPECT_NEAR(merged[0].qualityScore, (2 * 1.0 + 1.95 * 0.5) / 3.95, 1e-5);
  // A gap of 0.2 s is too long, and in the next case the speakers differ.
  EXPECT_EQ(r.mergeSegments({seg("S1", 0, 2), seg("S1", 2.2f, 4)}, 0.1).size(), 2u);
  EXPECT_EQ(r.mergeSegments({seg("S1", 0, 2), seg("S2", 2.05f, 4)}, 0.1).size(), 2u);

  // With the default settings 0.9 s is too short and exactly 1 s is long enough.
  EXPECT_THAT(spans(r.sanitize({seg("S1", 0, 0.9f), seg("S2", 3, 4)})), ElementsAre(IsSeg("S2", 3, 4)));
  const auto trimmed = r.sanitize({seg("S1", 0, 5), seg("S2", 4, 10)});
  EXPECT_THAT(spans(trimmed), ElementsAre(IsSeg("S1", 0, 5), IsSeg("S2", 5, 10)));
  EXPECT_FLOAT_EQ(trimmed[1].qualityScore, 5.0f / 6.0f);
  // Trimming would leave S2 only 0.5 s, so it is dropped altogether.
  EXPECT_THAT(spans(r.sanitize({seg("S1", 0, 5), seg("S2", 4, 5.5f)})), ElementsAre(IsSeg("S1", 0, 5)));
  auto overlapping = OfflineDiarizerConfig{};
  overlapping.postProcessing.exclusiveSegments = false;
  EXPECT_EQ(OfflineReconstruction(overlapping).sanitize({seg("S1", 0, 5), seg("S2", 4, 10)}).size(), 2u);
}

TEST(OfflineReconstruction, ZeroVoteRunsAreReembedded) {
  auto config = loose();
  config.zeroVoteReembed.enabled = true;
  const OfflineReconstruction r(config);
  // Frames 0-3 have an unassigned speaker (slot 2), frames 4-7 cluster 0.
  std::vector<std::vector<float>> w = frames(4, {0, 0, 1});
  // Slot 2 is active at first but has no cluster: the speaker count is 1 and no cluster gets a
  // vote. Those 4 frames of 0.25 s form a run of 1 s.
  for (int i = 0; i < 4; ++i) w.push_back({1, 0, 0});
  std::vector<std::pair<double, double>> asked;
  const auto segments = r.buildSegments(chunks({w}, {0}, 0.25), {{0, -2, -2}}, {{1, 0}, {0, 1}},
                                        [&](double s, double e) -> std::optional<std::vector<float>> {
                                          asked.emplace_back(s, e);
                                          // Points mostly along the second centroid, so the run
                                          // should go to cluster 1, labelled S2.
                                          return std::vector<float>{0.1f, 0.9f};
                                        });
  // The embedder is asked once, for exactly the span of the run in seconds.
  EXPECT_THAT(asked, ElementsAre(Pair(0.0, 1.0)));
  EXPECT_THAT(spans(segments), ElementsAre(IsSeg("S2", 0, 1), IsSeg("S1", 1, 2)));
  // A failing embedder keeps the tie-break choice (cluster 0).
  const auto kept = r.buildSegments(chunks({w}, {0}, 0.25), {{0, -2, -2}}, {{1, 0}, {0, 1}},
                                    [](double, double) { return std::optional<std::vector<float>>{}; });
  // Cluster 0 now holds all 8 frames, so the run and the voted frames form one segment.
  EXPECT_THAT(spans(kept), ElementsAre(IsSeg("S1", 0, 2)));
}

TEST(ZeroVoteReembedder, RunsAndAssignments) {
  using ZeroVoteReembedder::detectRuns;
  const std::vector<std::vector<double>> zero = {{0, 0}};
  std::vector<int64_t> counts = {1, 1, 0, 1, 2, 1, 1};
  std::vector<std::vector<double>> sums(7, {0, 0});
  // Even this small sum ends a run. Without it frames 5 and 6 would make a second run of 0.5 s.
  sums[5] = {0.01, 0};
  // Frames 0 and 1 last 0.5 s and qualify; frames 3 and 6 stand alone at 0.25 s each. Frames with
  // a count of 0 or 2 break runs.
  EXPECT_THAT(detectRuns(counts, sums, 0.25, 0.4), ElementsAre(Pair(0, 2)));
  // A run of exactly the minimum length is accepted.
  EXPECT_THAT(detectRuns(counts, sums, 0.25, 0.5), ElementsAre(Pair(0, 2)));
  // A run that reaches the last frame is closed too, and an empty row counts as no votes.
  EXPECT_THAT(detectRuns({0, 1, 1}, {{}, {}, {}}, 0.25, 0.4), ElementsAre(Pair(1, 3)));
  // With three counts but two rows of sums, only the first two frames are looked at.
  EXPECT_THAT(detectRuns({1, 1, 1}, {{0}, {0}}, 0.25, 0.4), ElementsAre(Pair(0, 2)));
  EXPECT_TRUE(detectRuns(counts, sums, 0, 0.4).empty());

  const auto a = ZeroVoteReembedder::assignment({1, 0}, {{0, 1}, {1, 0}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->clusterIndex, 1);
  EXPECT_THAT(a->similarities, ElementsAre(0, 1));
  // Equal similarities go to the first centroid.
  EXPECT_EQ(ZeroVoteReembedder::assignment({1, 0}, {{1, 0}, {1, 0}})->clusterIndex, 0);
  // NaN, a centroid of another length and an all-zero embedding all give no assignment, the result
  // on which the reconstruction keeps its tie-break choice.
  EXPECT_FALSE(ZeroVoteReembedder::assignment({std::nan(""), 0}, {{1, 0}}));
  EXPECT_FALSE(ZeroVoteReembedder::assignment({1, 0}, {{1, 0, 0}}));
  EXPECT_FALSE(ZeroVoteReembedder::assignment({0, 0}, {{1, 0}}));
}

}  // namespace offline_reconstruction_test
}  // namespace voxlet
