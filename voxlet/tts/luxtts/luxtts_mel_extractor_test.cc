/*
 * Checks the mel extractor against a Python script run as a child process, and against values that
 * can be worked out by hand. The comparison writes synthetic samples to a raw float file, lets the
 * script write its frames to another, and reads those back as one flat array of 100 values per
 * frame. The other tests cover frame counts around the rounding limits, silence, the shape of the
 * shared tables, and extractors made and used on several threads.
 */
#include "voxlet/tts/luxtts/luxtts_mel_extractor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "voxlet/testing/audio_fixtures.h"
#include "build_paths.h"

namespace voxlet::tts {
namespace {

const std::filesystem::path kReference =
    std::filesystem::path(VOXLET_SOURCE_DIR) / "tts" / "luxtts" / "testdata" / "mel_reference.py";

// The frames numpy computes for the same samples (independent code, double precision).
std::vector<float> numpyReference(const std::vector<float>& audio) {
  const voxlet::testing::TempFolder dir;
  const auto in = dir / "luxtts_mel_in.f32", out = dir / "luxtts_mel_out.f32";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * 4));
  const std::string command = "/usr/bin/python3 " + kReference.string() + " " + in.string() + " " + out.string();
  // EXPECT records a failure without leaving the function; an output file that was never written
  // then reads as an empty vector, and the caller's size check stops the test.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream f(out, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<float> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

// A 180 Hz tone whose level swings between 0.2 and 1.0 of its 0.3 peak three times a second, a
// weaker 2400 Hz tone, and noise. The seed makes the samples repeatable within one standard
// library.
std::vector<float> speechLike(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 24000.0;
    x[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 180 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) +
                              0.1 * std::sin(2 * M_PI * 2400 * t)) +
           noise(rng);
  }
  return x;
}

TEST(LuxTtsMelExtractor, MatchesTheNumpyReference) {
  LuxTtsMelExtractor extractor;
  // 24077 samples give 94 frames. 300 and 128 give one each and are shorter than the 512 samples
  // of padding, so the clamped reflection is compared too.
  for (size_t n : {size_t(24000 + 77), size_t(300), size_t(128)}) {
    const auto audio = speechLike(n, static_cast<uint32_t>(n));
    const auto frames = extractor.extract(audio);
    const auto reference = numpyReference(audio);
    ASSERT_EQ(frames.size() * 100, reference.size()) << n;
    double worst = 0;
    for (size_t t = 0; t < frames.size(); ++t)
      for (size_t m = 0; m < 100; ++m) {
        // The floor is ln(1e-7), about -16.1, so the cut at -15 leaves out bands within about
        // three times the floor magnitude.
        const float expected = reference[t * 100 + m];
        // Bands that sit at the floor in double precision may sit a little above it in single.
        if (expected < -15.0f) continue;
        worst = std::max(worst, std::abs(static_cast<double>(frames[t][m]) - expected));
      }
    EXPECT_LT(worst, 2e-3) << n << " samples";
  }
}

TEST(LuxTtsMelExtractor, FrameCountsAndEdges) {
  LuxTtsMelExtractor extractor;
  // The count steps up at 128 and then every 256 samples: 383 + 128 = 511 still divides to 1, 384
  // + 128 = 512 gives 2.
  const std::pair<size_t, size_t> counts[] = {{0, 0}, {127, 0}, {128, 1}, {256, 1}, {383, 1}, {384, 2}, {120000, 469}};
  for (const auto& [n, frames] : counts) {
    EXPECT_EQ(LuxTtsMelExtractor::frameCount(static_cast<int64_t>(n)), static_cast<int64_t>(frames)) << n;
    EXPECT_EQ(extractor.extract(std::vector<float>(n, 0.01f)).size(), frames) << n;
  }
  // 1000 samples make 1128 / 256 = 4 frames, so the loop really has values to check.
  for (const auto& frame : extractor.extract(std::vector<float>(1000, 0.0f)))
    for (float v : frame) EXPECT_FLOAT_EQ(v, std::log(1e-7f));
}

TEST(LuxTtsMelExtractor, WindowAndFilterbank) {
  LuxTtsMelExtractor a, b;
  EXPECT_EQ(&a.hannWindow, &b.hannWindow);  // built once per process
  EXPECT_EQ(a.hannWindow[0], 0.0f);
  // (1 - cos(2π / 1024)) / 2 is about 9.4e-6; a symmetric window would end in 0 here.
  EXPECT_NEAR(a.hannWindow[1023], 9.4e-6f, 1e-6f);
  EXPECT_NEAR(a.hannWindow[512], 1.0f, 1e-6f);
  const auto& bank = a.melFilterbankFlat;
  ASSERT_EQ(bank.size(), 100u * 513u);
  for (float w : bank) ASSERT_TRUE(w >= 0.0f && w <= 1.0f);
  EXPECT_EQ(bank[0], 0.0f);          // first filter starts at 0 Hz
  EXPECT_GT(bank[1], 0.0f);
  EXPECT_NEAR(bank[99 * 513 + 512], 0.0f, 1e-6f);  // last filter ends at 12 kHz
  EXPECT_GT(bank[99 * 513 + 511], 0.0f);
}

// Each thread builds, uses and destroys its own extractor, so planning and plan destruction
// overlap between threads. The comparison is exact, without a tolerance.
TEST(LuxTtsMelExtractor, ExtractorsOnSeveralThreadsAgree) {
  const auto audio = speechLike(12000, 7);
  const auto expected = LuxTtsMelExtractor().extract(audio);
  std::vector<std::thread> threads;
  std::vector<bool> same(4);
  for (size_t i = 0; i < same.size(); ++i)
    threads.emplace_back([&, i] { same[i] = LuxTtsMelExtractor().extract(audio) == expected; });
  for (auto& t : threads) t.join();
  for (bool s : same) EXPECT_TRUE(s);
}

}  // namespace
}  // namespace voxlet::tts
