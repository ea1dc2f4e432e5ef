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
#include "src/platform/audio/audio_backend.h"
#include "src/platform/audio/pulse_audio_backend.h"
#include "src/platform/audio/testing/pulse_server.h"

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

// Stop while the session's disk is full: the session is not lost. The band
// says it is not saved yet and why; once space returns it is saved as it was
// at Stop, with every word, without anyone asking, and the line goes.
TEST(AppModelOnADisk, AStopOnAFullDiskSavesTheSessionOnceSpaceReturns) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("24m");
  DiskHarness d;
  auto& m = d.h.launch();
  ASSERT_TRUE(d.h.startAndWait());
  const auto folder = *m.folder().get();
  ASSERT_TRUE(d.h.recordUntil(6));
  SmallDisk::fill();
  ASSERT_TRUE(d.h.recordUntil(m.clock().get() + 2));
  ASSERT_TRUE(d.h.stopAndWait());
  const auto stopped = m.session().get()->snapshot();
  ASSERT_GT(stopped.words.size(), 3u);
  const auto notSaved = [&] { return linesStarting(m, "The session isn't saved yet: "); };
  ASSERT_TRUE(waitFor([&] { return !notSaved().empty(); }, 5))
      << "nothing says the session is not saved: " << ::testing::PrintToString(m.reports().get());
  EXPECT_EQ(notSaved().size(), 1u);
  EXPECT_TRUE(contains(notSaved()[0], "the disk is full")) << notSaved()[0];
  EXPECT_NE(m.reportDetails(notSaved()[0]).find("No space left on device"), std::string::npos)
      << m.reportDetails(notSaved()[0]);
  // Still full a while later: still said, still one line.
  testing::waitFor([] { return false; }, 3);
  EXPECT_EQ(notSaved().size(), 1u) << ::testing::PrintToString(m.reports().get());

  SmallDisk::free();
  const auto freed = Clock::now();
  const auto savedNow = [&] {
    try {
      return savedSession(folder) == stopped;
    } catch (const std::exception&) {
      return false;
    }
  };
  const auto before = savedSession(folder);
  ASSERT_TRUE(waitFor(savedNow, 15)) << "session.json was not saved after space returned: it holds "
                                     << before.words.size() << " of " << stopped.words.size() << " words and "
                                     << before.duration << " of " << stopped.duration << " s";
  EXPECT_LT(secondsSince(freed), 5.0);
  EXPECT_TRUE(waitFor([&] { return notSaved().empty(); }, 5)) << ::testing::PrintToString(m.reports().get());
}

// Stop on a disk whose every write takes seconds, with the sound from a
// real sound server: Stop answers within the bound it keeps for a
// recognizer that lags, however far the writers are behind; the band says
// the files are still being written, and once they are whole the session is
// complete and Record is back.
TEST(AppModelOnADisk, StopAnswersWithinItsBoundOnASlowDiskThroughTheSoundServer) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("64m", CORVEL_SLOW_WRITE_SHIM);
  ASSERT_TRUE(SmallDisk::slowWrites(0)) << "the slow-write shim is not loaded";
  platform::testing::PulseServer server;
  DiskHarness d;
  platform::AudioBackend::setCurrent(std::make_shared<platform::PulseAudioBackend>(server.address()));
  struct Reset {
    ~Reset() { platform::AudioBackend::setCurrent(nullptr); }
  } reset;
  auto& m = d.h.launch();
  ASSERT_TRUE(waitFor([&] { return m.selectedDeviceID().get().has_value(); }, 20));
  ASSERT_TRUE(d.h.startAndWait()) << m.errorMessage().get().value_or("");
  ASSERT_TRUE(d.h.recordUntil(2));
  SmallDisk::slowWrites(1500);
  ASSERT_TRUE(d.h.recordUntil(m.clock().get() + 6));
  const auto folder = *m.folder().get();
  const auto pressed = Clock::now();
  m.stopRecording();
  const bool answered = waitFor([&] { return m.phase()->kind == AppModel::Phase::Kind::stopped; }, 60);
  const double took = secondsSince(pressed);
  ASSERT_TRUE(answered) << "Stop had not answered after " << took << " s";
  const double bound = std::chrono::duration<double>(AppModel::transcriberBound).count() + 0.5;
  EXPECT_LT(took, bound) << "Stop answered after " << took << " s";
  const double duration = m.session().get()->duration().get();
  EXPECT_GT(duration, 7.0);
  // Writes of seconds each: the files cannot be whole yet, and the band says so.
  ASSERT_TRUE(m.isBusyStartingOrStopping());
  EXPECT_EQ(linesStarting(m, "The recording's files are still being written").size(), 1u)
      << ::testing::PrintToString(m.reports().get());
  m.flushSaves();
  EXPECT_FALSE(savedSession(folder).isCompleted) << "complete before its files are whole";
  // The disk keeps up again: the files are made whole, and the session says so.
  SmallDisk::slowWrites(0);
  ASSERT_TRUE(waitFor([&] { return !m.isBusyStartingOrStopping(); }, 120)) << "the files never became whole";
  m.flushSaves();
  EXPECT_TRUE(linesStarting(m, "The recording's files are still being written").empty());
  EXPECT_NEAR(capture::AudioFileReader::duration(folder / "audio.m4a"), duration, 0.3);
  const auto saved = savedSession(folder);
  EXPECT_NEAR(saved.duration, duration, 0.01);
  EXPECT_TRUE(saved.isCompleted);
}

}  // namespace
}  // namespace corvel::app
