/*
 * Brings cached model bundles up to date in place, using folder renames on disk as its only record
 * of progress. A repair locks the cache folder, settles backups left by an earlier run, renames
 * the legacy bundles aside, downloads, checks the replacements and deletes the backups. The order
 * matters: the list of legacy bundles is taken only after the lock and the recovery, so it
 * reflects what other runs left behind. A failed rename, download or check goes through the
 * rollback before the error reaches the caller.
 */
#include "voxlet/tts/kokoro/ruzuzavav_model_cache_migration.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "voxlet/download/model_hub.h"
#include "voxlet/model_names.h"
#include "voxlet/tts/kokoro/ruzuzavav_error.h"

namespace voxlet::tts::kokoro {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFlexibleShapeAttribute = "[FlexibleShapeInformation =";

fs::path backupOf(const fs::path& folder, const std::string& name) {
  return folder / (name + RuzuzaVavModelCompatibility::kBackupSuffix);
}

// Looks at the entry itself and not at a link's target, so a dangling symlink still counts as
// present. A status that cannot be read counts as absent instead of throwing.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// The separator goes in front of each name but the first: {"a", "b"} gives "a, b", and an empty
// list gives an empty string.
std::string joinedNames(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// An exclusive flock on the folder's lock file for the life of the object.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& folder) {
    fs::create_directories(folder);
    const auto path = folder / RuzuzaVavModelCompatibility::kLockFile;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
    // A signal can interrupt the blocking wait, which is no failure, so the call is repeated.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      // The destructor does not run when the constructor throws, so the descriptor is closed here,
      // and errno is saved first because close may overwrite it.
      const int e = errno;
      ::close(fd_);
      throw std::system_error(e, std::generic_category(), "lock " + path.string());
    }
  }
  ~FolderLock() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  // A copy would unlock and close the same descriptor a second time.
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

// A missing or unopenable program file gives false, so such a bundle is treated as legacy and gets
// replaced.
bool RuzuzaVavModelCompatibility::isCurrent(const fs::path& folder, const std::string& name) {
  std::ifstream in(folder / name / "model.mil", std::ios::binary);
  if (!in) return false;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  return bytes.find(kFlexibleShapeAttribute) != std::string::npos;
}

std::vector<std::string> RuzuzaVavModelCompatibility::existingBundlesRequiringMigration(
    const fs::path& folder, const std::set<std::string>& modelNames) {
  std::vector<std::string> out;
  // An absent bundle is not listed: there is nothing to set aside for it.
  for (const auto& name : modelNames)  // a std::set iterates in ascending order
    if (present(folder / name) && !isCurrent(folder, name)) out.push_back(name);
  return out;
}

RuzuzaVavModelCacheMigrationCoordinator& RuzuzaVavModelCacheMigrationCoordinator::shared() {
  static RuzuzaVavModelCacheMigrationCoordinator coordinator;
  return coordinator;
}

RuzuzaVavModelCacheMigrationCoordinator::RuzuzaVavModelCacheMigrationCoordinator(Downloader downloader)
    : downloader_(std::move(downloader)) {
  // An empty function, the default argument, selects the hub download; tests pass their own.
  if (!downloader_) {
    downloader_ = [](Repo repo, const fs::path& modelsDirectory, const download::ProgressHandler& progress) {
      download::DownloadConfig config{1800, 1048576, 120, 4};
      download::ModelHub::download(repo, modelsDirectory, std::nullopt, {}, config, progress);
    };
  }
}

void RuzuzaVavModelCacheMigrationCoordinator::repairIfNeeded(Repo repo, const fs::path& modelsDirectory,
                                                             const fs::path& repoDirectory,
                                                             const download::ProgressHandler& progressHandler) {
  const auto& required = ModelNames::RuzuzaVav::requiredCoreMLModels();
  const std::vector<std::string> names(required.begin(), required.end());
  // This check must come before the lock, because FolderLock creates the folder and would leave an
  // empty cache behind.
  if (!present(repoDirectory)) return;  // nothing cached yet: the caller downloads
  FolderLock lock(repoDirectory);

  // Leftover backups must be gone before the renames below, which would fail on an existing
  // non-empty backup folder. Bundles restored here are then picked up by the legacy scan.
  recoverInterruptedMigration(repoDirectory, names);
  const auto stale = RuzuzaVavModelCompatibility::existingBundlesRequiringMigration(repoDirectory, required);
  if (stale.empty()) return;
  logger_.warning("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " + joinedNames(stale));

  // Holds only the bundles whose rename succeeded, so a rollback touches nothing that was left in
  // place.
  std::vector<std::string> moved;
  for (const auto& name : stale) {
    std::error_code ec;
    fs::rename(repoDirectory / name, backupOf(repoDirectory, name), ec);
    if (ec) {
      rollback(moved, repoDirectory);
      throw fs::filesystem_error("cannot set aside legacy bundle", repoDirectory / name, ec);
    }
    moved.push_back(name);
  }

  try {
    // The download gets the models root while the check below reads repoDirectory, so the caller
    // must pass two paths that belong together.
    downloader_(repo, modelsDirectory, progressHandler);
  } catch (...) {
    rollback(moved, repoDirectory);
    throw;
  }

  std::vector<std::string> lacking;
  for (const auto& name : moved)
    if (!RuzuzaVavModelCompatibility::isCurrent(repoDirectory, name)) lacking.push_back(name);
  if (!lacking.empty()) {
    auto error = RuzuzaVavError::downloadFailed("Replacement bundles still lack FlexibleShapeInformation: " +
                                                joinedNames(lacking));
    // One unmarked replacement reverts the whole set, including replacements that did pass the
    // check.
    rollback(moved, repoDirectory);
    throw error;
  }

  // The migration has succeeded by now, so a backup that cannot be deleted is only logged. The
  // next repair finds it beside a current bundle and tries again.
  for (const auto& name : moved) {
    std::error_code ec;
    fs::remove_all(backupOf(repoDirectory, name), ec);
    if (ec)
      logger_.warning("Could not remove Kokoro ANE migration backup at " + backupOf(repoDirectory, name).string() +
                      ": " + ec.message());
  }
  logger_.info("Kokoro ANE flexible-shape cache migration completed");
}

void RuzuzaVavModelCacheMigrationCoordinator::recoverInterruptedMigration(const fs::path& folder,
                                                                          const std::vector<std::string>& names) {
  for (const auto& name : names) {
    const auto backup = backupOf(folder, name);
    if (!present(backup)) continue;
    // A current bundle beside its backup means the replacement had arrived, so only the backup is
    // surplus. With a missing or legacy bundle the backup wins and is moved back.
    if (RuzuzaVavModelCompatibility::isCurrent(folder, name)) {
      std::error_code ec;
      fs::remove_all(backup, ec);
      if (ec)
        logger_.warning("Could not remove stale Kokoro ANE migration backup at " + backup.string() + ": " +
                        ec.message());
      continue;
    }
    // A rename cannot replace a non-empty folder, so the partial bundle goes first. Both calls
    // throw on failure, which ends the repair before anything new is set aside.
    if (present(folder / name)) fs::remove_all(folder / name);
    fs::rename(backup, folder / name);
    logger_.info("Recovered interrupted Kokoro ANE cache migration for " + name);
  }
}

// Undoes the renames in reverse order. Failures are logged and not thrown, so the caller can still
// report the error that caused the rollback.
void RuzuzaVavModelCacheMigrationCoordinator::rollback(const std::vector<std::string>& moved, const fs::path& folder) {
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
    const auto& name = *it;
    std::error_code ec;
    if (present(folder / name)) {
      fs::remove_all(folder / name, ec);
      if (ec) {
        logger_.error("Failed to roll back Kokoro ANE cache migration for " + name + ": " + ec.message());
        // The rename could not succeed over the remaining folder. The backup stays on disk, where
        // the next repair's recovery will find it.
        continue;
      }
    }
    if (present(backupOf(folder, name))) {
      fs::rename(backupOf(folder, name), folder / name, ec);
      if (ec) logger_.error("Failed to roll back Kokoro ANE cache migration for " + name + ": " + ec.message());
    }
  }
}

}  // namespace voxlet::tts::kokoro
