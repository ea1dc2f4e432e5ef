#include "src/platform/media/video_file_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "src/capture/testing/small_disk.h"
#include "src/core/testing/temp_folder.h"
#include "src/core/testing/tool_runner.h"
#include "src/platform/media/media_output.h"
#include "src/platform/media/sound_first.h"

namespace corvel::platform {
namespace {

using core::testing::runTool;
using core::testing::shellQuote;

// ffprobe's stream entries of the video track, by name.
std::map<std::string, std::string> probe(const std::filesystem::path& file, const std::string& entries) {
  const auto r = runTool("ffprobe -v error -select_streams v:0 -show_entries " + entries +
                         " -of default=nw=1 " + shellQuote(file.string()));
  std::map<std::string, std::string> out;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

void fill(const VideoFileWriter::Picture& p, std::uint8_t luma) {
  for (int y = 0; y < p.image.height; ++y) std::memset(p.image.planes[0] + y * p.image.strides[0], luma, static_cast<std::size_t>(p.image.width));
  for (int c = 1; c < 3; ++c) {
    for (int y = 0; y < p.image.height / 2; ++y) std::memset(p.image.planes[c] + y * p.image.strides[c], 128, static_cast<std::size_t>(p.image.width / 2));
  }
}

// Appends `count` pictures every `step` seconds from `start`; returns how many were taken.
int appendPictures(VideoFileWriter& writer, int count, double start, double step) {
  int taken = 0;
  for (int i = 0; i < count; ++i) {
    auto p = writer.takePicture();
    while (!p) {
      std::this_thread::yield();
      p = writer.takePicture();
    }
    fill(*p, static_cast<std::uint8_t>(40 + (i * 7) % 180));
    if (writer.append(*p, start + i * step)) ++taken;
  }
  return taken;
}

TEST(VideoFileWriter, WritesAnOrdinaryMovieTimedByTheGivenTimes) {
  struct Case {
    VideoCodec codec;
    std::string name;
    std::string tag;
  };
  for (const Case& c : {Case{VideoCodec::h264, "h264", "avc1"}, Case{VideoCodec::hevc, "hevc", "hvc1"}}) {
    core::testing::TempFolder folder;
    const auto file = folder.path / "video.mov";
    VideoFileWriter writer(file, {.width = 320, .height = 180, .bitRate = 500000, .expectedFrameRate = 24, .codec = c.codec});
    // Host times far from zero: the movie starts at the first one.
    EXPECT_EQ(appendPictures(writer, 48, 5000.25, 1.0 / 24), 48);
    EXPECT_EQ(writer.firstTime(), 5000.25);
    ASSERT_TRUE(writer.finish()) << writer.failure();
    EXPECT_TRUE(writer.finish());
    EXPECT_EQ(writer.framesWritten(), 48);
    auto stream = probe(file, "stream=codec_name,codec_tag_string,width,height,nb_frames,start_time,duration");
    EXPECT_EQ(stream["codec_name"], c.name);
    EXPECT_EQ(stream["codec_tag_string"], c.tag);
    EXPECT_EQ(stream["width"] + "x" + stream["height"], "320x180");
    EXPECT_EQ(stream["nb_frames"], "48");
    EXPECT_NEAR(std::stod(stream["start_time"]), 0.0, 1e-3) << c.name;
    EXPECT_NEAR(std::stod(stream["duration"]), 2.0, 0.05) << c.name;
    // The ordinary form: no fragments left.
    EXPECT_EQ(core::testing::readText(file).find("moof"), std::string::npos) << c.name;
  }
}

TEST(VideoFileWriter, RefusesTimesThatDoNotMoveOn) {
  core::testing::TempFolder folder;
  VideoFileWriter writer(folder.path / "video.mov", {.width = 64, .height = 64, .bitRate = 100000});
  auto p = writer.takePicture();
  ASSERT_TRUE(p);
  fill(*p, 100);
  EXPECT_TRUE(writer.append(*p, 10.0));
  for (double t : {10.0, 9.0, std::nan("")}) {
    auto q = writer.takePicture();
    ASSERT_TRUE(q);
    EXPECT_FALSE(writer.append(*q, t)) << t;
  }
  auto r = writer.takePicture();
  ASSERT_TRUE(r);
  EXPECT_TRUE(writer.append(*r, 10.04));
  ASSERT_TRUE(writer.finish());
  EXPECT_EQ(writer.framesWritten(), 2);
  auto late = writer.takePicture();
  EXPECT_FALSE(late);
}

TEST(VideoFileWriter, ThePoolBoundsWhatWaitsForTheEncoder) {
  core::testing::TempFolder folder;
  VideoFileWriter writer(folder.path / "video.mov", {.width = 64, .height = 64, .bitRate = 100000, .queueLength = 2});
  std::vector<VideoFileWriter::Picture> held;
  while (auto p = writer.takePicture()) held.push_back(*p);
  EXPECT_EQ(held.size(), 3u);
  EXPECT_FALSE(writer.isReadyForMoreMediaData());
  writer.giveBack(held.back());
  EXPECT_TRUE(writer.isReadyForMoreMediaData());
  writer.cancel();
  EXPECT_FALSE(std::filesystem::exists(folder.path / "video.mov"));
}

TEST(VideoFileWriter, RefusesSizesAndPlacesItCannotWrite) {
  core::testing::TempFolder folder;
  struct Case {
    std::filesystem::path path;
    VideoFileSettings settings;
  };
  for (const Case& c : {Case{folder.path / "a.mov", {.width = 0, .height = 64, .bitRate = 1000}},
                        Case{folder.path / "b.mov", {.width = 63, .height = 64, .bitRate = 1000}},
                        Case{folder.path / "c.mov", {.width = 64, .height = 64, .bitRate = 0}},
                        Case{folder.path / "missing" / "d.mov", {.width = 64, .height = 64, .bitRate = 1000}},
                        Case{folder.path / "e.unknownext", {.width = 64, .height = 64, .bitRate = 1000}}}) {
    EXPECT_THROW(VideoFileWriter(c.path, c.settings), MediaFileError) << c.path;
  }
}

// A disk that fills while the picture is recorded: the pictures of that
// stretch are left out and counted, the writer goes on when there is room,
// and each picture after the gap keeps its own time, so the movie stays in
// step with the sound.
// Waits until the writer's thread has taken every picture handed over
// (written or given way): every picture of its pool is free again.
bool drained(VideoFileWriter& writer) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const auto pool = static_cast<std::size_t>(writer.settings().queueLength + 1);
  while (std::chrono::steady_clock::now() < until) {
    std::vector<VideoFileWriter::Picture> free;
    while (auto p = writer.takePicture()) free.push_back(*p);
    for (const auto& p : free) writer.giveBack(p);
    if (free.size() == pool) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// While a sound writer is behind its disk the movie leaves its pictures out
// and counts them; once every sound writer has caught up it goes on, in
// step, from a key picture, and the file has a hole just where it gave way.
TEST(VideoFileWriter, PicturesGiveWayWhileTheSoundIsBehindAndComeBackWithAKeyPicture) {
  core::testing::TempFolder folder;
  const auto file = folder.path / "video.mov";
  VideoFileWriter writer(file, {.width = 320, .height = 180, .bitRate = 500000, .expectedFrameRate = 24});
  // A second and a quarter of pictures, then three quarters of a second
  // while two sound writers are behind (one catches up half-way), then
  // another second: the hole is not where a key picture falls by itself.
  appendPictures(writer, 30, 100, 1.0 / 24);
  ASSERT_TRUE(drained(writer));
  SoundFirst::fellBehind(true);
  SoundFirst::fellBehind(true);
  appendPictures(writer, 9, 101.25, 1.0 / 24);
  ASSERT_TRUE(drained(writer));
  SoundFirst::fellBehind(false);
  appendPictures(writer, 9, 101.625, 1.0 / 24);
  ASSERT_TRUE(drained(writer));
  SoundFirst::fellBehind(false);
  appendPictures(writer, 24, 102, 1.0 / 24);
  ASSERT_TRUE(writer.finish()) << writer.failure();
  EXPECT_EQ(writer.picturesGivenWay(), 18);
  EXPECT_EQ(writer.framesWritten(), 54);
  EXPECT_EQ(writer.picturesLost(), 0);
  const auto listed = runTool("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags -of csv=p=0 " +
                              shellQuote(file.string()));
  std::vector<std::pair<double, bool>> pictures;  // time, key
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    pictures.emplace_back(std::stod(line.substr(0, comma)), line.find('K', comma) != std::string::npos);
  }
  ASSERT_EQ(pictures.size(), 54u) << listed.output;
  EXPECT_NEAR(pictures[29].first, 29.0 / 24, 1e-3);
  EXPECT_NEAR(pictures[30].first, 2.0, 1e-3) << "the hole is not where the picture gave way";
  EXPECT_TRUE(pictures[30].second) << "the picture after the hole is not a key picture";
  EXPECT_EQ(runTool("ffmpeg -nostdin -v error -i " + shellQuote(file.string()) + " -f null -").output, "");
}

// A file taken away while it is written (the movie, late in a long take)
// is copied back beside the files still being written, the sound among
// them. Whatever room the disk has, and whether the sound takes some of it
// before or while the copy runs, the copy never leaves the sound less than
// about twenty seconds of eight microphones and the programme (3 MiB):
// either it is not begun (or given up, and what it made is gone), or it
// ends whole with that room still free.
TEST(FileSinkOnADisk, ACopyBackNeverTakesTheLastRoomFromTheSoundBesideIt) {
  using capture::testing::SmallDisk;
  if (!SmallDisk::inside()) return SmallDisk::relaunch("128m");
  constexpr std::uintmax_t kMiB = 1 << 20;
  constexpr std::uintmax_t kSoundsRoom = 3 * kMiB;
  std::mt19937 random(4413);
  for (int round = 0; round < 10; ++round) {
    const std::uintmax_t size = std::uniform_int_distribution<std::uintmax_t>(8, 48)(random) * kMiB;
    // Room over the file's own size when the copy is asked for.
    const std::uintmax_t over = std::uniform_int_distribution<std::uintmax_t>(5 * kMiB / 4, 6 * kMiB)(random);
    const bool soundMeanwhile = round % 2 == 1;  // the sound takes some of it once the copy has begun
    SCOPED_TRACE(std::to_string(size / kMiB) + " MiB file, " + std::to_string(over / 1024) + " KiB over it free" +
                 (soundMeanwhile ? ", the sound writing 2 MiB once the copy is begun" : ""));
    const auto path = SmallDisk::root() / ("movie-" + std::to_string(round) + ".mov");
    media::FileSink sink;
    sink.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(sink.fd, 0) << std::strerror(errno);
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + round) >> 3);
    ASSERT_EQ(::write(sink.fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::filesystem::remove(path);
    SmallDisk::fill(size + over);
    const auto freeBefore = SmallDisk::freeBytes();
    bool rewritten = false;
    std::optional<media::FileSink::Keeping> keeping(std::in_place);
    bool begun = false;
    int why = sink.beginKeep(path, *keeping, begun);
    std::uintmax_t lowest = freeBefore;
    if (why == 0 && begun) {
      if (soundMeanwhile) {
        std::ofstream sound(SmallDisk::root() / "sound", std::ios::binary);
        const std::vector<char> written(2 * kMiB, 's');
        sound.write(written.data(), static_cast<std::streamsize>(written.size()));
        sound.flush();
        ASSERT_TRUE(sound.good()) << "the sound found no room once the copy was begun";
      }
      std::mutex alone;
      why = sink.copyKept(*keeping, alone);
      // The copy stands beside the file it copies: the disk at its fullest.
      lowest = SmallDisk::freeBytes();
      if (why == 0) why = sink.endKeep(path, *keeping, rewritten);
      if (why != 0) media::FileSink::abandonKeep(path, *keeping);
    }
    keeping.reset();  // the copied file's last hold: its room comes back
    const auto freeAfter = SmallDisk::freeBytes();
    EXPECT_GE(lowest, kSoundsRoom) << "while the copy ran the sound had less room than it writes in twenty seconds";
    if (rewritten) {
      std::ifstream back(path, std::ios::binary);
      const std::vector<std::uint8_t> read((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(read == bytes) << "the copy is not the file";
    } else {
      EXPECT_NE(why, 0) << "no copy and no reason";
      EXPECT_FALSE(std::filesystem::exists(path)) << "a copy not made left a file";
      EXPECT_GE(freeAfter + (soundMeanwhile ? 2 * kMiB + 64 * 1024 : 64 * 1024), freeBefore)
          << "a copy not made still holds room";
    }
    ::close(sink.fd);
    std::filesystem::remove(path);
    std::filesystem::remove(SmallDisk::root() / "sound");
    SmallDisk::free();
  }
}

TEST(VideoFileWriterOnADisk, AFullDiskLeavesPicturesOutAndTheMovieStaysInStep) {
  using capture::testing::SmallDisk;
  if (!SmallDisk::inside()) return SmallDisk::relaunch("24m");
  const auto file = SmallDisk::root() / "video.mov";
  VideoFileWriter writer(file, {.width = 320, .height = 180, .bitRate = 500000, .expectedFrameRate = 24});
  auto settle = [&](std::int64_t frames) {
    for (int i = 0; i < 500 && writer.framesWritten() + writer.picturesLost() < frames; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  EXPECT_EQ(appendPictures(writer, 48, 100.0, 1.0 / 24), 48);
  settle(40);
  SmallDisk::fill();
  EXPECT_EQ(appendPictures(writer, 96, 102.0, 1.0 / 24), 96);
  settle(130);
  EXPECT_EQ(writer.stallError(), ENOSPC);
  EXPECT_GT(writer.picturesLost(), 48);
  SmallDisk::free();
  EXPECT_EQ(appendPictures(writer, 48, 106.0, 1.0 / 24), 48);
  ASSERT_TRUE(writer.finish()) << writer.failure();
  EXPECT_EQ(writer.stallError(), 0);
  auto stream = probe(file, "stream=nb_frames,duration");
  EXPECT_NEAR(std::stod(stream["duration"]), 8.0, 0.1) << "the movie left the clock";
  EXPECT_LT(std::stoi(stream["nb_frames"]), 192 - 48);
  const auto last = runTool("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 " +
                            shellQuote(file.string()));
  const auto lines = last.output.substr(0, last.output.find_last_not_of('\n') + 1);
  EXPECT_NEAR(std::stod(lines.substr(lines.find_last_of('\n') + 1)), 7.958, 0.01) << "the last picture is off its time";
}

// The disk fills as the movie is being finished: its last pictures and its
// index find too little room, at any point of the last writes. The movie
// keeps its whole fragments, reads without an error, and says it ended
// short, kept as written, so that what it lacks is told.
TEST(VideoFileWriterOnADisk, ADiskFullAtTheFinishKeepsTheWholeFragmentsAndSaysItEndedShort) {
  using capture::testing::SmallDisk;
  if (!SmallDisk::inside()) return SmallDisk::relaunch("24m");
  std::mt19937 random(650);
  for (int round = 0; round < 6; ++round) {
    const auto leave = std::uniform_int_distribution<std::uintmax_t>(0, 96 * 1024)(random);
    SCOPED_TRACE("left " + std::to_string(leave) + " bytes free");
    const auto file = SmallDisk::root() / ("video-" + std::to_string(round) + ".mov");
    {
      VideoFileWriter writer(file, {.width = 320, .height = 180, .bitRate = 2000000, .expectedFrameRate = 24});
      EXPECT_EQ(appendPictures(writer, 72, 100.0, 1.0 / 24), 72);
      for (int i = 0; i < 500 && writer.framesWritten() < 48; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // The last second is still with the encoder as the disk fills.
      EXPECT_EQ(appendPictures(writer, 24, 103.0, 1.0 / 24), 24);
      SmallDisk::fill(leave);
      const bool finished = writer.finish();
      SmallDisk::free();
      if (finished && !writer.endedShort()) continue;  // it all found room
      EXPECT_TRUE(writer.endedShort()) << "the movie ends early and does not say so: " << writer.failure();
      EXPECT_NE(writer.keptAsWritten(), nullptr) << "what was handed to the disk is not kept for its read-back";
    }
    const auto decoded = runTool("ffmpeg -nostdin -v error -i " + shellQuote(file.string()) + " -f null - 2>&1");
    EXPECT_EQ(decoded.output, "") << "the movie left behind does not read whole";
    auto frames = probe(file, "stream=nb_read_packets -count_packets");
    EXPECT_GT(std::stoi(frames["nb_read_packets"]), 24) << "its whole fragments are gone";
    std::filesystem::remove(file);
  }
}

}  // namespace
}  // namespace corvel::platform
