/*
 * Checks the solver against values worked out independently: hand-computed schedules and lengths,
 * a flow with a known exact solution, and a separate copy of the random mixing. The double and
 * float Euler updates run side by side over the same schedule, so a difference between them shows
 * up as well.
 */
#include "voxlet/tts/luxtts/luxtts_solver.h"

#include <gtest/gtest.h>

#include <cmath>

#include "voxlet/tts/luxtts/luxtts_constants.h"

namespace voxlet::tts {
namespace {

using S = LuxTtsSolver;

TEST(LuxTtsSolver, ScheduleDurationAndAlignment) {
  const auto t = S::timeSteps(4, 0.5);
  // With tShift 0.5, u = 0.5 gives 0.25 / 0.75 = 1/3 and u = 0.75 gives 0.375 / 0.625 = 3/5.
  const std::vector<double> expected{0, 1.0 / 7, 1.0 / 3, 3.0 / 5, 1};
  ASSERT_EQ(t.size(), expected.size());
  for (size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], expected[i], 1e-15);
  // 469 / 40 × 30 = 351.75, rounded up to 352, and 469 + 352 = 821.
  EXPECT_EQ(S::featuresLength(469, 40, 30, 1.0), 821);
  EXPECT_EQ(S::featuresLength(469, 40, 30, 2.0), 469 + 176);  // ceil(175.875)
  EXPECT_EQ(S::featuresLength(100, 10, 10, 1e-300), INT64_MAX);
  // 821 / 70 = 11 frames per token, so the token changes at frame 11 and the pad slot starts at
  // frame 70 × 11 = 770.
  const auto map = S::tokensIndex(70, 821);
  ASSERT_EQ(map.size(), 821u);
  EXPECT_EQ(map[0], 0);
  EXPECT_EQ(map[10], 0);
  EXPECT_EQ(map[11], 1);
  EXPECT_EQ(map[769], 69);
  EXPECT_EQ(map[770], 70);
  EXPECT_EQ(map[820], 70);
  // One frame per token is the smallest legal case and leaves nothing for the pad slot.
  EXPECT_EQ(S::tokensIndex(3, 3), (std::vector<int>{0, 1, 2}));
  try {
    S::tokensIndex(10, 3);
    // Reached only if nothing was thrown; 3 / 10 is 0 in integer division, so the call must throw.
    ADD_FAILURE();
  } catch (const LuxTtsError& e) {
    EXPECT_EQ(e.kind(), LuxTtsError::Kind::degenerateDuration);
    EXPECT_STREQ(e.what(),
                 "LuxTTS duration estimate is degenerate: features length 3 < token count 10 yields < 1 frame per "
                 "token, which would collapse every frame onto the pad slot (prompt too short or too many tokens)");
  }
}

// The linear field v(x, t) = (A − x) / (1 − t) carries any x(0) along the
// straight line x(t) = x(0) + t (A − x(0)); the anchored Euler update must
// land on that line at every time of the schedule.
TEST(LuxTtsSolver, AnchoredEulerFollowsTheClosedFormFlow) {
  const std::vector<double> x0{0.3, -1.2, 2.5, 0.0}, A{1.0, 0.5, -2.0, 0.25};
  const auto times = S::timeSteps(4, 0.5);
  std::vector<double> x = x0;
  std::vector<float> xf(x0.begin(), x0.end());
  for (size_t j = 1; j < times.size(); ++j) {
    std::vector<double> v(x.size());
    std::vector<float> vf(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
      // The divisor stays above zero because the last time, 1, is only ever a target and never a
      // current time.
      v[i] = (A[i] - x[i]) / (1 - times[j - 1]);
      // The float run takes its velocity from its own state, so its rounding errors carry forward
      // as they would in real use.
      vf[i] = static_cast<float>((A[i] - xf[i]) / (1 - times[j - 1]));
    }
    const bool last = j + 1 == times.size();
    x = S::anchorEulerUpdate(x, v, times[j - 1], times[j], last);
    S::anchorEulerStep(xf.data(), vf.data(), xf.size(), static_cast<float>(times[j - 1]),
                       static_cast<float>(times[j]), last);
    for (size_t i = 0; i < x.size(); ++i) {
      const double exact = x0[i] + times[j] * (A[i] - x0[i]);
      EXPECT_NEAR(x[i], exact, 1e-12) << "step " << j;
      EXPECT_NEAR(xf[i], exact, 1e-5) << "step " << j;
    }
  }
  // A constant field moves the state by (tNext − tCur)·v.
  EXPECT_NEAR(S::anchorEulerUpdate({1.0}, {2.0}, 0.25, 0.5, false)[0], 1.5, 1e-15);
}

TEST(LuxTtsSolver, SeededNoise) {
  const auto a = S::gaussianNoise(20000, 7);
  EXPECT_EQ(a, S::gaussianNoise(20000, 7));
  EXPECT_NE(a, S::gaussianNoise(20000, 8));
  EXPECT_EQ(S::gaussianNoise(10, 0), S::gaussianNoise(10, 0xDEADBEEFCAFEBABEULL));
  double mean = 0, var = 0;
  for (float v : a) mean += v;
  mean /= a.size();
  for (float v : a) var += (v - mean) * (v - mean);
  var /= a.size();
  // Over 20000 values the mean has a standard error of about 0.007 and the variance about 0.01, so
  // these bounds leave room for four to five of them.
  EXPECT_NEAR(mean, 0.0, 0.03);
  EXPECT_NEAR(var, 1.0, 0.05);
  // The first value by hand: SplitMix64 from seed 1, two draws, cosine branch.
  auto mix = [](uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  };
  // The generator adds its increment before mixing, so draw k mixes seed + k × increment. The top
  // 53 bits scaled by 2^-53 give a double in [0, 1).
  const double u1 = static_cast<double>(mix(1 + 0x9E3779B97F4A7C15ULL) >> 11) * 0x1.0p-53;
  const double u2 = static_cast<double>(mix(1 + 2 * 0x9E3779B97F4A7C15ULL) >> 11) * 0x1.0p-53;
  EXPECT_EQ(S::gaussianNoise(1, 1)[0], static_cast<float>(std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2)));
}

}  // namespace
}  // namespace voxlet::tts
