// Opening stored sessions (what opens, what is not found, what is
// unavailable) and the pure answers: video time, speaker and portrait crop.
#include "src/capture/playback/past_source.h"

#include <gtest/gtest.h>

#include <fstream>

#include "src/core/session/session_store.h"
#include "src/core/testing/temp_folder.h"

namespace corvel::capture {
namespace {

namespace fs = std::filesystem;
using core::SessionStore;

// One byte is enough for media files here, since open() only locates them and never decodes them.
void touch(const fs::path& file) { std::ofstream(file) << "x"; }

// Writes a loadable session through the real store, with either media file left out on request, so
// each case differs from a complete session in one respect.
void session(const fs::path& root, const std::string& folder, bool audio, bool video) {
  fs::create_directories(root / folder);
  core::SessionData data;
  data.duration = 4;
  data.isCompleted = true;
  SessionStore(root).save(data, root / folder);
  if (audio) touch(root / folder / SessionStore::audioFile);
  if (video) touch(root / folder / SessionStore::videoFile);
}

// Gives nullopt when the session opens. An exception other than PastError is not caught, so it
// fails the test and open()'s promise to throw nothing else is checked too.
std::optional<PastError::Kind> openError(const fs::path& root, const std::string& folder) {
  try {
    PastSource::open(root, folder);
  } catch (const PastError& e) {
    return e.kind();
  }
  return std::nullopt;
}

TEST(PastSource, OpensWhatIsServedAndTellsNotFoundFromUnavailable) {
  core::testing::TempFolder temp;
  const auto root = temp.path / "root";
  session(root, "full", true, true);
  session(root, "soundOnly", true, false);
  session(root, "noSound", false, true);
  fs::create_directories(root / "damaged");
  std::ofstream(root / "damaged" / SessionStore::sessionFile) << "{ not a session";
  // With its sound in place, this folder can only fail on its unreadable session file, which must
  // give notFound and not unavailable.
  touch(root / "damaged" / SessionStore::audioFile);
  // A complete session beside the root, so the link to it is refused for where it leads and not
  // for something it lacks.
  session(temp.path, "outside", true, true);
  fs::create_directory_symlink(temp.path / "outside", root / "link");

  const auto full = PastSource::open(root, "full");
  EXPECT_EQ(full.folder, "full");
  EXPECT_EQ(full.data.duration, 4);
  EXPECT_TRUE(full.video);
  EXPECT_FALSE(PastSource::open(root, "soundOnly").video);

  using K = PastError::Kind;
  // Only noSound gets past loading and reaches the check for audio. The names made of dots and the
  // empty one lead to the root itself or above it, not to a session folder.
  const std::vector<std::pair<std::string, std::optional<K>>> cases{
      {"noSound", K::unavailable}, {"damaged", K::notFound}, {"missing", K::notFound}, {"..", K::notFound},
      {"", K::notFound},           {".", K::notFound},       {"full/..", K::notFound}, {"link", K::notFound},
  };
  for (const auto& [folder, expected] : cases) EXPECT_EQ(openError(root, folder), expected) << folder;
}

// Skips open() and leaves the paths empty, which is enough because videoTime, speaker and crop
// read only the data.
PastSource withData(core::SessionData data) {
  PastSource s;
  s.folder = "f";
  s.data = std::move(data);
  return s;
}

TEST(PastSource, VideoTimeFollowsTheSyncMapOrTheSavedOffset) {
  core::SessionData data;
  EXPECT_DOUBLE_EQ(withData(data).videoTime(10, std::nullopt), 10);
  data.videoOffset = 1.5;
  EXPECT_DOUBLE_EQ(withData(data).videoTime(10, std::nullopt), 8.5);
  data.videoSync = core::VideoSync(core::SyncMap{}, 100, 0.2, 0.1);  // no anchors: the offset holds
  EXPECT_DOUBLE_EQ(withData(data).videoTime(10, std::nullopt), 8.5);
  // A single anchor pairs session time 0 with host time 101, so session time 10 falls at host time
  // 111.
  data.videoSync->map.add(0, 101);
  data.videoSync->cameraDelays = std::map<int, double>{{0, 0.3}, {1, 0.1}};
  data.videoTiles = std::vector<core::VideoTile>{{0, core::VideoRegion{0, 0, 0.5, 1}, std::nullopt, std::nullopt},
                                                 {1, core::VideoRegion{0.5, 0, 0.5, 1}, std::nullopt, std::nullopt}};
  const auto s = withData(data);
  // trim + slowest camera's delay + host(10) − first frame, less the shown camera's lag.
  EXPECT_NEAR(s.videoTime(10, std::nullopt), 0.1 + 0.3 + 111 - 100, 1e-9);
  // Strip 1 has a delay of 0.1 against the slowest camera's 0.3, so its lag is 0.2 and the result
  // drops from 11.4 to 11.2.
  EXPECT_NEAR(s.videoTime(10, 1), 0.1 + 0.1 + 111 - 100, 1e-9);
}

TEST(PastSource, SpeakerAndPortraitCropFollowTheWordsAndTheSwitcher) {
  const auto a = base::Uuid::random();
  const auto b = base::Uuid::random();
  core::SessionData data;
  // The words are in order of start, as speaker() needs. The long gap after the second one shows
  // that a speaker lasts until the next word starts, not until their own word ends.
  data.words = {{"hi", 1, 1.5, a}, {"yo", 2, 2.5, b}, {"ok", 10, 10.5, b}};
  EXPECT_FALSE(withData(data).speaker(0.5));
  EXPECT_EQ(withData(data).speaker(1), a);
  EXPECT_EQ(withData(data).speaker(5), b);

  // Without tiles: a centred portrait of the whole picture; width 0 counts as 16:9.
  core::PanelSwitcher switcher;
  const auto whole = withData(data).crop(1, 0, 0, switcher, {});
  EXPECT_NEAR(whole.width, 0.5625 / (16.0 / 9.0), 1e-9);
  EXPECT_NEAR(whole.x, (1 - whole.width) / 2, 1e-9);
  // The switcher is still untouched, so the tile checks below can share it and begin with nothing
  // shown.
  EXPECT_FALSE(switcher.shown());

  data.videoTiles = std::vector<core::VideoTile>{{0, core::VideoRegion{0, 0, 0.5, 1}, a, std::nullopt},
                                                 {1, core::VideoRegion{0.5, 0, 0.5, 1}, b, std::nullopt}};
  const auto s = withData(data);
  // Only strip 1 has a saved place, 0.0 for its left edge; strip 0 falls back to the centre.
  const std::map<int, double> crops{{1, 0.0}};
  // Before any word: the first tile, centred.
  auto r = s.crop(0.5, 1920, 1080, switcher, crops);
  EXPECT_LT(r.x, 0.5);
  // A's word: A's tile at once (nothing shown yet); B's word within the hold keeps A.
  r = s.crop(1.2, 1920, 1080, switcher, crops);
  EXPECT_LT(r.x + r.width, 0.5 + 1e-9);
  // B has been the speaker since 2, but A's tile came up only a second ago at 1.2. The calls share
  // one switcher, so their order and times matter.
  r = s.crop(2.2, 1920, 1080, switcher, crops);
  EXPECT_LT(r.x + r.width, 0.5 + 1e-9);
  // After the hold: B's tile, cut at its left edge.
  r = s.crop(10.2, 1920, 1080, switcher, crops);
  // Strip 1's region begins at 0.5, so a cut at its left edge starts exactly there, while a
  // centred one would start further right.
  EXPECT_NEAR(r.x, 0.5, 1e-9);
}

}  // namespace
}  // namespace corvel::capture
