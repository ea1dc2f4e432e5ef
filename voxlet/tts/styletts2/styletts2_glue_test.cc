// The StyleTTS2 engine's pure pieces: the symbol table, the seeded noise and
// the Karras schedule against closed-form values, the glue operations, and
// the reference mel extractor against an independent numpy computation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <random>

#include "voxlet/tts/styletts2/styletts2_constants.h"
#include "voxlet/tts/styletts2/styletts2_error.h"
#include "voxlet/tts/styletts2/styletts2_glue_ops.h"
#include "voxlet/tts/styletts2/styletts2_mel_extractor.h"
#include "voxlet/tts/styletts2/styletts2_noise_source.h"
#include "voxlet/tts/styletts2/styletts2_text_cleaner.h"
#include "voxlet/tts/testing/tts_test_support.h"
#include "build_paths.h"

namespace voxlet::tts {
namespace styletts2_glue_test {

// Runs the callable and hands back the text of the StyleTTS2Error it raised. The tests compare
// whole messages in most places, so rewording an error breaks them; where the detail may vary,
// they match just the leading words.
template <class F>
std::string failure(F&& f) {
  return testing::failureText<StyleTTS2Error>(std::forward<F>(f));
}

// Pins ids that the models take as input, so a symbol moved in the table changes the speech
// without raising an error. Spot checks sit at the joints of the table: the space at 16, the first
// capital at 17 and the first phonetic letter at 69.
TEST(StyleTTS2TextCleanerTest, SymbolTableAndEncoding) {
  using C = StyleTTS2TextCleaner;
  ASSERT_EQ(C::vocabularySize(), 177);
  EXPECT_EQ(C::symbols()[0], "$");
  EXPECT_EQ(C::symbols()[16], " ");
  EXPECT_EQ(C::symbols()[17], "A");
  EXPECT_EQ(C::symbols()[69], "\u0251");
  // This entry is two code points, an apostrophe with a combining mark, yet counts as one symbol
  // with one id.
  EXPECT_EQ(C::symbols()[174], "'\u0329");
  EXPECT_EQ(C::symbols()[176], "\u1D7B");
  // A dictionary as large as the symbol list means that no symbol occurs twice; a duplicate would
  // collapse into one key and make this smaller.
  EXPECT_EQ(C::dictionary().size(), 177u);
  using V = std::vector<int32_t>;
  // Lowercase letters start at 43, so "h" is 43 + 7 = 50. Unknown characters are dropped without
  // an error: "1#(-a" leaves just 43. Matching goes by whole characters with their combining
  // marks: "n" with U+0329 is not in the table and vanishes instead of giving the id of "n", while
  // "c" with a cedilla mark matches the single-letter form at 78. The pad shares id 0 with "$".
  const std::vector<std::tuple<std::string, bool, V>> cases = {
      {"hello", true, {0, 50, 47, 54, 54, 57}},
      {"hello", false, {50, 47, 54, 54, 57}},
      {"", true, {0}},
      {"", false, {}},
      {"\u00F0\u0259", false, {81, 83}},
      {" \u02C8\u02CC\u02D0", false, {16, 156, 157, 158}},
      {"$", false, {0}},
      {"1#(-a", false, {43}},
      {"n\u0329a", false, {43}},
      {"'\u0329'", false, {174, 175}},
      {"c\u0327", false, {78}},
      {"\u2014\u2026\u00AB\u00BB\u201C\u201D", false, {9, 10, 12, 13, 14, 15}},
  };
  for (const auto& [text, pad, expected] : cases) EXPECT_EQ(C::encode(text, pad), expected) << text;
}

// Fixes the generator bit for bit as far as float output can show, since the same seed has to give
// the same speech on each run.
TEST(StyleTTS2NoiseTest, SplitMixBoxMullerReferenceValues) {
  StyleTTS2NoiseSource one(1);
  const std::vector<float> seedOne = {-0.028250f, -0.227920f, 0.103091f, -0.506204f};
  for (float v : seedOne) EXPECT_NEAR(one.nextGaussian(), v, 5e-7);
  StyleTTS2NoiseSource zero(0);
  const std::vector<float> seedZero = {-0.538383f, 0.871572f, -0.178760f, -2.530051f};
  for (float v : seedZero) EXPECT_NEAR(zero.nextGaussian(), v, 5e-7);
  // Seed 0 is replaced by the constant in the second line, so the two streams are equal. The 1280
  // draws are what one synthesis takes, 256 and then 1024.
  EXPECT_EQ(StyleTTS2NoiseSource(0).nextGaussianArray(1280),
            StyleTTS2NoiseSource(0xDEADBEEFCAFEBABEULL).nextGaussianArray(1280));
  EXPECT_EQ(StyleTTS2NoiseSource(7).nextGaussianArray(10), StyleTTS2NoiseSource(7).nextGaussianArray(10));
  EXPECT_TRUE(StyleTTS2NoiseSource(7).nextGaussianArray(0).empty());

  // Each value is the cosine branch of two SplitMix64 outputs, computed here
  // from the published generator.
  uint64_t s = 12345;
  // Captures the state by reference, so each call moves the stream on by one output. The order of
  // calls below therefore decides which output becomes u1 and which u2.
  auto splitmix = [&s] {
    uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  };
  StyleTTS2NoiseSource source(12345);
  for (int i = 0; i < 100; ++i) {
    // The shift keeps the top 53 bits and ldexp scales them by 2^-53, giving a fraction from 0 up
    // to but not including 1. Each sample uses two outputs and drops the sine partner, so 100
    // samples use 200 outputs; a source that kept the partner for its next call would differ from
    // the second sample on.
    const long double u1 = std::ldexp((long double)(splitmix() >> 11), -53);
    const long double u2 = std::ldexp((long double)(splitmix() >> 11), -53);
    const double expected = double(std::sqrt(-2 * std::log(u1)) * std::cos(2 * 3.14159265358979323846L * u2));
    ASSERT_NEAR(source.nextGaussian(), expected, 1e-6) << i;
  }
  // Moments of a long run.
  auto many = StyleTTS2NoiseSource(99).nextGaussianArray(200000);
  // Sums in double, as a float total would lose digits over 200,000 terms. The spread of the mean
  // is about 1/sqrt(200000) = 0.0022 and that of the mean square about 0.0032, so the limits of
  // 0.01 and 0.02 leave ample room.
  double mean = 0, square = 0;
  for (float v : many) {
    mean += v;
    square += double(v) * v;
  }
  EXPECT_NEAR(mean / many.size(), 0.0, 0.01);
  EXPECT_NEAR(square / many.size(), 1.0, 0.02);
}

// Checks the schedule twice, against fixed numbers for the engine's own constants and against the
// formula for other step counts.
TEST(StyleTTS2NoiseTest, KarrasScheduleClosedForm) {
  namespace c = StyleTTS2Constants;
  const auto sigmas = StyleTTS2DiffusionSchedule::karrasSigmas(c::diffusionSteps, c::sigmaMin, c::sigmaMax, c::rhoSchedule);
  // Five steps give six values, the last being the closing 0. With rho 9 the ends are 3^(1/9) =
  // 1.1298 and 0.0001^(1/9) = 0.3594; a quarter of the way down is 0.9372, and its ninth power is
  // the second value, 0.5579.
  const std::vector<double> expected = {3.0, 0.557915, 0.0703622, 0.00475782, 0.0001, 0.0};
  ASSERT_EQ(sigmas.size(), expected.size());
  // The tolerance is relative, because the values span more than four decades. For the closing 0
  // it is itself 0, so that entry must be exact.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(sigmas[i], expected[i], expected[i] * 1e-5) << i;
  for (int n : {2, 3, 10, 40}) {
    const auto s = StyleTTS2DiffusionSchedule::karrasSigmas(n, 0.002, 80.0, 7.0);
    ASSERT_EQ(s.size(), size_t(n) + 1);
    for (int i = 0; i < n; ++i) {
      const long double a = std::pow(80.0L, 1 / 7.0L), b = std::pow(0.002L, 1 / 7.0L);
      // Interpolates evenly between the rho-th roots, from 80 at i = 0 to 0.002 at i = n - 1. The
      // division by n - 1 is why a schedule needs at least 2 steps.
      EXPECT_NEAR(s[size_t(i)], double(std::pow(a + (long double)i / (n - 1) * (b - a), 7.0L)), 1e-9 * 80);
    }
    EXPECT_EQ(s.back(), 0.0);
  }
  EXPECT_NEAR(StyleTTS2DiffusionSchedule::karrasSigmas(2, 0.0001, 3.0, 9.0)[1], 0.0001, 1e-15);
  for (int bad : {1, 0, -4})
    EXPECT_EQ(failure([&] { StyleTTS2DiffusionSchedule::karrasSigmas(bad, 0.0001, 3.0, 9.0); }),
              "StyleTTS2 invalid argument: the diffusion schedule needs at least 2 steps, got " + std::to_string(bad));
  EXPECT_EQ(failure([] { StyleTTS2DiffusionSchedule::karrasSigmas(5, 0.0, 3.0, 9.0); }),
            "StyleTTS2 invalid argument: sigmas and rho must be positive finite numbers");
}

// Builds the [1, N, B] tensor that roundDurations expects. The bin count comes from the first row,
// so there must be one, and the other rows must have its length.
ml::MLMultiArrayPtr logitsFor(const std::vector<std::vector<float>>& rows) {
  const int64_t n = int64_t(rows.size()), b = int64_t(rows[0].size());
  std::vector<float> flat;
  for (const auto& r : rows) flat.insert(flat.end(), r.begin(), r.end());
  return StyleTTS2MultiArray::makeFloat32(flat, {1, n, b});
}

// The logit whose logistic is p.
float logit(float p) { return std::log(p / (1 - p)); }

TEST(StyleTTS2GlueOpsTest, DurationsAlignmentShiftAndBlend) {
  // Logistic sums 0.4, 1.5, 2.5 and (nearly) 0 per token.
  auto logits = logitsFor({{logit(0.2f), logit(0.2f), -40.0f},
                           {logit(0.5f), logit(0.5f), logit(0.5f)},
                           {logit(0.75f), logit(0.75f), logit(1.0f - 1e-7f)},
                           {-90.0f, -90.0f, -90.0f}});
  // The sums 0.4 and nearly 0 would round to 0 frames and are raised to 1, so no token disappears
  // from the alignment. 1.5 gives 2 and 2.5 gives 3; rounding half to even would give 2 for the
  // latter.
  EXPECT_EQ(StyleTTS2GlueOps::roundDurations(*logits), (std::vector<int>{1, 2, 3, 1}));
  auto flat = StyleTTS2MultiArray::makeFloat32({1, 2}, {2});
  EXPECT_EQ(failure([&] { StyleTTS2GlueOps::roundDurations(*flat); }),
            "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [2]");

  auto a = StyleTTS2GlueOps::buildAlignmentMatrix({2, 1, 3});
  EXPECT_EQ(a.totalFrames, 6);
  // Three rows of six frames. A token's ones start at the sum of the durations before it: columns
  // 0 to 1, then 2, then 3 to 5.
  EXPECT_EQ(a.matrix, (std::vector<float>{1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1}));
  auto empty = StyleTTS2GlueOps::buildAlignmentMatrix({});
  EXPECT_EQ(empty.totalFrames, 0);
  EXPECT_TRUE(empty.matrix.empty());

  // Durations [1, 3]: features expand to [a, b, b, b], then shift to [a, a, b, b].
  auto align = StyleTTS2GlueOps::buildAlignmentMatrix({1, 3});
  const std::vector<float> features = {1, 2, 10, 20};  // two channels, two tokens
  // Each frame column holds a single 1, so the product copies one token's feature into that frame:
  // channel 0 turns {1, 2} into {1, 2, 2, 2}.
  const auto expanded = StyleTTS2GlueOps::matmulAligned(features, 2, 2, align.matrix, align.totalFrames);
  EXPECT_EQ(expanded, (std::vector<float>{1, 2, 2, 2, 10, 20, 20, 20}));
  // The shift stays inside a channel and keeps its length, so the last frame is dropped. Channel 1
  // starts with its own 10 and not with the 2 that ends channel 0.
  EXPECT_EQ(StyleTTS2GlueOps::hifiganShift(expanded, 2, 4), (std::vector<float>{1, 1, 2, 2, 10, 10, 20, 20}));
  EXPECT_EQ(StyleTTS2GlueOps::hifiganShift({5, 6, 7}, 1, 3), (std::vector<float>{5, 5, 6}));
  EXPECT_EQ(StyleTTS2GlueOps::hifiganShift({5}, 1, 1), (std::vector<float>{5}));
  EXPECT_EQ(StyleTTS2GlueOps::transposeLast2D({1, 2, 3, 4, 5, 6}, 2, 3), (std::vector<float>{1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(failure([&] { StyleTTS2GlueOps::matmulAligned(features, 3, 2, align.matrix, 4); }),
            "StyleTTS2 alignment.features tensor shape mismatch: expected [3, 2], got count=4");

  // Opposite signs make the share of each input visible in the blend.
  std::vector<float> pred(256), ref(256);
  for (int i = 0; i < 256; ++i) {
    pred[size_t(i)] = float(i);
    ref[size_t(i)] = -float(i);
  }
  auto [ref128, s128] = StyleTTS2GlueOps::blendStyle(pred, ref, 0.0f, 0.0f);
  EXPECT_EQ(ref128, std::vector<float>(ref.begin(), ref.begin() + 128));
  EXPECT_EQ(s128, std::vector<float>(ref.begin() + 128, ref.end()));
  std::tie(ref128, s128) = StyleTTS2GlueOps::blendStyle(pred, ref, 1.0f, 1.0f);
  EXPECT_EQ(ref128, std::vector<float>(pred.begin(), pred.begin() + 128));
  EXPECT_EQ(s128, std::vector<float>(pred.begin() + 128, pred.end()));
  std::tie(ref128, s128) = StyleTTS2GlueOps::blendStyle(pred, ref, 0.3f, 0.7f);
  EXPECT_FLOAT_EQ(ref128[10], 0.3f * 10 + 0.7f * -10);
  // Entry 10 of the second half is entry 128 + 10 = 138 of the input. Unequal weights show that
  // alpha acts on the first half and beta on the second: -4 and 55.2.
  EXPECT_FLOAT_EQ(s128[10], 0.7f * 138 + 0.3f * -138);
  EXPECT_EQ(failure([&] { StyleTTS2GlueOps::blendStyle({1}, ref, 0, 0); }),
            "StyleTTS2 style tensor shape mismatch: expected 256 values, got 1");

  // 1.5 and -2 are exact in half precision, so the widened floats can be compared for equality.
  auto half = ml::MLMultiArray::make({2}, ml::MLMultiArrayDataType::float16);
  half->setNumber(0, 1.5);
  half->setNumber(1, -2);
  EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*half), (std::vector<float>{1.5f, -2.0f}));
  EXPECT_EQ(StyleTTS2MultiArray::makeInt32({1, 2, 3}, {1, 3})->shape(), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(failure([] { StyleTTS2MultiArray::makeInt32({1, 2, 3}, {2, 2}); }),
            "StyleTTS2 tensor tensor shape mismatch: expected [2, 2], got count=3");
}

TEST(StyleTTS2MelExtractorTest, WindowFilterbankAndPadding) {
  // The 1200 window samples sit in the middle of 2048, after (2048 - 1200) / 2 = 424 zeros. Index
  // 424 is zero because a Hann window begins at 0, and the peak lies at 424 + 600 = 1024. The last
  // sample, 1623, is above 0, which marks the periodic form; a symmetric window would end at 0.
  auto window = StyleTTS2MelExtractor::hannWindowPadded(1200, 2048);
  EXPECT_EQ(window[423], 0.0f);
  EXPECT_EQ(window[424], 0.0f);
  EXPECT_FLOAT_EQ(window[1024], 1.0f);
  EXPECT_GT(window[1623], 0.0f);
  EXPECT_EQ(window[1624], 0.0f);
  // Mirrors around the end samples without repeating them. One sample has nothing to mirror and is
  // repeated, and empty input becomes zeros, so short recordings still fill a frame.
  EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({1, 2, 3}, 2), (std::vector<float>{3, 2, 1, 2, 3, 2, 1}));
  EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({7}, 2), (std::vector<float>{7, 7, 7, 7, 7}));
  EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({}, 2), (std::vector<float>{0, 0, 0, 0}));
  EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({1, 2}, 0), (std::vector<float>{1, 2}));

  // Rows are bands and columns the 2048 / 2 + 1 = 1025 bins, so a weight sits at band * 1025 +
  // bin. A bin is 16000 / 2048 = 7.8125 Hz wide.
  auto bank = StyleTTS2MelExtractor::htkMelFilterbank(80, 2048, 16000, 0, 8000);
  ASSERT_EQ(bank.size(), 80u * 1025u);
  // The first band rises from bin 0; the last falls to 0 at 8 kHz (bin 1024).
  EXPECT_EQ(bank[0], 0.0f);
  EXPECT_GT(bank[1], 0.0f);
  EXPECT_NEAR(bank[79 * 1025 + 1024], 0.0f, 1e-4);  // single-precision edges
  EXPECT_GT(bank[79 * 1025 + 1023], 0.0f);
  for (int b = 0; b < 80; ++b) {
    const float peak = *std::max_element(bank.begin() + b * 1025, bank.begin() + (b + 1) * 1025);
    EXPECT_LE(peak, 1.0f);
    // A narrow low band that fell between two bins would have a peak near 0 and carry no energy.
    EXPECT_GT(peak, 0.3f) << b;
  }

  const auto extractor = StyleTTS2MelExtractor::standard();
  // One frame per 300 samples and one more: 24000 / 300 + 1 = 81. Empty audio thus still has one
  // frame, where just the floor is left: (ln 0.00001 + 4) / 4 = -1.87823.
  EXPECT_EQ(extractor.compute(std::vector<float>(24000, 0.1f)).frames, 81);
  const auto silent = extractor.compute({});
  ASSERT_EQ(silent.frames, 1);
  for (float v : silent.mel) EXPECT_NEAR(v, (std::log(0.00001f) + 4) / 4, 1e-5);
  EXPECT_NEAR(silent.mel[0], -1.87823f, 1e-5);
  EXPECT_EQ(extractor.compute({0.5f, -0.5f, 0.25f}).frames, 1);
  EXPECT_EQ(failure([] { StyleTTS2MelExtractor(0, 1, 1, 80, 16000, -4, 4, 1e-5f); }).find("StyleTTS2 invalid argument: "),
            0u);
  EXPECT_NE(failure([] { StyleTTS2MelExtractor(2048, 4096, 300, 80, 16000, -4, 4, 1e-5f); }), "");
}

// Sends the same samples through the extractor and a Python script and compares the results value
// by value. It needs python3 at the path used below.
TEST(StyleTTS2MelExtractorTest, MatchesAnIndependentNumpyReference) {
  // A chirp, a low tone and seeded noise: energy across the bands.
  std::vector<float> audio(7321);
  // The seed is fixed, but standard libraries may turn it into different normal values. That does
  // no harm here, as both sides read the same samples.
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  for (size_t i = 0; i < audio.size(); ++i) {
    const double t = double(i) / 24000.0;
    audio[i] = float(0.4 * std::sin(2 * M_PI * (200 + 4000 * t) * t) + 0.2 * std::sin(2 * M_PI * 90 * t)) + noise(rng);
  }
  // The process id keeps test runs going on at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("styletts2-mel-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The unnamed stream closes at the end of this statement, so the samples are on disk before the
  // script starts.
  std::ofstream(dir / "in.f32", std::ios::binary)
      .write(reinterpret_cast<const char*>(audio.data()), std::streamsize(audio.size() * sizeof(float)));
  const std::string script = std::string(VOXLET_SOURCE_DIR) + "/tts/styletts2/testdata/mel_reference.py";
  const std::string command = "/usr/bin/python3 '" + script + "' '" + (dir / "in.f32").string() + "' '" +
                              (dir / "out.f32").string() + "'";
  // A failure leaves the test before the folder is removed, so the printed command can be run
  // again by hand.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(dir / "out.f32", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> reference(bytes.size() / sizeof(float));
  std::memcpy(reference.data(), bytes.data(), reference.size() * sizeof(float));
  std::filesystem::remove_all(dir);

  const auto mel = StyleTTS2MelExtractor::standard().compute(audio);
  EXPECT_EQ(mel.frames, 7321 / 300 + 1);
  // Must stop the test on a mismatch, because the loop below indexes both arrays by the
  // reference's size.
  ASSERT_EQ(mel.mel.size(), reference.size());
  double worst = 0;
  for (size_t i = 0; i < reference.size(); ++i) worst = std::max(worst, double(std::abs(mel.mel[i] - reference[i])));
  // Single against double precision, in ln units divided by 4.
  EXPECT_LT(worst, 2e-3);
}

}  // namespace styletts2_glue_test
}  // namespace voxlet::tts
