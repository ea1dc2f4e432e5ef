#include "src/core/session/session_store.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "src/base/atomic_file.h"
#include "src/base/log.h"
#include "src/core/testing/temp_folder.h"

namespace corvel::core {
namespace session_store_test {

namespace fs = std::filesystem;
using base::Uuid;
using testing::TempFolder;

SessionData session(const std::string& title, double createdAt, bool completed, int words = 3) {
  SessionData d;
  d.title = title;
  d.createdAt = base::Date{createdAt};
  d.isCompleted = completed;
  d.duration = words;
  const Uuid s = Uuid::random();
  d.speakers = {{s, 1, std::nullopt, std::nullopt}};
  for (int i = 0; i < words; ++i) d.words.push_back(Word{"word", double(i), i + 0.5, s});
  return d;
}

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A date whose local time is 2024-03-07 09:05:30.
base::Date march7at0905() {
  std::tm local{};
  local.tm_year = 124;
  local.tm_mon = 2;
  local.tm_mday = 7;
  local.tm_hour = 9;
  local.tm_min = 5;
  local.tm_sec = 30;
  local.tm_isdst = -1;
  return base::Date::fromUnixSeconds(static_cast<double>(std::mktime(&local)));
}

TEST(SessionStore, FolderNamesFromTheDateWithRunningNumbers) {
  TempFolder tmp;
  const SessionStore store(tmp.path / "root" / "Podcast Transcripts");
  EXPECT_FALSE(store.isAvailable());
  fs::create_directories(tmp.path / "root");
  EXPECT_TRUE(store.isAvailable());  // the root's parent need only exist
  const fs::path first = store.newSessionFolder(march7at0905());
  EXPECT_EQ(first.filename(), "2024-03-07 0905");
  EXPECT_TRUE(fs::is_directory(first));
  EXPECT_EQ(store.newSessionFolder(march7at0905()).filename(), "2024-03-07 0905 (2)");
  EXPECT_EQ(store.newSessionFolder(march7at0905()).filename(), "2024-03-07 0905 (3)");

  const SessionStore other(tmp.path / "other");
  fs::create_directories(other.root());
  writeText(other.root() / "2024-03-07 0905", "a plain file");
  EXPECT_EQ(other.newSessionFolder(march7at0905()).filename(), "2024-03-07 0905 (2)");
}

TEST(SessionStore, SaveAndLoad) {
  TempFolder tmp;
  const SessionStore store(tmp.path);
  const fs::path folder = store.newSessionFolder(base::Date::now());
  const SessionData d = session("Saved", 100, false);
  store.save(d, folder);
  EXPECT_EQ(store.load(folder), d);
  EXPECT_EQ(readWholeFile(folder / "markers.json"), "{\"markers\":[]}");

  EXPECT_THROW(store.save(d, tmp.path / "missing"), std::system_error);
  EXPECT_FALSE(fs::exists(tmp.path / "missing"));
  EXPECT_THROW(store.load(tmp.path / "missing"), std::system_error);
}

TEST(SessionStore, AFailedEncodeWritesNothing) {
  TempFolder tmp;
  const SessionStore store(tmp.path);
  const fs::path folder = store.newSessionFolder(base::Date::now());
  const SessionData good = session("Good", 1, false);
  store.save(good, folder);
  const std::string markersBefore = readWholeFile(folder / "markers.json");
  SessionData bad = good;
  bad.duration = NAN;
  EXPECT_THROW(store.save(bad, folder), base::JsonError);
  EXPECT_EQ(store.load(folder), good);
  EXPECT_EQ(readWholeFile(folder / "markers.json"), markersBefore);
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST(SessionStore, SaveStopsAtTheFirstFailedFile) {
  TempFolder tmp;
  const SessionStore store(tmp.path);
  SessionData withNote = session("noted", 1, false);
  withNote.notes = {{Uuid::random(), "mark", 0.5, 0, base::Date{}, std::nullopt, std::nullopt, std::nullopt}};

  // markers.json cannot be replaced: session.json is new, the error still reaches the caller.
  const fs::path a = tmp.path / "a";
  fs::create_directories(a / "markers.json");
  EXPECT_THROW(store.save(withNote, a), SessionStore::MarkersNotWritten) << "not told that session.json was written";
  EXPECT_EQ(store.load(a), withNote);
  EXPECT_TRUE(fs::is_directory(a / "markers.json"));

  // session.json cannot be replaced: markers.json keeps its old content.
  const fs::path b = tmp.path / "b";
  fs::create_directories(b / "session.json");
  std::ofstream(b / "markers.json") << "old";
  try {
    store.save(withNote, b);
    ADD_FAILURE() << "a session.json that can't be replaced was taken";
  } catch (const SessionStore::MarkersNotWritten&) {
    ADD_FAILURE() << "told that session.json was written";
  } catch (const std::system_error&) {
  }
  EXPECT_EQ(readWholeFile(b / "markers.json"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(b), fs::directory_iterator()), 2);  // no temporaries left
}

TEST(SessionStore, BadDocumentsFailToLoadAndChangeNothingOnDisk) {
  TempFolder tmp;
  const SessionStore store(tmp.path);
  const std::string good = encodeSessionDocument(session("x", 1, true));
  const std::vector<std::string> bad = {
      good.substr(0, good.size() / 2),                                 // truncated
      "not json at all",                                               // malformed
      R"({"title": 5, "createdAt": 0, "isCompleted": true, "duration": 0, "words": [], "speakers": [],
          "highlights": [], "notes": []})",                            // wrong type
      R"({"title": "t", "createdAt": 0, "isCompleted": true, "duration": 0, "words": [], "speakers":
          [{"id": "ABCDEF", "number": 1}], "highlights": [], "notes": []})",  // bad UUID
      "",
  };
  for (std::size_t i = 0; i < bad.size(); ++i) {
    const fs::path folder = tmp.path / ("bad" + std::to_string(i));
    fs::create_directories(folder);
    writeText(folder / "session.json", bad[i]);
    EXPECT_THROW(store.load(folder), base::JsonError) << bad[i];
    EXPECT_EQ(readWholeFile(folder / "session.json"), bad[i]);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  }
  EXPECT_TRUE(store.sessions().empty());
}

TEST(SessionStore, ListingsSkipWhatCannotBeReadAndHiddenEntries) {
  TempFolder tmp;
  const SessionStore store(tmp.path / "root");
  EXPECT_TRUE(store.sessions().empty());
  EXPECT_TRUE(store.unfinishedSessions().empty());
  EXPECT_TRUE(store.recordings().empty());

  const fs::path root = store.root();
  for (const auto& [name, data] : std::vector<std::pair<std::string, SessionData>>{
           {"2024-03-07 0905", session("first", 10, false)},
           {"2024-03-07 0905 (2)", session("second", 30, false)},
           {"2024-03-07 0905 (10)", session("tenth", 20, false)},
           {"2024-03-08 1200", session("done", 30, true)},
           {".hidden", session("hidden", 99, false)}}) {
    fs::create_directories(root / name);
    store.save(data, root / name);
  }
  fs::create_directories(root / "B broken");
  writeText(root / "B broken" / "session.json", "{");
  writeText(root / "B broken" / "audio.m4a", "12345");
  writeText(root / "B broken" / "video.mov", "1234567");
  fs::create_directories(root / "A only video");
  writeText(root / "A only video" / "video.mov", "12");
  writeText(root / "A only video" / "mic-1.m4a", "123");
  writeText(root / "loose file.json", "{}");

  const auto summaries = store.sessions();
  std::vector<std::string> titles;
  for (const auto& s : summaries) titles.push_back(s.title);
  // Latest first; "second" and "done" share a date and keep listing order.
  ASSERT_EQ(titles.size(), 4u);
  EXPECT_EQ(titles[2], "tenth");
  EXPECT_EQ(titles[3], "first");
  EXPECT_EQ(summaries[3], (SessionStore::Summary{root / "2024-03-07 0905", "first", base::Date{10}, 3}));

  std::vector<std::string> unfinished;
  for (const auto& p : store.unfinishedSessions()) unfinished.push_back(p.filename().string());
  // The newest unfinished session comes first: "(10)" was made after "(2)".
  // Recording files whose document the disk never took are a recording cut
  // off; a document that is there and does not read is skipped.
  EXPECT_EQ(unfinished, (std::vector<std::string>{"A only video", "2024-03-07 0905 (10)", "2024-03-07 0905 (2)",
                                                  "2024-03-07 0905"}));

  const auto media = store.recordings();
  ASSERT_EQ(media.size(), 3u);
  EXPECT_EQ(media[0], (SessionStore::Recording{root / "A only video" / "video.mov", 2}));
  EXPECT_EQ(media[1], (SessionStore::Recording{root / "B broken" / "audio.m4a", 5}));
  EXPECT_EQ(media[2], (SessionStore::Recording{root / "B broken" / "video.mov", 7}));
}

// A stopped recording is never one cut off, whatever its files hold: only a
// session neither complete nor stopped is offered for restoring, and one
// whose files were not read back yet is listed for that.
TEST(SessionStore, OnlyARecordingCutOffBeforeItsStopIsUnfinished) {
  TempFolder tmp;
  const fs::path root = tmp.path / "Podcast Transcripts";
  const SessionStore store(root);
  struct Case {
    const char* name;
    bool completed;
    std::optional<RecordingEnd> end;
  };
  for (const auto& c : {Case{"2024-05-01 0900", false, std::nullopt}, Case{"2024-05-01 1000", false, RecordingEnd::stopped},
                        Case{"2024-05-01 1100", false, RecordingEnd::checked}, Case{"2024-05-01 1200", true, RecordingEnd::checked},
                        Case{"2024-05-01 1300", true, std::nullopt}, Case{"2024-05-01 1400", false, RecordingEnd::stopped}}) {
    auto data = session(c.name, 60, c.completed);
    data.recordingEnd = c.end;
    fs::create_directories(root / c.name);
    store.save(data, root / c.name);
  }
  const auto names = [](const std::vector<fs::path>& folders) {
    std::vector<std::string> out;
    for (const auto& f : folders) out.push_back(f.filename().string());
    return out;
  };
  EXPECT_EQ(names(store.unfinishedSessions()), (std::vector<std::string>{"2024-05-01 0900"}));
  EXPECT_EQ(names(store.uncheckedSessions()), (std::vector<std::string>{"2024-05-01 1400", "2024-05-01 1000"}));
}

// The mark a Stop leaves before anything of its end reaches the disk stays
// through every save that does not yet tell how far the end got (an
// autosave of the stopping session, a save the stop makes while its files
// are still being written), and goes with the first save that does.
TEST(SessionStore, TheStopsMarkStaysUntilTheSessionSaysHowFarItsEndGot) {
  TempFolder tmp;
  const SessionStore store(tmp.path);
  for (const auto end : {RecordingEnd::stopped, RecordingEnd::checked}) {
    const fs::path folder = tmp.path / std::string(rawValue(end));
    fs::create_directories(folder);
    EXPECT_FALSE(SessionStore::stopMarked(folder));
    ASSERT_TRUE(SessionStore::markStopped(folder));
    ASSERT_TRUE(SessionStore::markStopped(folder)) << "a second mark (the folder made again) fails";
    EXPECT_TRUE(SessionStore::stopMarked(folder));
    EXPECT_EQ(fs::file_size(folder / SessionStore::stopMarkFile), 0u);
    auto data = session("Stopping", 60, false);
    store.save(data, folder);
    EXPECT_TRUE(SessionStore::stopMarked(folder)) << "a save that says nothing of the end took the mark";
    // Still a session the next start asks about, now known to have been stopped.
    EXPECT_EQ(store.unfinishedSessions(), std::vector<fs::path>{folder});
    EXPECT_EQ(store.load(folder), data);
    data.recordingEnd = end;
    store.save(data, folder);
    EXPECT_FALSE(SessionStore::stopMarked(folder));
    EXPECT_FALSE(fs::exists(folder / SessionStore::stopMarkFile));
    fs::remove_all(folder);
  }
  EXPECT_FALSE(SessionStore::markStopped(tmp.path / "gone")) << "a folder that is not there took a mark";
  EXPECT_FALSE(fs::exists(tmp.path / "gone"));
}

// The file made at Record start becomes the stop's mark: the same inode,
// renamed, so a disk with no inode left takes the mark. A folder without it
// (made by an earlier version, or made again) gets a new one. A recording
// killed before its Stop keeps only the start's file, which reads as no
// mark, and which the save that tells its end (its restore) takes away.
TEST(SessionStore, TheStopsMarkIsTheFileMadeAtRecordStartRenamed) {
  TempFolder tmp;
  const SessionStore store(tmp.path);
  const auto inodeOf = [](const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const fs::path folder = tmp.path / "recorded";
  fs::create_directories(folder);
  ASSERT_TRUE(SessionStore::markRecording(folder));
  const auto made = inodeOf(folder / SessionStore::recordingMarkFile);
  ASSERT_NE(made, 0u);
  EXPECT_FALSE(SessionStore::stopMarked(folder)) << "a recording under way reads as stopped";
  ASSERT_TRUE(SessionStore::markStopped(folder));
  EXPECT_TRUE(SessionStore::stopMarked(folder));
  EXPECT_EQ(inodeOf(folder / SessionStore::stopMarkFile), made) << "the mark took a new inode";
  EXPECT_FALSE(fs::exists(folder / SessionStore::recordingMarkFile));
  EXPECT_TRUE(SessionStore::flushStopMark(folder));
  EXPECT_EQ(fs::file_size(folder / SessionStore::stopMarkFile), 0u);

  const fs::path before = tmp.path / "without the start's file";
  fs::create_directories(before);
  EXPECT_FALSE(SessionStore::flushStopMark(before)) << "flushed a mark that is not there";
  ASSERT_TRUE(SessionStore::markStopped(before));
  EXPECT_TRUE(SessionStore::stopMarked(before));
  EXPECT_TRUE(SessionStore::flushStopMark(before));

  const fs::path killed = tmp.path / "killed while recording";
  fs::create_directories(killed);
  ASSERT_TRUE(SessionStore::markRecording(killed));
  auto data = session("Killed", 30, false);
  store.save(data, killed);
  EXPECT_FALSE(SessionStore::stopMarked(killed));
  EXPECT_EQ(store.unfinishedSessions(), std::vector<fs::path>{killed});
  EXPECT_TRUE(fs::exists(killed / SessionStore::recordingMarkFile)) << "an autosave took the start's file";
  data.recordingEnd = RecordingEnd::stopped;  // restored
  store.save(data, killed);
  EXPECT_FALSE(fs::exists(killed / SessionStore::recordingMarkFile)) << "the restored session kept the start's file";
  EXPECT_FALSE(SessionStore::stopMarked(killed));
}

TEST(SessionStore, ShootStoresAndAvailability) {
  TempFolder tmp;
  const SessionStore shoot = SessionStore::forShoot(tmp.path / "Shoot");
  EXPECT_EQ(shoot.root(), tmp.path / "Shoot" / "04_Project Files" / "05_Corvel");
  EXPECT_EQ(shoot.shoot(), tmp.path / "Shoot");
  EXPECT_FALSE(shoot.isAvailable());
  fs::create_directories(tmp.path / "Shoot");
  EXPECT_TRUE(shoot.isAvailable());  // before its session folder exists
  fs::remove_all(tmp.path / "Shoot");
  writeText(tmp.path / "Shoot", "file");
  EXPECT_FALSE(shoot.isAvailable());
  EXPECT_FALSE(SessionStore(tmp.path / "nowhere" / "Podcast Transcripts").isAvailable());
}

TEST(SessionStore, DocumentsFolderFromUserDirs) {
  TempFolder tmp;
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const std::string savedXdg = xdg ? xdg : "";
  ::setenv("HOME", tmp.path.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (tmp.path / "cfg").c_str(), 1);
  EXPECT_EQ(SessionStore::documentsFolder(), tmp.path / "Documents");
  fs::create_directories(tmp.path / "cfg");
  writeText(tmp.path / "cfg" / "user-dirs.dirs", "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(SessionStore::documentsFolder(), tmp.path / "Dokumente");
  EXPECT_EQ(SessionStore::defaultRoot(), tmp.path / "Dokumente" / "Podcast Transcripts");
  ::setenv("HOME", home.c_str(), 1);
  if (xdg) {
    ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

// A writer killed at any moment of a save leaves a whole session.json.
TEST(SessionStore, AWriterKilledMidSaveLeavesTheLastWholeFile) {
  TempFolder tmp;
  const SessionStore store(tmp.path);
  const fs::path folder = store.newSessionFolder(base::Date::now());
  store.save(session("start", 1, false, 20000), folder);
  for (int round = 0; round < 8; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) store.save(session("round " + std::to_string(i), i, false, 20000 + i % 7), folder);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(15 + 7 * round));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    const SessionData survivor = store.load(folder);  // throws if torn
    EXPECT_GE(survivor.words.size(), 20000u);
    EXPECT_NO_THROW(base::parse(readWholeFile(folder / "markers.json")));
  }
}

TEST(SessionStore, ADamagedNumberLoadsMendedAndIsLogged) {
  TempFolder tmp;
  const SessionStore store(tmp.path);
  const fs::path folder = store.newSessionFolder(base::Date::now());
  writeText(folder / "session.json", R"({"title":"t","createdAt":5,"isCompleted":false,"duration":0,"words":[],
    "highlights":[],"notes":[],"speakers":[{"id":"0F4B1B43-1C0B-4D8B-9A4E-2E7E2B7C6A11","number":99999999999}]})");
  std::vector<std::string> lines;
  base::log::setSink([&](std::string_view category, std::string_view message) {
    lines.push_back(std::string(category) + ": " + std::string(message));
  });
  const SessionData d = store.load(folder);
  const auto listed = store.sessions();
  base::log::setSink(nullptr);
  EXPECT_EQ(d.speakers.at(0).number, 2147483647);
  EXPECT_EQ(listed.size(), 1u);
  ASSERT_EQ(lines.size(), 2u);  // once for the load, once for the listing
  EXPECT_EQ(lines[0], "session-store: " + (folder / "session.json").string() +
                          ": speakers[0].number 99999999999 is out of range; read as 2147483647");
}

// Hidden temporary files that a killed writer left in a session folder go
// once a later save has replaced what they were meant to become.
TEST(SessionStore, OpeningOrListingSweepsTheTemporariesOfKilledWriters) {
  TempFolder tmp;
  const SessionStore store(tmp.path);
  const fs::path folder = store.newSessionFolder(base::Date::now());
  store.save(session("first", 1, false), folder);
  // A writer killed after writing both documents' temporary files.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    base::PendingFile sessionFile(folder / "session.json", "{\"half\":");
    base::PendingFile markers(folder / "markers.json", "[");
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const auto hidden = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().filename().string().front() == '.') names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto left = hidden();
  ASSERT_EQ(left.size(), 2u);
  std::ofstream(folder / ".notes") << "someone else's";

  // Not older than the newest save yet: kept.
  EXPECT_EQ(store.load(folder).title, "first");
  EXPECT_EQ(hidden().size(), 3u);

  // A save of our own is in progress (its writer runs) while another lands.
  base::PendingFile inProgress(folder / "session.json", "{}");
  store.save(session("second", 2, false), folder);
  fs::last_write_time(folder / "session.json", fs::file_time_type::clock::now() + std::chrono::hours(1));
  EXPECT_EQ(store.sessions().size(), 1u);
  const auto after = hidden();
  EXPECT_EQ(after.size(), 2u);
  for (const auto& name : left) EXPECT_FALSE(fs::exists(folder / name)) << name;
  EXPECT_TRUE(fs::exists(folder / ".notes"));
  inProgress.commit();  // still in place to be committed
  EXPECT_EQ(readWholeFile(folder / "session.json"), "{}");
}

// At the start every session folder loses what killed writers left
// half-written however new (a save, a media file's rewrite, and a rewrite
// named as earlier versions named it), and keeps everything else.
TEST(SessionStore, AtTheStartEveryFolderLosesWhatKilledWritersLeft) {
  TempFolder tmp;
  const SessionStore store(tmp.path);
  const fs::path first = store.newSessionFolder(base::Date::now());
  const fs::path second = first.parent_path() / (first.filename().string() + " (2)");
  fs::create_directories(second);
  store.save(session("first", 1, false), first);
  for (const auto& name : {"audio.m4a", "video.mov", "mic-3.m4a"}) std::ofstream(first / name) << "whole";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    base::PendingFile sessionFile(first / "session.json", "{\"half\":");
    std::ofstream(base::temporaryPathFor(first / "video.mov")) << "half";
    std::ofstream(base::temporaryPathFor(second / "mic-3.m4a")) << "half";
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::ofstream(first / ".audio.finishing.m4a") << "half";
  std::ofstream(first / ".mic-3.finishing.m4a") << "half";
  std::ofstream(first / ".mic-9.finishing.m4a") << "not a rewrite of anything here";
  std::ofstream(first / ".notes") << "someone else's";
  base::PendingFile inProgress(first / "markers.json", "[]");  // this program's own

  store.sweepEndedWriters();
  std::vector<std::string> left;
  for (const auto& folder : {first, second}) {
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().filename().string().front() == '.') left.push_back(e.path().filename().string());
    }
  }
  std::sort(left.begin(), left.end());
  ASSERT_EQ(left.size(), 3u) << ::testing::PrintToString(left);
  EXPECT_EQ(left[0], ".markers.json.tmp-" + std::to_string(::getpid()) + left[0].substr(left[0].rfind('-')));
  EXPECT_EQ(left[1], ".mic-9.finishing.m4a");
  EXPECT_EQ(left[2], ".notes");
  EXPECT_EQ(store.load(first).title, "first");
  EXPECT_EQ(readWholeFile(first / "video.mov"), "whole");
}

}  // namespace session_store_test
}  // namespace corvel::core
