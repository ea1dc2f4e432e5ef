// The media readers against files written by the recording road's writers:
// pictures at or before a time with the 0.3 s memory, sound from a position
// to the sample, the stretch's length and level at other rates, and files
// that cannot be read.
#include "src/capture/playback/past_readers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "src/capture/playback/past_source.h"
#include "src/capture/playback/testing/past_session_fixture.h"
#include "src/core/testing/temp_folder.h"

namespace corvel::capture {
namespace {

namespace fs = std::filesystem;
using testing::bestLag;
using testing::rmsDb;

int greyAt(const platform::VideoFrame& f) { return f.pixel(f.width / 2, f.height / 2)[1]; }
// The grey level of frame i once decoded to full-range RGB.
int rgbOfFrame(int i) { return static_cast<int>(std::lround((testing::greyOf(i) - 16) * 255.0 / 219.0)); }

struct Media {
  core::testing::TempFolder temp;
  fs::path movie = temp.path / "video.mov";
  fs::path sound = temp.path / "audio.m4a";
  fs::path tones = temp.path / "tones.m4a";
  std::vector<float> samples = testing::noise(48'000 * 3, 0.3f);
  std::vector<float> toneSamples = testing::tones(48'000 * 3, 0.2f);
  Media() {
    testing::writeVideo(movie, 2.0);
    testing::writeAudio(sound, samples);
    testing::writeAudio(tones, toneSamples);
  }
};

Media& media() {
  static Media m;
  return m;
}

std::vector<float> readAll(PastAudioReader& reader, std::size_t* blocks = nullptr) {
  std::vector<float> out;
  std::size_t n = 0;
  while (auto block = reader.read(960)) {
    EXPECT_EQ(block->size(), 960u);
    out.insert(out.end(), block->begin(), block->end());
    ++n;
  }
  if (blocks) *blocks = n;
  return out;
}

TEST(PastVideoReader, TheNewestPictureAtOrBeforeATimeWithinWhatItKeeps) {
  PastVideoReader reader(media().movie, 0);
  auto first = reader.frame(0.05);
  ASSERT_TRUE(first);
  EXPECT_NEAR(first->time, 1.0 / 30, 1e-3);
  EXPECT_NEAR(greyAt(first->frame), rgbOfFrame(1), 3);
  auto again = reader.frame(0.04);  // a little back: answered from what it kept
  ASSERT_TRUE(again);
  EXPECT_EQ(again->frame.data, first->frame.data);
  EXPECT_FALSE(reader.frame(std::nan("")));
  ASSERT_TRUE(reader.frame(1.0));
  EXPECT_FALSE(reader.frame(0.5));  // more than 0.3 s back
  EXPECT_FALSE(reader.frame(5.0));  // past the last picture: the track has ended
  EXPECT_FALSE(reader.frame(1.0));
  EXPECT_FALSE(reader.failed());
}

TEST(PastVideoReader, OpensFromAPositionAndFromTheStartForBadPositions) {
  PastVideoReader later(media().movie, 1.0);
  auto picture = later.frame(1.2);
  ASSERT_TRUE(picture);
  EXPECT_NEAR(picture->time, 1.2, 0.02);
  for (double from : {-3.0, double(INFINITY), double(NAN)}) {
    PastVideoReader reader(media().movie, from);
    auto p = reader.frame(0.0);
    ASSERT_TRUE(p) << from;
    EXPECT_NEAR(p->time, 0.0, 1e-3);
  }
}

TEST(PastReaders, FilesThatCannotBeReadAreUnavailable) {
  core::testing::TempFolder temp;
  std::ofstream(temp.path / "garbage.mov") << "not a movie at all";
  const auto unavailable = [](auto make) {
    try {
      make();
    } catch (const PastError& e) {
      return e.kind() == PastError::Kind::unavailable;
    }
    return false;
  };
  EXPECT_TRUE(unavailable([&] { PastVideoReader(temp.path / "garbage.mov", 0); }));
  EXPECT_TRUE(unavailable([&] { PastVideoReader(temp.path / "missing.mov", 0); }));
  EXPECT_TRUE(unavailable([&] { PastVideoReader(media().sound, 0); }));  // no picture track
  EXPECT_TRUE(unavailable([&] { PastAudioReader(temp.path / "garbage.mov", 0, 1); }));
  for (double rate : {0.2, 5.0, 0.0, -1.0, double(NAN), double(INFINITY)}) {
    EXPECT_TRUE(unavailable([&] { PastAudioReader(media().sound, 0, rate); })) << rate;
  }
}

TEST(PastAudioReader, SoundFromAPositionToTheSampleAndPaddedAtTheEnd) {
  PastAudioReader reader(media().sound, 1.0, 1);
  EXPECT_TRUE(reader.read(0)->empty());
  std::size_t blocks = 0;
  const auto got = readAll(reader, &blocks);
  // 2 s left in blocks of 20 ms, and the encoder's last frame may pad a block more.
  EXPECT_GE(blocks, 100u);
  EXPECT_LE(blocks, 101u);
  EXPECT_FALSE(reader.failed());
  double peak = 0;
  const std::vector<float> head(got.begin(), got.begin() + 9600);
  EXPECT_EQ(bestLag(head, media().samples, 48'000, 200, &peak), 0);
  EXPECT_GT(peak, 0.9);
  EXPECT_NEAR(rmsDb(got, 0, 96'000), rmsDb(media().samples, 48'000), 1.0);
  for (double from : {-3.0, double(NAN)}) {
    PastAudioReader fromStart(media().sound, from, 1);
    EXPECT_EQ(fromStart.start(), 0.0);
    auto block = fromStart.read(9600);
    ASSERT_TRUE(block);
    EXPECT_EQ(bestLag(*block, media().samples, 0, 200), 0);
  }
}

TEST(PastAudioReader, StretchedSoundLastsTheLengthOverTheRateAndKeepsItsLevel) {
  struct Case {
    double rate;
    std::size_t expected;
  };
  for (const Case c : {Case{1.5, 96'000}, Case{2.0, 72'000}, Case{0.5, 288'000}}) {
    PastAudioReader reader(media().tones, 0, c.rate);
    const auto got = readAll(reader);
    EXPECT_FALSE(reader.failed());
    EXPECT_LE(got.size(), c.expected + 2 * 960) << c.rate;
    EXPECT_GE(got.size(), c.expected) << c.rate;
    EXPECT_NEAR(rmsDb(got, 4800, c.expected - 4800), rmsDb(media().toneSamples), 1.0) << c.rate;
  }
}

// One reader kept open and sent back and forth gives what a new reader at
// each place and rate gives, to the sample; a refused restart leaves it
// giving nothing.
TEST(PastAudioReader, ARestartReadsAsANewReaderAtThatPlaceAndRate) {
  PastAudioReader reader(media().sound, 0.7, 1.5);
  reader.read(48'000);  // part-way through, the stretch and the decoder holding sound
  struct Case {
    double from;
    double rate;
  };
  for (const Case c : {Case{2.0, 1}, Case{0.5, 1}, Case{1.0, 2}, Case{0, 1.5}, Case{2.5, 1}}) {
    reader.restart(c.from, c.rate);
    EXPECT_EQ(reader.start(), c.from);
    PastAudioReader fresh(media().sound, c.from, c.rate);
    EXPECT_EQ(readAll(reader), readAll(fresh)) << c.from << " at " << c.rate;
  }
  EXPECT_THROW(reader.restart(1.0, 5.0), PastError);
  EXPECT_FALSE(reader.read(960));
}

}  // namespace
}  // namespace corvel::capture
