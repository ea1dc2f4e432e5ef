/*
 * Runs ModelCache against real files in a temporary folder that the fixture creates before each
 * test and deletes afterwards. The tests build small model folders by hand, each with one
 * particular defect, and compare the lists, exceptions and remaining files with the expected ones.
 * The marker test is one sequence in which each step starts from the folder the step before left
 * behind.
 */
#include "voxlet/download/model_cache.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "voxlet/download/errors.h"
#include "voxlet/download/testing/hub_test_support.h"

namespace voxlet::download {
namespace {

using testing::readFile;
using testing::writeFile;

class ModelCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    dir = fs::temp_directory_path() / ("voxlet-cache-test-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left after a crash.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(ModelCacheTest, ModelsRootFollowsXdgDataHome) {
  ::setenv("XDG_DATA_HOME", "/tmp/xdg-test", 1);
  EXPECT_EQ(ModelCache::modelsRoot(), fs::path("/tmp/xdg-test/Voxlet/Models"));
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(ModelCache::modelsRoot(), fs::path("/home/someone/.local/share/Voxlet/Models"));
}

TEST_F(ModelCacheTest, MissingAndIncompleteFiles) {
  writeFile(dir / "Plain.mlmodelc", "a file where a folder belongs");
  writeFile(dir / "Good.mlmodelc" / "coremldata.bin", "x");
  // Its last extension is .etag, not .partial, so Good.mlmodelc still counts as complete.
  writeFile(dir / "Good.mlmodelc" / "weights" / "w.bin.partial.etag", "\"e\"");
  writeFile(dir / "Busy.mlmodelc" / "coremldata.bin", "x");
  // Lies two folders down, which shows that the search for partial files covers the whole tree.
  writeFile(dir / "Busy.mlmodelc" / "weights" / "deep" / "w.bin.partial", "half");
  writeFile(dir / "NoData.mlmodelc" / "model.mil", "x");
  writeFile(dir / "vocab.json", "{}");
  NameSet names{"Plain.mlmodelc", "Good.mlmodelc", "Busy.mlmodelc", "NoData.mlmodelc",
                "vocab.json",     "Gone.mlmodelc", "gone.json"};
  // Plain.mlmodelc is not missing, because this check asks only whether something has that name.
  // Capitals sort before small letters, so Gone.mlmodelc comes before gone.json.
  EXPECT_EQ(ModelCache::missingModels(dir, names), (std::vector<std::string>{"Gone.mlmodelc", "gone.json"}));
  EXPECT_EQ(
      ModelCache::incompleteFiles(dir, names),
      (std::vector<std::string>{"Busy.mlmodelc", "Gone.mlmodelc", "NoData.mlmodelc", "Plain.mlmodelc", "gone.json"}));
  try {
    ModelCache::verifyModelsPresent(dir, names);
    FAIL();
  } catch (const DownloadError& e) {
    // The exception carries the first name of the sorted list of missing ones.
    EXPECT_EQ(e.path(), "Gone.mlmodelc");
  }
}

TEST_F(ModelCacheTest, CompiledModelLayoutErrors) {
  writeFile(dir / "File.mlmodelc", "x");
  fs::create_directories(dir / "Empty.mlmodelc");
  // For the folder without data, the expected path is that of the absent coremldata.bin, not of
  // the model folder.
  struct Case {
    std::string name;
    int code;
    fs::path path;
    std::string message;
  };
  std::vector<Case> cases{
      {"None.mlmodelc", FileError::fileNoSuchFile, dir / "None.mlmodelc", "Model file not found: None.mlmodelc"},
      {"File.mlmodelc", FileError::fileReadCorruptFile, dir / "File.mlmodelc",
       "Model path is not a directory: File.mlmodelc"},
      {"Empty.mlmodelc", FileError::fileReadCorruptFile, dir / "Empty.mlmodelc" / "coremldata.bin",
       "Missing coremldata.bin in model: Empty.mlmodelc"},
  };
  for (const auto& c : cases) {
    try {
      ModelCache::validateCompiledModelLayout(dir / c.name, c.name);
      // Reached only if the check did not throw; the loop still goes on to the other cases.
      ADD_FAILURE() << c.name;
    } catch (const FileError& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.path(), c.path.string());
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST_F(ModelCacheTest, UndersizedFilesDropTheSubPath) {
  writeFile(dir / "Encoder.mlmodelc" / "coremldata.bin", std::string(10, 'x'));
  writeFile(dir / "big.bin", std::string(50, 'x'));
  // The first file is absent and counts as 0 bytes, the second has 10 of 20, and the third is
  // larger than listed, with 50 against 40. The last two have no positive size and are skipped.
  std::vector<RemoteFile> remote{{"int8/Encoder.mlmodelc/weights/weight.bin", 1000},
                                 {"int8/Encoder.mlmodelc/coremldata.bin", 20},
                                 {"int8/big.bin", 40},
                                 {"int8/unknown.bin", -1},
                                 {"int8/empty.bin", 0}};
  EXPECT_EQ(ModelCache::undersizedFiles(remote, dir, "int8"),
            (std::vector<std::string>{"Encoder.mlmodelc/coremldata.bin (10/20 bytes)",
                                      "Encoder.mlmodelc/weights/weight.bin (0/1000 bytes)"}));
}

TEST_F(ModelCacheTest, RevisionMarkerDecidesWhatIsKept) {
  const std::string pinned = "0123456789abcdef0123456789abcdef01234567";
  const fs::path repo = dir / "repo";
  // main without a marker: kept, nothing written.
  writeFile(repo / "keep.bin", "x");
  // Without a marker the folder counts as main, so this call returns early.
  ModelCache::prepareForDownload(repo, "main");
  EXPECT_TRUE(fs::exists(repo / "keep.bin"));
  EXPECT_FALSE(fs::exists(repo / ModelCache::kRevisionMarker));
  // main content wanted at a pinned revision: emptied and marked.
  ModelCache::prepareForDownload(repo, pinned);
  EXPECT_FALSE(fs::exists(repo / "keep.bin"));
  EXPECT_EQ(readFile(repo / ModelCache::kRevisionMarker), pinned + "\n");
  // The same pin with blanks around it is current: untouched.
  writeFile(repo / "keep.bin", "x");
  writeFile(repo / ModelCache::kRevisionMarker, pinned + "   \n");
  ModelCache::prepareForDownload(repo, pinned);
  EXPECT_TRUE(fs::exists(repo / "keep.bin"));
  // The unchanged blanks show that the marker was not written again.
  EXPECT_EQ(readFile(repo / ModelCache::kRevisionMarker), pinned + "   \n");
  // Back to main: emptied, no marker.
  ModelCache::prepareForDownload(repo, "main");
  EXPECT_FALSE(fs::exists(repo / "keep.bin"));
  EXPECT_FALSE(fs::exists(repo / ModelCache::kRevisionMarker));
  // A marker that is not UTF-8 is stale.
  writeFile(repo / ModelCache::kRevisionMarker, "\xff\xfe");
  // An unreadable marker is stale even for main, unlike a missing one.
  EXPECT_FALSE(ModelCache::isCurrent(repo, "main"));
  // So is one whose bytes are an overlong or surrogate form, even when the
  // wanted revision names the same bytes.
  for (const std::string malformed : {"v\xC0\xAF"
                                      "1",
                                      "v\xE0\x80\xAF"
                                      "1",
                                      "v\xED\xA0\x80"
                                      "1"}) {
    // The literals are split before the 1 because a hex escape takes in all hex digits that
    // follow. The marker equals the wanted revision byte for byte once trimmed, so only the UTF-8
    // check can refuse it.
    writeFile(repo / ModelCache::kRevisionMarker, malformed + "\n");
    EXPECT_FALSE(ModelCache::isCurrent(repo, malformed)) << malformed;
  }
  // An absent folder has no marker, so it follows the same rule as an unmarked one: current for
  // main only.
  EXPECT_FALSE(ModelCache::isCurrent(dir / "absent", pinned));
  EXPECT_TRUE(ModelCache::isCurrent(dir / "absent", "main"));
}

TEST_F(ModelCacheTest, RobustFolderCreationAndPurge) {
  // The plain file repo stands where a parent of sub is needed, so it must be replaced by a folder
  // before sub can be created.
  writeFile(dir / "Models" / "repo", "a stray file");
  ModelCache::createDirectoryRobustly(dir / "Models" / "repo" / "sub");
  EXPECT_TRUE(fs::is_directory(dir / "Models" / "repo" / "sub"));
  ModelCache::purgeCorruptedCache(dir / "Models" / "repo");
  EXPECT_FALSE(fs::exists(dir / "Models" / "repo"));
  // Purging a folder that was never there is not an error.
  EXPECT_NO_THROW(ModelCache::purgeCorruptedCache(dir / "never"));
}

}  // namespace
}  // namespace voxlet::download
