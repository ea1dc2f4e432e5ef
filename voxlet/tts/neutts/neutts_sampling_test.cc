/*
 * Pins down the sampler of NeuTtsSynthesizer, the reading of model output into floats and the
 * half-precision conversions. The logits, the settings and the generator's state fix the chosen
 * token, so the tests start a fresh SplitMix64 for each call and compare exact results. Top-k
 * sampling fills k slots, replaces the smallest when a larger logit comes, and walks the slots'
 * weights until they use up a uniform draw. Short inputs are worked by hand, and long ones are
 * compared with a plain scan or with the same logits in the other precision.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "voxlet/tts/neutts/neutts_synthesizer.h"
#include "voxlet/tts/shared/half_precision.h"

namespace voxlet::tts {
namespace {

using Synth = NeuTtsSynthesizer;
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(NeuTtsSamplingTest, SplitMix64FollowsThePublishedSequence) {
  SplitMix64 rng{0};
  EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ULL);
  SplitMix64 again{0};
  // The top 53 bits of 0xE220A8397B1DCDAF as a fraction, rounded to float.
  EXPECT_EQ(Synth::uniform(again), static_cast<float>(static_cast<double>(0xE220A8397B1DCDAFULL >> 11) * 0x1.0p-53));
  // A single draw adds the generator's fixed increment to the state, so from 0 it lands exactly on
  // that constant.
  EXPECT_EQ(again.state, 0x9E3779B97F4A7C15ULL);
}

// Seed 0 draws u ≈ 0.8833; seed 3 draws less than 0.2689 (checked below).
TEST(NeuTtsSamplingTest, HandWorkedDraws) {
  struct Case {
    const char* name;
    std::vector<float> logits;
    int k;
    float temperature;
    uint64_t seed;
    int64_t token;
  };
  SplitMix64 three{3};
  // The rows with seed 3 need a draw that ends in the first slot. The test stops here if that
  // premise does not hold.
  ASSERT_LT(Synth::uniform(three), 0.2689f);
  // In the replacement rows the slots weigh 0.2689 for index 2 and 0.7311 for index 1. A draw of
  // 0.8833 leaves 0.6144 after the first slot and ends in the second, token 1. The small draw of
  // seed 3 ends in the first, token 2.
  const Case cases[] = {
      // Weights 0.7311 and 0.2689: u 0.8833 passes the first slot.
      {"second slot", {2, 1}, 2, 1, 0, 1},
      {"first slot", {2, 1}, 2, 1, 3, 0},
      // Slots stay unsorted: [logit 2 (index 2), logit 3 (index 1)] after the replacement.
      {"replacement keeps slot order", {1, 3, 2}, 2, 1, 0, 1},
      {"replacement keeps slot order, small draw", {1, 3, 2}, 2, 1, 3, 2},
      {"greedy takes the lowest index of the top", {0, 4, 1, 4}, 1, 1, 0, 1},
      {"zero temperature is greedy", {0, 4, 9, 4}, 3, 0, 0, 2},
      {"negative temperature is greedy", {0, 4, 9, 4}, 3, -2, 3, 2},
      {"top-k below one counts as one", {3, 8, 8}, 0, 1, 0, 1},
      {"NaN logits never enter", {NAN, 1, NAN}, 3, 1, 0, 1},
  };
  for (const auto& c : cases) {
    SplitMix64 rng{c.seed};
    EXPECT_EQ(Synth::sampleTopK(c.logits, c.k, c.temperature, std::nullopt, rng), c.token) << c.name;
    // Checked for the greedy rows too: they use up a draw as well, so the generator's later values
    // do not depend on the temperature or on k.
    EXPECT_EQ(rng.state, c.seed + 0x9E3779B97F4A7C15ULL) << c.name << ": one draw per call";
  }
}

TEST(NeuTtsSamplingTest, ExcludedTokenIsNeverChosen) {
  std::vector<float> logits(100, 0.0f);
  logits[37] = 50;  // inside a block of the vector scan
  logits[98] = 49;  // in the tail
  for (uint64_t seed = 0; seed < 50; ++seed) {
    SplitMix64 rng{seed};
    EXPECT_EQ(Synth::sampleTopK(logits, 1, 1, 37, rng), 98);
    SplitMix64 again{seed};
    // Temperature 100 flattens the weights: logit 50 outweighs logit 0 only by e^0.5, about 1.65
    // times. If index 37 held one of the five slots, some of the fifty seeds would almost surely
    // pick it.
    EXPECT_NE(Synth::sampleTopK(logits, 5, 100, 37, again), 37);
  }
  SplitMix64 rng{0};
  // Without the exclusion index 37 wins, so the results above come from the exclusion and not from
  // the scan overlooking it.
  EXPECT_EQ(Synth::sampleTopK(logits, 1, 1, std::nullopt, rng), 37);
}

TEST(NeuTtsSamplingTest, MatchesAPlainScanOnLongLogits) {
  // The block scan must pick the same slots as visiting every logit in turn.
  std::vector<float> logits(5000);
  uint64_t h = 1;
  // The shift leaves 24 bits, which a float holds exactly, and the division spreads the logits
  // from 0 to about 16.8. The fixed start makes the input the same in every run.
  for (auto& v : logits) v = static_cast<float>((h = h * 6364136223846793005ULL + 1442695040888963407ULL) >> 40) / 1e6f;
  for (int k : {1, 3, 50, 64, 65, 200}) {
    // The reference: slots by the plain rule, then the same weights and draw.
    std::vector<float> values(static_cast<size_t>(k), -kInf);
    std::vector<int64_t> indices(static_cast<size_t>(k), -1);
    size_t minSlot = 0;
    for (size_t i = 0; i < logits.size(); ++i) {
      // The strict comparison keeps the earlier index on a tie, and its negated form would also
      // skip NaN. Index 4321 is the excluded token passed to sampleTopK() below.
      if (i == 4321 || !(logits[i] > values[minSlot])) continue;
      values[minSlot] = logits[i];
      indices[minSlot] = static_cast<int64_t>(i);
      // The smallest slot is searched afresh after each replacement, and the first of equals wins.
      // This decides which slot is overwritten next, hence the slot order that the draw walks
      // through.
      minSlot = 0;
      for (size_t s = 1; s < values.size(); ++s)
        if (values[s] < values[minSlot]) minSlot = s;
    }
    for (uint64_t seed : {0ULL, 7ULL, 99ULL}) {
      SplitMix64 rng{seed};
      const int64_t got = Synth::sampleTopK(logits, k, 0.05f, 4321, rng);
      // Subtracting the largest logit keeps each exponential at or below 1. The factor 1/0.05 is
      // 20, so a logit of 16 would otherwise need exp(320), far beyond a float.
      const float m = *std::max_element(values.begin(), values.end());
      std::vector<float> w(values.size());
      float sum = 0;
      for (size_t s = 0; s < w.size(); ++s) sum += (w[s] = std::exp((values[s] - m) * (1.0f / 0.05f)));
      SplitMix64 draw{seed};
      float u = Synth::uniform(draw);
      // The last slot is the fallback when rounding leaves the draw slightly above zero after all
      // weights are subtracted.
      int64_t want = indices.back();
      for (size_t s = 0; s < w.size(); ++s) {
        u -= w[s] / sum;
        if (u <= 0) {
          want = indices[s];
          break;
        }
      }
      EXPECT_EQ(got, want) << "k " << k << " seed " << seed;
    }
  }
}

TEST(NeuTtsSamplingTest, HalfPrecisionLogitsSampleLikeTheirConvertedValues) {
  std::vector<ml::Float16> halves(3001);
  uint64_t h = 3;
  // Twelve bits divided by 64 give logits from 0 to about 64. Half precision rounds the larger
  // ones, so neighbouring values can become equal and both overloads must break such ties alike.
  for (auto& v : halves) v = static_cast<ml::Float16>(static_cast<float>((h = h * 2862933555777941757ULL + 3037000493ULL) >> 52) / 64.0f);
  halves[5] = static_cast<ml::Float16>(NAN);
  halves[700] = static_cast<ml::Float16>(kInf);
  halves[2999] = static_cast<ml::Float16>(-kInf);
  std::vector<float> widened(halves.size());
  for (size_t i = 0; i < halves.size(); ++i) widened[i] = static_cast<float>(halves[i]);
  for (int k : {1, 7, 50, 100})
    for (float temperature : {0.0f, 0.7f, 1.0f})
      for (uint64_t seed : {1ULL, 2ULL, 3ULL}) {
        // Index 700 holds the infinite logit. Excluding it for seed 2 only makes both overloads
        // run with and without an infinite maximum.
        const std::optional<int64_t> excluded = seed == 2 ? std::optional<int64_t>(700) : std::nullopt;
        SplitMix64 a{seed}, b{seed};
        EXPECT_EQ(Synth::sampleTopK(std::span<const ml::Float16>(halves), k, temperature, excluded, a),
                  Synth::sampleTopK(widened, k, temperature, excluded, b))
            << "k " << k << " T " << temperature << " seed " << seed;
        // Equal states show that both overloads took the same number of draws, which equal tokens
        // alone would not prove.
        EXPECT_EQ(a, b);
      }
}

TEST(NeuTtsSamplingTest, NeverChoosesAnEmptySlotOrNothing) {
  // Two candidates for ten slots: whatever the draw, one of the two.
  for (uint64_t seed = 0; seed < 2000; ++seed) {
    SplitMix64 rng{seed};
    const auto token = Synth::sampleTopK(std::vector<float>{0.3f, 0.1f}, 10, 1, std::nullopt, rng);
    ASSERT_TRUE(token == 0 || token == 1) << seed;
  }
  // Nothing to choose from: −1, and no draw.
  for (const auto& logits : {std::vector<float>{}, std::vector<float>{NAN, NAN}, std::vector<float>{-kInf}}) {
    SplitMix64 rng{5};
    EXPECT_EQ(Synth::sampleTopK(logits, 3, 1, std::nullopt, rng), -1);
    EXPECT_EQ(rng.state, 5u);
  }
  SplitMix64 rng{5};
  // The only candidate is excluded, which counts as having nothing to choose from.
  EXPECT_EQ(Synth::sampleTopK(std::vector<float>{1}, 1, 1, 0, rng), -1);
}

TEST(NeuTtsSamplingTest, FloatBufferReadsHalfSingleAndStridedArrays) {
  using ml::MLMultiArray;
  using ml::MLMultiArrayDataType;
  // Nineteen values are not a multiple of 4, 8 or 16, so a conversion working in blocks of such a
  // size also has a tail to handle. The values run from -3 to 6 in steps of 0.5, which half
  // precision holds exactly.
  auto half = MLMultiArray::make({1, 19}, MLMultiArrayDataType::float16);
  auto single = MLMultiArray::make({1, 19}, MLMultiArrayDataType::float32);
  std::vector<float> want(19);
  for (int i = 0; i < 19; ++i) {
    want[static_cast<size_t>(i)] = static_cast<float>(i) * 0.5f - 3;
    half->setNumber(i, want[static_cast<size_t>(i)]);
    single->setNumber(i, want[static_cast<size_t>(i)]);
  }
  EXPECT_EQ(Synth::floatBuffer(*half), want);
  EXPECT_EQ(Synth::floatBuffer(*single), want);
  // The strides put the second row at element 16 instead of 3. The result must be the six values
  // in row order, without the padding between them.
  auto padded = MLMultiArray::makeAligned({2, 3}, MLMultiArrayDataType::float32, {16, 1}, 32 * 4, true);
  for (int i = 0; i < 6; ++i) padded->setNumber(i, i + 1);
  EXPECT_EQ(Synth::floatBuffer(*padded), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  const auto message = [](MLMultiArrayDataType type) -> std::string {
    try {
      Synth::floatBuffer(*MLMultiArray::make({2}, type));
    } catch (const Synth::SynthesisError& e) {
      return e.what();
    }
    return "accepted";
  };
  // Doubles and integers are refused, not converted, and the message carries the type's number in
  // place of an output name.
  EXPECT_EQ(message(MLMultiArrayDataType::float64), "Model output 'unexpected dataType 65600' missing or has unexpected type");
  EXPECT_EQ(message(MLMultiArrayDataType::int32), "Model output 'unexpected dataType 131104' missing or has unexpected type");
}

TEST(NeuTtsSamplingTest, HalfConversionsMatchPerValueCasts) {
  std::vector<float> values;
  for (int i = -300; i < 300; ++i) values.push_back(static_cast<float>(i) * 1.37f + 0.0001f * static_cast<float>(i));
  // 65504 is the largest finite half, 65520 already rounds to infinity, and 1e-8 is too small even
  // for a subnormal half and becomes zero.
  values.insert(values.end(), {65504.0f, 65520.0f, 1e-8f, -0.0f, kInf, -kInf});
  std::vector<ml::Float16> halves(values.size());
  floatToHalf(values.data(), halves.data(), values.size());
  std::vector<float> back(values.size());
  halfToFloat(halves.data(), back.data(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    // Compared as bits because == treats 0 and -0 as equal and would miss a lost sign.
    EXPECT_EQ(std::bit_cast<uint16_t>(halves[i]), std::bit_cast<uint16_t>(static_cast<ml::Float16>(values[i]))) << values[i];
    EXPECT_EQ(back[i], static_cast<float>(static_cast<ml::Float16>(values[i])));
  }
}

}  // namespace
}  // namespace voxlet::tts
