// Recording onto a disk that fills or slows, through the application model
// on file-backed devices at the device's own pace: what the operator is told,
// that the clock and meters keep moving, and what the files and session.json
// hold afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "build_paths.h"
#include "src/app/app_model.h"
#include "src/app/testing/app_test_support.h"
#include "src/capture/audio_file_reader.h"
#include "src/capture/testing/small_disk.h"
#include "src/core/session/session_store.h"

namespace corvel::app {
namespace {

using capture::testing::SmallDisk;
using testing::AppHarness;
using testing::waitFor;
using Clock = std::chrono::steady_clock;

// The band's lines that start with `prefix`.
std::vector<std::string> linesStarting(const AppModel& m, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& line : m.reports().get()) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

double secondsSince(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A harness whose sessions are written to the test's own disk.
struct DiskHarness {
  DiskHarness() : h({.speed = 1, .atEnd = platform::FileAudioOptions::AtEnd::loop}) {
    std::filesystem::create_symlink(SmallDisk::root(), h.root());
    h.engine->script = testing::scriptedWords(40, 0.5, 48000);
  }
  AppHarness h;
};

core::SessionData savedSession(const std::filesystem::path& folder) {
  std::ifstream in(folder / "session.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return core::decodeSessionDocument(text);
}

TEST(AppModelOnADisk, AFullDiskIsShownWhileItLastsAndEveryFileKeepsTheSessionClock) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("24m");
  DiskHarness d;
  auto& m = d.h.launch();
  d.h.setUpStrips();
  ASSERT_TRUE(d.h.startAndWait());
  const auto folder = *m.folder().get();
  ASSERT_TRUE(d.h.recordUntil(3));

  SmallDisk::fill();
  const auto filled = Clock::now();
  const double clockAtFill = m.clock().get();
  ASSERT_TRUE(waitFor([&] { return !linesStarting(m, "The disk at ").empty(); }, 10));
  const double toldAfter = secondsSince(filled);
  const auto standing = linesStarting(m, "The disk at ");
  ASSERT_EQ(standing.size(), 1u);
  EXPECT_TRUE(contains(standing[0], " is full (")) << standing[0];
  EXPECT_TRUE(contains(standing[0], "audio is not being saved")) << standing[0];
  EXPECT_LT(toldAfter, 2.5) << "the operator was told " << toldAfter << " s after the disk filled";

  // Meters and clock go on while nothing can be saved; the alert stays one line.
  ASSERT_TRUE(d.h.recordUntil(clockAtFill + 11));
  EXPECT_NEAR(m.clock().get() - clockAtFill, secondsSince(filled), 0.5) << "the clock kept the wall clock's pace";
  EXPECT_TRUE(waitFor([&] { return m.level().get() > 0; }));
  EXPECT_EQ(linesStarting(m, "The disk at ").size(), 1u);
  EXPECT_LE(linesStarting(m, "Autosave failed").size(), 1u) << "autosave failures are one line";

  SmallDisk::free();
  const double clockAtFree = m.clock().get();
  ASSERT_TRUE(waitFor([&] {
    const auto lines = linesStarting(m, "The disk at ");
    return lines.size() == 1 && contains(lines[0], " was full: ");
  }, 10)) << "the alert did not give way to a summary when space returned";
  const auto summary = linesStarting(m, "The disk at ")[0];
  EXPECT_TRUE(contains(summary, "of audio could not be saved.")) << summary;
  ASSERT_TRUE(d.h.recordUntil(clockAtFree + 3));
  ASSERT_TRUE(d.h.stopAndWait());

  const double duration = m.session().get()->duration().get();
  for (const char* file : {"audio.m4a", "mic-1.m4a", "mic-2.m4a", "mic-3.m4a"}) {
    EXPECT_NEAR(capture::AudioFileReader::duration(folder / file), duration, 0.25) << file << " left the session clock";
  }
  const auto saved = savedSession(folder);
  EXPECT_TRUE(saved.isCompleted);
  EXPECT_NEAR(saved.duration, duration, 0.2);
  ASSERT_TRUE(saved.mediaGaps.has_value()) << "session.json says nothing of what the files lack";
  for (const char* file : {"audio.m4a", "mic-1.m4a"}) {
    const auto gap = std::find_if(saved.mediaGaps->begin(), saved.mediaGaps->end(),
                                  [&](const core::MediaGap& g) { return g.file == file; });
    ASSERT_NE(gap, saved.mediaGaps->end()) << file;
    EXPECT_NEAR(gap->start, clockAtFill, 1.5) << file;
    EXPECT_NEAR(gap->end, clockAtFree, 1.0) << file;
  }
}

TEST(AppModelOnADisk, ASlowDiskIsToldAtOnceWhileTheClockAndMetersKeepMoving) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("64m", CORVEL_SLOW_WRITE_SHIM);
  ASSERT_TRUE(SmallDisk::slowWrites(0)) << "the slow-write shim is not loaded";
  DiskHarness d;
  auto& m = d.h.launch();
  d.h.setUpStrips();
  ASSERT_TRUE(d.h.startAndWait());
  const auto folder = *m.folder().get();
  ASSERT_TRUE(d.h.recordUntil(2));
  // Every write to the disk now takes four seconds: far slower than the audio.
  SmallDisk::slowWrites(4000);
  const auto slowed = Clock::now();
  const double clockAtSlow = m.clock().get();
  ASSERT_TRUE(waitFor([&] { return !linesStarting(m, "The disk is too slow: ").empty(); }, 20))
      << "nothing told the operator the disk could not keep up";
  // Told within a few seconds of the writers' four-second hold running out.
  EXPECT_LT(secondsSince(slowed), 10.0);
  ASSERT_TRUE(d.h.recordUntil(clockAtSlow + 10));
  EXPECT_NEAR(m.clock().get() - clockAtSlow, secondsSince(slowed), 0.5) << "the clock kept the wall clock's pace";
  EXPECT_TRUE(waitFor([&] { return m.level().get() > 0; }));
  const auto lines = linesStarting(m, "The disk is too slow: ");
  ASSERT_EQ(lines.size(), 1u) << "one line that keeps its figure up to date";
  EXPECT_TRUE(contains(lines[0], " s of audio could not be saved")) << lines[0];
  SmallDisk::slowWrites(0);
  ASSERT_TRUE(d.h.recordUntil(m.clock().get() + 6));
  ASSERT_TRUE(d.h.stopAndWait());
  const double duration = m.session().get()->duration().get();
  for (const char* file : {"audio.m4a", "mic-1.m4a"}) {
    EXPECT_NEAR(capture::AudioFileReader::duration(folder / file), duration, 0.25) << file << " left the session clock";
  }
}

}  // namespace
}  // namespace corvel::app
