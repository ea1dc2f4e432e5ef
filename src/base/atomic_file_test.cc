#include "src/base/atomic_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace corvel::base {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("atomic_file_test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(AtomicFileTest, ReplacesContentsAndLeavesNoTemporaryFiles) {
  const fs::path file = dir_ / "session.json";
  writeFileAtomically(file, "first");
  writeFileAtomically(file, std::string(100000, 'x'));
  EXPECT_EQ(read(file), std::string(100000, 'x'));
  writeFileAtomically(file, "");
  EXPECT_EQ(read(file), "");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(AtomicFileTest, FailureLeavesOldFileWholeAndNoTemporary) {
  // A destination that is a folder cannot be replaced by a file.
  const fs::path folder = dir_ / "taken";
  fs::create_directories(folder);
  EXPECT_THROW(writeFileAtomically(folder, "data"), std::system_error);
  EXPECT_TRUE(fs::is_directory(folder));
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(AtomicFileTest, MissingFolderThrows) {
  EXPECT_THROW(writeFileAtomically(dir_ / "nope" / "file", "data"), std::system_error);
}

}  // namespace
}  // namespace corvel::base

namespace corvel::base {
namespace {

TEST(PendingFile, NothingChangesUntilCommitAndAnUncommittedFileLeavesNoTrace) {
  const auto dir = std::filesystem::temp_directory_path() / ("pending-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto file = dir / "markers.json";
  writeFileAtomically(file, "old");
  {
    PendingFile pending(file, "new");
    std::ifstream in(file);
    std::string now;
    in >> now;
    EXPECT_EQ(now, "old");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  {
    PendingFile pending(file, "new");
    pending.commit();
  }
  std::ifstream in(file);
  std::string now;
  in >> now;
  EXPECT_EQ(now, "new");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvel::base

namespace corvel::base {
namespace {

// The process id of a child that has already ended, so no writer runs under it.
pid_t endedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST_F(AtomicFileTest, StaleTemporariesOfKilledWritersAreRemovedAndNothingElse) {
  const auto now = fs::file_time_type::clock::now();
  const auto earlier = now - std::chrono::hours(1);
  const std::string dead = std::to_string(endedProcess());
  const std::string alive = std::to_string(::getpid());
  struct Case {
    std::string name;
    fs::file_time_type written;
    bool removed;
  } cases[] = {
      {".session.json.tmp-" + dead + "-12345", earlier, true},
      {".markers.json.tmp-" + dead + "-7", earlier, true},
      {".session.json.tmp-" + dead + "-99", now + std::chrono::hours(1), false},  // written after the cut-off
      {".session.json.tmp-" + alive + "-5", earlier, false},                      // its writer still runs
      {".alignment.json.tmp-" + dead + "-5", earlier, false},                     // not a name asked for
      {".session.json.tmp-" + dead, earlier, false},
      {".session.json.tmp-" + dead + "-", earlier, false},
      {".session.json.tmp-x" + dead + "-1", earlier, false},
      {".session.json.tmp-0-1", earlier, false},
      {".session.json.tmp-99999999999999-1", earlier, false},
      {"session.json.tmp-" + dead + "-1", earlier, false},
      {".session.json.bak", earlier, false},
  };
  for (const auto& c : cases) {
    std::ofstream(dir_ / c.name) << "partial";
    fs::last_write_time(dir_ / c.name, c.written);
  }
  fs::create_directory(dir_ / (".markers.json.tmp-" + dead + "-8"));  // a folder is never ours
  fs::last_write_time(dir_ / (".markers.json.tmp-" + dead + "-8"), earlier);

  EXPECT_EQ(removeStaleTemporaries(dir_, {"session.json", "markers.json"}, now), 2u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(dir_ / (".markers.json.tmp-" + dead + "-8")));
  EXPECT_EQ(removeStaleTemporaries(dir_ / "absent", {"session.json"}, now), 0u);
}

// At a program's start every half-written file of a killed writer goes,
// whatever it was replacing and however new; a writer that still runs,
// and anything not named as a temporary, is left alone.
TEST_F(AtomicFileTest, AtTheStartEveryFileOfAnEndedWriterGoesHoweverNew) {
  const auto later = fs::file_time_type::clock::now() + std::chrono::hours(1);
  // A writer killed while rewriting a movie into a file of its own naming.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::ofstream(temporaryPathFor(dir_ / "video.mov")) << "half a movie";
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string dead = std::to_string(endedProcess());
  const std::string self = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool removed;
  } cases[] = {
      {".session.json.tmp-" + dead + "-1", true},
      {".mic-12.m4a.tmp-" + dead + "-44", true},
      {".audio.m4a.tmp-" + self + "-2", true},   // this process never made it
      {".tmp-" + dead + "-3", false},             // names no file
      {".audio.m4a.tmp-" + dead + "-", false},
      {"audio.m4a.tmp-" + dead + "-1", false},
      {".audio.finishing.m4a", false},  // names no writer
  };
  for (const auto& c : cases) {
    std::ofstream(dir_ / c.name) << "partial";
    fs::last_write_time(dir_ / c.name, later);
  }
  EXPECT_EQ(removeTemporariesOfEndedWriters(dir_), 4u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), !c.removed) << c.name;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left.size(), 4u) << "the killed rewrite's file is still there";
  EXPECT_EQ(removeTemporariesOfEndedWriters(dir_ / "absent"), 0u);
}

// Started in a fresh pid namespace (a sandbox, a container), every start
// has the same pid, so a temporary left by an earlier start carries this
// process's own pid. One this process did not make is left over and goes;
// one it is writing now stays, and so does one of a writer that still runs.
TEST_F(AtomicFileTest, AtTheStartALeftoverUnderThisProcesssOwnPidGoes) {
  const std::string self = std::to_string(::getpid());
  // A counter this process never hands out: its own are at most 32 bits.
  const std::string earlierStart = ".video.mov.tmp-" + self + "-" + std::to_string(1ULL << 33);
  const std::string anotherEarlier = ".session.json.tmp-" + self + "-" + std::to_string((1ULL << 34) + 7);
  std::ofstream(dir_ / earlierStart) << "2.7 GB of an earlier start's movie";
  std::ofstream(dir_ / anotherEarlier) << "partial";
  // This process writing now, noted as its writers note theirs.
  const auto writing = temporaryPathFor(dir_ / "audio.m4a");
  const TemporaryFileNote note(writing);
  std::ofstream(writing) << "being written";
  // Another process's writer that still runs.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t runner = ::fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    ::close(ready[1]);
    char c;
    (void)!::read(ready[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[0]);
  const std::string running = ".markers.json.tmp-" + std::to_string(runner) + "-3";
  std::ofstream(dir_ / running) << "partial";

  const std::size_t removed = removeTemporariesOfEndedWriters(dir_);
  ::close(ready[1]);
  int status = 0;
  ::waitpid(runner, &status, 0);

  EXPECT_EQ(removed, 2u);
  EXPECT_FALSE(fs::exists(dir_ / earlierStart));
  EXPECT_FALSE(fs::exists(dir_ / anotherEarlier));
  EXPECT_TRUE(fs::exists(writing)) << "a write of this process in progress";
  EXPECT_TRUE(fs::exists(dir_ / running)) << "a writer that still runs";
}

}  // namespace
}  // namespace corvel::base

namespace corvel::base {
namespace {

// A program that ends at once while its writes wait on the disk: what its
// writers noted as half-written is gone from the folder, the destinations
// keep their last whole contents, and a writer that comes after that makes
// no new temporary file. Run in a child process, since the end holds the
// writers back for good.
TEST(TemporaryFiles, AnEndingProgramLeavesNoneOfItsHalfWrittenFiles) {
  const auto folder = fs::temp_directory_path() / ("corvel-abandon-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  writeFileAtomically(folder / "session.json", "whole");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::ofstream(folder / ".session.json.tmp-1-2") << "half";
    std::ofstream(folder / ".audio.finishing.m4a") << "half";
    const TemporaryFileNote half(folder / ".session.json.tmp-1-2");
    const TemporaryFileNote rewrite(folder / ".audio.finishing.m4a");
    const TemporaryFileNote neverMade(folder / ".markers.json.tmp-1-3");
    abandonTemporaryFiles();
    // A save that starts now waits; the end comes first.
    std::thread([&] {
      try {
        writeFileAtomically(folder / "markers.json", "late");
      } catch (...) {
      }
    }).detach();
    ::usleep(200000);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"session.json"});
  std::ifstream in(folder / "session.json");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "whole");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace corvel::base
