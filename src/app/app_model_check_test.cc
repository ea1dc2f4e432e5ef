// The end of a recording through the application model: once its files are
// written, Record is free while they are read back beside the next take, and
// the outcome goes to the take it belongs to; Quit during that read-back says
// what is true and leaves the session stopped, never cut off; and the next
// start finishes the read-back without a question. A disk the test slows
// holds the read-back open for as long as the test needs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "src/app/app_model.h"
#include "src/app/flows/background_work.h"
#include "src/app/recording_files.h"
#include "src/app/testing/app_test_support.h"
#include "src/app/testing/camera_on_a_disk.h"
#include "src/app/testing/read_back.h"
#include "src/capture/link/file_transfer.h"
#include "src/core/session/session_store.h"
#include "src/core/testing/temp_folder.h"
#include "src/core/testing/tool_runner.h"
#include "src/platform/media/written_sums.h"

namespace corvel::app::check_test {
namespace {

using capture::testing::SmallDisk;
using testing::AppHarness;
using testing::CameraOnADisk;
using testing::slowReadsOf;
using testing::waitFor;
using Kind = AppModel::Phase::Kind;

std::string documentOf(const std::filesystem::path& folder) { return testing::sessionDocument(folder); }
std::string endOf(const std::filesystem::path& folder) { return testing::recordingEndOf(folder); }

core::SessionData savedSession(const std::filesystem::path& folder) {
  return core::decodeSessionDocument(documentOf(folder));
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool writtenAndStopped(const AppModel& m) { return m.phase()->kind == Kind::stopped && !m.isBusyStartingOrStopping(); }

// Whether the MPEG-4 file is in its final form, as the writers leave it once
// they close: its top-level boxes hold no fragment.
bool finalForm(const std::filesystem::path& file) { return testing::holdsFragments(file) == false; }

// Every media file of the recording's folder is written in its final form,
// and no rewrite of one is under way: the files are on the disk.
bool filesWritten(const std::filesystem::path& folder) {
  bool movie = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (name.front() == '.') return false;  // a rewrite's file, hidden beside the one it replaces
    const auto ext = entry.path().extension();
    if (ext != ".m4a" && ext != ".mov") continue;
    movie = movie || ext == ".mov";
    if (!finalForm(entry.path())) return false;
  }
  return movie;
}

TEST(AppModelCheck, RecordIsFreeWhileTheFilesAreReadBackAndTheOutcomeGoesToItsOwnTake) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("200m", CORVEL_SLOW_WRITE_SHIM);
  ASSERT_TRUE(SmallDisk::slowReads(0)) << "the slow-disk shim is not loaded";
  CameraOnADisk d("takes");
  auto& m = d.start();
  const auto first = *m.folder().get();
  ASSERT_TRUE(d.h.recordUntil(6));
  slowReadsOf(first);
  m.stopRecording();
  ASSERT_TRUE(waitFor([&] { return writtenAndStopped(m); }, 180)) << "the files were never written";
  m.flushSaves();
  const auto atFree = savedSession(first);
  EXPECT_FALSE(atFree.isCompleted) << "Record came back only once the files had been read back";
  EXPECT_EQ(endOf(first), "stopped");

  // The next take starts at once, in a folder of its own, while the first
  // take's files are still being read.
  ASSERT_TRUE(d.h.startAndWait());
  const auto second = *m.folder().get();
  EXPECT_NE(second, first);
  m.flushSaves();
  EXPECT_EQ(endOf(first), "stopped") << "the read-back was over before the next take began";

  // The first take's outcome lands in its own session while the second
  // records, and says nothing of the second.
  ASSERT_TRUE(waitFor(
      [&] {
        m.flushSaves();
        return endOf(first) == "checked";
      },
      180))
      << "the first take was never read back";
  const auto checked = savedSession(first);
  EXPECT_TRUE(checked.isCompleted) << ::testing::PrintToString(m.reports().get());
  EXPECT_EQ(checked.duration, atFree.duration);
  EXPECT_EQ(m.phase()->kind, Kind::recording);
  EXPECT_EQ(*m.folder().get(), second);
  m.save();
  m.flushSaves();
  EXPECT_FALSE(savedSession(second).isCompleted);
  EXPECT_EQ(endOf(second), "") << "the take that records was marked with the first one's end";
  EXPECT_FALSE(savedSession(second).mediaGaps);

  // The second take's own end reads its own files.
  SmallDisk::slowReads(0);
  ASSERT_TRUE(d.h.recordUntil(m.clock().get() + 2));
  m.stopRecording();
  ASSERT_TRUE(waitFor(
      [&] {
        m.flushSaves();
        return writtenAndStopped(m) && endOf(second) == "checked";
      },
      120));
  EXPECT_TRUE(savedSession(second).isCompleted) << ::testing::PrintToString(m.reports().get());
  EXPECT_EQ(savedSession(first).duration, atFree.duration);
}

TEST(AppModelCheck, QuitWhileTheFilesAreReadBackSaysSoAndTheNextStartFinishesWithoutAQuestion) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("200m", CORVEL_SLOW_WRITE_SHIM);
  ASSERT_TRUE(SmallDisk::slowReads(0)) << "the slow-disk shim is not loaded";
  std::filesystem::path folder;
  {
    CameraOnADisk d("quit");
    auto& m = d.start();
    // Read after the harness (and its way to the disk) has gone.
    folder = std::filesystem::canonical(*m.folder().get());
    ASSERT_TRUE(d.h.recordUntil(6));
    slowReadsOf(folder);
    m.stopRecording();
    // Quit once the files are on the disk in their final form.
    ASSERT_TRUE(waitFor([&] { return m.phase()->kind == Kind::stopped && filesWritten(folder); }, 180))
        << "the files were never written";
    bool done = false;
    ASSERT_FALSE(m.finishBeforeQuit([&] { done = true; })) << "Quit waited for nothing: the files were read back";
    ASSERT_TRUE(waitFor([&] { return done; }, 60)) << "Quit never ended";
    std::string asked;
    for (const auto& a : d.h.prompts->alerts) asked += "\n" + a.message + " " + a.informative;
    ASSERT_EQ(d.h.prompts->alerts.size(), 1u) << "Quit while the files are read back asks once:" << asked;
    // What it says is true: the files are on the disk, being checked;
    // nothing is cut short, and nothing will be offered for restoring.
    EXPECT_TRUE(contains(asked, "being checked")) << asked;
    EXPECT_TRUE(contains(asked, "on the disk")) << asked;
    for (const char* untrue : {"aren't on the disk", "not on the disk yet", "cut short", "offered for restoring"}) {
      EXPECT_FALSE(contains(asked, untrue)) << asked;
    }
    EXPECT_EQ(d.h.prompts->alerts[0].buttons, (std::vector<std::string>{"Wait", "Quit Anyway"}));
    m.flushSaves();
    ASSERT_FALSE(savedSession(folder).isCompleted) << "the read-back was over before Quit came";
  }
  // The read-back left behind ends once the disk reads at its pace again
  // (nothing is posted to the main thread any more: a plain poll).
  SmallDisk::slowReads(0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (BackgroundWork::leftRunning() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(BackgroundWork::leftRunning(), 0);
  // The session says it was stopped: it is not one cut off.
  EXPECT_EQ(endOf(folder), "stopped");
  const auto unfinished = core::SessionStore(folder.parent_path()).unfinishedSessions();
  EXPECT_EQ(std::find(unfinished.begin(), unfinished.end(), folder), unfinished.end())
      << "the stopped session is offered as one cut off";

  // The next start asks nothing and finishes the read-back.
  CameraOnADisk next("quit");
  auto& m = next.h.launch();
  ASSERT_TRUE(waitFor(
      [&] {
        m.flushSaves();
        return endOf(folder) == "checked";
      },
      60))
      << "the next start left the read-back unfinished";
  EXPECT_TRUE(savedSession(folder).isCompleted) << ::testing::PrintToString(m.reports().get());
  std::string asked;
  for (const auto& a : next.h.prompts->alerts) asked += "\n" + a.message + " " + a.informative;
  EXPECT_TRUE(next.h.prompts->alerts.empty()) << "the next start asked:" << asked;
  for (const auto& line : m.reports().get()) {
    EXPECT_FALSE(contains(line, folder.filename().string())) << "the quiet read-back said: " << line;
  }
}

// Quit while the files are read back, Wait were it to be answered: the
// question stands for as long as the check runs (its cause), and once the
// check is over and its outcome is on the disk it goes by itself within a
// moment, unanswered, and the quit goes on with the session complete on the
// disk. Each seeded round holds the check open for its own length.
TEST(AppModelCheck, TheQuitQuestionDuringTheCheckStandsAsLongAsTheCheckAndThenTheQuitGoesOn) {
  if (!SmallDisk::inside()) return SmallDisk::relaunch("200m", CORVEL_SLOW_WRITE_SHIM);
  ASSERT_TRUE(SmallDisk::slowReads(0)) << "the slow-disk shim is not loaded";
  std::mt19937 random(93);
  for (int round = 0; round < 2; ++round) {
    // How long, past the question, the disk stays slow to read.
    const double slowFor = std::uniform_real_distribution<double>(0.5, 4.0)(random);
    SCOPED_TRACE("round " + std::to_string(round) + ": reads slow " + std::to_string(slowFor) + " s past the question");
    CameraOnADisk d("quit-" + std::to_string(round));
    auto& m = d.start();
    const auto folder = std::filesystem::canonical(*m.folder().get());
    ASSERT_TRUE(d.h.recordUntil(6));
    slowReadsOf(folder);
    m.stopRecording();
    ASSERT_TRUE(waitFor([&] { return m.phase()->kind == Kind::stopped && filesWritten(folder); }, 180))
        << "the files were never written";
    const auto checked = [&] {
      try {
        return endOf(folder) == "checked" && savedSession(folder).isCompleted;
      } catch (const std::exception&) {
        return false;
      }
    };
    bool takenWhileChecking = false;
    std::optional<double> stoodAfter;  // how long the question stood once the check's outcome was on the disk
    d.h.prompts->whileShown = [&](const AppPrompts::Alert& alert) {
      // As the window reads it while the question is up.
      const auto stands = [&] { return !alert.stillAsked || alert.stillAsked(); };
      waitFor(
          [&] {
            takenWhileChecking = takenWhileChecking || (!stands() && m.checkingFiles().get());
            return takenWhileChecking;
          },
          slowFor);
      SmallDisk::slowReads(0);
      ASSERT_TRUE(waitFor(checked, 60)) << "the check's outcome never reached the disk";
      const auto at = std::chrono::steady_clock::now();
      waitFor([&] { return !stands(); }, 5);
      stoodAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - at).count();
    };
    d.h.prompts->alertAnswers = {0};  // Wait, were the question to stand until answered
    bool quit = false;
    ASSERT_FALSE(m.finishBeforeQuit([&] { quit = true; })) << "Quit waited for nothing: the files were read back";
    ASSERT_TRUE(waitFor([&] { return quit; }, 60)) << "Quit never went on";
    ASSERT_EQ(d.h.prompts->alerts.size(), 1u);
    EXPECT_TRUE(contains(d.h.prompts->alerts[0].message, "being checked")) << d.h.prompts->alerts[0].message;
    EXPECT_FALSE(takenWhileChecking) << "the question was taken away while the files were still being checked";
    ASSERT_TRUE(stoodAfter);
    EXPECT_LT(*stoodAfter, 1.0) << "the question stood " << *stoodAfter << " s after the check was on the disk";
    EXPECT_EQ(d.h.prompts->alertAnswers.size(), 1u) << "the question had to be answered";
    EXPECT_TRUE(checked()) << "the quit went on before the check's outcome was on the disk";
    d.h.prompts->whileShown = nullptr;
  }
}

// A session file whose recording's end got as far as `end` ("stopped",
// "checked", or "" for none), as the program writes one.
void writeSession(const std::filesystem::path& folder, const core::SessionData& data, const std::string& end) {
  core::SessionStore(folder.parent_path()).save(data, folder);
  if (end.empty()) return;
  auto text = documentOf(folder);
  text.insert(text.find('{') + 1, "\n  \"recordingEnd\": \"" + end + "\",");
  std::ofstream(folder / "session.json", std::ios::trunc) << text;
}

// Ten minutes of sound, made with ffmpeg as a recording's files are laid
// out, in place of a recording that long.
void writeLongSound(const std::filesystem::path& file, int frequency) {
  const auto r = core::testing::runTool(
      "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=" + std::to_string(frequency) +
      ":sample_rate=48000:duration=600 -c:a aac -ac 1 -b:a 96k " + core::testing::shellQuote(file.string()));
  ASSERT_EQ(r.status, 0) << r.output;
}

// At the start, only a recording cut off before its Stop is offered for
// restoring; a stopped one whose files were not read back is read back
// without a word unless they are not whole, and one already read back is
// left alone.
TEST(AppModelCheck, AStoppedSessionIsNeverOfferedAsCutOff) {
  AppHarness h;
  const auto root = h.root();
  core::testing::TempFolder made;
  writeLongSound(made.path / "audio.m4a", 300);
  writeLongSound(made.path / "mic-1.m4a", 410);
  struct Case {
    const char* name;
    std::string folder;
    std::string end;
    bool completed;
    bool cutShort;  // the microphone file loses its second half
    // After the start:
    std::string endAfter;
    bool completedAfter;
    bool reported;
  };
  // Newest name first is the order of the offer; the one cut off is the oldest.
  const std::vector<Case> cases = {
      {"stopped, its files whole", "2025-03-01 1400", "stopped", false, false, "checked", true, false},
      {"stopped, a microphone file cut short", "2025-03-01 1300", "stopped", false, true, "checked", false, true},
      {"stopped and read back, not whole", "2025-03-01 1200", "checked", false, true, "checked", false, false},
      {"cut off while recording", "2025-03-01 1100", "", false, false, "", false, false},
  };
  for (const auto& c : cases) {
    const auto folder = root / c.folder;
    std::filesystem::create_directories(folder);
    for (const char* file : {"audio.m4a", "mic-1.m4a"}) std::filesystem::copy_file(made.path / file, folder / file);
    if (c.cutShort) std::filesystem::resize_file(folder / "mic-1.m4a", std::filesystem::file_size(folder / "mic-1.m4a") / 2);
    core::SessionData data;
    data.title = c.name;
    data.createdAt = base::Date::now();
    data.duration = 600;
    data.isCompleted = c.completed;
    data.usesMics = true;
    writeSession(folder, data, c.end);
  }
  const auto untouched = documentOf(root / cases[2].folder);

  auto& m = h.launch();
  ASSERT_TRUE(waitFor(
      [&] {
        m.flushSaves();
        return endOf(root / cases[0].folder) == "checked" && endOf(root / cases[1].folder) == "checked";
      },
      60))
      << "the stopped sessions were not read back";
  // One question, for the one cut off.
  ASSERT_EQ(h.prompts->alerts.size(), 1u);
  EXPECT_EQ(h.prompts->alerts[0].message, "Restore the unfinished session from " + cases[3].folder + "?");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = root / c.folder;
    EXPECT_EQ(endOf(folder), c.endAfter);
    EXPECT_EQ(savedSession(folder).isCompleted, c.completedAfter);
    const bool reported = std::any_of(m.reports().get().begin(), m.reports().get().end(), [&](const std::string& l) {
      return contains(l, c.folder) && contains(l, "mic-1.m4a");
    });
    EXPECT_EQ(reported, c.reported) << ::testing::PrintToString(m.reports().get());
  }
  EXPECT_EQ(documentOf(root / cases[2].folder), untouched) << "a session read back before was read again";
}

// The start finishes the read-back of a stopped session that is not open;
// its outcome is written in turn with the other writers of stored sessions
// (a viewer's note on its way holds them a while). Once the saves are
// flushed, the disk holds that outcome and no half-written file.
TEST(AppModelCheck, TheReadBackFinishedAtTheStartIsOnTheDiskOnceTheSavesAreFlushed) {
  AppHarness h;
  const auto folder = h.root() / "2025-03-01 1400";
  std::filesystem::create_directories(folder);
  const auto r = core::testing::runTool(
      "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=300:sample_rate=48000:duration=3 -c:a aac -ac 1 "
      "-b:a 96k " + core::testing::shellQuote((folder / "audio.m4a").string()));
  ASSERT_EQ(r.status, 0) << r.output;
  core::SessionData data;
  data.title = "stopped, not read back";
  data.createdAt = base::Date::now();
  data.duration = 3;
  writeSession(folder, data, "stopped");

  std::atomic<bool> release{false};
  capture::FileTransfer::sessionFilesQueue().async([&release] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  auto& m = h.launch();
  const bool checked = waitFor([&] { return !m.checkingFiles().get(); }, 60);
  release = true;
  ASSERT_TRUE(checked) << "the read-back never ended";
  m.flushSaves();
  EXPECT_EQ(endOf(folder), "checked") << "the read-back's outcome was not on the disk after the saves were flushed";
  std::vector<std::string> halfWritten;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (name.find(".tmp-") != std::string::npos) halfWritten.push_back(name);
  }
  EXPECT_EQ(halfWritten, std::vector<std::string>{});
}

// A recording's file made with ffmpeg as its writer lays it out: `fragmented`
// as while recording (fragments after its header), else in its final form.
void writeMedia(const std::filesystem::path& file, double seconds, bool fragmented) {
  const bool movie = file.extension() == ".mov";
  char length[32];
  std::snprintf(length, sizeof length, "%.3f", seconds);
  const std::string input = movie ? std::string("testsrc=size=160x120:rate=30:duration=") + length
                                  : std::string("sine=frequency=") + std::to_string(300 + 50 * (file.filename().string().size() % 7)) +
                                        ":sample_rate=48000:duration=" + length;
  const std::string codec = movie ? "-c:v libx264 -g 30 -bf 0 -pix_fmt yuv420p" : "-c:a aac -ac 1 -b:a 96k";
  const std::string form =
      fragmented ? " -movflags +frag_keyframe+empty_moov+default_base_moof -frag_duration 1000000" : "";
  const auto r = core::testing::runTool("ffmpeg -nostdin -v error -y -f lavfi -i " + input + " " + codec + form + " " +
                                        core::testing::shellQuote(file.string()));
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_EQ(testing::holdsFragments(file), std::optional(fragmented)) << file;
}

// What a writer would have handed the disk for `file` as it now is.
std::shared_ptr<const platform::KeptAsWritten> keptAsItIs(const std::filesystem::path& file, int error) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  platform::WrittenSums sums;
  sums.write(0, bytes.data(), bytes.size());
  return std::make_shared<const platform::KeptAsWritten>(platform::KeptAsWritten{error, std::move(sums)});
}

// The report lines that name the recording in `folder` and contain `part`.
std::vector<std::string> linesOf(const AppModel& m, const std::filesystem::path& folder, const std::string& part) {
  std::vector<std::string> out;
  for (const auto& line : m.reports().get()) {
    if (contains(line, folder.filename().string()) && contains(line, part)) out.push_back(line);
  }
  return out;
}

// A stopped session whose check the program did not live to finish, its
// files still as written while recording or in their final form, and the
// stop's note of them gone, damaged, speaking for a file as it no longer is,
// or whole: what the next start tells and whether it marks the session
// complete follows from the files, never from the note alone. A file still
// as written is named as such; one damaged where no note vouches for it
// keeps the session from being complete. Drawn from seeds.
TEST(AppModelCheck, AFileStillAsWrittenIsToldSoWhateverIsLeftOfTheStopsNote) {
  AppHarness h;
  const auto root = h.root();
  enum class Note { none, damaged, cut, whole, oneChangedSince };
  const char* noteNames[] = {"no note", "a damaged note", "a note cut short", "a whole note",
                             "a note one file changed since"};
  struct Made {
    std::filesystem::path folder;
    std::string trace;
    std::vector<std::string> files;
    std::vector<std::string> fragmented;
    std::vector<std::string> noted;  // vouched for by the note as the file is
    bool damaged = false;
    double duration = 0;
  };
  std::vector<Made> made;
  for (unsigned seed = 1; seed <= 10; ++seed) {
    std::mt19937 random(seed * 7919u);
    const auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
    Made c;
    c.folder = root / ("2025-04-" + std::string(seed < 10 ? "0" : "") + std::to_string(seed) + " 1000");
    std::filesystem::create_directories(c.folder);
    c.duration = std::uniform_real_distribution<double>(4, 8)(random);
    c.files = {"audio.m4a", "mic-1.m4a"};
    if (chance(0.5)) c.files.push_back("mic-2.m4a");
    if (chance(0.7)) c.files.push_back("video.mov");
    // At least one still as written: a check of final files alone is another test's.
    const std::size_t surely = std::uniform_int_distribution<std::size_t>(0, c.files.size() - 1)(random);
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      const bool fragmented = i == surely || chance(0.5);
      writeMedia(c.folder / c.files[i], c.duration, fragmented);
      if (fragmented) c.fragmented.push_back(c.files[i]);
    }
    // Each kind of note twice over the seeds.
    const auto note = static_cast<Note>(seed % 5);
    // Damage where nothing vouches for the bytes: a stretch of the middle
    // of a file still as written, zeroed.
    if ((note == Note::none || note == Note::damaged) && chance(0.6)) {
      const auto& victim = c.fragmented[std::uniform_int_distribution<std::size_t>(0, c.fragmented.size() - 1)(random)];
      const auto path = c.folder / victim;
      const auto size = std::filesystem::file_size(path);
      std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
      f.seekp(static_cast<std::streamoff>(size / 2));
      const std::string zeros(std::min<std::uintmax_t>(8192, size / 8), '\0');
      f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
      c.damaged = true;
      c.trace += " " + victim + " damaged;";
    }
    if (note != Note::none) {
      std::vector<RecordedFile> files;
      for (const auto& file : c.fragmented) {
        RecordedFile f{file, file == "video.mov", 0, false, {}};
        f.kept = keptAsItIs(c.folder / file, ENOSPC);
        files.push_back(std::move(f));
      }
      saveKeptAsWritten(c.folder, files);
      const auto notePath = c.folder / keptAsWrittenFile;
      ASSERT_TRUE(std::filesystem::exists(notePath));
      if (note == Note::damaged) {
        std::fstream f(notePath, std::ios::binary | std::ios::in | std::ios::out);
        const auto size = std::filesystem::file_size(notePath);
        const auto at = static_cast<std::streamoff>(std::uniform_int_distribution<std::uintmax_t>(30, size - 1)(random));
        f.seekg(at);
        const char was = static_cast<char>(f.get());
        f.seekp(at);
        f.put(static_cast<char>(was ^ static_cast<char>(1 + seed % 200)));
      } else if (note == Note::cut) {
        std::filesystem::resize_file(
            notePath, std::uniform_int_distribution<std::uintmax_t>(0, std::filesystem::file_size(notePath) - 1)(random));
      } else if (note == Note::oneChangedSince) {
        // Written again after the note (the same bytes, a new time): the
        // note no longer speaks for it.
        const auto changed = c.fragmented[std::uniform_int_distribution<std::size_t>(0, c.fragmented.size() - 1)(random)];
        std::filesystem::last_write_time(c.folder / changed,
                                         std::filesystem::last_write_time(c.folder / changed) + std::chrono::seconds(3));
        for (const auto& file : c.fragmented) {
          if (file != changed) c.noted.push_back(file);
        }
        c.trace += " " + changed + " changed since the note;";
      } else {
        c.noted = c.fragmented;
      }
    }
    core::SessionData data;
    data.title = "stopped, its check not finished";
    data.createdAt = base::Date::now();
    data.duration = c.duration;
    data.usesMics = true;
    writeSession(c.folder, data, "stopped");
    c.trace = "seed " + std::to_string(seed) + ": " + noteNames[static_cast<int>(note)] + ";" + c.trace + " still as written:";
    for (const auto& f : c.fragmented) c.trace += " " + f;
    made.push_back(std::move(c));
  }

  // The draw holds damage where nothing vouches for it, and every kind of note.
  ASSERT_TRUE(std::any_of(made.begin(), made.end(), [](const Made& c) { return c.damaged; }));
  for (const char* kind : noteNames) {
    ASSERT_TRUE(std::any_of(made.begin(), made.end(), [&](const Made& c) { return contains(c.trace, kind); })) << kind;
  }
  auto& m = h.launch();
  ASSERT_TRUE(waitFor(
      [&] {
        m.flushSaves();
        return !m.checkingFiles().get() && std::all_of(made.begin(), made.end(), [](const Made& c) {
                 return endOf(c.folder) == "checked";
               });
      },
      180))
      << "the stopped sessions were not all read back";
  EXPECT_TRUE(h.prompts->alerts.empty()) << "the start asked about a stopped session";
  for (const auto& c : made) {
    SCOPED_TRACE(c.trace);
    const auto kept = linesOf(m, c.folder, "kept as");
    ASSERT_EQ(kept.size(), 1u) << "the files still as written are told once: " << ::testing::PrintToString(m.reports().get());
    for (const auto& file : c.files) {
      const bool asWritten = std::find(c.fragmented.begin(), c.fragmented.end(), file) != c.fragmented.end();
      EXPECT_EQ(contains(kept[0], file), asWritten) << file << ": " << kept[0];
    }
    // The cause is told where the note still speaks for the file.
    EXPECT_EQ(contains(kept[0], std::strerror(ENOSPC)), !c.noted.empty()) << kept[0];
    const auto saved = savedSession(c.folder);
    EXPECT_EQ(saved.isCompleted, !c.damaged);
    // Complete only where FFmpeg's own read finds every file whole, to the end.
    for (const auto& file : saved.isCompleted ? c.files : std::vector<std::string>{}) {
      const auto read = testing::readBack(c.folder / file, file == "video.mov");
      EXPECT_EQ(read.decodeErrors, "") << file << ": complete, though FFmpeg does not read it whole";
      EXPECT_GE(read.duration, c.duration - 0.5) << file << ": complete, though it ends early";
    }
    if (c.damaged) {
      EXPECT_FALSE(linesOf(m, c.folder, "isn't whole").empty()) << ::testing::PrintToString(m.reports().get());
    }
  }
}

// A stretch at the end of a file that its writer knew it lost (pictures
// skipped as the recording ended, sound dropped), noted at the stop but
// in no gap the operator was told of: the next start tells it, and keeps
// it in the session's gaps. Which file, and how much, drawn from seeds.
TEST(AppModelCheck, AStretchLostAtTheEndThatNothingToldIsToldByTheNextStart) {
  AppHarness h;
  const auto root = h.root();
  struct Made {
    std::filesystem::path folder;
    std::string file;
    double duration = 0;
    double lacks = 0;
  };
  std::vector<Made> made;
  const std::vector<std::string> names = {"audio.m4a", "mic-1.m4a", "video.mov"};
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 random(seed * 104729u);
    Made c;
    c.folder = root / ("2025-05-0" + std::to_string(seed) + " 1000");
    std::filesystem::create_directories(c.folder);
    c.duration = std::uniform_real_distribution<double>(4, 8)(random);
    c.file = names[std::uniform_int_distribution<std::size_t>(0, names.size() - 1)(random)];
    c.lacks = std::uniform_real_distribution<double>(1, 3)(random);
    const bool fragmented = random() % 2 == 0;
    std::vector<RecordedFile> files;
    for (const auto& name : names) {
      writeMedia(c.folder / name, name == c.file ? c.duration - c.lacks : c.duration, fragmented);
      RecordedFile f{name, name == "video.mov", 0, name == c.file, {}};
      if (fragmented) f.kept = keptAsItIs(c.folder / name, EIO);
      files.push_back(std::move(f));
    }
    saveKeptAsWritten(c.folder, files);
    core::SessionData data;
    data.title = "stopped, a stretch lost at the end";
    data.createdAt = base::Date::now();
    data.duration = c.duration;
    data.usesMics = true;
    writeSession(c.folder, data, "stopped");
    made.push_back(c);
  }
  auto& m = h.launch();
  ASSERT_TRUE(waitFor(
      [&] {
        m.flushSaves();
        return !m.checkingFiles().get() && std::all_of(made.begin(), made.end(), [](const Made& c) {
                 return endOf(c.folder) == "checked";
               });
      },
      120))
      << "the stopped sessions were not all read back";
  for (const auto& c : made) {
    SCOPED_TRACE(c.folder.filename().string() + ": " + c.file + " lacks its last " + std::to_string(c.lacks) + " s of " +
                 std::to_string(c.duration));
    const auto read = testing::readBack(c.folder / c.file, c.file == "video.mov");
    ASSERT_LT(read.duration, c.duration - 0.5);
    const auto saved = savedSession(c.folder);
    EXPECT_TRUE(testing::covered(saved, c.file, read.duration, c.duration, 0.2)) << testing::describeGaps(saved);
    // Told: a line names the recording, the file and the stretch.
    std::vector<std::string> told;
    for (const auto& line : linesOf(m, c.folder, c.file)) {
      if (contains(line, "nothing from")) told.push_back(line);
    }
    EXPECT_EQ(told.size(), 1u) << ::testing::PrintToString(m.reports().get());
  }
}

}  // namespace
}  // namespace corvel::app::check_test
