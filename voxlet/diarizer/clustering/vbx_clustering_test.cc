/*
 * Checks the refinement against a NumPy reference, then its handling of unusual warm starts and
 * empty input, and finally the count rules. The reference test runs Python as a child process,
 * while the others compare with values that can be worked out by hand. Generated points alternate
 * between two blobs, so the parity of an index gives the true speaker.
 */
#include "voxlet/diarizer/clustering/vbx_clustering.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "voxlet/diarizer/clustering/testing/python_oracle.h"

namespace voxlet {
namespace {

using ::testing::ElementsAre;

// Sets only the loop limits; the scaling factors that refine reads stay at the configuration's
// defaults.
OfflineDiarizerConfig withIterations(int64_t iterations, double tolerance = 1e-4) {
  OfflineDiarizerConfig config;
  config.vbx.maxIterations = iterations;
  config.vbx.convergenceTolerance = tolerance;
  return config;
}

// Responsibilities, weights and the objective agree with a NumPy
// implementation of the same equations, for a warm start that is right and
// one that splits a speaker in two (which VBx should fold back).
TEST(VBxClustering, MatchesNumpyReference) {
  const auto features = testing::blobPoints(12, 2, 6, 0.8, 3);
  // The last entry lies below the 1e-12 floor in runVBx, so the reference must apply the same
  // floor to agree.
  std::vector<double> psi = {3.0, 1.5, 0.8, 0.4, 0.1, 1e-14};
  std::vector<std::vector<int64_t>> warmStarts(2);
  for (size_t i = 0; i < features.size(); ++i) {
    warmStarts[0].push_back(static_cast<int64_t>(i % 2));
    // Even rows form speaker 0, while odd rows alternate between 1 and 2: rows 1, 3, 5 and 7 get
    // 1, 2, 1 and 2.
    warmStarts[1].push_back(i % 2 == 0 ? 0 : (i % 4 == 1 ? 1 : 2));
  }
  for (const auto& initial : warmStarts) {
    const VBxClustering vbx(withIterations(20), psi);
    const auto out = vbx.refine(features, initial);
    // fa and fb are written out here, but refine takes them from the default configuration.
    // Changing those defaults requires changing this job too.
    const auto expected = testing::runClusteringOracle({{"task", "vbx"},
                                                        {"features", features},
                                                        {"phi", psi},
                                                        {"fa", 0.07},
                                                        {"fb", 0.8},
                                                        {"initial", initial},
                                                        {"max_iterations", 20},
                                                        {"epsilon", 1e-4}});
    // Equal lengths mean both sides stopped after the same number of iterations; the assertion
    // also guards the indexing below.
    ASSERT_EQ(out.elbos.size(), expected["elbos"].size());
    for (size_t i = 0; i < out.elbos.size(); ++i) {
      // The objective is compared relative to its size, whereas weights and responsibilities lie
      // between 0 and 1 and use an absolute tolerance.
      EXPECT_NEAR(out.elbos[i], expected["elbos"][i].get<double>(), 1e-7 * std::fabs(out.elbos[i]));
    }
    ASSERT_EQ(out.pi.size(), expected["pi"].size());
    for (size_t s = 0; s < out.pi.size(); ++s) EXPECT_NEAR(out.pi[s], expected["pi"][s].get<double>(), 1e-9);
    for (size_t t = 0; t < out.gamma.size(); ++t) {
      for (size_t s = 0; s < out.pi.size(); ++s) {
        EXPECT_NEAR(out.gamma[t][s], expected["gamma"][t][s].get<double>(), 1e-9);
      }
    }
    EXPECT_EQ(out.numClusters, static_cast<int64_t>(out.pi.size()));
    EXPECT_FALSE(out.wasAdjusted);
    EXPECT_TRUE(out.centroids.empty());
  }
}

TEST(VBxClustering, WarmStartEdgeCases) {
  const std::vector<std::vector<double>> features = {{1, 0}, {0.9, 0.1}, {0, 1}, {0.1, 0.9}};
  // One warm-start speaker: gamma stays 1 and the objective repeats.
  const auto single = VBxClustering(withIterations(5), {1, 1}).refine(features, {4, 4, 4, 4});
  EXPECT_THAT(single.pi, ElementsAre(1.0));
  // The second objective equals the first, so the loop stops after two of the five permitted
  // iterations. Id 4 is clamped to column 0.
  ASSERT_EQ(single.elbos.size(), 2u);
  EXPECT_EQ(single.elbos[0], single.elbos[1]);
  // Ids {0, 2}: two speakers, the id 2 clamped onto speaker 1.
  const auto clamped = VBxClustering(withIterations(1), {1, 1}).refine(features, {0, 0, 2, 2});
  EXPECT_EQ(clamped.numClusters, 2);
  EXPECT_EQ(clamped.elbos.size(), 1u);
  EXPECT_THAT(clamped.hardClusters, ElementsAre(ElementsAre(0, 0, 1, 1)));
  // A psi of another length falls back to identity rather than failing.
  const auto identity = VBxClustering(withIterations(3), {1, 1}).refine(features, {0, 0, 1, 1});
  const auto mismatched = VBxClustering(withIterations(3), {5}).refine(features, {0, 0, 1, 1});
  EXPECT_EQ(identity, mismatched);
  // No rows or empty rows give the empty output.
  EXPECT_EQ(VBxClustering(withIterations(3), {}).refine({}, {}), VBxOutput{});
  // Two rows of zero length reach the dimension check, while the case above already returns at the
  // row count.
  EXPECT_EQ(VBxClustering(withIterations(3), {}).refine({{}, {}}, {0, 1}), VBxOutput{});
}

TEST(VBxClustering, ApplyConstraintsReclustersOnlyOutsideBounds) {
  const auto embeddings = testing::blobPoints(5, 2, 4, 0.1, 9);
  // A result with two columns but one speaker in use: all rows favour speaker 0 and the other
  // weight is 0, so the assigned and active counts are both 1.
  VBxOutput one;
  one.gamma.assign(embeddings.size(), {1.0, 0.0});
  one.pi = {1.0, 0.0};
  one.numClusters = 2;
  one.hardClusters = {std::vector<int64_t>(embeddings.size(), 0)};

  EXPECT_EQ(VBxClustering::applyConstraints(one, embeddings, std::nullopt), one);
  EXPECT_EQ(VBxClustering::applyConstraints(one, embeddings, SpeakerCountConstraints{{}, 1, 3}), one);
  // One speaker is below the minimum of 2, so k-means is asked for exactly 2.
  const auto forced = VBxClustering::applyConstraints(one, embeddings, SpeakerCountConstraints{{}, 2, 3});
  EXPECT_TRUE(forced.wasAdjusted);
  EXPECT_EQ(forced.originalClusterCount, 1);
  EXPECT_EQ(forced.numClusters, 2);
  EXPECT_EQ(forced.centroids.size(), 2u);
  // k-means may number the groups either way, so each label is compared with that of the first
  // point of the same blob, not with a fixed number.
  for (size_t i = 0; i < embeddings.size(); ++i) EXPECT_EQ(forced.hardClusters[0][i], forced.hardClusters[0][i % 2]);
  EXPECT_NE(forced.hardClusters[0][0], forced.hardClusters[0][1]);
  EXPECT_EQ(forced.gamma, one.gamma);

  // Assigned count inside the bounds, active count above: the active count decides.
  VBxOutput wide = one;
  // gamma still assigns all rows to speaker 0, which is within 1 to 2, but three positive weights
  // make three active speakers.
  wide.pi = {0.4, 0.3, 0.3};
  const auto lowered = VBxClustering::applyConstraints(wide, embeddings, SpeakerCountConstraints{{}, 1, 2});
  EXPECT_TRUE(lowered.wasAdjusted);
  EXPECT_EQ(lowered.originalClusterCount, 3);
  EXPECT_EQ(lowered.numClusters, 2);
}

TEST(VBxOutput, ClusterCounts) {
  VBxOutput out;
  out.numClusters = 4;
  // Without weights or responsibilities, both counts fall back to numClusters.
  EXPECT_EQ(out.activeClusterCount(), 4);
  EXPECT_EQ(out.assignedClusterCount(), 4);
  out.pi = {0.5, 0.0, 1e-8, 0.49};
  // Neither 0 nor 1e-8 counts as active, which leaves 0.5 and 0.49.
  EXPECT_EQ(out.activeClusterCount(), 2);
  out.gamma = {{0.2, 0.8}, {0.9, 0.1}, {0.5, 0.5}, {}};
  // The first two rows favour speakers 1 and 0; the tied row and the empty row add no further
  // speaker.
  EXPECT_EQ(out.assignedClusterCount(), 2);
}

}  // namespace
}  // namespace voxlet
