// Recording onto a disk that fills, slows, turns read-only or goes away, and
// a folder or file taken away, through the application model on file-backed
// devices at the device's own pace: what the operator is told, that the
// clock and meters keep moving, what the files and session.json hold
// afterwards, and what the next start offers after a kill.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include <sys/inotify.h>
#include <unistd.h>

#include "build_paths.h"
#include "src/app/app_model.h"
#include "src/app/testing/app_test_support.h"
#include "src/app/testing/read_back.h"
#include "src/capture/audio_file_reader.h"
#include "src/capture/testing/video_test_support.h"
#include "src/capture/testing/small_disk.h"
#include "src/core/export/time_format.h"
#include "src/core/session/session_store.h"
#include "src/platform/audio/audio_backend.h"
#include "src/platform/audio/pulse_audio_backend.h"
#include "src/platform/audio/testing/pulse_server.h"

namespace corvel::app {
namespace {

using capture::testing::SmallDisk;
using testing::AppHarness;
using testing::savedSession;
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
  // Starts the studio with the file camera as its multiview and starts
  // recording; none when the camera or the recording did not start.
  AppModel* recordWithTheCamera() {
    h.settings.set("videoDevice", capture::testing::kMultiview);
    auto& m = h.launch();
    if (!waitFor([&] { return m.videoActive().get(); }, 20)) return nullptr;
    h.setUpStrips();
    return h.startAndWait() ? &m : nullptr;
  }
  // Records three seconds on the strips, then unmounts the disk.
  bool recordThenUnmount() {
    h.setUpStrips();
    return h.startAndWait() && h.recordUntil(3) && SmallDisk::unmount();
  }
  // Records six seconds, fills the disk, records two more and stops: the
  // session's folder, none when a step failed.
  std::optional<std::filesystem::path> stopOnAFullDisk() {
    if (!h.startAndWait()) return std::nullopt;
    const auto folder = *h.model->folder().get();
    if (!h.recordUntil(6)) return std::nullopt;
    SmallDisk::fill();
    if (!h.recordUntil(h.model->clock().get() + 2) || !h.stopAndWait()) return std::nullopt;
    return folder;
  }
  AppHarness h;
};

// session.json in `folder` holds `data`, as it is.
bool savedAs(const std::filesystem::path& folder, const core::SessionData& data) {
  try {
    return savedSession(folder) == data;
  } catch (const std::exception&) {
    return false;
  }
}

TEST(AppModelOnADisk, AFullDiskIsShownWhileItLastsAndEveryFileKeepsTheSessionClock) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("24m");
  DiskHarness d;
  // Steady tones, so that every stretch of a file without sound is one the
  // disk did not take (speech has pauses of its own).
  testing::writeToneDevice(d.h.devices.folder.path / "studio.wav", 30);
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
  const double clockWhenTold = m.clock().get();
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
    // The sound a writer still held when the disk filled reaches the file
    // once there is room: the stretch begins no earlier than the fill, and
    // no later than the refusal was told, however slow the machine.
    EXPECT_GE(gap->start, clockAtFill - 0.1) << file;
    EXPECT_LE(gap->start, clockWhenTold + 0.1) << file;
    EXPECT_NEAR(gap->end, clockAtFree, 1.0) << file;
  }
  // What session.json says the programme lacks is where its silence is.
  const auto gap = std::find_if(saved.mediaGaps->begin(), saved.mediaGaps->end(),
                                [](const core::MediaGap& g) { return g.file == "audio.m4a"; });
  const double from = std::max(gap->start - 3, 0.0);
  const auto heard = capture::AudioFileReader::monoSamples(folder / "audio.m4a", from, gap->end - from);
  const auto longRun = static_cast<std::size_t>(3 * heard.rate);
  std::optional<double> silentFrom;
  for (std::size_t i = 0, run = 0; i < heard.samples.size() && !silentFrom; ++i) {
    run = std::abs(heard.samples[i]) < 1e-4f ? run + 1 : 0;
    if (run == longRun) silentFrom = from + static_cast<double>(i + 1 - run) / heard.rate;
  }
  ASSERT_TRUE(silentFrom) << "no stretch of silence in audio.m4a where its gap is said to be";
  // Within an encoder frame and the edge of the tone's last one.
  EXPECT_NEAR(gap->start, *silentFrom, 0.05) << "the gap of session.json is not where the file is silent";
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
  // Told within a few seconds of the sound starting to wait.
  EXPECT_LT(secondsSince(slowed), 10.0);
  ASSERT_TRUE(d.h.recordUntil(clockAtSlow + 10));
  EXPECT_NEAR(m.clock().get() - clockAtSlow, secondsSince(slowed), 0.5) << "the clock kept the wall clock's pace";
  EXPECT_TRUE(waitFor([&] { return m.level().get() > 0; }));
  const auto lines = linesStarting(m, "The disk is too slow: ");
  ASSERT_EQ(lines.size(), 1u) << "one line that keeps its figure up to date";
  // The sound waits in memory, and the line says how much; none is lost.
  EXPECT_TRUE(contains(lines[0], " s of audio is waiting to be written")) << lines[0];
  EXPECT_FALSE(contains(lines[0], "could not be saved")) << lines[0];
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
  const auto stoppedIn = d.stopOnAFullDisk();
  ASSERT_TRUE(stoppedIn);
  const auto folder = *stoppedIn;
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
  const auto savedNow = [&] { return savedAs(folder, stopped); };
  const auto before = savedSession(folder);
  ASSERT_TRUE(waitFor(savedNow, 15)) << "session.json was not saved after space returned: it holds "
                                     << before.words.size() << " of " << stopped.words.size() << " words and "
                                     << before.duration << " of " << stopped.duration << " s";
  EXPECT_LT(secondsSince(freed), 5.0);
  EXPECT_TRUE(waitFor([&] { return notSaved().empty(); }, 5)) << ::testing::PrintToString(m.reports().get());
}

// A stopped recording's session the full disk would not take, left for
// another session before space returns, while its files are still read
// back: the read-back's outcome and the note written after the stop both
// reach its folder, whichever write comes first once the disk takes them.
TEST(AppModelOnADisk, ASessionLeftUnsavedForAnotherKeepsItsNoteAndItsReadBack) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("24m");
  DiskHarness d;
  std::mutex lock;
  std::condition_variable changed;
  bool held = true;
  auto options = d.h.options();
  options.beforeReadBack = [&](const std::filesystem::path&) {
    std::unique_lock hold(lock);
    changed.wait(hold, [&] { return !held; });
  };
  const auto release = [&] {
    std::lock_guard hold(lock);
    held = false;
    changed.notify_all();
  };
  struct Release {
    std::function<void()> release;
    ~Release() { release(); }
  } atEnd{release};
  d.h.model = std::make_unique<AppModel>(options);
  d.h.model->launch();
  ASSERT_TRUE(waitFor([&] { return d.h.model->launchFinished(); }));
  auto& m = *d.h.model;
  core::SessionStore store(d.h.root());
  const auto other = store.newSessionFolder(base::Date{base::Date::now().sinceReferenceDate - 3600});
  core::SessionData otherData;
  otherData.duration = 2;
  otherData.isCompleted = true;
  store.save(otherData, other);
  ASSERT_TRUE(d.h.startAndWait());
  const auto folder = *m.folder().get();
  ASSERT_TRUE(d.h.recordUntil(4));
  m.stopRecording();
  ASSERT_TRUE(waitFor([&] { return m.phase()->kind == AppModel::Phase::Kind::stopped && !m.isBusyStartingOrStopping(); }, 60));
  m.flushSaves();
  ASSERT_TRUE(m.checkingFiles().get()) << "the read-back is not held";

  // The note after the stop, and the switch to the other session: neither
  // save reaches the full disk.
  SmallDisk::fill();
  m.addNote("written after the stop");
  const auto notSaved = [&] { return linesStarting(m, "The session isn't saved yet: "); };
  ASSERT_TRUE(waitFor([&] { return !notSaved().empty(); }, 5)) << ::testing::PrintToString(m.reports().get());
  m.openSession(other);
  ASSERT_EQ(m.folder().get(), std::optional(other));
  m.flushSaves();
  ASSERT_TRUE(savedSession(folder).notes.empty()) << "the full disk took the note";

  // Space returns; the read-back goes on and its outcome is written.
  SmallDisk::free();
  release();
  ASSERT_TRUE(waitFor([&] { return !m.checkingFiles().get(); }, 30));
  ASSERT_TRUE(waitFor([&] { return notSaved().empty(); }, 15)) << ::testing::PrintToString(m.reports().get());
  // Every write asked for so far, and a few more turns of the ticker.
  testing::waitFor([] { return false; }, 3);
  m.flushSaves();
  const auto saved = savedSession(folder);
  ASSERT_EQ(saved.notes.size(), 1u) << "the note written after the stop is lost";
  EXPECT_EQ(saved.notes[0].text, "written after the stop");
  EXPECT_EQ(saved.recordingEnd, core::RecordingEnd::checked) << "the read-back's outcome is lost";
  EXPECT_TRUE(saved.isCompleted) << "its files read back whole";
  EXPECT_TRUE(savedSession(other).isCompleted);
}

// Quit while the full disk holds the stopped session back: the question
// comes; space returns while it is up and the session is saved, and the
// question goes by itself within a second of its cause, unanswered, and the
// quit goes on.
TEST(AppModelOnADisk, TheQuitQuestionGoesByItselfOnceItsCauseIsGone) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("24m");
  DiskHarness d;
  auto& m = d.h.launch();
  const auto stoppedIn = d.stopOnAFullDisk();
  ASSERT_TRUE(stoppedIn);
  const auto folder = *stoppedIn;
  ASSERT_TRUE(waitFor([&] { return !linesStarting(m, "The session isn't saved yet: ").empty(); }, 5))
      << ::testing::PrintToString(m.reports().get());
  const auto stopped = m.session().get()->snapshot();
  const auto savedNow = [&] { return savedAs(folder, stopped); };
  std::optional<double> stoodFor;  // how long the question stood once its cause was gone
  d.h.prompts->whileShown = [&](const AppPrompts::Alert& alert) {
    SmallDisk::free();
    ASSERT_TRUE(waitFor(savedNow, 15)) << "the session was not saved once space returned";
    const auto saved = Clock::now();
    waitFor([&] { return alert.stillAsked && !alert.stillAsked(); }, 5);
    stoodFor = secondsSince(saved);
  };
  d.h.prompts->alertAnswers.push_back(0);  // Wait, were the question to stand until answered
  bool quit = false;
  if (m.finishBeforeQuit([&] { quit = true; })) quit = true;
  ASSERT_TRUE(waitFor([&] { return quit; }, 30));
  ASSERT_EQ(d.h.prompts->alerts.size(), 1u);
  ASSERT_TRUE(stoodFor);
  EXPECT_LT(*stoodFor, 1.0) << "the question stood " << *stoodFor << " s after its cause was gone";
  EXPECT_EQ(d.h.prompts->alertAnswers.size(), 1u) << "the question had to be answered";
  EXPECT_TRUE(savedNow());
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
  ASSERT_TRUE(waitFor([&] { return !m.isBusyStartingOrStopping() && !m.checkingFiles().get(); }, 120))
      << "the files never became whole";
  m.flushSaves();
  EXPECT_TRUE(linesStarting(m, "The recording's files are still being written").empty());
  EXPECT_NEAR(capture::AudioFileReader::duration(folder / "audio.m4a"), duration, 0.3);
  const auto saved = savedSession(folder);
  EXPECT_NEAR(saved.duration, duration, 0.01);
  EXPECT_TRUE(saved.isCompleted);
}

// The band's lines that hold `part`.
std::vector<std::string> linesHolding(const AppModel& m, const std::string& part) {
  std::vector<std::string> out;
  for (const auto& line : m.reports().get()) {
    if (line.find(part) != std::string::npos) out.push_back(line);
  }
  return out;
}

// A save whose session.json is written and whose markers.json is not (a
// folder has taken the markers' name): the band says just that, in one
// line, never that the session isn't saved; the note is in session.json at
// once, and in markers.json once its name is free again, the line gone.
TEST(AppModelOnADisk, ASaveThatTakesTheSessionAndNotItsMarkersSaysWhatIsSaved) {
  AppHarness h;
  auto& m = h.launch();
  ASSERT_TRUE(h.startAndWait());
  const auto folder = *m.folder().get();
  ASSERT_TRUE(h.recordUntil(2));
  ASSERT_TRUE(h.stopAndWait());
  ASSERT_TRUE(waitFor([&] { return !m.checkingFiles().get(); }, 30));
  m.flushSaves();
  const auto markers = folder / "markers.json";
  std::filesystem::remove(markers);
  std::filesystem::create_directory(markers);
  m.addNote("kept beside the words");
  const auto told = [&] { return linesHolding(m, "markers.json"); };
  ASSERT_TRUE(waitFor([&] { return !told().empty(); }, 10)) << ::testing::PrintToString(m.reports().get());
  m.flushSaves();
  SCOPED_TRACE(::testing::PrintToString(m.reports().get()));
  ASSERT_EQ(told().size(), 1u);
  EXPECT_EQ(told()[0].rfind("Autosave failed: the session is saved", 0), 0u) << told()[0];
  EXPECT_TRUE(linesStarting(m, "The session isn't saved yet").empty()) << "a saved session told as not saved";
  const auto saved = savedSession(folder);
  ASSERT_EQ(saved.notes.size(), 1u) << "session.json does not hold the note";
  EXPECT_EQ(saved.notes[0].text, "kept beside the words");

  std::filesystem::remove(markers);
  ASSERT_TRUE(waitFor([&] { return told().empty(); }, 10)) << "the line stays once markers.json is written";
  std::ifstream in(markers);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(contains(written, "kept beside the words")) << written;
}

double secondsOf(const std::filesystem::path& file) {
  try {
    return capture::AudioFileReader::duration(file);
  } catch (const std::exception&) {
    return -1;
  }
}

const std::vector<std::string> kSessionAudio{"audio.m4a", "mic-1.m4a", "mic-2.m4a", "mic-3.m4a"};

// Deletes a file or a whole folder while the recording's writers go on
// beside: a file made in the folder while it is being emptied has the
// deletion tried again, as a person would.
bool deleteBesideTheWriters(const std::filesystem::path& path) {
  std::error_code ec;
  for (int tries = 0; tries < 20; ++tries) {
    std::filesystem::remove_all(path, ec);
    if (!ec) return true;
  }
  return false;
}

// The session folder, or one of its files, taken away while recording (a
// clean-up script, a sync tool, a slip in the file manager): the operator is
// told within seconds in words that name it, the files are written again in
// their place from what was recorded, and the recording goes on, so that at
// Stop every file holds the whole session and session.json all its words.
TEST(AppModelOnAFolderTakenAway, TheOperatorIsToldAndEveryFileIsWrittenAgainWhole) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& folder, const std::filesystem::path& aside)> takeAway;
    std::function<std::string(const std::filesystem::path& folder)> told;
  };
  const std::vector<Case> cases{
      {"the folder deleted", [](const auto& folder, const auto&) { ASSERT_TRUE(deleteBesideTheWriters(folder)); },
       [](const auto& folder) { return "The session folder " + folder.filename().string() + " was deleted"; }},
      {"a microphone file deleted", [](const auto& folder, const auto&) { std::filesystem::remove(folder / "mic-2.m4a"); },
       [](const auto&) { return std::string("mic-2.m4a was deleted or moved"); }},
      {"the programme file moved out",
       [](const auto& folder, const auto& aside) { std::filesystem::rename(folder / "audio.m4a", aside / "audio.m4a"); },
       [](const auto&) { return std::string("audio.m4a was deleted or moved"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h({.speed = 1, .atEnd = platform::FileAudioOptions::AtEnd::loop});
    h.engine->script = testing::scriptedWords(40, 0.5, 48000);
    auto& m = h.launch();
    h.setUpStrips();
    ASSERT_TRUE(h.startAndWait());
    const auto folder = *m.folder().get();
    ASSERT_TRUE(h.recordUntil(3));
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(folder / "mic-3.m4a"); }, 5));
    c.takeAway(folder, h.folder.path);
    const auto takenAt = Clock::now();
    const auto told = c.told(folder);
    ASSERT_TRUE(waitFor([&] { return !linesHolding(m, told).empty(); }, 10))
        << "nothing named what was taken away: " << ::testing::PrintToString(m.reports().get());
    EXPECT_LT(secondsSince(takenAt), 3.0) << "told " << secondsSince(takenAt) << " s after";
    EXPECT_EQ(m.phase()->kind, AppModel::Phase::Kind::recording) << "the recording goes on";
    ASSERT_TRUE(h.recordUntil(m.clock().get() + 4));
    ASSERT_TRUE(h.stopAndWait());
    const double duration = m.session().get()->duration().get();
    for (const auto& file : kSessionAudio) {
      EXPECT_NEAR(secondsOf(folder / file), duration, 0.25) << file << " does not hold the whole session";
    }
    const auto saved = savedSession(folder);
    EXPECT_EQ(saved.words.size(), m.session().get()->words()->size());
    EXPECT_NEAR(saved.duration, duration, 0.01);
    EXPECT_TRUE(saved.isCompleted);
  }
}

// The same with the camera recording: the movie's writer goes on writing a
// file that has no name any more. Whenever the band says the recording was
// made again with everything recorded so far, the movie is back in the
// folder; and taken away at any moment, up to the instant of Stop, the movie
// at Stop decodes to its end with pictures all along the session, read back
// with FFmpeg's own tools, and the session is complete.
TEST(AppModelOnAFolderTakenAway, WithTheCameraTheMovieIsWrittenAgainAndDecodesToItsEnd) {
  struct Case {
    const char* name;
    bool wholeFolder;   // else video.mov alone
    double recordedOn;  // seconds recorded after it was taken away; 0: Stop at once
  };
  const std::vector<Case> cases{
      {"the folder deleted while recording", true, 4},
      {"the movie deleted while recording", false, 4},
      {"the folder deleted the instant before Stop", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture::testing::VideoDevices video({.speed = 1, .atEnd = platform::FileVideoOptions::AtEnd::loop});
    AppHarness h({.speed = 1, .atEnd = platform::FileAudioOptions::AtEnd::loop});
    h.engine->script = testing::scriptedWords(40, 0.5, 48000);
    h.settings.set("videoDevice", capture::testing::kMultiview);
    auto& m = h.launch();
    ASSERT_TRUE(waitFor([&] { return m.videoActive().get(); }, 20)) << "the camera never started";
    h.setUpStrips();
    ASSERT_TRUE(h.startAndWait());
    const auto folder = *m.folder().get();
    const auto movie = folder / core::SessionStore::videoFile;
    ASSERT_TRUE(h.recordUntil(3));
    std::error_code ec;
    ASSERT_TRUE(waitFor([&] { return std::filesystem::file_size(movie, ec) > 0; }, 5)) << "no movie is being written";
    ASSERT_TRUE(deleteBesideTheWriters(c.wholeFolder ? folder : movie));
    if (c.recordedOn > 0) {
      const std::string told = c.wholeFolder ? "The session folder " + folder.filename().string() + " was deleted"
                                             : "video.mov was deleted or moved";
      ASSERT_TRUE(waitFor([&] { return !linesHolding(m, told).empty(); }, 10))
          << "nothing named what was taken away: " << ::testing::PrintToString(m.reports().get());
      // What the band says is so at the moment it says it.
      for (const auto& line : linesHolding(m, "everything recorded so far")) {
        EXPECT_TRUE(std::filesystem::exists(movie)) << "the band says \"" << line << "\" while the movie is gone";
      }
      ASSERT_TRUE(h.recordUntil(m.clock().get() + c.recordedOn));
    }
    ASSERT_TRUE(h.stopAndWait());
    ASSERT_TRUE(waitFor([&] { return !m.isBusyStartingOrStopping(); }, 60)) << "the files never became whole";
    m.flushSaves();
    const auto saved = savedSession(folder);
    ASSERT_TRUE(std::filesystem::exists(movie)) << "the session has no movie; the band says "
                                                << ::testing::PrintToString(m.reports().get());
    const auto back = testing::readBack(movie, true);
    EXPECT_EQ(back.decodeErrors, "") << "video.mov does not decode";
    ASSERT_FALSE(back.pictures.empty()) << "video.mov holds no picture";
    ASSERT_TRUE(saved.videoSync) << "the recording has no video sync";
    const auto at = [&](double movieTime) {
      return testing::sessionTime(saved.videoSync->map, saved.videoSync->firstFrameHost + movieTime);
    };
    EXPECT_LT(at(back.pictures.front()), 1.0) << "the movie begins late";
    EXPECT_GT(at(back.pictures.back()), saved.duration - 1.0) << "the movie ends early";
    for (std::size_t i = 1; i < back.pictures.size(); ++i) {
      EXPECT_LT(back.pictures[i] - back.pictures[i - 1], 0.5) << "no picture from " << at(back.pictures[i - 1]) << " s";
    }
    for (const auto& file : kSessionAudio) {
      EXPECT_NEAR(secondsOf(folder / file), saved.duration, 0.25) << file << " does not hold the whole session";
    }
    EXPECT_TRUE(saved.isCompleted) << ::testing::PrintToString(m.reports().get());
  }
}

// The session folder deleted with the camera recording, and its name taken
// by a file (a sync tool's placeholder) so that it cannot be made again:
// freed while recording, the movie is written again and decodes to its
// end; still taken at Stop, the band says at once, in one line naming the
// folder, that a file has its name and that none of the recording's files
// is on the disk, sound and picture alike; never a file that can't be
// opened, nor files "kept as they were written", which nothing is. The
// session lists the movie as lacking the whole of it.
TEST(AppModelOnAFolderTakenAway, WithTheCameraAFolderThatCannotBeMadeAgainKeepsOrTellsTheMovie) {
  for (const bool freedBeforeStop : {true, false}) {
    SCOPED_TRACE(freedBeforeStop ? "freed while recording" : "still taken at Stop");
    capture::testing::VideoDevices video({.speed = 1, .atEnd = platform::FileVideoOptions::AtEnd::loop});
    AppHarness h({.speed = 1, .atEnd = platform::FileAudioOptions::AtEnd::loop});
    h.engine->script = testing::scriptedWords(40, 0.5, 48000);
    h.settings.set("videoDevice", capture::testing::kMultiview);
    auto& m = h.launch();
    ASSERT_TRUE(waitFor([&] { return m.videoActive().get(); }, 20)) << "the camera never started";
    h.setUpStrips();
    ASSERT_TRUE(h.startAndWait());
    const auto folder = *m.folder().get();
    const auto movie = folder / core::SessionStore::videoFile;
    ASSERT_TRUE(h.recordUntil(3));
    std::error_code ec;
    ASSERT_TRUE(waitFor([&] { return std::filesystem::file_size(movie, ec) > 0; }, 5)) << "no movie is being written";
    // The folder gone and a file in its place, whatever the writers and the
    // folder's checks do meanwhile.
    ASSERT_TRUE(waitFor([&] {
      deleteBesideTheWriters(folder);
      std::ofstream(folder) << "placeholder";
      return std::filesystem::is_regular_file(folder, ec);
    }, 5));
    ASSERT_TRUE(waitFor([&] { return !linesHolding(m, "a file has taken its name").empty(); }, 10))
        << ::testing::PrintToString(m.reports().get());
    ASSERT_TRUE(h.recordUntil(m.clock().get() + 2));
    if (freedBeforeStop) {
      std::filesystem::remove(folder);
      ASSERT_TRUE(waitFor([&] { return !linesHolding(m, "everything recorded so far").empty(); }, 10))
          << ::testing::PrintToString(m.reports().get());
      ASSERT_TRUE(h.recordUntil(m.clock().get() + 2));
      ASSERT_TRUE(h.stopAndWait());
      m.flushSaves();
      const auto back = testing::readBack(movie, true);
      EXPECT_EQ(back.decodeErrors, "") << "video.mov does not decode";
      ASSERT_FALSE(back.pictures.empty()) << "video.mov holds no picture";
      const auto saved = savedSession(folder);
      ASSERT_TRUE(saved.videoSync);
      EXPECT_GT(testing::sessionTime(saved.videoSync->map, saved.videoSync->firstFrameHost + back.pictures.back()),
                saved.duration - 1.0)
          << "the movie ends early";
      EXPECT_TRUE(saved.isCompleted) << ::testing::PrintToString(m.reports().get());
      continue;
    }
    const auto pressed = Clock::now();
    m.stopRecording();
    // From the moment the stop is under way, nothing says the recording goes on.
    ASSERT_TRUE(waitFor([&] { return m.isBusyStartingOrStopping() || m.phase()->kind == AppModel::Phase::Kind::stopped; }, 5));
    std::vector<std::string> goesOn = linesHolding(m, "Recording goes on");
    ASSERT_TRUE(waitFor([&] {
      for (const auto& line : linesHolding(m, "Recording goes on")) goesOn.push_back(line);
      return !linesHolding(m, "camera's recording").empty();
    }, 20)) << ::testing::PrintToString(m.reports().get());
    EXPECT_EQ(goesOn, std::vector<std::string>{}) << "told after Stop that the recording goes on";
    EXPECT_LT(secondsSince(pressed), 5.0) << "told " << secondsSince(pressed) << " s after Stop";
    ASSERT_TRUE(waitFor([&] {
      return m.phase()->kind == AppModel::Phase::Kind::stopped && !m.isBusyStartingOrStopping() &&
             !m.checkingFiles().get();
    }, 30));
    testing::waitFor([] { return false; }, 2);
    const auto reports = m.reports().get();
    SCOPED_TRACE(::testing::PrintToString(reports));
    const auto told = linesHolding(m, "camera's recording");
    ASSERT_EQ(told.size(), 1u);
    const std::vector<std::string> parts{folder.filename().string(), "a file has taken its name",
                                         "none of the recording's files", "sound"};
    for (const auto& part : parts) {
      EXPECT_TRUE(contains(told[0], part)) << "the line does not say " << part;
    }
    // The one cause, told once: no line beside it says the session isn't saved.
    for (const char* noise : {"can't be", "video.mov", "kept as", "everything recorded so far", "isn't saved",
                              "Recording goes on"}) {
      EXPECT_TRUE(linesHolding(m, noise).empty()) << noise;
    }
    EXPECT_EQ(linesHolding(m, folder.filename().string()).size(), 1u) << "the folder told of more than once";
    const auto& session = *m.session().get();
    EXPECT_FALSE(session.isCompleted().get());
    const auto gaps = session.mediaGaps().get().value_or(std::vector<core::MediaGap>{});
    const double duration = session.duration().get();
    EXPECT_TRUE(std::any_of(gaps.begin(), gaps.end(), [&](const core::MediaGap& g) {
      return g.file == core::SessionStore::videoFile && g.start <= 0.0 && g.end >= duration;
    })) << "the lost movie is not a gap over the " << duration << " s session";
  }
}

// Counts the files named `name` made in a folder from now on, as the
// kernel saw them: each is a copy of a file begun there.
class FilesMade {
 public:
  FilesMade(const std::filesystem::path& folder, std::string name)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name)) {
    if (fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FilesMade() {
    if (fd_ >= 0) ::close(fd_);
  }
  FilesMade(const FilesMade&) = delete;
  FilesMade& operator=(const FilesMade&) = delete;
  bool watching() const { return fd_ >= 0; }
  int count() {
    alignas(inotify_event) char buffer[16 * 1024];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && name_ == event->name) ++made_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return made_;
  }

 private:
  int fd_;
  std::string name_;
  int made_ = 0;
};

// The movie taken out of the session folder while its disk has too little
// room to write it again: a copy begun would fill the disk beside the
// sound files and be thrown away, then begun again every second. None is
// begun until the disk has room for the whole movie; the operator is told
// once; room coming back brings the movie back whole, and a movie that
// never finds room is lost, listed as lacking the whole session, the sound
// untouched.
TEST(AppModelOnAFolderTakenAway, WithTheCameraAMovieWithNoRoomToBeWrittenAgainWaitsForRoom) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("160m");
  for (const bool roomComes : {false, true}) {
    SCOPED_TRACE(roomComes ? "room comes back before Stop" : "no room until Stop");
    capture::testing::VideoDevices video({.speed = 1, .atEnd = platform::FileVideoOptions::AtEnd::loop});
    DiskHarness d;
    auto* recording = d.recordWithTheCamera();
    ASSERT_TRUE(recording) << "the camera or the recording never started";
    auto& m = *recording;
    const auto folder = *m.folder().get();
    const auto movie = folder / core::SessionStore::videoFile;
    ASSERT_TRUE(d.h.recordUntil(4));
    // What the recording writes a second, every file together, as the disk counts it.
    const auto freeBefore = SmallDisk::freeBytes();
    const double measuredFrom = m.clock().get();
    ASSERT_TRUE(d.h.recordUntil(measuredFrom + 2));
    const double rate =
        static_cast<double>(freeBefore - SmallDisk::freeBytes()) / (m.clock().get() - measuredFrom);
    // A movie larger than all the recording adds until Stop, a few seconds,
    // so that leaving about its size free is room for the recording but
    // not for the movie written again beside itself.
    std::error_code ec;
    ASSERT_TRUE(waitFor([&] { return static_cast<double>(std::filesystem::file_size(movie, ec)) >= 6 * rate && !ec; },
                        60))
        << "the movie stays small beside the " << rate << " bytes a second recorded";
    const auto size = std::filesystem::file_size(movie);
    FilesMade copies(folder, core::SessionStore::videoFile);
    ASSERT_TRUE(copies.watching());
    SmallDisk::fill(size * 99 / 100);
    ASSERT_TRUE(deleteBesideTheWriters(movie));
    const std::string told = "video.mov was deleted or moved out of the session folder";
    ASSERT_TRUE(waitFor([&] { return !linesHolding(m, told).empty(); }, 10))
        << ::testing::PrintToString(m.reports().get());
    ASSERT_TRUE(d.h.recordUntil(m.clock().get() + 2));
    EXPECT_EQ(copies.count(), 0) << "copies of the movie begun on a disk without room for it";
    EXPECT_EQ(linesHolding(m, core::SessionStore::videoFile).size(), 1u) << ::testing::PrintToString(m.reports().get());
    EXPECT_TRUE(linesHolding(m, " times)").empty()) << ::testing::PrintToString(m.reports().get());
    if (roomComes) {
      SmallDisk::free();
      ASSERT_TRUE(waitFor([&] { return !linesHolding(m, "everything recorded so far").empty(); }, 10))
          << ::testing::PrintToString(m.reports().get());
      ASSERT_TRUE(d.h.recordUntil(m.clock().get() + 2));
    }
    ASSERT_TRUE(d.h.stopAndWait());
    ASSERT_TRUE(waitFor([&] { return !m.isBusyStartingOrStopping() && !m.checkingFiles().get(); }, 60));
    m.flushSaves();
    SmallDisk::free();
    const auto saved = savedSession(folder);
    for (const auto& file : kSessionAudio) {
      EXPECT_NEAR(secondsOf(folder / file), saved.duration, 0.25) << file << " does not hold the whole session";
    }
    const auto gaps = saved.mediaGaps.value_or(std::vector<core::MediaGap>{});
    for (const auto& g : gaps) {
      EXPECT_EQ(g.file, core::SessionStore::videoFile) << "the sound lacks " << g.start << " to " << g.end << " s";
    }
    if (roomComes) {
      const auto back = testing::readBack(movie, true);
      EXPECT_EQ(back.decodeErrors, "") << "video.mov does not decode";
      ASSERT_FALSE(back.pictures.empty()) << "video.mov holds no picture";
      EXPECT_TRUE(gaps.empty());
      EXPECT_TRUE(saved.isCompleted) << ::testing::PrintToString(m.reports().get());
      continue;
    }
    EXPECT_FALSE(std::filesystem::exists(movie));
    EXPECT_EQ(linesHolding(m, "camera's recording").size(), 1u) << ::testing::PrintToString(m.reports().get());
    EXPECT_TRUE(std::any_of(gaps.begin(), gaps.end(), [&](const core::MediaGap& g) {
      return g.file == core::SessionStore::videoFile && g.start <= 0.0 && g.end >= saved.duration;
    })) << "the lost movie is not a gap over the " << saved.duration << " s session";
    EXPECT_FALSE(saved.isCompleted);
  }
}

// A movie taken away late in a long recording is gigabytes to write again,
// which takes its disk a while: the camera's pictures keep reaching the
// movie while it is copied back. The disk reads slowly here, at a seeded
// pace, so that a movie of seconds takes as long to copy as one of hours.
// (With the whole folder taken, the sound files are copied first and the
// picture gives way to the sound meanwhile; the movie alone shows its own
// copy.)
TEST(AppModelOnAFolderTakenAway, WithTheCameraEveryPictureReachesAMovieWhileItIsWrittenAgain) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("160m", CORVEL_SLOW_WRITE_SHIM);
  ASSERT_TRUE(SmallDisk::slowReads(0)) << "the slow-write shim is not loaded";
  std::mt19937 seeded(5093);
  // A disk reads many times faster than a movie is written: here a few times.
  std::uniform_real_distribution<double> copySeconds(1.5, 2.5);
  for (int round = 0; round < 3; ++round) {
    const double copying = copySeconds(seeded);
    SCOPED_TRACE("the movie copied back in about " + std::to_string(copying) + " s");
    capture::testing::VideoDevices video({.speed = 1, .atEnd = platform::FileVideoOptions::AtEnd::loop});
    DiskHarness d;
    auto* recording = d.recordWithTheCamera();
    ASSERT_TRUE(recording) << "the camera or the recording never started";
    auto& m = *recording;
    const auto folder = *m.folder().get();
    const auto movie = folder / core::SessionStore::videoFile;
    ASSERT_TRUE(d.h.recordUntil(8));
    std::error_code ec;
    const auto size = std::filesystem::file_size(movie, ec);
    ASSERT_GT(size, 0u) << "no movie is being written";
    SmallDisk::slowReads(static_cast<long>(static_cast<double>(size) / copying));
    struct ReadsAsUsual {
      ~ReadsAsUsual() { SmallDisk::slowReads(0); }
    } readsAsUsual;
    ASSERT_TRUE(deleteBesideTheWriters(movie));
    ASSERT_TRUE(waitFor([&] { return !linesHolding(m, "everything recorded so far").empty(); }, 30))
        << ::testing::PrintToString(m.reports().get());
    SmallDisk::slowReads(0);
    ASSERT_TRUE(d.h.recordUntil(m.clock().get() + 3));
    ASSERT_TRUE(d.h.stopAndWait());
    const auto back = testing::readBack(movie, true);
    EXPECT_EQ(back.decodeErrors, "") << "video.mov does not decode";
    ASSERT_FALSE(back.pictures.empty()) << "video.mov holds no picture";
    double widest = 0;
    double from = 0;
    for (std::size_t i = 1; i < back.pictures.size(); ++i) {
      if (back.pictures[i] - back.pictures[i - 1] > widest) {
        widest = back.pictures[i] - back.pictures[i - 1];
        from = back.pictures[i - 1];
      }
    }
    // How near the bound each round came, in the test's output.
    std::printf("the widest gap between pictures: %.3f s\n", widest);
    EXPECT_LT(widest, 0.5) << "no picture for " << widest << " s from movie time " << from;
    EXPECT_TRUE(savedSession(folder).isCompleted) << ::testing::PrintToString(m.reports().get());
  }
}

// The disk of the session folder goes away (unplugged, unmounted): nothing
// can be written there any more, and no folder made elsewhere would be on it.
// The recording ends at once with the reason, and is not shown as an
// ordinary complete session.
TEST(AppModelOnAFolderTakenAway, ADiskThatGoesAwayEndsTheRecordingWithItsReason) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("24m");
  DiskHarness d;
  auto& m = d.h.launch();
  ASSERT_TRUE(d.recordThenUnmount());
  const auto goneAt = Clock::now();
  const std::string told = "The disk at " + SmallDisk::root().string() + " went away";
  ASSERT_TRUE(waitFor([&] { return !linesHolding(m, told).empty(); }, 10))
      << ::testing::PrintToString(m.reports().get());
  EXPECT_LT(secondsSince(goneAt), 3.0);
  ASSERT_TRUE(waitFor([&] { return m.phase()->kind == AppModel::Phase::Kind::stopped; }, 10))
      << "the recording went on with nowhere to go";
  const auto line = linesHolding(m, told)[0];
  EXPECT_TRUE(contains(line, "the recording stopped at 0:0")) << line;
  EXPECT_FALSE(m.session().get()->isCompleted().get());
  EXPECT_TRUE(std::filesystem::exists(SmallDisk::root())) << "the test's mount point is left as it was";
  EXPECT_FALSE(std::filesystem::exists(*m.folder().get())) << "a folder was made off the disk";
}

// Once the disk has gone away the recording's files and its session.json
// cannot be reached, finished or read, whatever waits: the band's line in
// view (the newest, or one that stands) is the cause, not a list of files
// that cannot be opened nor a promise to save, and Quit is never held, nor
// offers to wait, for a disk that is gone.
TEST(AppModelOnAFolderTakenAway, ADiskThatWentAwayIsTheLineInViewAndQuitDoesNotWaitForIt) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("24m");
  DiskHarness d;
  auto& m = d.h.launch();
  ASSERT_TRUE(d.recordThenUnmount());
  const std::string cause = " went away while recording";
  ASSERT_TRUE(waitFor([&] {
    return m.phase()->kind == AppModel::Phase::Kind::stopped && !m.isBusyStartingOrStopping();
  }, 20)) << ::testing::PrintToString(m.reports().get());
  // Whatever the saves and the read-back of the files still had to say.
  testing::waitFor([] { return false; }, 4);
  const auto reports = m.reports().get();
  ASSERT_FALSE(reports.empty());
  SCOPED_TRACE(::testing::PrintToString(reports));
  const auto inView = [&] {
    if (contains(reports.back(), cause)) return true;
    for (const auto& line : reports) {
      if (contains(line, cause) && m.isStandingReport(line)) return true;
    }
    return false;
  };
  EXPECT_TRUE(inView()) << "the line in view is \"" << reports.back() << "\"";
  EXPECT_EQ(linesHolding(m, cause).size(), 1u);
  for (const char* noise : {"can't be opened", "tries again"}) EXPECT_TRUE(linesHolding(m, noise).empty()) << noise;

  bool quit = false;
  const auto asked = Clock::now();
  if (m.finishBeforeQuit([&] { quit = true; })) quit = true;
  EXPECT_TRUE(waitFor([&] { return quit; }, 10)) << "Quit waits for a disk that is gone";
  EXPECT_LT(secondsSince(asked), 1.0) << "Quit was held " << secondsSince(asked) << " s";
  for (const auto& alert : d.h.prompts->alerts) {
    for (const auto& button : alert.buttons) EXPECT_NE(button, "Wait") << alert.message;
  }
}

// The same with the camera recording beside the microphones, the disk gone
// at a moment drawn from a seed, or the instant before the operator's Stop:
// the movie's writer finds no folder to finish its file in, yet the cause
// stays the one line in view through the stop, the read-back and the checks
// after it, and Quit neither waits nor offers to wait for the disk.
TEST(AppModelOnAFolderTakenAway, WithTheCameraADiskThatWentAwayStaysTheLineInView) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("64m");
  struct Case {
    std::string name;
    double goneAt;    // session seconds
    bool stopAtOnce;  // the operator's Stop the instant after
  };
  std::mt19937 seeded(93);
  std::uniform_real_distribution<double> moment(1.5, 5.0);
  std::vector<Case> cases;
  for (bool stopAtOnce : {false, false, true}) {
    const double at = moment(seeded);
    cases.push_back({(stopAtOnce ? "the instant before Stop, at " : "while recording, at ") + std::to_string(at), at,
                     stopAtOnce});
  }
  const std::string cause = " went away while recording";
  bool fresh = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!std::exchange(fresh, false)) {
      ASSERT_TRUE(SmallDisk::mountAgain("64m")) << std::strerror(errno);
    }
    capture::testing::VideoDevices video({.speed = 1, .atEnd = platform::FileVideoOptions::AtEnd::loop});
    DiskHarness d;
    auto* recording = d.recordWithTheCamera();
    ASSERT_TRUE(recording) << "the camera or the recording never started";
    auto& m = *recording;
    const auto movie = *m.folder().get() / core::SessionStore::videoFile;
    ASSERT_TRUE(d.h.recordUntil(c.goneAt));
    std::error_code ec;
    ASSERT_TRUE(waitFor([&] { return std::filesystem::file_size(movie, ec) > 0; }, 5)) << "no movie is being written";
    ASSERT_TRUE(SmallDisk::unmount());
    if (c.stopAtOnce) m.stopRecording();
    ASSERT_TRUE(waitFor([&] {
      return m.phase()->kind == AppModel::Phase::Kind::stopped && !m.isBusyStartingOrStopping() &&
             !m.checkingFiles().get();
    }, 30)) << ::testing::PrintToString(m.reports().get());
    // Whatever the movie's end, the saves and the read-back still had to say.
    testing::waitFor([] { return false; }, 4);
    const auto reports = m.reports().get();
    ASSERT_FALSE(reports.empty());
    SCOPED_TRACE(::testing::PrintToString(reports));
    bool inView = contains(reports.back(), cause);
    for (const auto& line : reports) inView = inView || (contains(line, cause) && m.isStandingReport(line));
    EXPECT_TRUE(inView) << "the line in view is \"" << reports.back() << "\"";
    EXPECT_EQ(linesHolding(m, cause).size(), 1u);
    for (const char* noise : {"can't be", "tries again", "still being written", "could not be written again"}) {
      EXPECT_TRUE(linesHolding(m, noise).empty()) << noise;
    }
    EXPECT_FALSE(m.session().get()->isCompleted().get());

    bool quit = false;
    const auto asked = Clock::now();
    if (m.finishBeforeQuit([&] { quit = true; })) quit = true;
    EXPECT_TRUE(waitFor([&] { return quit; }, 10)) << "Quit waits for a disk that is gone";
    EXPECT_LT(secondsSince(asked), 1.0) << "Quit was held " << secondsSince(asked) << " s";
    for (const auto& alert : d.h.prompts->alerts) {
      for (const auto& button : alert.buttons) EXPECT_NE(button, "Wait") << alert.message;
    }
  }
}

// A disk that turns read-only (ext4 after an error) is told as read-only:
// not as full, and with no promise that saving resumes when there is room.
TEST(AppModelOnAFolderTakenAway, ADiskTurnedReadOnlyIsToldInItsOwnWords) {
  if (!SmallDisk::inside()) return SmallDisk::relaunchOnExt4(64);
  DiskHarness d;
  auto& m = d.h.launch();
  d.h.setUpStrips();
  ASSERT_TRUE(d.h.startAndWait());
  ASSERT_TRUE(d.h.recordUntil(3));
  ASSERT_TRUE(SmallDisk::makeReadOnly());
  const auto madeAt = Clock::now();
  ASSERT_TRUE(waitFor([&] { return !linesStarting(m, "The disk at ").empty(); }, 10))
      << ::testing::PrintToString(m.reports().get());
  EXPECT_LT(secondsSince(madeAt), 3.0);
  const auto line = linesStarting(m, "The disk at ")[0];
  EXPECT_TRUE(contains(line, "is read-only")) << line;
  for (const char* wrong : {"full", "room"}) EXPECT_FALSE(contains(line, wrong)) << line;
  EXPECT_TRUE(contains(line, "audio is not being saved")) << line;
  ASSERT_TRUE(d.h.stopAndWait());
  EXPECT_FALSE(m.session().get()->isCompleted().get());
}

// A recording killed, its programme file seconds short of the session as
// saved (the disk lost its last writes, as a power cut leaves it), and the
// program started again: the question is put before anything is written,
// says how far the audio reaches against the session, "Not Now" keeps the
// offer for the next start, and the restored session keeps what its files
// lack as gaps and is not offered again.
TEST(AppModelOnAFolderTakenAway, ARecordingKilledInAGapIsOfferedUntilAnsweredAndToldAsItIs) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("64m");
  DiskHarness d;
  const auto settingsFile = d.h.folder.path / "probe-settings.json";
  capture::testing::ChildProcess probe({CORVEL_APP_RECORD_PROBE, "--devices", d.h.devices.folder.path.string(),
                                        "--root", d.h.root().string(), "--settings", settingsFile.string()});
  std::string line;
  std::filesystem::path folder;
  double clock = 0;
  while (probe.readLine(line)) {
    if (line.rfind("folder ", 0) == 0) folder = line.substr(7, line.size() - 8);
    if (std::sscanf(line.c_str(), "clock %lf", &clock) == 1 && clock >= 16) break;
  }
  ASSERT_FALSE(folder.empty()) << "the probe never recorded";
  ASSERT_TRUE(waitFor([&] {
    probe.readLine(line);
    try {
      return savedSession(folder).duration >= 14;
    } catch (const std::exception&) {
      return false;
    }
  }, 60)) << "the probe never saved its session";
  const int status = probe.kill();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  const auto killed = savedSession(folder);
  ASSERT_FALSE(killed.isCompleted);
  // Where each file's sound ends, by ffprobe's packets; the programme's last
  // seconds before the saved session's end are lost in the middle of a packet.
  double reach = killed.duration;
  for (const auto& file : kSessionAudio) {
    const auto packets = testing::packetsOf(folder / file, false);
    ASSERT_FALSE(packets.empty()) << file;
    reach = std::max(reach, packets.back().pts + packets.back().duration);
  }
  const auto programme = testing::packetsOf(folder / "audio.m4a", false);
  std::size_t lost = 0;
  while (lost < programme.size() && programme[lost].pts < killed.duration - 5) ++lost;
  ASSERT_LT(lost, programme.size());
  const double audio = testing::cutInPacket(folder / "audio.m4a", programme, lost);
  ASSERT_GT(reach - audio, 2.0) << audio << " of " << reach << " s";

  std::vector<bool> completedWhileAsked;
  d.h.prompts->whileShown = [&](const AppPrompts::Alert&) {
    completedWhileAsked.push_back(savedSession(folder).isCompleted);
  };
  d.h.prompts->alertAnswers.push_back(1);  // Not Now
  auto& first = d.h.launch();
  ASSERT_EQ(d.h.prompts->alerts.size(), 1u);
  EXPECT_EQ(completedWhileAsked, std::vector<bool>{false}) << "session.json was marked completed before the answer";
  const auto& asked = d.h.prompts->alerts[0];
  EXPECT_EQ(asked.message, "Restore the unfinished session from " + folder.filename().string() + "?");
  // What the programme holds, in seconds, as read from the file.
  const auto told = asked.informative.find("audio.m4a ");
  ASSERT_NE(told, std::string::npos) << asked.informative;
  EXPECT_NEAR(std::atof(asked.informative.c_str() + told + 10), audio, 0.15) << asked.informative;
  const auto notSavedAt = asked.informative.find("Not saved: the audio ");
  ASSERT_NE(notSavedAt, std::string::npos) << asked.informative;
  // The stretches it lacks end where the session does.
  const std::string notSaved = asked.informative.substr(notSavedAt);
  const auto to = notSaved.rfind(" to ");
  ASSERT_NE(to, std::string::npos) << asked.informative;
  EXPECT_TRUE(contains(notSaved.substr(to), " to " + core::formatElapsed(reach))) << asked.informative;
  EXPECT_NEAR(std::atof(notSaved.c_str() + notSaved.find(':', to) + 1) + 60 * std::atof(notSaved.c_str() + to + 4),
              reach, 0.1)
      << asked.informative;
  EXPECT_FALSE(contains(asked.informative, "audio up to that point were saved")) << asked.informative;
  EXPECT_NE(first.phase()->kind, AppModel::Phase::Kind::stopped);
  first.flushSaves();
  EXPECT_FALSE(savedSession(folder).isCompleted) << "\"Not Now\" took the offer away";

  // The next start asks again; restored, the session reaches as far as the
  // disk knows and keeps what its audio lacks.
  d.h.model.reset();
  base::MainThread::runPending();
  d.h.prompts->alertAnswers.push_back(0);  // Restore
  auto& m = d.h.launch();
  ASSERT_EQ(d.h.prompts->alerts.size(), 2u) << "the offer did not come back";
  EXPECT_EQ(completedWhileAsked, (std::vector<bool>{false, false}));
  EXPECT_EQ(m.phase()->kind, AppModel::Phase::Kind::stopped);
  EXPECT_NEAR(m.clock().get(), reach, 0.01);
  // The audio's last stretch: from no later than where the file ends to the session's end.
  const auto lastGap = [](const std::optional<std::vector<core::MediaGap>>& gaps) {
    std::optional<core::MediaGap> found;
    for (const auto& g : gaps.value_or(std::vector<core::MediaGap>{})) {
      if (g.file == "audio.m4a" && (!found || g.end > found->end)) found = g;
    }
    return found;
  };
  const auto gap = lastGap(m.session().get()->mediaGaps().get());
  ASSERT_TRUE(gap) << "the restored session shows no gap in its audio";
  EXPECT_LE(gap->start, audio + 0.05);
  EXPECT_NEAR(gap->end, reach, 0.05);
  EXPECT_EQ(linesHolding(m, notSaved).size(), 1u) << notSaved << " not in " << ::testing::PrintToString(m.reports().get());
  m.flushSaves();
  const auto restored = savedSession(folder);
  EXPECT_EQ(lastGap(restored.mediaGaps), gap);

  // Answered: the start after that asks nothing.
  d.h.model.reset();
  base::MainThread::runPending();
  d.h.launch();
  EXPECT_EQ(d.h.prompts->alerts.size(), 2u) << "a restored session was offered again";
}

}  // namespace
}  // namespace corvel::app
