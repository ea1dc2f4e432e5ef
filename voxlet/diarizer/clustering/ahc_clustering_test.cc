#include "voxlet/diarizer/clustering/ahc_clustering.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "voxlet/diarizer/clustering/testing/python_oracle.h"
#include "voxlet/fastcluster/fastcluster.h"

namespace voxlet {
namespace {

using ::testing::ElementsAre;

std::vector<double> flatten(const std::vector<std::vector<double>>& rows) {
  std::vector<double> flat;
  for (const auto& r : rows) flat.insert(flat.end(), r.begin(), r.end());
  return flat;
}

TEST(CentroidLinkage, TwoPointsAndThreeCollinearPoints) {
  const double two[] = {0, 0, 3, 4};
  double out[4] = {};
  ASSERT_EQ(fastcluster_compute_centroid_linkage(two, 2, 2, out, 4), 0u);
  EXPECT_THAT(out, ElementsAre(0, 1, 5, 2));

  const double line[] = {0, 1, 3};
  double rows[8] = {};
  ASSERT_EQ(fastcluster_compute_centroid_linkage(line, 3, 1, rows, 8), 0u);
  EXPECT_THAT(rows, ElementsAre(0, 1, 1, 2, 2, 3, 2.5, 3));
}

TEST(CentroidLinkage, StatusCodesInTheirOrder) {
  const double pts[] = {0, 1, 2, 3};
  const double nanPts[] = {0, std::nan(""), 2, 3};
  double out[16];
  struct Case {
    const char* name;
    const double* points;
    uint64_t n, d;
    double* output;
    uint64_t length;
    uint32_t status;
  } cases[] = {
      {"null points", nullptr, 2, 2, out, 4, 1},
      {"null output", pts, 2, 2, nullptr, 4, 1},
      {"no points", pts, 0, 0, out, 0, 0},
      {"no dimension", pts, 2, 0, out, 4, 1},
      {"too many points", pts, uint64_t{1} << 31, 1, out, 16, 2},
      {"too many dimensions", pts, 1, uint64_t{1} << 31, out, 16, 2},
      {"output one short", pts, 2, 2, out, 3, 3},
      {"one point", pts, 1, 2, out, 0, 0},
      {"NaN coordinate", nanPts, 2, 2, out, 4, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fastcluster_compute_centroid_linkage(c.points, c.n, c.d, c.output, c.length), c.status) << c.name;
  }
}

TEST(CentroidLinkage, OutputTooShortWritesNothing) {
  const double pts[] = {0, 1, 3};
  double out[8];
  std::fill(std::begin(out), std::end(out), -7.0);
  EXPECT_EQ(fastcluster_compute_centroid_linkage(pts, 3, 1, out, 3), 3u);
  EXPECT_THAT(out, ::testing::Each(-7.0));
}

// The dendrogram matches SciPy's centroid linkage row by row, on separated
// blobs (monotone merges) and on one diffuse cloud (where centroid linkage
// merges out of order).
TEST(CentroidLinkage, MatchesScipyLinkage) {
  for (auto [blobs, spread] : {std::pair<size_t, double>{3, 0.3}, {1, 2.0}}) {
    const auto points = testing::blobPoints(blobs == 1 ? 60 : 20, blobs, 8, spread, 42 + blobs);
    const size_t n = points.size();
    std::vector<double> rows(4 * (n - 1));
    const auto flat = flatten(points);
    ASSERT_EQ(fastcluster_compute_centroid_linkage(flat.data(), n, 8, rows.data(), rows.size()), 0u);
    const auto expected = testing::runClusteringOracle({{"task", "linkage"}, {"points", points}})["rows"];
    ASSERT_EQ(expected.size(), n - 1);
    for (size_t k = 0; k + 1 < n; ++k) {
      SCOPED_TRACE("blobs " + std::to_string(blobs) + " row " + std::to_string(k));
      EXPECT_EQ(rows[4 * k], expected[k][0].get<double>());
      EXPECT_EQ(rows[4 * k + 1], expected[k][1].get<double>());
      EXPECT_NEAR(rows[4 * k + 2], expected[k][2].get<double>(), 1e-9);
      EXPECT_EQ(rows[4 * k + 3], expected[k][3].get<double>());
    }
  }
}

TEST(AHCClustering, CutsSeparatedGroupsAndNumbersByFirstAppearance) {
  const std::vector<std::vector<double>> features = {
      {0, 1, 0}, {1, 0, 0}, {0, 2, 0.05}, {3, 0.1, 0}, {0, 0, 1},
  };
  AHCClustering ahc;
  EXPECT_THAT(ahc.cluster(features, 0.6), ElementsAre(0, 1, 0, 1, 2));
  // Every unit vector pair lies within 2, so the top threshold merges all.
  EXPECT_THAT(ahc.cluster(features, 2.0), ElementsAre(0, 0, 0, 0, 0));
  // Out-of-range thresholds are clamped rather than refused.
  EXPECT_EQ(ahc.cluster(features, 2.5), ahc.cluster(features, 2.0));
  EXPECT_THAT(ahc.cluster(features, -1.0), ElementsAre(0, 1, 2, 3, 4));
  EXPECT_THAT(ahc.cluster(features, std::nan("")), ElementsAre(0, 1, 2, 3, 4));
}

TEST(AHCClustering, DegenerateInputs) {
  AHCClustering ahc;
  EXPECT_TRUE(ahc.cluster({}, 0.6).empty());
  EXPECT_THAT(ahc.cluster({{}, {}}, 0.6), ElementsAre(0, 0));
  EXPECT_THAT(ahc.cluster({{1, 2}}, 0.6), ElementsAre(0));
  // A NaN row is normalised to zeros and clusters; an infinite one poisons the
  // distances and every embedding falls back to its own cluster.
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_THAT(ahc.cluster({{1, 0}, {std::nan(""), 0}, {1, 0.01}}, 0.6), ElementsAre(0, 1, 0));
  EXPECT_THAT(ahc.cluster({{1, 0}, {inf, 0}, {1, 0.01}}, 0.6), ElementsAre(0, 1, 2));
}

TEST(AHCClustering, TopDownCutKeepsASubtreeWholeWhenItsOwnMergeIsWithinThreshold) {
  // Node 3 = (0, 1) at 0.9, node 4 = (2, 3) at 0.5: the root is within 0.6,
  // so all three leaves stay together although node 3 merged higher.
  const std::vector<double> rows = {0, 1, 0.9, 2, 2, 3, 0.5, 3};
  EXPECT_THAT(AHCClustering::assignmentsFromDendrogram(rows, 3, 0.6), ElementsAre(0, 0, 0));
  // Above the root's height only, the right child is labelled first.
  EXPECT_THAT(AHCClustering::assignmentsFromDendrogram(rows, 3, 0.4), ElementsAre(1, 0, 2));
  EXPECT_THAT(AHCClustering::remapClusterIds({2, 1, 0, 2}), ElementsAre(0, 1, 2, 0));
}

}  // namespace
}  // namespace voxlet
