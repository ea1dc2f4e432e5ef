/*
 * Compares the inline exp and log with the standard library over 200,000 seeded random inputs,
 * keeps the worst error of each, then checks single points.
 */
#include "src/core/fast_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace corvel::core {
namespace {

TEST(FastMath, MatchesLibmToAFewUnitsInTheLastPlace) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> ex(-40, 8), lx(-21, 4);
  double worstExp = 0, worstLog = 0;
  for (int i = 0; i < 200000; ++i) {
    const double x = ex(rng);
    worstExp = std::max(worstExp, std::fabs(fastmath::exp(x) / std::exp(x) - 1));
    const double y = std::pow(10.0, lx(rng));
    // Dividing by at least 1 makes this an absolute error near ln 1 = 0, where a relative one
    // would blow up.
    worstLog = std::max(worstLog, std::fabs(fastmath::log(y) - std::log(y)) / std::max(1.0, std::fabs(std::log(y))));
  }
  EXPECT_LT(worstExp, 1e-15);
  EXPECT_LT(worstLog, 1e-15);
  EXPECT_EQ(fastmath::exp(0), 1.0);
  EXPECT_EQ(fastmath::log(1), 0.0);
  EXPECT_DOUBLE_EQ(fastmath::log(1e-9), std::log(1e-9));
}

}  // namespace
}  // namespace corvel::core
