/*
 * Runs the migration on a scratch copy of a legacy cache, with injected downloaders standing in
 * for the hub. Depending on the test they write bundles, throw, end the process or start a second
 * repair. The outcome is judged mainly from the disk, through the legacy scan and the backup names
 * left in the folder, and also from the download count and the log.
 */
#include "voxlet/tts/kokoro/ruzuzavav_model_cache_migration.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "voxlet/asr/testing/engine_test_support.h"
#include "voxlet/model_names.h"
#include "voxlet/tts/kokoro/frontend/kokoro_test_support.h"
#include "voxlet/tts/kokoro/ruzuzavav_error.h"
#include "build_paths.h"

namespace voxlet::tts::kokoro {
namespace {

namespace fs = std::filesystem;
using Compat = RuzuzaVavModelCompatibility;

// Source of the copies and reference for comparing restored files; the tests change only their
// scratch copy.
const fs::path kLegacyFixture = fs::path(VOXLET_SOURCE_DIR) / "tts/kokoro/testdata/legacy_cache";

std::vector<std::string> bundles() {
  const auto& s = ModelNames::RuzuzaVav::requiredCoreMLModels();
  return {s.begin(), s.end()};
}

// Builds the least that the compatibility check needs. The two program texts differ in the marker,
// and coremldata.bin can be empty because the check reads only model.mil.
void writeBundle(const fs::path& folder, const std::string& name, bool withMarker) {
  fs::create_directories(folder / name);
  testing::writeBytes(folder / name / "model.mil",
                      withMarker ? "program(1.3)\n{ func main [FlexibleShapeInformation = tuple<>()] {} }\n"
                                 : "program(1.0)\n{ func main {} }\n");
  testing::writeBytes(folder / name / "coremldata.bin", "");
}

class RuzuzaVavMigrationTest : public testing::ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    repoDir = folder / "Models" / "kokoro-82m-coreml" / "ANE";
    // The recursive copy creates repoDir itself but not its parents, so these must exist first.
    fs::create_directories(repoDir.parent_path());
    fs::copy(kLegacyFixture, repoDir, fs::copy_options::recursive);
  }

  // A download that writes current bundles for whatever is missing.
  RuzuzaVavModelCacheMigrationCoordinator::Downloader fresh(bool withMarker = true) {
    // Writes only the bundles that are missing, so it fills the gaps left by the renames and
    // leaves existing bundles alone. The expectation on the path checks that the coordinator hands
    // over the models root and not the repository folder.
    return [this, withMarker](Repo, const fs::path& modelsDirectory, const download::ProgressHandler&) {
      EXPECT_EQ(modelsDirectory, folder / "Models");
      ++downloads;
      for (const auto& name : bundles())
        if (!fs::exists(repoDir / name)) writeBundle(repoDir, name, withMarker);
    };
  }

  std::vector<std::string> backups() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(repoDir))
      if (e.path().filename().string().ends_with(Compat::kBackupSuffix)) out.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to make the result stable.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<std::string> legacy() const {
    return Compat::existingBundlesRequiringMigration(repoDir, ModelNames::RuzuzaVav::requiredCoreMLModels());
  }

  fs::path repoDir;
  // Atomic because the locking test runs repairs on two threads, and either could reach the
  // downloader.
  std::atomic<int> downloads{0};
};

TEST_F(RuzuzaVavMigrationTest, LegacyLayoutIsReplacedAndBackupsRemoved) {
  // Confirms the starting point: the seven bundles of the fixture are legacy and come back in
  // ascending order.
  EXPECT_EQ(legacy(), (std::vector<std::string>{"KokoroAlbert.mlmodelc", "KokoroAlignment.mlmodelc",
                                                "KokoroNoise_v2.mlmodelc", "KokoroPostAlbert.mlmodelc",
                                                "KokoroProsody.mlmodelc", "KokoroTail_v2.mlmodelc",
                                                "KokoroVocoder.mlmodelc"}));
  voxlet::testing::CategoryLog log("RuzuzaVavModelCacheMigration");
  RuzuzaVavModelCacheMigrationCoordinator coordinator(fresh());
  coordinator.repairIfNeeded(Repo::ruzuzaVav, folder / "Models", repoDir);
  EXPECT_TRUE(legacy().empty());
  EXPECT_TRUE(backups().empty());
  EXPECT_EQ(downloads, 1);
  // Only legacy bundles are set aside, so other files of the cache must survive the migration.
  EXPECT_TRUE(fs::exists(repoDir / "vocab.json"));
  EXPECT_TRUE(log.contains("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: "
                           "KokoroAlbert.mlmodelc, KokoroAlignment.mlmodelc, KokoroNoise_v2.mlmodelc"));
  EXPECT_TRUE(log.contains("Kokoro ANE flexible-shape cache migration completed"));

  // Current bundles: nothing more happens, nothing is logged.
  const auto before = log.messages().size();
  // The legacy scan comes back empty, so the repair returns before its first log line and before
  // the downloader.
  coordinator.repairIfNeeded(Repo::ruzuzaVav, folder / "Models", repoDir);
  EXPECT_EQ(downloads, 1);
  EXPECT_EQ(log.messages().size(), before);
}

TEST_F(RuzuzaVavMigrationTest, FailuresRollBack) {
  // The download fails after writing a partial bundle: the legacy bundles come back.
  RuzuzaVavModelCacheMigrationCoordinator failing([this](Repo, const fs::path&, const download::ProgressHandler&) {
    // Leaves a current bundle in the way of its own backup, so the rollback has to delete it
    // before renaming. Seven legacy bundles afterwards show that the old one replaced it.
    writeBundle(repoDir, "KokoroAlbert.mlmodelc", true);
    throw std::runtime_error("hub unreachable");
  });
  EXPECT_THROW(failing.repairIfNeeded(Repo::ruzuzaVav, folder / "Models", repoDir), std::runtime_error);
  EXPECT_EQ(legacy().size(), 7u);
  EXPECT_TRUE(backups().empty());

  // Replacements without the marker: rollback, and the error names them.
  RuzuzaVavModelCacheMigrationCoordinator unmarked(fresh(false));
  try {
    unmarked.repairIfNeeded(Repo::ruzuzaVav, folder / "Models", repoDir);
    // Reached only when the repair did not throw.
    ADD_FAILURE();
  } catch (const RuzuzaVavError& e) {
    EXPECT_EQ(e.kind(), RuzuzaVavError::Kind::downloadFailed);
    EXPECT_NE(std::string(e.what()).find("Replacement bundles still lack FlexibleShapeInformation: "
                                         "KokoroAlbert.mlmodelc, KokoroAlignment.mlmodelc"),
              std::string::npos);
  }
  EXPECT_EQ(legacy().size(), 7u);
  EXPECT_TRUE(backups().empty());
  // The count alone cannot tell a restored bundle from an unmarked replacement, since both are
  // legacy. Comparing the text with the fixture shows that the original came back.
  EXPECT_EQ(testing::readText(repoDir / "KokoroAlbert.mlmodelc/model.mil"),
            testing::readText(kLegacyFixture / "KokoroAlbert.mlmodelc/model.mil"));
}

TEST_F(RuzuzaVavMigrationTest, LeftoverBackupsAreRecovered) {
  // A backup beside a current bundle is stale; a backup without a bundle is restored and migrated.
  fs::rename(repoDir / "KokoroAlbert.mlmodelc", repoDir / ("KokoroAlbert.mlmodelc" + std::string(Compat::kBackupSuffix)));
  writeBundle(repoDir, "KokoroAlbert.mlmodelc", true);
  fs::rename(repoDir / "KokoroTail_v2.mlmodelc", repoDir / ("KokoroTail_v2.mlmodelc" + std::string(Compat::kBackupSuffix)));
  voxlet::testing::CategoryLog log("RuzuzaVavModelCacheMigration");
  RuzuzaVavModelCacheMigrationCoordinator coordinator(fresh());
  coordinator.repairIfNeeded(Repo::ruzuzaVav, folder / "Models", repoDir);
  EXPECT_TRUE(log.contains("Recovered interrupted Kokoro ANE cache migration for KokoroTail_v2.mlmodelc"));
  // Dropping a surplus backup is silent; the recovery message belongs to restored bundles only.
  EXPECT_FALSE(log.contains("Recovered interrupted Kokoro ANE cache migration for KokoroAlbert.mlmodelc"));
  EXPECT_TRUE(legacy().empty());
  EXPECT_TRUE(backups().empty());
}

TEST_F(RuzuzaVavMigrationTest, AMigrationKilledHalfwayResumesOrRollsBack) {
  // A process is killed while its download has written only the first bundle.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Leaving through _exit runs no destructors and no catch block, so neither the rollback nor
    // the explicit unlock happens. The system closes the descriptor with the process, which frees
    // the lock for the parent.
    RuzuzaVavModelCacheMigrationCoordinator dying([this](Repo, const fs::path&, const download::ProgressHandler&) {
      writeBundle(repoDir, "KokoroAlbert.mlmodelc", true);
      ::_exit(3);
    });
    dying.repairIfNeeded(Repo::ruzuzaVav, folder / "Models", repoDir);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Status 3 proves that the child got as far as the download; a repair that returned normally
  // would give 0.
  ASSERT_EQ(WEXITSTATUS(status), 3);
  // All seven bundles had been renamed before the download began, and only KokoroAlbert was
  // written again.
  EXPECT_EQ(backups().size(), 7u);
  EXPECT_FALSE(fs::exists(repoDir / "KokoroTail_v2.mlmodelc"));

  // The next repair's download fails: the interrupted run is undone and the
  // failed one rolled back, so every bundle is usable again.
  RuzuzaVavModelCacheMigrationCoordinator failing([](Repo, const fs::path&, const download::ProgressHandler&) {
    throw std::runtime_error("offline");
  });
  // Recovery keeps the finished KokoroAlbert, drops its backup and restores the other six. Those
  // six are set aside again, the download throws, and the rollback brings them back: 7 - 1 = 6
  // legacy bundles.
  EXPECT_THROW(failing.repairIfNeeded(Repo::ruzuzaVav, folder / "Models", repoDir), std::runtime_error);
  EXPECT_TRUE(backups().empty());
  EXPECT_EQ(legacy().size(), 6u);  // Albert's replacement had finished and stays
  for (const auto& name : bundles()) EXPECT_TRUE(fs::exists(repoDir / name / "model.mil")) << name;

  // And the one after completes it.
  RuzuzaVavModelCacheMigrationCoordinator coordinator(fresh());
  // No backups are left to recover, so this is an ordinary migration of the six remaining bundles.
  coordinator.repairIfNeeded(Repo::ruzuzaVav, folder / "Models", repoDir);
  EXPECT_TRUE(legacy().empty());
  EXPECT_TRUE(backups().empty());
}

TEST_F(RuzuzaVavMigrationTest, OneRepairOfAFolderAtATime) {
  std::thread second;
  // Lets the downloader reach the coordinator that owns it; it is set after construction and
  // before the first repair.
  RuzuzaVavModelCacheMigrationCoordinator* coordinatorPtr = nullptr;
  RuzuzaVavModelCacheMigrationCoordinator coordinator([&](Repo repo, const fs::path& models,
                                                          const download::ProgressHandler& progress) {
    // While a repair downloads, the folder's lock is held against every other
    // holder, this process's threads included.
    const auto lockPath = repoDir / Compat::kLockFile;
    // A flock belongs to the open file description, so a separate open conflicts with the repair's
    // lock even inside the same process. LOCK_NB makes the attempt fail at once; a blocking one
    // would wait for the very repair that is running this callback.
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    // Starts the second repair while the first holds the lock, so it has to wait. The check keeps
    // a further download from assigning over a running thread.
    if (!second.joinable())
      second = std::thread([&] { coordinatorPtr->repairIfNeeded(Repo::ruzuzaVav, folder / "Models", repoDir); });
    fresh()(repo, models, progress);
  });
  coordinatorPtr = &coordinator;
  coordinator.repairIfNeeded(Repo::ruzuzaVav, folder / "Models", repoDir);
  // The second repair must be finished before the counts are read, and destroying a joinable
  // thread would end the program.
  second.join();
  // The second repair found the first one's work done instead of taking its
  // backups for an interrupted run.
  EXPECT_EQ(downloads, 1);
  EXPECT_TRUE(legacy().empty());
  EXPECT_TRUE(backups().empty());
}

TEST_F(RuzuzaVavMigrationTest, MissingProgramFileIsLegacyAndAbsentBundlesAreNot) {
  // Leaves three cases: KokoroProsody exists without a program file, KokoroVocoder is gone, and
  // the loop rewrites the others as current. The loop skips KokoroVocoder because it no longer
  // exists, so only KokoroProsody is reported.
  fs::remove(repoDir / "KokoroProsody.mlmodelc" / "model.mil");
  fs::remove_all(repoDir / "KokoroVocoder.mlmodelc");
  for (const auto& name : bundles())
    if (name != "KokoroProsody.mlmodelc" && fs::exists(repoDir / name)) {
      fs::remove_all(repoDir / name);
      writeBundle(repoDir, name, true);
    }
  EXPECT_EQ(legacy(), (std::vector<std::string>{"KokoroProsody.mlmodelc"}));
  fs::remove_all(repoDir);
  RuzuzaVavModelCacheMigrationCoordinator coordinator(fresh());
  // With the folder gone the repair returns before it takes the lock or calls the downloader.
  coordinator.repairIfNeeded(Repo::ruzuzaVav, folder / "Models", repoDir);
  EXPECT_EQ(downloads, 0);  // an empty cache is the resource downloader's to fill
}

}  // namespace
}  // namespace voxlet::tts::kokoro
