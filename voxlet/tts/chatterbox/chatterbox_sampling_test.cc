/*
 * Checks the seeded generator and both token samplers on small hand-made rows of logits, then
 * compares the samplers with plain whole-row versions on large random rows. The samplers edit the
 * row they are given, so several tests read it back afterwards to see what the penalty or a filter
 * wrote. Where the number of draws or the drawn value matters, a second generator with the same
 * seed runs alongside and predicts it. The reference functions take their row by value, which
 * leaves the shared logits intact for the other sampler.
 */
#include "voxlet/tts/chatterbox/chatterbox_sampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <limits>
#include <numeric>
#include <random>
#include <set>

namespace voxlet::tts {
namespace {

using S = ChatterboxSampling;

// Exact outputs pin the generator bit for bit, because a changed sequence would change the result
// of every seed.
TEST(SplitMix64Test, PublishedSequenceFromSeedZero) {
  SplitMix64 rng(0);
  EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(rng.next(), 0x06C45D188009454Full);
}

// One normal value costs two uniform draws, u1 for the radius and u2 for the angle, in that order.
// Equal states afterwards prove that no further draw was taken.
TEST(SplitMix64Test, NormalAndPhaseUseTheirDraws) {
  SplitMix64 a(42), b(42);
  const double u1 = b.uniform(), u2 = b.uniform();
  EXPECT_EQ(a.normal(), static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2)));
  EXPECT_EQ(a.state, b.state);
  for (int i = 0; i < 1000; ++i) {
    const float p = a.phase();
    // 3.1415925f is the largest float below pi. The range is half open, so the upper bound itself
    // must not appear.
    EXPECT_GE(p, -3.1415925f);
    EXPECT_LT(p, 3.1415925f);
  }
}

// Unlisted indices get `rest`; at -50 against a peak of 1 their weight is about e^-51, too small
// to be drawn in practice. Peak indices are not checked and must be below n.
std::vector<float> logitsWith(std::initializer_list<std::pair<int, float>> peaks, size_t n = 16, float rest = -50) {
  std::vector<float> l(n, rest);
  for (const auto& [i, v] : peaks) l[i] = v;
  return l;
}

// Token 3 occurs three times but is divided once: 3 / 2 = 1.5, not 3 / 8. The negative score is
// multiplied instead, -3 * 2 = -6, so that both move down.
TEST(ChatterboxMultilingualSamplerTest, PenaltyHitsEachGeneratedTokenOnce) {
  auto l = logitsWith({{3, 3.0f}, {5, -3.0f}});
  SplitMix64 rng(1);
  S::sampleMultilingual(l, {3, 3, 3, 5}, 1.0f, 2.0f, 0, 1, rng);
  EXPECT_EQ(l[3], 1.5f);
  EXPECT_EQ(l[5], -6.0f);
}

// At the 1e-6 floor the gap of 0.5 between the peaks grows to 500000, so index 9 takes all the
// weight. The draw still has to happen, or later users of the generator would shift.
TEST(ChatterboxMultilingualSamplerTest, LowTemperatureStillDrawsOnce) {
  for (const float t : {0.0f, 1e-7f, -3.0f}) {
    auto l = logitsWith({{4, 1.0f}, {9, 1.5f}});
    SplitMix64 rng(7), reference(7);
    reference.next();
    EXPECT_EQ(S::sampleMultilingual(l, {}, t, 1, 0, 1, rng), 9) << t;
    EXPECT_EQ(rng.state, reference.state) << t;
  }
}

TEST(ChatterboxMultilingualSamplerTest, NonFiniteSettingsFollowFixedRules) {
  // A temperature that is not a number samples as if it were 1; a penalty
  // that would divide by zero is off.
  for (uint64_t seed = 0; seed < 20; ++seed) {
    // Four close scores keep several tokens likely, so a wrongly scaled row would tend to show up
    // as a different pick over the 20 seeds.
    auto a = logitsWith({{1, 0.5f}, {2, 0.2f}, {3, 0.4f}}, 4, 0.0f);
    auto b = a;
    SplitMix64 ra(seed), rb(seed);
    EXPECT_EQ(S::sampleMultilingual(a, {1}, std::numeric_limits<float>::quiet_NaN(), 0.0f, 0, 1, ra),
              S::sampleMultilingual(b, {1}, 1.0f, 1.0f, 0, 1, rb));
    // Token 1 is in the generated list, so an unchanged 0.5 shows that the penalty of 0 was
    // skipped.
    EXPECT_EQ(a[1], 0.5f);
  }
  auto inf = logitsWith({{2, 2.0f}}, 4, 0.0f);
  SplitMix64 rng(3);
  const int token = S::sampleMultilingual(inf, {}, std::numeric_limits<float>::infinity(), 1, 0, 1, rng);
  EXPECT_GE(token, 0);
  EXPECT_LT(token, 4);
}

// With top-p 0 the first token in descending order already reaches the limit, so exactly one
// survives. Indices 6 and 11 tie, and the lower one wins.
TEST(ChatterboxMultilingualSamplerTest, TopPZeroKeepsTheLowestMostProbableIndex) {
  auto l = logitsWith({{6, 2.0f}, {11, 2.0f}, {3, 1.0f}});
  SplitMix64 rng(5);
  EXPECT_EQ(S::sampleMultilingual(l, {}, 1, 1, 0, 0, rng), 6);
}

// Dividing by 0.8 raises the peak to 40960, far beyond what a float exp can hold, so the weights
// have to be taken relative to the maximum.
TEST(ChatterboxMultilingualSamplerTest, ForcedStopLogitsGiveTheStopToken) {
  std::vector<float> l(8194, -32768.0f);
  l[6562] = 32768.0f;
  SplitMix64 rng(9);
  EXPECT_EQ(S::sampleMultilingual(l, {6561, 17}, 0.8f, 2.0f, 0.05f, 1.0f, rng), 6562);
}

TEST(ChatterboxMultilingualSamplerTest, DrawWalksIndicesInAscendingOrder) {
  // Probabilities 0.5 at index 7 and at index 2: the draw's first half picks 2.
  for (uint64_t seed = 0; seed < 32; ++seed) {
    auto l = logitsWith({{7, 0.0f}, {2, 0.0f}}, 10, -1000.0f);
    SplitMix64 rng(seed), copy(seed);
    const float u = static_cast<float>(copy.uniform());
    // The sampler subtracts 0.5 from u at index 2 and stops at zero or below, so u of exactly 0.5
    // still picks 2. The cast to float matches the precision of that walk.
    EXPECT_EQ(S::sampleMultilingual(l, {}, 1, 1, 0, 1, rng), u <= 0.5f ? 2 : 7) << seed;
  }
}

TEST(ChatterboxMultilingualSamplerTest, MinPDropsTheUnlikely) {
  // With min-p 0.5 only tokens at least half as likely as the best survive.
  int seen[4] = {0, 0, 0, 0};
  for (uint64_t seed = 0; seed < 200; ++seed) {
    // The best weight is 0.5, so the cut lies at 0.25: 0.3 stays, while 0.2 and 0.01 go. That the
    // weights add up to 1.01 does not matter, since min-p compares ratios.
    std::vector<float> l{std::log(0.5f), std::log(0.3f), std::log(0.2f), std::log(0.01f)};
    SplitMix64 rng(seed);
    ++seen[S::sampleMultilingual(l, {}, 1, 1, 0.5f, 1, rng)];
  }
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
  EXPECT_EQ(seen[2], 0);
  EXPECT_EQ(seen[3], 0);
}

TEST(ChatterboxNanoSamplerTest, TopKTiesSurviveAndOutOfRangeTopKIsOff) {
  for (uint64_t seed = 0; seed < 50; ++seed) {
    // Top-k 1 puts the threshold at 5.0 and drops only scores strictly below it, so both fives
    // stay and 4.9 goes.
    auto l = logitsWith({{2, 5.0f}, {9, 5.0f}, {4, 4.9f}}, 16, 4.8f);
    SplitMix64 rng(seed);
    const int t = S::sampleNano(l, {}, 1, 1, 1, 1, rng);
    EXPECT_TRUE(t == 2 || t == 9) << seed;
  }
  int outside = 0;
  // 16 equals the row's width and so counts as off too. Each of the 15 other tokens weighs e^-0.2,
  // about 0.82 of the peak, so with no filter most draws land outside index 2.
  for (const int k : {0, -5, 16, 1000}) {
    for (uint64_t seed = 0; seed < 50; ++seed) {
      auto l = logitsWith({{2, 5.0f}}, 16, 4.8f);
      SplitMix64 rng(seed);
      if (S::sampleNano(l, {}, 1, k, 1, 1, rng) != 2) ++outside;
    }
  }
  EXPECT_GT(outside, 0);
}

TEST(ChatterboxNanoSamplerTest, BadTemperaturesLeaveLogitsUnscaled) {
  for (const float t : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    auto l = logitsWith({{3, 2.0f}}, 8, 1.0f);
    SplitMix64 rng(4), reference(4);
    reference.next();
    const int token = S::sampleNano(l, {}, t, 0, 1, 1, rng);
    EXPECT_EQ(l[3], 2.0f) << t;
    EXPECT_GE(token, 0);
    EXPECT_LT(token, 8);
    EXPECT_EQ(rng.state, reference.state) << t;
  }
}

TEST(ChatterboxNanoSamplerTest, PenaltyComesAfterTheFilters) {
  // Top-k 1 keeps token 5 alone; penalising it cannot bring token 6 back.
  auto l = logitsWith({{5, 3.0f}, {6, 2.9f}});
  SplitMix64 rng(2);
  EXPECT_EQ(S::sampleNano(l, {5, 6}, 1, 1, 1, 10.0f, rng), 5);
  // Token 5 alone is still finite when the penalty runs: 3.0 / 10 = 0.3. Token 6 was already set
  // to minus infinity by top-k, and the penalty leaves it there.
  EXPECT_EQ(l[5], 0.3f);
  EXPECT_TRUE(std::isinf(l[6]));
}

// For an empty row the returned 0 is only a fallback and not a valid position, so a caller must
// not index the row with it.
TEST(ChatterboxNanoSamplerTest, NothingUsableStillGivesAnIndex) {
  std::vector<float> nan(6, std::numeric_limits<float>::quiet_NaN());
  SplitMix64 rng(1);
  EXPECT_EQ(S::sampleNano(nan, {}, 0.8f, 3, 0.9f, 1.2f, rng), 0);
  std::vector<float> empty;
  EXPECT_EQ(S::sampleNano(empty, {}, 0.8f, 3, 0.9f, 1.2f, rng), 0);
  EXPECT_EQ(S::sampleMultilingual(empty, {}, 0.8f, 2, 0.05f, 1, rng), 0);
}

TEST(ChatterboxNanoSamplerTest, TopPCutsAfterTheTotalIsReached) {
  // Weights 0.6, 0.3, 0.1: top-p 0.85 keeps the first two.
  int seen[3] = {0, 0, 0};
  for (uint64_t seed = 0; seed < 200; ++seed) {
    // The running total goes 0.6, then 0.9, which passes 0.85. The token that crosses the limit is
    // kept and only those after it are cut.
    std::vector<float> l{std::log(0.6f), std::log(0.3f), std::log(0.1f)};
    SplitMix64 rng(seed);
    ++seen[S::sampleNano(l, {}, 1, 0, 0.85f, 1, rng)];
  }
  EXPECT_GT(seen[0], seen[1]);
  EXPECT_GT(seen[1], 0);
  EXPECT_EQ(seen[2], 0);
}

}  // namespace
}  // namespace voxlet::tts

namespace voxlet::tts {
namespace {

// The samplers as their algorithm reads, over whole rows: the fast paths
// (sparse candidates, lazy ordering) must pick the same tokens.
int referenceMultilingual(std::vector<float> l, const std::vector<int>& generated, float temperature, float penalty,
                          float minP, float topP, SplitMix64& rng) {
  // The set collapses repeated ids, so each is penalised once. Ids index the row unchecked and
  // must be below its size.
  std::set<int> seen(generated.begin(), generated.end());
  if (penalty != 1.0f)
    for (const int id : seen) l[id] = l[id] < 0 ? l[id] * penalty : l[id] / penalty;
  if (temperature != 1.0f) {
    // Only the low end is clamped here, so this reference is meant for finite temperatures.
    const float t = temperature <= 1e-6f ? 1e-6f : temperature;
    for (float& x : l) x *= 1.0f / t;
  }
  // Subtracting the maximum makes the largest weight exp(0) = 1, which prevents overflow and
  // leaves the probabilities unchanged.
  float m = -INFINITY;
  for (const float x : l) m = x > m ? x : m;
  std::vector<float> p(l.size());
  float sum = 0;
  for (size_t i = 0; i < l.size(); ++i) sum += (p[i] = std::exp(l[i] - m));
  for (float& x : p) x /= sum;
  if (minP > 0) {
    const float cut = minP * *std::max_element(p.begin(), p.end());
    float kept = 0;
    // A token exactly at the cut survives. The sum of the survivors then brings the row back to a
    // total of 1.
    for (float& x : p) kept += (x = x < cut ? 0 : x);
    for (float& x : p) x /= kept;
  }
  if (topP < 1) {
    std::vector<int> order(p.size());
    std::iota(order.begin(), order.end(), 0);
    // The sort must be stable so that equal probabilities stay in index order, which decides which
    // of them top-p cuts.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return p[a] > p[b]; });
    float c = 0;
    size_t k = 0;
    for (; k < order.size(); ++k)
      if ((c += p[order[k]]) >= topP) break;
    for (size_t j = k + 1; j < order.size(); ++j) p[order[j]] = 0;
    // c holds the mass of the kept tokens, including the one that crossed the limit. If rounding
    // keeps c below topP, k runs to the end and nothing is cut.
    for (float& x : p) x /= c;
  }
  // Walks the cumulative distribution: with 0.5, 0.3, 0.2 and u = 0.7, u falls to 0.2 and then to
  // -0.1, which picks index 1. `last` catches the case where rounding leaves u above zero at the
  // end.
  float u = static_cast<float>(rng.uniform());
  int last = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] <= 0) continue;
    last = static_cast<int>(i);
    if ((u -= p[i]) <= 0) return last;
  }
  return last;
}

int referenceNano(std::vector<float> l, const std::vector<int>& generated, float temperature, int topK, float topP,
                  float penalty, SplitMix64& rng) {
  const float ninf = -INFINITY;
  if (temperature > 0 && temperature != 1.0f)
    for (float& x : l) x *= 1.0f / temperature;
  if (topK >= 1 && static_cast<size_t>(topK) < l.size()) {
    auto sorted = l;
    std::sort(sorted.begin(), sorted.end(), std::greater<float>());
    // The threshold is the topK-th largest score, so ties with it survive and more than topK
    // tokens can remain.
    for (float& x : l) x = x < sorted[topK - 1] ? ninf : x;
  }
  // Called twice, because top-p and the penalty change the row in between. Cut tokens are skipped
  // and keep weight 0, which also avoids subtracting infinity from infinity.
  auto weights = [&](float& total) {
    float m = ninf;
    for (const float x : l) m = x > m ? x : m;
    std::vector<float> w(l.size(), 0.0f);
    total = 0;
    for (size_t i = 0; i < l.size(); ++i)
      if (l[i] != ninf) total += (w[i] = std::exp(l[i] - m));
    return w;
  };
  if (topP < 1) {
    float total = 0;
    const auto w = weights(total);
    std::vector<int> order(l.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return w[a] > w[b]; });
    float running = 0;
    for (size_t k = 0; k < order.size(); ++k) {
      // These weights are not normalised, so each is divided by the total before it is compared
      // with topP.
      if ((running += w[order[k]] / total) >= topP) {
        for (size_t j = k + 1; j < order.size(); ++j) l[order[j]] = ninf;
        break;
      }
    }
  }
  std::set<int> seen(generated.begin(), generated.end());
  if (penalty != 1.0f)
    for (const int id : seen)
      if (std::isfinite(l[id])) l[id] = l[id] < 0 ? l[id] * penalty : l[id] / penalty;
  float total = 0;
  const auto w = weights(total);
  // Scaling the draw by the total saves normalising the weights and gives the same kind of walk.
  float r = total * static_cast<float>(rng.uniform());
  int last = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i] <= 0) continue;
    last = static_cast<int>(i);
    if ((r -= w[i]) <= 0) return last;
  }
  return last;
}

TEST(ChatterboxSamplerEquivalenceTest, FastPathsPickWhatTheFullRowsPick) {
  std::mt19937 gen(77);
  std::normal_distribution<float> spread(0.0f, 4.0f);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<float> logits(trial % 2 ? 8194 : 6563);
    for (auto& x : logits) x = spread(gen);
    // A few scores raised by 10 give the row clear favourites above the random spread.
    for (int i = 0; i < 5; ++i) logits[gen() % logits.size()] += 10.0f;
    if (trial % 7 == 0) logits[gen() % logits.size()] = logits[gen() % logits.size()];  // a tie
    // 6561 is a valid index in both row sizes.
    std::vector<int> generated{6561};
    for (int i = 0; i < 30; ++i) generated.push_back(static_cast<int>(gen() % logits.size()));
    // The settings repeat with different periods and so meet in many combinations. Top-p 1 falls
    // on even trials only, hence on the shorter row.
    const float temperature = trial % 3 == 0 ? 1.0f : 0.8f;
    const float topP = trial % 4 == 0 ? 1.0f : 0.9f;
    const uint64_t seed = gen();
    {
      SplitMix64 a(seed), b(seed);
      // The sampler writes into its row, so it gets a copy and the reference still sees the
      // original logits.
      auto l = logits;
      EXPECT_EQ(ChatterboxSampling::sampleMultilingual(l, generated, temperature, 2.0f, 0.05f, topP, a),
                referenceMultilingual(logits, generated, temperature, 2.0f, 0.05f, topP, b))
          << trial;
    }
    {
      SplitMix64 a(seed), b(seed);
      auto l = logits;
      const int topK = trial % 5 == 0 ? 0 : 1000;
      EXPECT_EQ(ChatterboxSampling::sampleNano(l, generated, temperature, topK, 0.95f, 1.2f, a),
                referenceNano(logits, generated, temperature, topK, 0.95f, 1.2f, b))
          << trial;
    }
  }
}

}  // namespace
}  // namespace voxlet::tts
