// The end of a recording whose files cannot be rewritten in their final
// form at Stop (a disk with too little room left for a copy of the largest
// file, or one failing where the copy goes): each file stays as it was
// written, whole, and the read-back vouches for it by what its writer
// handed the disk rather than decoding all of it, so the end takes the
// seconds it takes on a roomy disk, not minutes that grow with the length.
// The operator is told which files were kept as written and why, and the
// session is complete only when the files, read back here by FFmpeg's own
// tools, are whole.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "build_paths.h"
#include "src/app/app_model.h"
#include "src/app/flows/background_work.h"
#include "src/app/testing/app_test_support.h"
#include "src/app/testing/camera_on_a_disk.h"
#include "src/app/testing/read_back.h"
#include "src/core/session/session_store.h"
#include "src/core/testing/log_lines.h"

namespace corvel::app::kept_as_written_test {
namespace {

using capture::testing::SmallDisk;
using testing::CameraOnADisk;
using core::testing::LogLines;
using testing::waitFor;

// Processor time, in seconds, of this process (every thread) or of the
// programs it started and waited for.
double cpuSeconds(int who) {
  rusage use{};
  ::getrusage(who, &use);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

double secondsSince(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }


// The media files of a session folder and their sizes on the disk.
std::map<std::string, std::uintmax_t> mediaFiles(const std::filesystem::path& folder) {
  std::map<std::string, std::uintmax_t> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto ext = entry.path().extension();
    if (entry.path().filename().string().front() != '.' && (ext == ".m4a" || ext == ".mov")) {
      out[entry.path().filename().string()] = entry.file_size();
    }
  }
  return out;
}


struct Ending {
  std::filesystem::path folder;
  std::map<std::string, std::uintmax_t> sizes;  // at Stop
  double cpu = 0;   // processor seconds of the process from Stop to checked
  double wall = 0;  // seconds from Stop to checked
  double idleCpu = 0;  // processor seconds of the stopped model over as long, doing nothing
  // What the operator was told: each line with the words behind it.
  std::vector<std::pair<std::string, std::string>> told;
};

// Records `seconds` of session time (four times faster than real time) with
// the camera and three microphones; `refuse` then keeps the rewrites from
// being made (it is given the files' sizes), and the recording is stopped
// and waited for until its session is checked.
Ending recordAndStop(double seconds, const std::function<void(const std::map<std::string, std::uintmax_t>&)>& refuse) {
  Ending out;
  CameraOnADisk d("kept", true, 4);
  auto& m = d.start();
  // Through the disk, not the harness's link to it, which goes with the harness.
  out.folder = std::filesystem::canonical(*m.folder().get());
  EXPECT_TRUE(d.h.recordUntil(seconds));
  out.sizes = mediaFiles(out.folder);
  refuse(out.sizes);
  const double cpu = cpuSeconds(RUSAGE_SELF);
  const auto stop = std::chrono::steady_clock::now();
  m.stopRecording();
  EXPECT_TRUE(waitFor(
      [&] {
        return m.phase()->kind == AppModel::Phase::Kind::stopped && !m.isBusyStartingOrStopping() &&
               !m.checkingFiles().get();
      },
      600))
      << "the stopped session was never checked";
  out.cpu = cpuSeconds(RUSAGE_SELF) - cpu;
  out.wall = secondsSince(stop);
  m.flushSaves();
  EXPECT_EQ(testing::recordingEndOf(out.folder), "checked");
  // What the stopped model costs by itself over as long (the camera's
  // picture still comes in).
  const double idle = cpuSeconds(RUSAGE_SELF);
  waitFor([] { return false; }, std::min(out.wall, 10.0));
  out.idleCpu = (cpuSeconds(RUSAGE_SELF) - idle) * out.wall / std::min(out.wall, 10.0);
  for (const auto& line : m.reports().get()) out.told.emplace_back(line, m.reportDetails(line));
  return out;
}

// The stopped session as the disk holds it: complete, every file whole by
// FFmpeg's decoding of all of it and holding the session to its end, or to
// a gap the session tells (pictures a busy machine skipped at the end), the
// files in `keptAsWritten` still as written and the others in their final
// form. Returns the processor seconds that reading back took.
double expectCompleteFromTheDisk(const Ending& e, const std::vector<std::string>& keptAsWritten) {
  const auto saved = testing::savedSession(e.folder);
  SCOPED_TRACE("gaps:" + testing::describeGaps(saved));
  EXPECT_TRUE(saved.isCompleted) << "the files are whole: the session is complete";
  const double before = cpuSeconds(RUSAGE_CHILDREN);
  for (const auto& [file, _] : mediaFiles(e.folder)) {
    SCOPED_TRACE(file);
    const bool movie = file == "video.mov";
    const auto read = testing::readBack(e.folder / file, movie);
    EXPECT_EQ(read.decodeErrors, "");
    double end = read.soundEnd;
    if (movie) {
      if (!saved.videoSync || read.pictures.empty()) {
        ADD_FAILURE() << "a movie without pictures, or a session without its video sync";
        continue;
      }
      const auto& sync = *saved.videoSync;
      const double zero = sync.map.hostTime(0).value_or(sync.firstFrameHost);
      end = sync.firstFrameHost - zero + read.pictures.back() + 1.0 / platform::testing::MultiviewFixture::frameRate;
    }
    if (end < saved.duration - 0.5) {
      EXPECT_TRUE(testing::covered(saved, file, end, saved.duration, 0.5))
          << "holds " << end << " s of the " << saved.duration << " s session, and no gap says so";
    }
    const bool kept = std::find(keptAsWritten.begin(), keptAsWritten.end(), file) != keptAsWritten.end();
    EXPECT_EQ(testing::holdsFragments(e.folder / file), std::optional(kept))
        << (kept ? "rewritten, though its rewrite was refused" : "left as written, though its rewrite could be made");
  }
  return cpuSeconds(RUSAGE_CHILDREN) - before;
}

// The end's cost beside decoding every file: the read-back decodes only
// where it has doubt, so Stop to checked, less what the stopped model
// costs doing nothing over as long, is a small part of what FFmpeg's
// read-back above costs (each file decoded whole, a sound file twice).
// Decoding the files whole at the end costs about a third of that, the
// stretches in doubt alone a few hundredths (up to a tenth with the sound
// files rewritten); both are processor time, which a busy machine
// stretches far less than the wall's.
void expectNoWholeDecode(const Ending& e, double wholeDecodeCpu) {
  const double spent = std::max(0.0, e.cpu - e.idleCpu);
  std::printf("Stop to checked: %.2f s processor (%.2f s of it the idle model's), %.2f s wall; "
              "FFmpeg's read-back of every file: %.2f s processor; files:",
              e.cpu, e.idleCpu, e.wall, wholeDecodeCpu);
  for (const auto& [file, size] : e.sizes) std::printf(" %s %.1f MB", file.c_str(), size / 1e6);
  std::printf("\n");
  EXPECT_LT(spent, 0.2 * wholeDecodeCpu) << "the end decoded the files whole";
}

// One line of what the operator is told names `files` as kept as written,
// whole, and the cause in the disk's own words.
void expectToldKeptAsWritten(const Ending& e, const std::vector<std::string>& files, const std::string& cause) {
  std::string told;
  for (const auto& [line, details] : e.told) {
    if (!contains(line, "kept as")) continue;
    EXPECT_TRUE(told.empty()) << "told twice: " << told << " / " << line;
    told = line + " " + details;
  }
  ASSERT_FALSE(told.empty()) << "nothing tells the files were kept as written: "
                             << ::testing::PrintToString(e.told);
  for (const auto& file : files) EXPECT_TRUE(contains(told, file)) << told;
  EXPECT_TRUE(contains(told, cause)) << told;
  EXPECT_TRUE(contains(told, "whole")) << told;
}

void expectLogged(const LogLines& log, const std::vector<std::string>& files, const std::string& cause) {
  const auto lines = log.lines();
  for (const auto& file : files) {
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) { return contains(l, file) && contains(l, cause); }))
        << "no log line says why " << file << " was not rewritten: " << ::testing::PrintToString(lines);
  }
}

constexpr double kMinutes = 2;

// Room for what the writers still hold at Stop, not for a copy of the
// movie, the largest file: the sound files are rewritten, the movie stays
// as written.
TEST(AppModelKeptAsWritten, ANearlyFullDiskAtStopKeepsTheMovieAsWrittenAndChecksItInSeconds) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("160m");
  LogLines log;
  const auto e = recordAndStop(kMinutes * 60, [](const std::map<std::string, std::uintmax_t>& sizes) {
    std::uintmax_t sound = 0;
    for (const auto& [file, size] : sizes) {
      if (file != "video.mov") sound = std::max(sound, size);
    }
    ASSERT_TRUE(sizes.contains("video.mov"));
    const auto movie = sizes.at("video.mov");
    ASSERT_GT(movie, sound + sound / 2 + (1u << 20)) << "the movie is the file that cannot be copied";
    SmallDisk::fill(sound + (movie - sound) / 2);
  });
  const double whole = expectCompleteFromTheDisk(e, {"video.mov"});
  expectNoWholeDecode(e, whole);
  expectToldKeptAsWritten(e, {"video.mov"}, std::strerror(ENOSPC));
  expectLogged(log, {"video.mov"}, std::strerror(ENOSPC));
}

// Room for what the writers still hold at Stop, not for a copy of any
// file: every file, each microphone's sound and the movie, stays as written.
TEST(AppModelKeptAsWritten, AFullDiskAtStopKeepsEveryFileAsWrittenAndChecksThemInSeconds) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("160m");
  LogLines log;
  std::vector<std::string> files;
  const auto e = recordAndStop(kMinutes * 60, [&](const std::map<std::string, std::uintmax_t>& sizes) {
    std::uintmax_t smallest = UINTMAX_MAX;
    for (const auto& [file, size] : sizes) {
      files.push_back(file);
      smallest = std::min(smallest, size);
    }
    ASSERT_GE(files.size(), 5u) << "the programme, three microphones and the movie";
    // What a second of every file takes, and the session's own files.
    SmallDisk::fill(std::min<std::uintmax_t>(smallest * 2 / 3, (1u << 20) + smallest / 4));
  });
  const double whole = expectCompleteFromTheDisk(e, files);
  expectNoWholeDecode(e, whole);
  expectToldKeptAsWritten(e, files, std::strerror(ENOSPC));
  expectLogged(log, files, std::strerror(ENOSPC));
}

// A disk that fails the rewrite's writes (an I/O error where the copy
// goes) with room to spare: the movie stays as written, told in the
// disk's own words.
TEST(AppModelKeptAsWritten, ADiskFailingWhereTheRewriteGoesKeepsTheMovieAsWritten) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("400m", CORVEL_SLOW_WRITE_SHIM);
  ASSERT_TRUE(SmallDisk::slowWrites(0)) << "the fault shim is not loaded";
  LogLines log;
  const auto e = recordAndStop(kMinutes * 60, [](const std::map<std::string, std::uintmax_t>&) {
    // The rewrite's copy is a hidden file beside the one it replaces.
    ASSERT_TRUE(SmallDisk::failWrites(".video.mov", EIO));
  });
  const double whole = expectCompleteFromTheDisk(e, {"video.mov"});
  expectNoWholeDecode(e, whole);
  expectToldKeptAsWritten(e, {"video.mov"}, std::strerror(EIO));
  expectLogged(log, {"video.mov"}, std::strerror(EIO));
}

// A disk that refuses the movie's own last pictures at Stop: the movie ends
// before the session, so it is never told as kept whole, and the session is
// not complete, as with a sound file whose end the disk refused.
TEST(AppModelKeptAsWritten, AMovieWhoseEndTheDiskRefusedIsNeitherWholeNorComplete) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("400m", CORVEL_SLOW_WRITE_SHIM);
  ASSERT_TRUE(SmallDisk::slowWrites(0)) << "the fault shim is not loaded";
  const auto e = recordAndStop(20, [](const std::map<std::string, std::uintmax_t>&) {
    ASSERT_TRUE(SmallDisk::failWrites("video.mov", ENOSPC));
  });
  const auto saved = testing::savedSession(e.folder);
  EXPECT_FALSE(saved.isCompleted) << "the movie lacks its end: the session is not complete";
  for (const auto& [line, details] : e.told) {
    EXPECT_FALSE(contains(line, "video.mov") && contains(line, "whole"))
        << "the movie whose end the disk refused is told whole: " << line;
  }
}

// Quit while the files kept as written are read back at Stop, then start
// again: what vouched for them at the stop still does, so the check the
// next start finishes costs seconds rather than a decode of every byte, and
// the operator is told which files of which recording were kept as written,
// and why, as the stop would have told it. A movie whose rewrite the disk
// failed, and every file of a disk with no room for any rewrite.
TEST(AppModelKeptAsWritten, QuitDuringTheCheckLeavesTheNextStartToVouchForTheFilesInSecondsAndSaySo) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("400m", CORVEL_SLOW_WRITE_SHIM);
  ASSERT_TRUE(SmallDisk::slowWrites(0)) << "the fault shim is not loaded";
  struct Case {
    const char* name;
    // Keeps the rewrites from being made, given the files' sizes at Stop,
    // and names the files that stay as written.
    std::function<std::vector<std::string>(const std::map<std::string, std::uintmax_t>&)> refuse;
    int cause;
  };
  const std::vector<Case> cases = {
      {"the disk fails where the movie's rewrite goes",
       [](const std::map<std::string, std::uintmax_t>&) {
         EXPECT_TRUE(SmallDisk::failWrites(".video.mov", EIO));
         return std::vector<std::string>{"video.mov"};
       },
       EIO},
      {"the disk has no room for any rewrite",
       [](const std::map<std::string, std::uintmax_t>& sizes) {
         std::vector<std::string> files;
         std::uintmax_t smallest = UINTMAX_MAX;
         for (const auto& [file, size] : sizes) {
           files.push_back(file);
           smallest = std::min(smallest, size);
         }
         SmallDisk::fill(std::min<std::uintmax_t>(smallest * 2 / 3, (1u << 20) + smallest / 4));
         return files;
       },
       ENOSPC},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sessions = "quit-kept-" + std::to_string(++n);
    Ending e;
    std::vector<std::string> kept;
    {
      CameraOnADisk d(sessions, true, 4);
      auto& m = d.start();
      e.folder = std::filesystem::canonical(*m.folder().get());
      ASSERT_TRUE(d.h.recordUntil(kMinutes * 60));
      e.sizes = mediaFiles(e.folder);
      kept = c.refuse(e.sizes);
      ASSERT_FALSE(kept.empty());
      testing::slowReadsOf(e.folder);
      m.stopRecording();
      ASSERT_TRUE(waitFor([&] { return m.phase()->kind == AppModel::Phase::Kind::stopped && !m.isBusyStartingOrStopping(); },
                          300))
          << "the files were never written";
      ASSERT_TRUE(m.checkingFiles().get()) << "the read-back was over before Quit came";
      bool done = false;
      ASSERT_FALSE(m.finishBeforeQuit([&] { done = true; }));
      ASSERT_TRUE(waitFor([&] { return done; }, 60)) << "Quit never ended";
      m.flushSaves();
      ASSERT_EQ(testing::recordingEndOf(e.folder), "stopped");
    }
    // The read-back left behind ends by itself; nothing of it reaches the
    // session.
    SmallDisk::slowReads(0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (BackgroundWork::leftRunning() > 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(BackgroundWork::leftRunning(), 0);
    ASSERT_EQ(testing::recordingEndOf(e.folder), "stopped");

    // The next start, without the camera: what it costs is the check's.
    {
      CameraOnADisk next(sessions, false);
      const double cpu = cpuSeconds(RUSAGE_SELF);
      const auto start = std::chrono::steady_clock::now();
      auto& m = next.h.launch();
      ASSERT_TRUE(waitFor(
          [&] {
            m.flushSaves();
            return testing::recordingEndOf(e.folder) == "checked";
          },
          600))
          << "the next start never finished the check";
      e.cpu = cpuSeconds(RUSAGE_SELF) - cpu;
      e.wall = secondsSince(start);
      const double idle = cpuSeconds(RUSAGE_SELF);
      waitFor([] { return false; }, std::min(e.wall, 10.0));
      e.idleCpu = (cpuSeconds(RUSAGE_SELF) - idle) * e.wall / std::min(e.wall, 10.0);
      for (const auto& line : m.reports().get()) e.told.emplace_back(line, m.reportDetails(line));
      EXPECT_TRUE(next.h.prompts->alerts.empty()) << "the next start asked about a stopped session";
    }
    const double whole = expectCompleteFromTheDisk(e, kept);
    expectNoWholeDecode(e, whole);
    expectToldKeptAsWritten(e, kept, std::strerror(c.cause));
    // The recording is named: it is not the one shown.
    for (const auto& [line, _] : e.told) {
      if (contains(line, "kept as")) {
        EXPECT_TRUE(contains(line, e.folder.filename().string())) << line;
      }
    }
    SmallDisk::free();
    SmallDisk::failWrites("", 0);
  }
}

}  // namespace
}  // namespace corvel::app::kept_as_written_test
