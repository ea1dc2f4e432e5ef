/*
 * Runs the reader over the generated multiview movie and checks picture, sound, times, seeking and
 * refusals. The movie's known layout, colours and length supply the expected values, so the tests
 * need no stored reference pictures.
 */
#include "src/platform/video/video_file_reader.h"

#include <gtest/gtest.h>

#include <cmath>

#include "src/core/testing/temp_folder.h"
#include "src/core/testing/tool_runner.h"
#include "src/platform/video/testing/video_fixtures.h"

namespace corvel::platform {
namespace {

using testing::MultiviewFixture;
using testing::multiviewFixture;

// The fixture's camera i at its centre, as BGRA bytes read back after H.264.
void expectCamera(const VideoFrame& frame, int camera) {
  // The centre of the camera's tile, far from the edges where compression mixes neighbouring
  // colours. Camera 3 is at column 1, row 1, which gives x = 320 + 160 = 480 and y = 180 + 90 =
  // 270.
  const int x = (camera % 2) * MultiviewFixture::cameraWidth + MultiviewFixture::cameraWidth / 2;
  const int y = (camera / 2) * MultiviewFixture::cameraHeight + MultiviewFixture::cameraHeight / 2;
  const auto* p = frame.pixel(x, y);
  const auto& c = MultiviewFixture::colours[static_cast<std::size_t>(camera)];
  // Pixels are B, G, R, A while the fixture lists R, G, B, hence the crossed indices. The
  // tolerance of 8 absorbs the loss from H.264 and the colour conversion.
  EXPECT_NEAR(p[2], c[0], 8) << "camera " << camera;
  EXPECT_NEAR(p[1], c[1], 8) << "camera " << camera;
  EXPECT_NEAR(p[0], c[2], 8) << "camera " << camera;
  EXPECT_EQ(p[3], 255);
}

TEST(VideoFileReader, ReadsPicturesAndSoundInFileOrder) {
  const auto& fixture = multiviewFixture();
  VideoFileReader reader(fixture.movie, true);
  EXPECT_EQ(reader.width(), MultiviewFixture::width);
  EXPECT_EQ(reader.height(), MultiviewFixture::height);
  EXPECT_NEAR(reader.nominalFrameRate(), 30, 1e-6);
  EXPECT_NEAR(reader.duration(), MultiviewFixture::seconds, 0.1);
  ASSERT_TRUE(reader.hasAudio());
  EXPECT_EQ(reader.audioChannels(), 1);
  EXPECT_EQ(reader.audioSampleRate(), 48000);

  int frames = 0;
  std::size_t samples = 0;
  double lastVideo = -1;
  while (auto item = reader.next()) {
    if (item->isVideo) {
      EXPECT_NEAR(item->time, frames / 30.0, 1e-3);
      EXPECT_GT(item->time, lastVideo);
      lastVideo = item->time;
      // Frame 3 is at 0.1 s, well before the first pop at 1 s, so no camera is flashing and the
      // flat colours show.
      if (frames == 3) {
        for (int camera = 0; camera < 4; ++camera) expectCamera(item->frame, camera);
      }
      ++frames;
    } else {
      // The samples counted so far give the time at which the next block must start. Counting
      // floats works because the sound is mono.
      EXPECT_NEAR(item->time, static_cast<double>(samples) / 48000, 1e-3);
      samples += item->samples.size();
    }
  }
  // 10 s at 30 frames per second; losing the frames still held by the decoder at the end of the
  // file would lower the count.
  EXPECT_EQ(frames, 300);
  EXPECT_NEAR(static_cast<double>(samples) / 48000, MultiviewFixture::seconds, 0.05);
}

TEST(VideoFileReader, SeeksToTheKeyFrameBeforeTheTime) {
  VideoFileReader reader(multiviewFixture().silent);
  EXPECT_FALSE(reader.hasAudio());
  reader.seek(5.5);
  auto item = reader.next();
  ASSERT_TRUE(item);
  EXPECT_LE(item->time, 5.5);
  EXPECT_GT(item->time, 4.4);  // one key frame a second
  while (item && item->time < 5.5) item = reader.next();
  ASSERT_TRUE(item);
  // Decoding forward from the key frame reaches the wanted time to within one frame.
  EXPECT_NEAR(item->time, 5.5, 1.0 / 30);
}

TEST(VideoFileReader, RefusesMissingFilesAndMoviesWithoutPicture) {
  core::testing::TempFolder folder;
  const auto sound = folder.path / "sound.wav";
  // A valid file that has only sound, to tell a missing video track from a file that cannot be
  // opened.
  ASSERT_EQ(core::testing::runTool("ffmpeg -nostdin -v error -f lavfi -i sine=d=0.5 " +
                                   core::testing::shellQuote(sound.string())).status, 0);
  core::testing::writeText(folder.path / "junk.mov", "not a movie");
  struct Case {
    std::filesystem::path path;
    VideoFileError::Kind kind;
  };
  for (const Case& c : {Case{folder.path / "missing.mov", VideoFileError::Kind::cannotOpen},
                        Case{folder.path / "junk.mov", VideoFileError::Kind::cannotOpen},
                        Case{sound, VideoFileError::Kind::noVideo}}) {
    try {
      VideoFileReader reader(c.path);
      ADD_FAILURE() << c.path << " opened";
    } catch (const VideoFileError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.path << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace corvel::platform
