/*
 * Runs the cook sync on real media files and compares the delays with those built into the
 * multiview fixture. One recording is made on first use and shared by the tests that only read it;
 * tests that remove or overwrite files work on a SessionCopy. A second kind of session uses the
 * fixture movie directly with a hand-made sync map, so the pattern can be placed at a chosen
 * second of the audio.
 */
#include "src/capture/cook_sync.h"

#include <gtest/gtest.h>

#include "src/capture/testing/video_test_support.h"
#include "src/core/testing/tool_runner.h"
#include "src/platform/media/aac_file_writer.h"
#include "src/platform/video/video_file_reader.h"
#include "src/pop_pattern/pop_signal.h"
#include "voxlet/shared/audio_file.h"

namespace corvel::capture {
namespace {

using platform::testing::MultiviewFixture;
using platform::testing::multiviewFixture;
using testing::VideoDevices;
using Mode = VideoCapture::RecordingMode;
using Kind = CookSync::Failure::Kind;

// The four quarters of the picture, row by row. The order matters: expectTheFixtureDelays()
// compares tile i with the fixture's delay i.
std::vector<core::VideoRegion> cameraRegions() {
  return {{0, 0, 0.5, 0.5}, {0.5, 0, 0.5, 0.5}, {0, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}};
}

// One recording of the multiview in tiles, shared by the tests that only read it.
struct RecordedSession {
  core::testing::TempFolder folder;
  core::SessionData data;

  RecordedSession() {
    VideoDevices devices;
    const auto recorded = testing::recordMultiview(devices, folder.path, Mode::tiles(cameraRegions(), 180));
    EXPECT_TRUE(recorded.firstFrameHost);
    // The strip numbers are out of order on purpose, so that results sorted by strip instead of by
    // tile would show up.
    data.videoTiles = core::TileLayout::pack({7, 2, 5, 0}, 180);
    data.videoSync = core::VideoSync(recorded.map, recorded.firstFrameHost.value_or(0), std::nullopt, 0);
  }
};

// Built on the first call and kept until the process ends, so tests must leave its folder as it is
// and change only copies of its data.
const RecordedSession& recordedSession() {
  static const RecordedSession session;
  return session;
}

// A copy of the recorded session's files in a folder of the test's own.
struct SessionCopy {
  core::testing::TempFolder folder;
  core::SessionData data = recordedSession().data;
  SessionCopy() {
    for (const char* name : {"audio.m4a", "video.mov"}) {
      std::filesystem::copy_file(recordedSession().folder.path / name, folder.path / name);
    }
  }
};

// The failure is recorded before the placeholder kind is returned, so a run that succeeds fails
// the test even where noCook is wanted. Exceptions of other types are not caught here and reach
// the test.
Kind failureOf(const std::filesystem::path& folder, const core::SessionData& data) {
  try {
    CookSync::run(folder, data);
  } catch (const CookSync::Failure& f) {
    return f.kind();
  }
  ADD_FAILURE() << "no failure";
  return Kind::noCook;
}

void expectTheFixtureDelays(const CookSync::Result& result, const std::vector<int>& strips) {
  EXPECT_EQ(result.cook.upsi, multiviewFixture().upsi);
  // The size is asserted before indexing, and each delay before it is dereferenced. A failed
  // assertion leaves only this helper; the calling test goes on.
  ASSERT_EQ(result.cameras.size(), strips.size());
  for (std::size_t i = 0; i < strips.size(); ++i) {
    EXPECT_EQ(result.cameras[i].strip, strips[i]);
    ASSERT_TRUE(result.cameras[i].delay) << "tile " << i;
    EXPECT_NEAR(*result.cameras[i].delay, MultiviewFixture::delays[i], 1.0 / MultiviewFixture::frameRate) << "tile " << i;
  }
}

TEST(CookSync, MeasuresEveryTileOfARecordedSession) {
  const auto& session = recordedSession();
  auto data = session.data;
  // A fifth tile past the recorded picture's right edge sees nothing flash.
  data.videoTiles->push_back({9, {1.5, 0, 0.25, 1}, std::nullopt, std::nullopt});
  auto result = CookSync::run(session.folder.path, data);
  ASSERT_EQ(result.cameras.size(), 5u);
  EXPECT_EQ(result.cameras[4].strip, 9);
  EXPECT_FALSE(result.cameras[4].delay);
  // The extra tile has no fixture delay, so it is taken off before the four real cameras are
  // compared.
  result.cameras.pop_back();
  // Cameras in tile order, whatever their strip numbers.
  expectTheFixtureDelays(result, {7, 2, 5, 0});
  EXPECT_NEAR(result.cook.pop0, MultiviewFixture::pop0, 0.01);
}

TEST(CookSync, MissingPreconditionsFailBeforeAnythingIsMeasured) {
  core::testing::TempFolder empty;
  const auto& recorded = recordedSession();
  struct Case {
    std::string name;
    std::filesystem::path folder;
    core::SessionData data;
    Kind want;
  };
  // Gives each case its own copy of the recorded data with a single change, leaving the shared
  // session intact.
  auto without = [&](auto change) {
    auto d = recorded.data;
    change(d);
    return d;
  };
  // The empty folder shows the order of the checks: tiles are tested before any file is looked
  // for, and the movie before the audio is read. In the last two cases, a map without anchors
  // gives no pop times at all, hence noCook, while a first frame 1000 s later makes every pop time
  // negative, so the range asked of tileLuma() shrinks to 0 to 0 and holds no frame, hence
  // noVideo.
  const std::vector<Case> cases = {
      {"portrait crop: no tiles, no file opened", empty.path,
       without([](core::SessionData& d) { d.videoTiles.reset(); }), Kind::needsTiles},
      {"an empty tile list", empty.path, without([](core::SessionData& d) { d.videoTiles = std::vector<core::VideoTile>{}; }),
       Kind::needsTiles},
      {"no video sync", recorded.folder.path, without([](core::SessionData& d) { d.videoSync.reset(); }), Kind::noVideo},
      {"the movie was deleted", empty.path, recorded.data, Kind::noVideo},
      {"a sync map without anchors places no pop", recorded.folder.path,
       without([](core::SessionData& d) { d.videoSync->map.anchors.clear(); }), Kind::noCook},
      {"every pop before the movie", recorded.folder.path,
       without([](core::SessionData& d) { d.videoSync->firstFrameHost += 1000; }), Kind::noVideo},
  };
  for (const auto& c : cases) EXPECT_EQ(failureOf(c.folder, c.data), c.want) << c.name;
}

TEST(CookSync, FilesThatCannotBeReadPassTheirOwnErrorsOn) {
  {
    SessionCopy copy;
    // The movie stays in place, so the precondition checks pass and the error comes from the audio
    // reader.
    std::filesystem::remove(copy.folder.path / "audio.m4a");
    EXPECT_THROW(CookSync::run(copy.folder.path, copy.data), voxlet::AudioFileError);
  }
  {
    // A movie without a picture is no video; one that is no movie at all is the reader's error.
    SessionCopy copy;
    // The audio is still whole here, so the pattern reads and the run gets as far as opening the
    // movie.
    std::filesystem::copy_file(copy.folder.path / "audio.m4a", copy.folder.path / "video.mov",
                                std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(failureOf(copy.folder.path, copy.data), Kind::noVideo);
    core::testing::writeText(copy.folder.path / "video.mov", "not a movie");
    EXPECT_THROW(CookSync::run(copy.folder.path, copy.data), platform::VideoFileError);
  }
  {
    SessionCopy copy;
    platform::AacFileWriter silence(copy.folder.path / "audio.m4a", 48000, 1, 96000);
    // Five seconds of silence fit in one window and hold no pop, so the scan ends without a
    // pattern.
    const std::vector<float> samples(48000 * 5, 0.0f);
    const float* channels[] = {samples.data()};
    silence.write(channels, static_cast<std::uint32_t>(samples.size()));
    silence.close();
    EXPECT_EQ(failureOf(copy.folder.path, copy.data), Kind::noCook);
  }
}

// The multiview fixture itself as a session's tiles movie: its cameras are
// the tiles, and session time `patternAt` falls on its first pop.
core::SessionData fixtureSession(const std::filesystem::path& folder, double patternAt) {
  std::filesystem::copy_file(multiviewFixture().silent, folder / "video.mov");
  core::SessionData data;
  data.videoTiles = std::vector<core::VideoTile>{};
  for (int i = 0; i < 4; ++i) data.videoTiles->push_back({i, cameraRegions()[static_cast<std::size_t>(i)], {}, {}});
  core::SyncMap map;
  map.anchors = {{0, 500}};
  // Puts the first frame where the pattern's first pop lands on the fixture's pop0. With patternAt
  // 100 that pop is at host time 600 and the first frame at 600 - pop0, so the movie time is pop0
  // again.
  data.videoSync = core::VideoSync(map, 500 + patternAt - MultiviewFixture::pop0, std::nullopt, 0);
  return data;
}

TEST(CookSync, APatternPartWayThroughALongRecordingIsReadAcrossWindows) {
  // Sound with the whole pattern from 100 s: its pops between 100 s and
  // 120 s are read by both windows (0-120 s and 90 s to the end) and must
  // count once. A lower rate keeps the encoding quick.
  core::testing::TempFolder folder;
  const auto& fixture = multiviewFixture();
  const double start = 100, rate = 24000;
  const auto data = fixtureSession(folder.path, start);
  const auto pattern = fixture.upsi.popTimes().value();
  // Two seconds are left after the last pop, so that its sound is not cut off by the end of the
  // file.
  std::vector<float> sound(static_cast<std::size_t>((start + pattern.back() + 2) * rate), 0.0f);
  const auto pop = pop::PopSignal::pop(rate);
  for (double t : pattern) {
    const auto at = static_cast<std::size_t>(std::llround((start + t) * rate));
    // Pops are added to the silence at half level, and the bound on at + i keeps the last one
    // inside the buffer.
    for (std::size_t i = 0; i < pop.size() && at + i < sound.size(); ++i) sound[at + i] += 0.5f * pop[i];
  }
  {
    platform::AacFileWriter writer(folder.path / "audio.m4a", rate, 1, 64000);
    const float* channels[] = {sound.data()};
    writer.write(channels, static_cast<std::uint32_t>(sound.size()));
    writer.close();
  }
  // The first window keeps only onsets before 90 s, so the pops it hears from 100 s on are left to
  // the second, and the scan has to go past the first window.
  const auto result = CookSync::run(folder.path, data);
  EXPECT_NEAR(result.cook.pop0, start, 0.005);
  EXPECT_EQ(result.cook.upsi, fixture.upsi);
  EXPECT_GE(result.cook.matched, static_cast<int>(pattern.size()) - 1);
  expectTheFixtureDelays(result, {0, 1, 2, 3});
}

TEST(CookSync, TileLumaReadsOnlyTheAskedStretchOfTheMovie) {
  core::testing::TempFolder folder;
  const auto data = fixtureSession(folder.path, 0);
  const auto movie = folder.path / "video.mov";
  const auto series = CookSync::tileLuma(movie, *data.videoTiles, 2.0, 3.0);
  // At 30 frames a second, the stretch from 2 s up to 3 s holds 30 frames, the last at 2 + 29/30;
  // the frame at 3 s is excluded.
  ASSERT_EQ(series.times.size(), 30u);
  EXPECT_NEAR(series.times.front(), 2.0, 1e-6);
  EXPECT_NEAR(series.times.back(), 2.0 + 29.0 / 30, 1e-6);
  EXPECT_NEAR(series.frameDuration, 1.0 / 30, 1e-6);
  for (const auto& row : series.luma) EXPECT_EQ(row.size(), 4u * 48);
  // Negative starts read from the beginning; a stretch past the end has no frame.
  EXPECT_EQ(CookSync::tileLuma(movie, *data.videoTiles, -5, 0.02).times, std::vector<double>{0.0});
  // The first range starts after the movie has ended. The second is raised to 0 to 0, and since
  // the end is exclusive even the frame at 0 s is left out.
  for (const auto& [from, to] : std::vector<std::pair<double, double>>{{100, 200}, {-3, -1}}) {
    try {
      CookSync::tileLuma(movie, *data.videoTiles, from, to);
      ADD_FAILURE() << "frames in " << from << "..." << to;
    } catch (const CookSync::Failure& f) {
      EXPECT_EQ(f.kind(), Kind::noVideo);
    }
  }
}

}  // namespace
}  // namespace corvel::capture
