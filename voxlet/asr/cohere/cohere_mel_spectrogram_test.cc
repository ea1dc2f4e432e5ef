/*
 * Checks the mel front end against a numpy script and against hand-worked cases. The comparison
 * tests generate synthetic audio, run both implementations with the same configuration and bound
 * the largest difference between the two matrices. The other tests need no script and cover frame
 * counts, pre-emphasis, silence, window placement and the fitting to a fixed length. The
 * comparisons need /usr/bin/python3 and the script in the source tree.
 */
#include "voxlet/asr/cohere/cohere_mel_spectrogram.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "voxlet/asr/cohere/cohere_asr_config.h"
#include "voxlet/testing/audio_fixtures.h"
#include "build_paths.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;

// The initialiser follows the field order of Config. Neighbouring fields share a type, so swapping
// two of them would still compile and only change the features. The window of 400 samples leads to
// a 512-point FFT.
CohereMelSpectrogram::Config modelConfig() {
  using M = CohereAsrConfig::MelSpec;
  return {CohereAsrConfig::sampleRate, 400, M::hopLength, M::nMels, M::fMin, M::fMax, M::preemphasis,
          2.0f, 5.9604645e-8f, 1e-5f};
}

// Mixes an amplitude-modulated 180 Hz tone, a steady 2400 Hz tone, a sweep of rising frequency and
// noise, so that low and high mel bands both receive energy. The fixed seed repeats the same
// signal on each run.
std::vector<float> speechLike(size_t n, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    x[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 180 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) +
                              0.1 * std::sin(2 * M_PI * 2400 * t) + 0.05 * std::sin(2 * M_PI * (300 + 3000 * t) * t)) +
           noise(rng);
  }
  return x;
}

// The float64 numpy reference: valid frames, then the rows.
std::pair<int, std::vector<double>> reference(const std::vector<float>& audio, const CohereMelSpectrogram::Config& c) {
  testing::TempFolder dir;
  // The stream is a temporary that closes at the end of this statement, so the samples are on disk
  // before the script starts.
  std::ofstream(dir / "audio.f32", std::ios::binary)
      .write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * sizeof(float)));
  const std::string script = std::string(VOXLET_SOURCE_DIR) + "/asr/cohere/testdata/cohere_mel_reference.py";
  char params[512];
  // Nine significant digits are enough to restore a float exactly, so rounding in the text does
  // not make the two configurations differ.
  std::snprintf(params, sizeof params, "%d %d %d %d %.9g %.9g %.9g %.9g %.9g %.9g", c.sampleRate, c.winLength,
                c.hopLength, c.nMels, c.fMin, c.fMax, c.preemph, c.magPower, c.logZeroGuard, c.cmvnEpsilon);
  const std::string command = "/usr/bin/python3 " + script + " " + (dir / "audio.f32").string() + " " +
                              (dir / "mel.f64").string() + " " + params;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  // Opening at the end makes tellg return the file size, from which the number of doubles follows;
  // seekg then goes back for the read.
  std::ifstream in(dir / "mel.f64", std::ios::binary | std::ios::ate);
  std::vector<double> values(static_cast<size_t>(in.tellg()) / sizeof(double));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(double)));
  // An empty result becomes a valid count of -1, which compute never returns, so the caller's
  // first assertion fails.
  if (values.empty()) return {-1, {}};
  return {static_cast<int>(values[0]), std::vector<double>(values.begin() + 1, values.end())};
}

void expectMatchesReference(const std::vector<float>& audio, const CohereMelSpectrogram::Config& config,
                            double tolerance) {
  CohereMelSpectrogram mel(config);
  const auto ours = mel.compute(audio);
  const auto [valid, theirs] = reference(audio, config);
  ASSERT_EQ(ours.validFrames, valid);
  const size_t frames = ours.mel.front().size();
  // The sizes must agree before the loop, because theirs is a flat array indexed as b * frames +
  // t.
  ASSERT_EQ(theirs.size(), ours.mel.size() * frames);
  double worst = 0;
  size_t at = 0;
  for (size_t b = 0; b < ours.mel.size(); ++b)
    for (size_t t = 0; t < frames; ++t) {
      const double d = std::abs(ours.mel[b][t] - theirs[b * frames + t]);
      // Keeps the position with the largest error, so that a failure names one bin and frame
      // instead of thousands.
      if (d > worst) worst = d, at = b * frames + t;
    }
  EXPECT_LT(worst, tolerance) << "at bin " << at / frames << " frame " << at % frames;
}

TEST(CohereMelSpectrogramTest, NormalisedFeaturesMatchTheNumpyReference) {
  // 20800 samples at hop 160 give 130 valid frames, enough for the per-row normalisation to take
  // part in the comparison.
  expectMatchesReference(speechLike(20800), modelConfig(), 2e-3);
}

// A single valid frame is not normalised, so its raw log energies show the
// spectrum's scale: the plain transform, not half of it.
TEST(CohereMelSpectrogramTest, RawLogEnergiesMatchTheNumpyReference) {
  auto config = modelConfig();
  // 300 samples, like the 250 below, hold one full hop of 160 but not two, which gives exactly one
  // valid frame.
  expectMatchesReference(speechLike(300), config, 1e-3);
  // The second run takes the plain-magnitude branch and switches pre-emphasis off, so both
  // settings are compared in each state.
  config.magPower = 1.0f;
  config.preemph = 0.0f;
  expectMatchesReference(speechLike(250, 3), config, 1e-3);
}

TEST(CohereMelSpectrogramTest, FrameCountsAndValidFrames) {
  CohereMelSpectrogram mel(modelConfig());
  struct Case {
    size_t samples;
    size_t frames;
    int valid;
  };
  // The cases sit on either side of a hop boundary: 159 samples have no valid frame, 160 have one,
  // 319 still one and 320 two. The matrix is one frame wider than the valid count in each case.
  for (const Case& c : std::vector<Case>{{0, 1, 0}, {159, 1, 0}, {160, 2, 1}, {319, 2, 1}, {320, 3, 2}, {16000, 101, 100}}) {
    const auto out = mel.compute(speechLike(c.samples));
    EXPECT_EQ(out.mel.size(), 128u);
    EXPECT_EQ(out.mel[0].size(), c.frames) << c.samples;
    EXPECT_EQ(out.validFrames, c.valid) << c.samples;
    EXPECT_EQ(mel.validFrameCount(static_cast<int64_t>(c.samples)), c.valid);
    // Frames past the audio are zero.
    for (const auto& row : out.mel)
      for (size_t t = static_cast<size_t>(c.valid); t < c.frames; ++t) ASSERT_EQ(row[t], 0.0f);
  }
  EXPECT_EQ(mel.validFrameCount(-5), 0);
}

TEST(CohereMelSpectrogramTest, PreEmphasisNeedsTwoSamples) {
  auto config = modelConfig();
  CohereMelSpectrogram emphasised(config);
  config.preemph = 0.0f;
  CohereMelSpectrogram plain(config);
  EXPECT_EQ(emphasised.compute(std::vector<float>{0.5f}).mel, plain.compute(std::vector<float>{0.5f}).mel);
  // 200 samples give one valid frame, whose raw log energies show the effect of pre-emphasis
  // directly.
  EXPECT_NE(emphasised.compute(speechLike(200)).mel, plain.compute(speechLike(200)).mel);
}

TEST(CohereMelSpectrogramTest, ConstantBinsNormaliseToZero) {
  CohereMelSpectrogram mel(modelConfig());
  // Silence gives 10 valid frames with identical log energies. Their sum and mean are exact in
  // double, so each deviation is exactly 0; the scale of 1 / cmvnEpsilon would enlarge any
  // remainder about 100000 times.
  const auto out = mel.compute(std::vector<float>(1600, 0.0f));
  for (const auto& row : out.mel)
    for (float v : row) ASSERT_EQ(v, 0.0f);
}

TEST(CohereMelSpectrogramTest, WindowSitsCentredInTheFrame) {
  CohereMelSpectrogram mel(modelConfig());
  ASSERT_EQ(mel.nFFT(), 512);
  const auto& w = mel.paddedWindow();
  ASSERT_EQ(w.size(), 512u);
  // The padding covers indices 0 to 55, and the 400 window samples occupy 56 to 455.
  EXPECT_EQ(w[55], 0.0f);
  EXPECT_EQ(w[56], 0.0f);  // the symmetric window's own zero ends
  EXPECT_GT(w[57], 0.0f);
  // The peak falls between indices 255 and 256, so the value lies just below 1.
  EXPECT_NEAR(w[255], 1.0f, 1e-4);
  EXPECT_GT(w[454], 0.0f);
  EXPECT_EQ(w[455], 0.0f);
  EXPECT_EQ(w[456], 0.0f);
  auto config = modelConfig();
  config.winLength = 512;
  EXPECT_EQ(CohereMelSpectrogram(config).nFFT(), 512);
  // One sample more than a power of two doubles the FFT size.
  config.winLength = 513;
  EXPECT_EQ(CohereMelSpectrogram(config).nFFT(), 1024);
}

TEST(CohereMelSpectrogramTest, PadOrTruncateFixesTheLength) {
  struct Case {
    size_t columns;
    int valid, fixed;
    size_t outColumns;
    int length;
  };
  // The cases pad a short matrix, cut a long one whose valid count exceeds the limit, and leave a
  // matching width alone, where the length stays at 3499.
  for (const Case& c : std::vector<Case>{{3001, 3000, 3500, 3500, 3000}, {6001, 6000, 3500, 3500, 3500},
                                         {3500, 3499, 3500, 3500, 3499}}) {
    std::vector<std::vector<float>> m(128, std::vector<float>(c.columns, 1.0f));
    auto [fixed, length] = CohereMelSpectrogram::padOrTruncate(m, c.valid, c.fixed);
    EXPECT_EQ(length, c.length);
    ASSERT_EQ(fixed.size(), 128u);
    EXPECT_EQ(fixed[127].size(), c.outColumns);
    // Number of original columns that survive. The column before this index must still hold 1, and
    // after padding the column at it must be 0.
    const size_t ones = std::min(c.columns, c.outColumns);
    EXPECT_EQ(fixed[0][ones - 1], 1.0f);
    if (c.outColumns > c.columns) {
      EXPECT_EQ(fixed[0][ones], 0.0f);
    }
  }
  auto [empty, length] = CohereMelSpectrogram::padOrTruncate({}, 10, 3500);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(length, 0);
}

}  // namespace
}  // namespace voxlet
