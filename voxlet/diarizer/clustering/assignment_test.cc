/*
 * Checks one-to-one matching, its per-chunk use on cluster scores, the resolving of speaker-count
 * bounds, and seeded k-means. The larger matching cases go to a SciPy oracle through
 * runClusteringOracle, while edge cases use tables small enough to work out by hand. The k-means
 * cases compare runs and labels with each other instead of with stored numbers, since cluster
 * numbering depends on the seeded draws. The tests share no state, and their random inputs have
 * fixed seeds, so a failure can be repeated.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "voxlet/diarizer/clustering/kmeans_clustering.h"
#include "voxlet/diarizer/clustering/speaker_count_constraints.h"
#include "voxlet/diarizer/clustering/testing/python_oracle.h"
#include "voxlet/diarizer/hungarian_assignment.h"

namespace voxlet {
namespace {

using ::testing::ElementsAre;

TEST(HungarianAssignment, MatchesScipyOnFixedMatrices) {
  uint64_t state = 7;
  auto draw = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of a generator modulo 2^64 repeat with short periods, so the cost is taken from
    // the upper 31 bits.
    return static_cast<int64_t>((state >> 33) % 1000);
  };
  for (int64_t n : {1, 2, 7, 12}) {
    std::vector<int64_t> cost(static_cast<size_t>(n * n));
    std::vector<std::vector<int64_t>> rows(static_cast<size_t>(n));
    for (int64_t i = 0; i < n * n; ++i) {
      cost[static_cast<size_t>(i)] = draw();
      rows[static_cast<size_t>(i / n)].push_back(cost[static_cast<size_t>(i)]);
    }
    const auto answer = HungarianAssignment::solve(cost, n);
    const auto expected = testing::runClusteringOracle({{"task", "assignment"}, {"cost", rows}});
    int64_t total = 0;
    std::vector<bool> used(static_cast<size_t>(n), false);
    for (int64_t i = 0; i < n; ++i) {
      ASSERT_GE(answer[static_cast<size_t>(i)], 0);
      // Each column may be taken once; together with the total below this shows the answer is a
      // valid matching as well as a cheap one.
      EXPECT_FALSE(used[static_cast<size_t>(answer[static_cast<size_t>(i)])]);
      used[static_cast<size_t>(answer[static_cast<size_t>(i)])] = true;
      total += cost[static_cast<size_t>(i * n + answer[static_cast<size_t>(i)])];
    }
    // Totals are compared, not the assignments, because several matchings can share the lowest
    // cost.
    EXPECT_EQ(static_cast<double>(total), expected["total"].get<double>()) << "n=" << n;
  }
  EXPECT_TRUE(HungarianAssignment::solve({}, 0).empty());
}

TEST(HungarianAssignment, MaxScoreMatchesScipyOnARectangularMatrix) {
  const std::vector<std::vector<double>> scores = {
      {0.91, 0.12, 0.33, 0.50, 0.08}, {0.40, 0.77, 0.21, 0.65, 0.19}, {0.85, 0.66, 0.10, 0.02, 0.71},
      {0.30, 0.35, 0.95, 0.44, 0.52}, {0.61, 0.18, 0.47, 0.93, 0.27}, {0.05, 0.89, 0.58, 0.36, 0.64},
      {0.72, 0.24, 0.16, 0.81, 0.99},
  };
  const auto answer = HungarianAssignment::maxScoreAssignment(scores);
  const auto expected = testing::runClusteringOracle({{"task", "assignment"}, {"cost", scores}, {"maximize", true}});
  // With seven rows and five columns two rows must go without a column; they keep the -1 set here,
  // as the oracle lists matched pairs only.
  std::vector<int64_t> want(scores.size(), -1);
  for (size_t i = 0; i < expected["rows"].size(); ++i) {
    want[expected["rows"][i].get<size_t>()] = expected["cols"][i].get<int64_t>();
  }
  EXPECT_EQ(answer, want);
}

TEST(HungarianAssignment, MaxScoreEdgeCases) {
  // Both rows prefer column 0; 0.9 + 0.2 = 1.1 beats 0.1 + 0.8 = 0.9, so row 1 gives way.
  EXPECT_THAT(HungarianAssignment::maxScoreAssignment({{0.9, 0.1}, {0.8, 0.2}}), ElementsAre(0, 1));
  EXPECT_TRUE(HungarianAssignment::maxScoreAssignment({}).empty());
  EXPECT_THAT(HungarianAssignment::maxScoreAssignment({{}, {}}), ElementsAre(-1, -1));
  // Rows 0 and 1 give 0.9 + 0.7 = 1.6, more than any pairing that uses row 2, which is therefore
  // left at -1.
  const auto three = HungarianAssignment::maxScoreAssignment({{0.9, 0.1}, {0.8, 0.7}, {0.2, 0.3}});
  EXPECT_THAT(three, ElementsAre(0, 1, -1));
  // A NaN counts as just below the smallest finite score, so row 0 yields
  // column 0 to row 1 rather than keeping a score it does not have.
  EXPECT_THAT(HungarianAssignment::maxScoreAssignment({{std::nan(""), 0.5}, {0.2, 0.4}}), ElementsAre(1, 0));
}

TEST(ConstrainedClusterAssignment, LocalSpeakersOfOneChunkGetDistinctClusters) {
  const std::vector<std::vector<double>> scores = {{0.9, 0.1}, {0.8, 0.2}, {0.7, 0.6}, {0.9, 0.8}, {0.1, 0.2}};
  // Rows sharing a chunk number compete, and chunks are solved apart: row 1 takes cluster 1
  // despite its 0.8 for cluster 0, yet row 2, alone in chunk 5, may reuse cluster 0.
  EXPECT_THAT(ConstrainedClusterAssignment::assign(scores, {3, 3, 5, 7, 7}), ElementsAre(0, 1, 0, 0, 1));
  // Three local speakers, two clusters: one is left without a global speaker.
  EXPECT_THAT(ConstrainedClusterAssignment::assign({{0.9, 0.1}, {0.8, 0.7}, {0.2, 0.3}}, {1, 1, 1}),
              ElementsAre(0, 1, -2));
}

TEST(SpeakerCountConstraints, Resolve) {
  using C = SpeakerCountConstraints;
  // The cases pin the precedence: a maximum of 2 overrides a minimum of 4, equal bounds turn into
  // a fixed count, a request for 3 with n = 1 drops to 1, and a maximum of 0 rises to 1.
  struct Case {
    int64_t n;
    std::optional<int64_t> num, min, max;
    C want;
  } cases[] = {
      {5, {}, 4, 2, {2, 2, 2}},
      {1, 3, {}, {}, {1, 1, 1}},
      {10, {}, {}, 0, {1, 1, 1}},
      {10, {}, {}, {}, {std::nullopt, 1, 10}},
      {10, {}, 2, 4, {std::nullopt, 2, 4}},
      {10, 3, 1, 8, {3, 3, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(C::resolve(c.n, c.num, c.min, c.max), c.want) << c.n;
}

TEST(KMeansClustering, RecoversSeparatedGroupsReproducibly) {
  const auto points = testing::blobPoints(10, 3, 16, 0.2, 11);
  const auto a = KMeansClustering::clusterWithCentroidsNInit(points, 3, 100, 10, 0);
  const auto b = KMeansClustering::clusterWithCentroidsNInit(points, 3, 100, 10, 0);
  EXPECT_EQ(a.clusters, b.clusters);
  EXPECT_EQ(a.centroids, b.centroids);
  ASSERT_EQ(a.centroids.size(), 3u);
  // Expects point i to come from blob i % 3, so labels are compared with those of the first three
  // points whatever number each blob received.
  for (size_t i = 0; i < points.size(); ++i) EXPECT_EQ(a.clusters[i], a.clusters[i % 3]) << i;
  EXPECT_NE(a.clusters[0], a.clusters[1]);
  EXPECT_NE(a.clusters[1], a.clusters[2]);
  EXPECT_NE(a.clusters[0], a.clusters[2]);

  const auto noSeed = KMeansClustering::clusterWithCentroids(points, 3, 100, std::nullopt);
  const auto seedZero = KMeansClustering::clusterWithCentroids(points, 3, 100, 0);
  EXPECT_EQ(noSeed.clusters, seedZero.clusters);
  // A single restart must reduce to one plain run with the base seed itself.
  const auto single = KMeansClustering::clusterWithCentroidsNInit(points, 3, 100, 1, 5);
  EXPECT_EQ(single.clusters, KMeansClustering::clusterWithCentroids(points, 3, 100, 5).clusters);
}

TEST(KMeansClustering, DegenerateInputs) {
  const std::vector<std::vector<double>> two = {{3, 4}, {0, 2}};
  // Asking for at least as many clusters as points returns each point as its own centroid, so {3,
  // 4} keeps its length of 5.
  const auto identity = KMeansClustering::clusterWithCentroids(two, 5, 10, 0);
  EXPECT_THAT(identity.clusters, ElementsAre(0, 1));
  EXPECT_EQ(identity.centroids, two);  // unnormalised
  EXPECT_TRUE(KMeansClustering::clusterWithCentroids({}, 2, 10, 0).clusters.empty());
  EXPECT_THAT(KMeansClustering::clusterWithCentroids(two, 0, 10, 0).clusters, ElementsAre(0, 0));
  EXPECT_THAT(KMeansClustering::clusterWithCentroids({{}, {}}, 1, 10, 0).clusters, ElementsAre(0, 0));
}

TEST(KMeansClustering, SeededGeneratorDrawsWithinBound) {
  KMeansClustering::SeededRNG rng(0);
  // From state 0 the multiplication contributes nothing, leaving just the increment.
  EXPECT_EQ(rng.next(), 1442695040888963407ULL);
  for (uint64_t bound : {1ULL, 2ULL, 3ULL, 1000ULL}) {
    for (int i = 0; i < 200; ++i) EXPECT_LT(rng.next(bound), bound);
  }
}

}  // namespace
}  // namespace voxlet
