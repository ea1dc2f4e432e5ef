/*
 * Checks the reader against small WAV files written to a temporary folder. The main fixture is a
 * ramp in which each sample differs from its neighbours, so a stretch that is off by a single
 * frame shows up. The window test compares each window with monoSamples() for the same stretch,
 * and so depends on the stretch test for its own correctness.
 */
#include "src/capture/audio_file_reader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "src/capture/testing/capture_test_support.h"
#include "src/platform/audio/testing/audio_fixtures.h"
#include "voxlet/shared/audio_file.h"

namespace corvel::capture {
namespace {

using core::testing::TempFolder;
using platform::testing::writeFloatWav;

// Ten seconds at 48 kHz whose every sample tells its own place.
std::vector<float> writeTenSecondRamp(const std::filesystem::path& path) {
  // Neighbours differ by about 0.000002, far more than the spacing of floats below 1, so no two
  // samples round to the same value.
  std::vector<float> index(480000);
  for (std::size_t i = 0; i < index.size(); ++i) index[i] = static_cast<float>(i) / 480000.0f;
  writeFloatWav(path, {index}, 48000);
  return index;
}

TEST(AudioFileReader, AveragesTheChannels) {
  TempFolder folder;
  struct Case {
    float left, right, mono;
  };
  // Opposite channels must cancel and equal ones must stay at 0.5. Reading only one channel would
  // fail the first case, and adding without halving the second. The values are exact in binary, so
  // they can be compared with ==.
  for (const Case& c : {Case{1.0f, -1.0f, 0.0f}, Case{0.5f, 0.5f, 0.5f}}) {
    const auto path = folder.path / "stereo.wav";
    writeFloatWav(path, {std::vector<float>(4800, c.left), std::vector<float>(4800, c.right)}, 48000);
    // The file lasts 0.1 s, so asking for a full second also tests the clipping.
    const auto read = AudioFileReader::monoSamples(path, 0, 1);
    EXPECT_EQ(read.rate, 48000);
    ASSERT_EQ(read.samples.size(), 4800u);
    EXPECT_TRUE(std::all_of(read.samples.begin(), read.samples.end(), [&](float v) { return v == c.mono; }));
  }
}

TEST(AudioFileReader, ReadsStretchesClippedToTheFile) {
  TempFolder folder;
  const auto path = folder.path / "ten.wav";
  const auto index = writeTenSecondRamp(path);
  EXPECT_DOUBLE_EQ(AudioFileReader::duration(path), 10.0);

  // Seconds 2 to 5 are frames 96000 up to but not including 240000, which makes 144000 samples
  // ending at index 239999.
  const auto middle = AudioFileReader::monoSamples(path, 2, 3);
  ASSERT_EQ(middle.samples.size(), 144000u);
  EXPECT_EQ(middle.samples.front(), index[96000]);
  EXPECT_EQ(middle.samples.back(), index[239999]);

  struct Case {
    double start, duration;
    std::size_t count, first;
  };
  // A start of -3 for 4 seconds ends at second 1, so the part before the file is lost and not made
  // up later. A start of 9 for 5 seconds is cut at second 10. The others begin past the end or
  // have no positive duration, and give no samples but still report the rate.
  for (const Case& c : {Case{-3, 4, 48000, 0}, Case{9, 5, 48000, 432000}, Case{12, 1, 0, 0}, Case{1, 0, 0, 0},
                        Case{1, -2, 0, 0}}) {
    const auto read = AudioFileReader::monoSamples(path, c.start, c.duration);
    EXPECT_EQ(read.rate, 48000);
    ASSERT_EQ(read.samples.size(), c.count) << c.start << " for " << c.duration;
    if (c.count > 0) {
      EXPECT_EQ(read.samples[0], index[c.first]);
    }
  }
}

TEST(AudioFileReader, WindowsInOnePassHoldWhatEachStretchHolds) {
  TempFolder folder;
  const auto path = folder.path / "ten.wav";
  writeTenSecondRamp(path);
  struct Case {
    double length, step;
    std::vector<double> starts;  // the last one is the first within a step of the end
  };
  // Every 3 seconds, the window at 6 is not the last, as 6 + 3 falls short of 10, but the one at 9
  // is, and it holds a single second. Every 2.5 seconds, 7.5 + 2.5 just reaches the end, so no
  // empty window follows at 10. A zero step, or one longer than the window, gives no windows.
  for (const Case& c : {Case{4, 3, {0, 3, 6, 9}}, Case{2.5, 2.5, {0, 2.5, 5, 7.5}}, Case{20, 15, {0}},
                        Case{4, 0, {}}, Case{2, 3, {}}}) {
    std::vector<double> starts;
    AudioFileReader::monoWindows(path, c.length, c.step, [&](double start, const AudioFileReader::MonoSamples& w) {
      starts.push_back(start);
      // Compared inside the callback, because the reader refills one buffer for every window.
      const auto alone = AudioFileReader::monoSamples(path, start, c.length);
      EXPECT_EQ(w.rate, 48000);
      EXPECT_EQ(w.samples, alone.samples) << "window at " << start << " of " << c.length << " every " << c.step;
      return true;
    });
    EXPECT_EQ(starts, c.starts) << c.length << " every " << c.step;
  }
  // The reader stops when asked to.
  int windows = 0;
  // The second call returns false; without that, windows would begin at 0, 3, 6 and 9.
  AudioFileReader::monoWindows(path, 4, 3, [&](double, const AudioFileReader::MonoSamples&) { return ++windows < 2; });
  EXPECT_EQ(windows, 2);
  // An empty file has no window.
  writeFloatWav(folder.path / "empty.wav", {std::vector<float>{}}, 48000);
  AudioFileReader::monoWindows(folder.path / "empty.wav", 4, 3, [&](double, const AudioFileReader::MonoSamples&) {
    ADD_FAILURE() << "a window of an empty file";
    return true;
  });
}

TEST(AudioFileReader, GivesOneEnvelopeValuePer10Milliseconds) {
  TempFolder folder;
  const auto path = folder.path / "one.wav";
  // One second at 48 kHz makes 100 blocks of 480 frames, and the RMS of a constant 0.25 is 0.25
  // itself.
  writeFloatWav(path, {std::vector<float>(48000, 0.25f)}, 48000);
  const auto envelope = AudioFileReader::envelope(path);
  ASSERT_EQ(envelope.size(), 100u);
  EXPECT_FLOAT_EQ(envelope[50], 0.25f);
}

TEST(AudioFileReader, RefusesWhatIsNotAudio) {
  TempFolder folder;
  // Plain text under an audio extension, so the content must be what gets it refused. The second
  // path below does not exist at all.
  std::ofstream(folder.path / "notes.m4a") << "these are notes, not sound";
  for (const auto& path : {folder.path / "notes.m4a", folder.path / "missing.m4a"}) {
    EXPECT_THROW(AudioFileReader::duration(path), voxlet::AudioFileError);
    EXPECT_THROW(AudioFileReader::monoSamples(path, 0, 1), voxlet::AudioFileError);
    EXPECT_THROW(AudioFileReader::envelope(path), voxlet::AudioFileError);
  }
}

}  // namespace
}  // namespace corvel::capture
