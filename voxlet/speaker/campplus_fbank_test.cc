// The CAM++ filterbank front end against an independent float64 numpy
// computation, and its frame geometry.
#include "voxlet/speaker/campplus_fbank.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <random>

#include "voxlet/testing/audio_fixtures.h"
#include "build_paths.h"

namespace voxlet {
namespace {

using testing::TempFolder;

// Speech-like audio in the 16-bit range: a vowel-like pulse train with
// formant ringing, a sweep and noise.
std::vector<float> testAudio(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 300.0f);
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) {
    // Time in seconds at 16 kHz. The sweep's phase (200 + 3000 t) t means a frequency of 200 +
    // 6000 t Hz, and the constant 500 is a DC offset that the front end has to remove.
    const double t = static_cast<double>(i) / 16000;
    const double pulse = std::fmod(t * 130.0, 1.0) < 0.1 ? 1.0 : 0.0;
    x[i] = static_cast<float>(6000 * pulse * std::sin(2 * M_PI * 700 * t) + 3000 * std::sin(2 * M_PI * (200 + 3000 * t) * t) +
                              2000 * std::sin(2 * M_PI * 2400 * t) + 500) +
           noise(rng);
  }
  return x;
}

// Hands the audio to the Python script as raw float32 and reads its features back as raw float64,
// both through a folder that is deleted on return.
std::vector<double> reference(const std::vector<float>& audio) {
  TempFolder dir;
  const auto in = dir / "audio.f32", out = dir / "fbank.f64";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the script opens the file.
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * sizeof(float)));
  const std::string command = "/usr/bin/python3 " + std::string(VOXLET_SOURCE_DIR) +
                              "/speaker/testdata/campplus_fbank_reference.py " + in.string() + " " + out.string();
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream result(out, std::ios::binary | std::ios::ate);
  std::vector<double> values(static_cast<size_t>(result.tellg()) / sizeof(double));
  result.seekg(0);
  result.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(double)));
  return values;
}

TEST(CampPlusFbank, MatchesAnIndependentFloat64Computation) {
  // Neither length ends on a frame boundary: 24000 samples give 148 frames with 80 samples left
  // over, 4321 give 25 with 81 left over.
  for (size_t samples : {size_t{24000}, size_t{4321}}) {
    SCOPED_TRACE(samples);
    const auto audio = testAudio(samples, static_cast<unsigned>(samples));
    CampPlusFbank fbank;
    const auto ours = fbank.compute(audio);
    const auto theirs = reference(audio);
    // Fatal, since the loop below indexes both vectors by the same position.
    ASSERT_EQ(ours.size(), theirs.size());
    ASSERT_EQ(static_cast<int64_t>(ours.size()), CampPlusFbank::frameCount(static_cast<int64_t>(samples)) * 80);
    double worst = 0;
    size_t at = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      const double d = std::abs(ours[i] - theirs[i]);
      if (d > worst) worst = d, at = i;
    }
    // The values are natural logarithms, so 2e-3 allows a relative difference of about 0.2 % in a
    // band's energy. Only the worst position is reported, not each one.
    EXPECT_LT(worst, 2e-3) << "at " << at << ": " << ours[at] << " vs " << theirs[at];
    // Mean-normalised per band.
    const int64_t frames = CampPlusFbank::frameCount(static_cast<int64_t>(samples));
    // Samples seven bands, 0 to 78. The tolerance leaves room for rounding, as the mean is
    // subtracted in single precision.
    for (int b = 0; b < 80; b += 13) {
      double mean = 0;
      for (int64_t f = 0; f < frames; ++f) mean += ours[static_cast<size_t>(f * 80 + b)];
      EXPECT_NEAR(mean / static_cast<double>(frames), 0.0, 1e-4);
    }
  }
}

TEST(CampPlusFbank, WholeFramesOnly) {
  EXPECT_EQ(CampPlusFbank::frameCount(0), 0);
  EXPECT_EQ(CampPlusFbank::frameCount(399), 0);
  EXPECT_EQ(CampPlusFbank::frameCount(400), 1);
  // A second frame needs one full shift beyond the first: 400 + 160 = 560 samples, so 559 still
  // give one.
  EXPECT_EQ(CampPlusFbank::frameCount(559), 1);
  EXPECT_EQ(CampPlusFbank::frameCount(560), 2);
  EXPECT_EQ(CampPlusFbank::frameCount(16000), 98);
  CampPlusFbank fbank;
  EXPECT_TRUE(fbank.compute(std::vector<float>(399, 1.0f)).empty());
  // Silence reaches the floor in every band, and the mean removal takes it to 0.
  for (float v : fbank.compute(std::vector<float>(1600, 0.0f))) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace voxlet
