/*
 * Checks normalisation, log-sum-exp and frame resampling against values small enough to work out
 * by hand, then runs one long mask through the resampler to check its ends and range.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "voxlet/diarizer/offline/vdsp_operations.h"
#include "voxlet/diarizer/offline/weight_interpolation.h"

namespace voxlet {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatEq;

TEST(VDSPOperations, L2NormalizeAndLogSumExp) {
  EXPECT_THAT(VDSPOperations::l2Normalize({3, 4}), ElementsAre(FloatEq(0.6f), FloatEq(0.8f)));
  EXPECT_THAT(VDSPOperations::l2Normalize({0, 0}), ElementsAre(0, 0));
  EXPECT_TRUE(VDSPOperations::l2Normalize({}).empty());
  EXPECT_EQ(VDSPOperations::logSumExp({}), -std::numeric_limits<float>::infinity());
  EXPECT_FLOAT_EQ(VDSPOperations::logSumExp({0, 0}), 0.6931472f);
  // exp(1000) overflows a float, so this passes only because the maximum is subtracted first: 1000
  // + ln(1 + 1).
  EXPECT_FLOAT_EQ(VDSPOperations::logSumExp({1000, 1000}), 1000.0f + 0.6931472f);
  EXPECT_FLOAT_EQ(VDSPOperations::logSumExp({-3.5f}), -3.5f);
}

TEST(WeightInterpolation, ResamplesBetweenFrameCentres) {
  using WeightInterpolation::InterpolationCoefficients;
  EXPECT_THAT(InterpolationCoefficients(3, 3).interpolate({1, 2, 3}), ElementsAre(1, 2, 3));
  EXPECT_THAT(InterpolationCoefficients(1, 3).interpolate({7}), ElementsAre(7, 7, 7));
  // The four outputs fall at source positions -0.25, 0.25, 0.75 and 1.25; the outer two are
  // clamped to 0 and 1, giving 4, 5, 7 and 8.
  EXPECT_THAT(InterpolationCoefficients(2, 4).interpolate({4, 8}), ElementsAre(4, 5, 7, 8));
  // Halving puts the outputs at 0.5 and 2.5, the means of 1 and 3 and of 5 and 9.
  EXPECT_THAT(InterpolationCoefficients(4, 2).interpolate({1, 3, 5, 9}), ElementsAre(2, 7));
  EXPECT_TRUE(InterpolationCoefficients(4, 2).interpolate({}).empty());

  std::vector<float> mask(293, 0.0f);
  for (size_t i = 100; i < 200; ++i) mask[i] = 1.0f;
  mask[0] = 0.25f;
  mask[292] = 0.75f;
  const auto out = InterpolationCoefficients(293, 589).interpolate(mask);
  ASSERT_EQ(out.size(), 589u);
  // Both end positions lie outside the input centres and are clamped, so the end values come
  // through exactly.
  EXPECT_EQ(out.front(), 0.25f);
  EXPECT_EQ(out.back(), 0.75f);
  for (float v : out) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
  EXPECT_THROW(InterpolationCoefficients(0, 3), std::invalid_argument);
  EXPECT_THROW(InterpolationCoefficients(4, 2).interpolate({1, 2}), std::invalid_argument);
}

}  // namespace
}  // namespace voxlet
