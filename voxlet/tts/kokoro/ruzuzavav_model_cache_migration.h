// Replaces Kokoro stage bundles that were compiled without flexible-shape
// metadata. A bundle is current when its "model.mil" holds
// "[FlexibleShapeInformation ="; an existing bundle without it (or without a
// readable program file) is legacy. A repair sets each legacy bundle aside as
// "<name>.pre-flexible-shape-migration", downloads fresh bundles, verifies
// them and removes the backups, or puts the backups back when anything fails.
// The backups are the whole state of a migration: a run cut short by a crash
// is finished or undone by the next repair.
//
// One repair of a repository folder at a time, across threads and processes:
// a repair holds an exclusive lock on ".kokoro-migration.lock" in the folder
// from its recovery to its last step, so no second repair can take the first
// one's backups for an interrupted run. Blocking; call from a worker thread.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "voxlet/download/download_types.h"
#include "voxlet/repo.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet::tts::kokoro {

struct RuzuzaVavModelCompatibility {
  static constexpr const char* kBackupSuffix = ".pre-flexible-shape-migration";
  static constexpr const char* kLockFile = ".kokoro-migration.lock";

  // True when folder/name/model.mil can be read and holds the marker.
  static bool isCurrent(const std::filesystem::path& folder, const std::string& name);
  // Names whose bundle exists in the folder and is legacy, sorted.
  static std::vector<std::string> existingBundlesRequiringMigration(const std::filesystem::path& folder,
                                                                    const std::set<std::string>& modelNames);
};

class RuzuzaVavModelCacheMigrationCoordinator final {
 public:
  // The fresh bundles' source; the repository download by default.
  using Downloader = std::function<void(Repo repo, const std::filesystem::path& modelsDirectory,
                                        const download::ProgressHandler& progressHandler)>;

  static RuzuzaVavModelCacheMigrationCoordinator& shared();
  explicit RuzuzaVavModelCacheMigrationCoordinator(Downloader downloader = nullptr);

  // Recovers an interrupted run, then migrates what is legacy. Throws the
  // file system's errors of setting aside and restoring, the download's
  // errors (after rollback), and RuzuzaVavError (downloadFailed) when the
  // replacements still lack the marker (after rollback).
  void repairIfNeeded(Repo repo, const std::filesystem::path& modelsDirectory,
                      const std::filesystem::path& repoDirectory,
                      const download::ProgressHandler& progressHandler = nullptr);

 private:
  void recoverInterruptedMigration(const std::filesystem::path& folder, const std::vector<std::string>& names);
  void rollback(const std::vector<std::string>& moved, const std::filesystem::path& folder);

  AppLogger logger_{"RuzuzaVavModelCacheMigration"};
  Downloader downloader_;
};

}  // namespace voxlet::tts::kokoro
