/*
 * Checks the log-mel features in three ways: against a float64 Python script run on the same
 * audio, against frame counts and padding rules worked out by hand, and against known window and
 * filter values. reference() passes audio and results through temporary files, and expectClose()
 * compares them within a tolerance. The parameter strings given to the script must describe the
 * same setup as the object under test. The last test covers the settings the constructor refuses.
 */
#include "voxlet/shared/audio_mel_spectrogram.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "build_paths.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using Mode = AudioMelSpectrogram::LogFloorMode;
using Padding = AudioMelSpectrogram::PaddingMode;

// Also written out in kEngineParams; the two must stay equal or the reference comparison drifts.
constexpr float kFloor = 5.9604645e-08f;

// The arguments are 16000 Hz, 128 bands, FFT 512, hop 160 and window 400. The class cannot be
// copied, so the object has to be built directly in the return statement.
AudioMelSpectrogram engineDefault(int padTo = 1) {
  return AudioMelSpectrogram(16000, 128, 512, 160, 400, 0.97f, padTo, kFloor, Mode::additive, false);
}

// Speech-like test audio: two tones, a sweep and noise, so every band carries energy.
std::vector<float> testAudio(size_t n, int sampleRate, unsigned seed) {
  // A fixed seed keeps runs repeatable.
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / sampleRate;
    // The sweep's phase grows with (100 + 2000t)t, so its momentary frequency is 100 + 4000t: 2100
    // Hz after half a second.
    x[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 3150 * t) +
                              0.1 * std::sin(2 * M_PI * (100 + 2000 * t) * t)) +
           noise(rng);
  }
  return x;
}

// Runs the float64 numpy reference on the same audio.
std::vector<double> reference(const std::string& mode, const std::vector<float>& audio, const std::string& params) {
  // The process id keeps test processes running at the same time from overwriting each other's
  // files.
  fs::path dir = fs::temp_directory_path() / ("voxlet-mel-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path in = dir / "audio.f32", out = dir / "mel.f64";
  // The temporary stream is closed at the end of this statement, so the data is on file before
  // Python reads it.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(audio.data()),
                                           static_cast<std::streamsize>(audio.size() * sizeof(float)));
  std::string script = std::string(VOXLET_SOURCE_DIR) + "/shared/testdata/mel_reference.py";
  // The parameters are left unquoted so that the shell splits them into separate key=value
  // arguments.
  std::string command = "/usr/bin/python3 " + script + " " + mode + " " + in.string() + " " + out.string() + " " + params;
  int rc = std::system(command.c_str());
  EXPECT_EQ(rc, 0) << command;
  // Opened at the end so that tellg() gives the size in bytes; the seek below returns to the start
  // before reading.
  std::ifstream result(out, std::ios::binary | std::ios::ate);
  std::vector<double> values(static_cast<size_t>(result.tellg()) / sizeof(double));
  result.seekg(0);
  result.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(double)));
  fs::remove_all(dir);
  return values;
}

void expectClose(const std::vector<float>& ours, const std::vector<double>& theirs, double tolerance) {
  // Stops this helper before the loop could index past the shorter vector; the calling test
  // continues.
  ASSERT_EQ(ours.size(), theirs.size());
  double worst = 0;
  size_t at = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    double d = std::abs(ours[i] - theirs[i]);
    // The comma joins both assignments under the one if, so the index always belongs to the worst
    // difference.
    if (d > worst) worst = d, at = i;
  }
  EXPECT_LT(worst, tolerance) << "at " << at << ": " << ours[at] << " vs " << theirs[at];
}

// Mirrors the arguments of engineDefault(). Each test appends last= or padding= where it departs
// from the script's defaults.
const char* kEngineParams = "sr=16000 mels=128 fft=512 hop=160 win=400 preemph=0.97 floor=5.9604645e-08 "
                            "floormode=additive periodic=0";

TEST(AudioMelSpectrogramReference, FlatLayoutsMatchAnIndependentFloat64Computation) {
  auto audio = testAudio(8000, 16000, 1);
  auto mel = engineDefault();
  auto flat = mel.computeFlat(audio, 0.25f);
  // (8000 + 512 - 400) / 160 + 1, with 256 zeros of padding on both sides.
  EXPECT_EQ(flat.melLength, 51);
  // The tolerance applies to logarithms, so 2e-3 is about 0.2 percent of a band's energy.
  expectClose(flat.mel, reference("flat", audio, std::string(kEngineParams) + " last=0.25"), 2e-3);

  auto transposed = mel.computeFlatTransposed(audio, 0.25f);
  expectClose(transposed.mel, reference("transposed", audio, std::string(kEngineParams) + " last=0.25"), 2e-3);

  auto prePadded = mel.computeFlatTransposed(audio, 0.0f, Padding::prePadded, std::nullopt);
  // Pre-padded input is counted by the FFT size, which gives 47 frames instead of 51.
  EXPECT_EQ(prePadded.melLength, (8000 - 512) / 160 + 1);
  expectClose(prePadded.mel, reference("transposed", audio, std::string(kEngineParams) + " padding=prepadded"), 2e-3);
}

TEST(AudioMelSpectrogramReference, ClampedPeriodicWithoutPreemphasisAndThreeDimensionalLayout) {
  // The end-to-end diarizer's kind of setup: another rate and FFT size, clamped floor, periodic window.
  auto audio = testAudio(4000, 8000, 2);
  AudioMelSpectrogram mel(8000, 23, 256, 80, 200, 0.0f, 1, 1e-10f, Mode::clamped, true);
  auto transposed = mel.computeFlatTransposed(audio, 0.7f);  // the previous sample is ignored without pre-emphasis
  std::string params = "sr=8000 mels=23 fft=256 hop=80 win=200 preemph=0 floor=1e-10 floormode=clamped periodic=1";
  expectClose(transposed.mel, reference("transposed", audio, params), 2e-3);

  auto cube = mel.compute(audio);
  ASSERT_EQ(cube.mel.size(), 1u);
  ASSERT_EQ(cube.mel[0].size(), 23u);
  // No padding and the window length as the base: 3800 / 80 + 1 = 48 frames.
  EXPECT_EQ(cube.melLength, (4000 - 200) / 80 + 1);
  std::vector<float> flat;
  // Band after band, each with all its frames, which is the order the script's output is compared
  // in.
  for (const auto& band : cube.mel[0]) flat.insert(flat.end(), band.begin(), band.end());
  expectClose(flat, reference("compute", audio, params), 2e-3);
}

TEST(AudioMelSpectrogramGeometry, FrameCountsAndPadding) {
  auto audio = testAudio(16000, 16000, 3);
  auto plain = engineDefault().computeFlat(audio);
  EXPECT_EQ(plain.melLength, 101);
  EXPECT_EQ(plain.numFrames, 101);

  auto mel16 = engineDefault(16);
  auto padded = mel16.computeFlat(audio);
  EXPECT_EQ(padded.melLength, 101);
  // 101 frames rounded up to a multiple of 16.
  EXPECT_EQ(padded.numFrames, 112);
  // Rows are numFrames long, so padding sits at the end of every band's row and holds plain 0.
  for (int band = 0; band < 128; ++band)
    for (int frame = 101; frame < 112; ++frame) ASSERT_EQ(padded.mel[static_cast<size_t>(band * 112 + frame)], 0.0f);
  // Rounding up changes the row length from 101 to 112 but must leave the values bit for bit the
  // same, hence the exact comparison.
  for (int band = 0; band < 128; ++band)
    for (int frame = 0; frame < 101; ++frame)
      ASSERT_EQ(padded.mel[static_cast<size_t>(band * 112 + frame)], plain.mel[static_cast<size_t>(band * 101 + frame)]);
  auto rows = mel16.computeFlatTransposed(audio);
  EXPECT_EQ(rows.numFrames, 112);
  // In the frame-major layout the padding is one block at the end, from 12928 to 14336.
  for (size_t i = 101 * 128; i < rows.mel.size(); ++i) ASSERT_EQ(rows.mel[i], 0.0f);

  // The two pre-padded rows show truncating division: -112 / 160 + 1 is 1 and -212 / 160 + 1 is 0.
  // Without an expected count, 1600 centred samples would give 11 frames, so 20 asks for more than
  // exist and 3 for fewer. Empty audio gives no frames even when 5 are expected.
  struct Case {
    size_t samples;
    Padding padding;
    std::optional<int> expected;
    int melLength;
  } cases[] = {
      {0, Padding::center, std::nullopt, 0},
      {0, Padding::center, 5, 0},
      {400, Padding::prePadded, std::nullopt, 1},  // fewer than nFFT but more than nFFT - hop
      {300, Padding::prePadded, std::nullopt, 0},
      {1600, Padding::center, 20, 20},
      {1600, Padding::center, 3, 3},
  };
  auto mel = engineDefault();
  for (const auto& c : cases) {
    auto chunk = testAudio(c.samples, 16000, 4);
    auto r = mel.computeFlatTransposed(chunk, 0, c.padding, c.expected);
    EXPECT_EQ(r.melLength, c.melLength) << c.samples;
    // An empty result still carries one frame of zeros, so callers receive a vector of nMels
    // values.
    if (c.melLength == 0) {
      EXPECT_EQ(r.numFrames, 1);
      EXPECT_EQ(r.mel, std::vector<float>(128, 0.0f));
    }
  }
  // Frames past the computed count hold log of the floor; fewer expected frames are a prefix.
  auto chunk = testAudio(1600, 16000, 4);
  auto natural = mel.computeFlatTransposed(chunk);
  auto longer = mel.computeFlatTransposed(chunk, 0, Padding::center, 20);
  // Frame 19 would start at 19 * 160 + 56 = 3096, beyond the 2112 padded samples, so it sees only
  // silence.
  for (size_t j = 0; j < 128; ++j) EXPECT_FLOAT_EQ(longer.mel[19 * 128 + j], std::log(kFloor));
  auto shorter = mel.computeFlatTransposed(chunk, 0, Padding::center, 3);
  EXPECT_TRUE(std::equal(shorter.mel.begin(), shorter.mel.end(), natural.mel.begin()));
  // Truncating division: 399 samples still make one frame, 200 make none.
  EXPECT_EQ(mel.compute(testAudio(399, 16000, 5)).melLength, 1);
  EXPECT_TRUE(mel.compute(testAudio(200, 16000, 5)).mel.empty());
  EXPECT_TRUE(engineDefault().computeFlat({}).mel == std::vector<float>(128, 0.0f));
}

TEST(AudioMelSpectrogramGeometry, OneSampleChunkIsPreemphasisedAgainstThePreviousSample) {
  // One sample lands at the window's centre (t = 200): its spectrum is flat, so
  // band j holds (a·w[200])² times the sum of filter j's weights.
  auto mel = engineDefault();
  // Padding makes 513 samples, enough for (513 - 400) / 160 + 1 = 1 frame. The sample sits at
  // index 256, and the window starts at 56.
  std::vector<float> one{0.5f};
  auto r = mel.computeFlat(one, 0.2f);
  ASSERT_EQ(r.melLength, 1);
  // The expected pre-emphasised value, 0.306.
  double a = 0.5 - 0.97 * 0.2;
  double w = mel.getHannWindow()[200];
  // The lowest band, one from the middle and the highest.
  for (int j : {0, 40, 127}) {
    double sum = 0;
    for (float v : mel.getFilterbank()[static_cast<size_t>(j)]) sum += v;
    EXPECT_NEAR(r.mel[static_cast<size_t>(j)], std::log(a * a * w * w * sum + kFloor), 1e-4) << j;
  }
}

TEST(AudioMelSpectrogramSetup, WindowAndFilterbankValues) {
  auto mel = engineDefault();
  const auto& w = mel.getHannWindow();
  ASSERT_EQ(w.size(), 400u);
  EXPECT_NEAR(w[0], 0.0f, 1e-7);
  EXPECT_NEAR(w[399], 0.0f, 1e-6);
  // A symmetric window of even length has its centre between two samples, so these two are equal
  // and neither reaches 1.
  EXPECT_NEAR(w[199], w[200], 1e-6);
  AudioMelSpectrogram periodic(16000, 128, 512, 160, 400, 0.97f, 1, kFloor, Mode::additive, true);
  EXPECT_NEAR(periodic.getHannWindow()[0], 0.0f, 1e-7);
  EXPECT_NEAR(periodic.getHannWindow()[200], 1.0f, 1e-6);

  const auto& fb = mel.getFilterbank();
  ASSERT_EQ(fb.size(), 128u);
  // 512 / 2 + 1 bins, spaced 31.25 Hz apart.
  ASSERT_EQ(fb[0].size(), 257u);
  EXPECT_EQ(fb[0][0], 0.0f);
  // Filter 0 runs from 0 over 23.38 to 46.77 Hz, so bin 1 at 31.25 Hz is the one bin inside. Its
  // weight is 2 / 46.77 * (46.77 - 31.25) / 23.38, about 0.0284.
  EXPECT_NEAR(fb[0][1], 0.02838f, 1e-4);
  EXPECT_EQ(fb[0][2], 0.0f);
  // The last filter ends at 8000 Hz, exactly where bin 256 lies. The weight there would be 0 in
  // exact arithmetic; single precision leaves a tiny positive remainder.
  EXPECT_GT(fb[127][256], 0.0f);
  EXPECT_LT(fb[127][256], 1e-6f);
  EXPECT_EQ(mel.fMax(), 8000.0f);
  // A window length of 0 is accepted and gives an empty window.
  AudioMelSpectrogram empty(16000, 4, 512, 160, 0, 0, 1, kFloor, Mode::additive, false);
  EXPECT_TRUE(empty.getHannWindow().empty());
}

TEST(AudioMelSpectrogramSetup, RefusesSettingsThatWouldOverrunItsBuffers) {
  // In order: a window one longer than the FFT, one much longer, a hop of 0, an FFT size of 0 and
  // a negative window.
  struct Case {
    int nFFT, hop, win;
  } cases[] = {{512, 160, 513}, {256, 80, 400}, {512, 0, 400}, {0, 160, 0}, {512, 160, -1}};
  for (const auto& c : cases) {
    EXPECT_THROW(AudioMelSpectrogram(16000, 80, c.nFFT, c.hop, c.win, 0.97f, 1, kFloor, Mode::additive, false),
                 std::invalid_argument)
        << c.nFFT << " " << c.hop << " " << c.win;
  }
  // The boundary case: a window as long as the FFT fills the frame exactly, with an offset of 0.
  EXPECT_NO_THROW(AudioMelSpectrogram(16000, 80, 512, 160, 512, 0.97f, 1, kFloor, Mode::additive, false));
  // Values below 2 all mean no rounding and are stored as 1, which also keeps roundUp() from
  // dividing by zero.
  EXPECT_EQ(AudioMelSpectrogram(16000, 80, 512, 160, 400, 0.97f, -3, kFloor, Mode::additive, false).padTo(), 1);
}

}  // namespace
}  // namespace voxlet
