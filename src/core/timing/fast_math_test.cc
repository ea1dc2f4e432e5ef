/*
 * Compares fastmath::exp with libm over random exponents and at 0, -0 and 1.
 */
#include "src/core/timing/fast_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace corvel::core {
namespace {

TEST(FastMath, MatchesLibmToAFewUnitsInTheLastPlace) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> ex(-40, 8);
  double worst = 0;
  for (int i = 0; i < 200000; ++i) {
    const double x = ex(rng);
    worst = std::max(worst, std::fabs(fastmath::exp(x) / std::exp(x) - 1));
  }
  // The bound is relative: 1e-15 is about 4.5 times the spacing of doubles just above 1.
  EXPECT_LT(worst, 1e-15);
  EXPECT_EQ(fastmath::exp(0), 1.0);
  EXPECT_DOUBLE_EQ(fastmath::exp(-0.0), 1.0);
  EXPECT_DOUBLE_EQ(fastmath::exp(1), std::exp(1.0));
}

}  // namespace
}  // namespace corvel::core
