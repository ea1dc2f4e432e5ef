#include "src/base/atomic_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <system_error>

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
