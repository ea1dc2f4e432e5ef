/*
 * Brings model files from the hub into a local folder and loads models from it. Both load paths
 * compare the folder with the wanted revision and names, call download if something is lacking,
 * then load; triage decides whether a failure justifies deleting the folder and trying once more.
 * download fetches files one by one and strips the repository's sub-path, while
 * downloadSubdirectory uses several threads and keeps the listed paths. Methods that go to the
 * network check offline mode first, and a listing is complete before the target folder is touched.
 */
#include "voxlet/download/model_hub.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include "voxlet/download/download_types.h"
#include "voxlet/download/errors.h"
#include "voxlet/download/file_downloader.h"
#include "voxlet/download/hf_client.h"
#include "voxlet/download/model_cache.h"
#include "voxlet/download/retry_policy.h"
#include "voxlet/model_registry.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/ml_model_configuration_utils.h"
#include "voxlet/shared/system_info.h"

namespace voxlet::download {
namespace {

// An empty p matches every string, and a string shorter than p never matches.
bool startsWith(const std::string& s, const std::string& p) {
  return s.compare(0, p.size(), p) == 0 && s.size() >= p.size();
}
// True for the bundle folder itself and for everything below it. The slash in the searched text
// keeps out names that merely continue, such as x.mlmodelc.json.
bool inBundle(const std::string& path) {
  return path.ends_with(".mlmodelc") || path.ends_with(".mlpackage") || path.find(".mlmodelc/") != std::string::npos ||
         path.find(".mlpackage/") != std::string::npos;
}

// A path without a slash is returned whole.
std::string lastComponent(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The printed form of a list of names: ["a", "b"].
std::string printed(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", \"" : "\"") + names[i] + "\"";
  return out + "]";
}

// The names a load must fetch first: all of them when the folder was not
// filled for `revision`, else those missing or incomplete. Completeness, not
// mere existence: a bundle that is still being filled must be finished before
// it is loaded, or its failed load would purge it.
std::vector<std::string> filesToFetch(const fs::path& folder, const std::string& revision, const NameSet& names) {
  // When the revision differs, files that exist do not count, because they belong to other content
  // and download will empty the folder.
  if (!ModelCache::isCurrent(folder, revision)) return {names.begin(), names.end()};
  return ModelCache::incompleteFiles(folder, names);
}

// Where a listed repository path is stored under the target folder.
fs::path storedPath(const fs::path& target, const std::string& remotePath, const std::optional<std::string>& subPath) {
  // With the sub-path 160ms, 160ms/vocab.json is stored as vocab.json. A file taken from the
  // repository root does not have the prefix and keeps its path.
  if (subPath && startsWith(remotePath, *subPath + "/")) return target / remotePath.substr(subPath->size() + 1);
  return target / remotePath;
}

// Closes a session made for one run, on every way out. Sessions here are plain
// configurations, so there is nothing to invalidate beyond dropping it.
struct RunSession {
  explicit RunSession(const std::optional<SessionConfiguration>& configuration)
      : config(configuration ? *configuration : HFClient::session()) {}
  SessionConfiguration config;
};

// One attempt: check the cache, download what it lacks, load every model.
ModelHub::LoadedModels loadModelsOnce(Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
                                      ml::MLComputeUnits computeUnits, const std::optional<std::string>& variant,
                                      const DownloadConfig& config, const ProgressHandler& progressHandler,
                                      const CancellationToken& cancel) {
  fs::create_directories(directory);
  const fs::path folder = directory / repo.folderName();
  const std::string revision = ModelHub::wantedRevision(repo);
  const NameSet standard = ModelNames::getRequiredModelNames(repo, variant);
  // Only the names beyond the standard set go to download, which adds the standard ones itself.
  // The check below needs the union of both.
  NameSet additional;
  for (const auto& name : modelNames)
    if (!standard.count(name)) additional.insert(name);
  NameSet toCheck = standard;
  toCheck.insert(modelNames.begin(), modelNames.end());

  const std::vector<std::string> missing = filesToFetch(folder, revision, toCheck);
  if (missing.empty()) {
    componentLogger<"DownloadUtils">().info("Found " + repo.folderName() + " locally, no download needed");
    // Downloading owns the first half of the progress range and loading the second, so a full
    // cache starts at 0.5 with no files to count.
    if (progressHandler) progressHandler(DownloadProgress{0.5, DownloadPhase::downloading(0, 0)});
  } else if (ModelHub::offlineMode()) {
    componentLogger<"DownloadUtils">().error("Offline mode: required models missing at " + folder.string() + ": " +
                                             printed(missing));
    // Thrown before any network use; the folder stays as it is, because triage does not allow
    // recovery in offline mode.
    throw DownloadError::modelMissing(repo.folderName(), missing);
  } else {
    componentLogger<"DownloadUtils">().info("Models not found in cache at " + folder.string());
    ModelHub::download(repo, directory, variant, additional, config, progressHandler, std::nullopt, cancel);
  }

  const ml::MLModelConfiguration configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
  ModelHub::LoadedModels models;
  const std::size_t n = modelNames.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& name = modelNames[i];
    // Cancellation is noticed between models; this loop does not interrupt a load that has begun.
    cancel.throwIfCancelled();
    // Checks the shape first, so that a damaged folder gives a FileError naming the model before
    // the load is tried.
    ModelCache::validateCompiledModelLayout(folder / name, name);
    if (progressHandler) {
      // Reported before the model loads: for the second of four models i is 1, which gives 0.5 +
      // 0.5 * 1 / 4 = 0.625.
      progressHandler(DownloadProgress{0.5 + 0.5 * static_cast<double>(i) / static_cast<double>(n),
                                       DownloadPhase::compiling(name)});
    }
    auto start = std::chrono::steady_clock::now();
    models[name] = ml::MLModel::load(folder / name, configuration);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.2f", ms);
    componentLogger<"DownloadUtils">().info("Compiled model " + name + " in " + elapsed +
                                            " ms :: " + SystemInfo::summary());
  }
  // The empty name marks the end of all loading rather than the start of another model.
  if (progressHandler) progressHandler(DownloadProgress{1.0, DownloadPhase::compiling("")});
  return models;
}

}  // namespace

// Makes at most two attempts, each with its own cache check, download and load. The download lies
// inside the attempt, so its errors go through triage as well, unlike the first download in
// loadWithRecoveryImpl.
ModelHub::LoadedModels ModelHub::loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                            const fs::path& directory, ml::MLComputeUnits computeUnits,
                                            const std::optional<std::string>& variant, const DownloadConfig& config,
                                            const ProgressHandler& progressHandler, const CancellationToken& cancel) {
  SystemInfo::logOnce(componentLogger<"DownloadUtils">());
  try {
    return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, config, progressHandler, cancel);
  } catch (...) {
    std::exception_ptr first = std::current_exception();
    // Only recover may reach the purge below. For the other results the cached files are kept and
    // the caller gets the original error.
    if (triage(first) != Triage::recover) std::rethrow_exception(first);
  }
  ModelCache::purgeCorruptedCache(directory / repo.folderName());
  try {
    return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, config, progressHandler, cancel);
  } catch (...) {
    std::exception_ptr second = std::current_exception();
    // A cancelled load says nothing about the files, so their sizes are not looked up. Otherwise
    // the diagnosis only writes to the log, and the second error still reaches the caller.
    if (!RetryPolicy::isCancellation(second)) {
      NameSet required = ModelNames::getRequiredModelNames(repo, variant);
      required.insert(modelNames.begin(), modelNames.end());
      logLoadFailureSizeDiagnosis(repo, directory, required);
    }
    std::rethrow_exception(second);
  }
}

bool ModelHub::offlineMode() { return HFClient::offlineMode(); }
void ModelHub::setOfflineMode(bool on) { HFClient::setOfflineMode(on); }
const SessionConfiguration& ModelHub::session() { return HFClient::session(); }

// The marker check, the listing and the downloads all use this mapped value. If one of them used
// the unmapped revision, a folder just filled could look stale at the next load.
std::string ModelHub::wantedRevision(Repo repo) {
  return ModelRegistry::mapRevision(repo.remotePath(), repo.revision());
}

// Builds the filter for a repository listing, for folders and files alike. download passes
// patterns that end in a slash, so Encoder.mlmodelc/ does not also match a name that merely starts
// with Encoder.mlmodelc. The returned function holds copies of the sub-path and patterns and may
// outlive the arguments.
HFTreeLister::Include ModelHub::repoIncludeRule(const std::optional<std::string>& subPath,
                                                const std::vector<std::string>& patterns) {
  return [subPath, patterns](const std::string& path, bool isFolder) {
    auto any = [&](auto predicate) { return std::any_of(patterns.begin(), patterns.end(), predicate); };
    // True for a folder on the way to a pattern: the folder a leads to a/b.mlmodelc/. Refusing
    // such a folder would leave out the wanted one below it.
    auto leadsTo = [&](const std::string& p) { return startsWith(p, path + "/"); };
    if (isFolder) {
      if (!subPath) {
        if (patterns.empty()) return true;
        return any([&](const std::string& p) { return startsWith(path, p) || leadsTo(p); });
      }
      // Below the sub-path other folders are accepted freely, but a bundle must match a pattern.
      // With a pattern for Encoder.mlmodelc only, 160ms/extras passes and 160ms/Decoder.mlmodelc
      // does not.
      if (inBundle(path) && !patterns.empty()) {
        return any([&](const std::string& p) { return startsWith(path + "/", p) || leadsTo(p); });
      }
      // The last condition accepts the parents of a nested sub-path when a pattern runs through
      // them, such as optimized for optimized/ami/x.mlmodelc/.
      return path == *subPath || startsWith(path, *subPath + "/") ||
             any([&](const std::string& p) { return startsWith(path, p) || leadsTo(p); });
    }
    if (!subPath) {
      if (patterns.empty()) return true;
      // The second comparison is for single files: vocab.json has no trailing slash and would not
      // start with the pattern vocab.json/.
      if (any([&](const std::string& p) { return startsWith(path, p) || path + "/" == p; })) return true;
      return path.ends_with(".json") || path.ends_with(".txt");
    }
    if (!startsWith(path, *subPath + "/")) return false;
    if (patterns.empty()) return true;
    bool matched = any([&](const std::string& p) { return startsWith(path, p); });
    // Must come before the test of endings, or the metadata.json of a bundle nobody asked for
    // would be kept.
    if (inBundle(path)) return matched;
    return matched || path.ends_with(".json") || path.ends_with(".model") || path.ends_with(".bin");
  };
}

// Fetches the standard files, the additional names and what else the include rule keeps, one file
// after another. If it fails midway, the files already stored stay in the folder, and its marker
// lets a later call for the same revision continue.
void ModelHub::download(Repo repo, const fs::path& to, const std::optional<std::string>& variant,
                        const NameSet& additionalModelNames, const DownloadConfig& config,
                        const ProgressHandler& progressHandler,
                        const std::optional<SessionConfiguration>& configuration, const CancellationToken& cancel) {
  const std::string folderName = repo.folderName();
  if (offlineMode()) throw DownloadError::networkDisabled("download(" + folderName + ")");
  componentLogger<"DownloadUtils">().info("Downloading " + folderName + " from HuggingFace...");
  RunSession session(configuration);
  const fs::path target = to / folderName;
  const std::string revision = wantedRevision(repo);
  NameSet required = ModelNames::getRequiredModelNames(repo, variant);
  required.insert(additionalModelNames.begin(), additionalModelNames.end());
  const std::optional<std::string> subPath = repo.subPath();
  std::vector<std::string> patterns;
  // With the sub-path 160ms, the name Encoder.mlmodelc becomes 160ms/Encoder.mlmodelc/.
  for (const auto& name : required) patterns.push_back((subPath ? *subPath + "/" : "") + name + "/");
  if (progressHandler) progressHandler(DownloadProgress{0, DownloadPhase::listing()});

  auto fetch = HFTreeLister::fetch(session.config, cancel);
  std::vector<RemoteFile> files = HFTreeLister::listTree(repo.remotePath(), revision, subPath.value_or(""),
                                                         repoIncludeRule(subPath, patterns), fetch, cancel);
  // Some required single files may lie outside the sub-path, so those not listed so far are
  // searched for from the repository root. Names are compared by their last component only.
  if (subPath) {
    std::set<std::string> listedNames;
    for (const auto& f : files) listedNames.insert(lastComponent(f.path));
    std::set<std::string> missing;
    for (const auto& name : required) {
      // The listing holds files, so a bundle's own name does not appear as a last component and
      // would look missing here.
      if (name.ends_with(".mlmodelc") || name.ends_with(".mlpackage")) continue;
      if (!listedNames.count(lastComponent(name))) missing.insert(lastComponent(name));
    }
    if (!missing.empty()) {
      auto rootFiles = HFTreeLister::listTree(
          repo.remotePath(), revision, "",
          [missing](const std::string& path, bool isFolder) { return !isFolder && missing.count(lastComponent(path)); },
          fetch, cancel);
      files.insert(files.end(), rootFiles.begin(), rootFiles.end());
    }
  }

  // Comes after the listings on purpose: if the hub cannot be reached, the exception leaves an
  // existing folder untouched, even a stale one.
  ModelCache::prepareForDownload(target, revision);
  const int n = static_cast<int>(files.size());
  componentLogger<"DownloadUtils">().info("Found " + std::to_string(n) + " files to download");
  int64_t total = 0;
  // Unknown sizes are negative and count as 0; otherwise they would lower the total.
  for (const auto& f : files) total += std::max<int64_t>(f.size, 0);
  int64_t done = 0;
  for (int i = 0; i < n; ++i) {
    const RemoteFile& file = files[static_cast<std::size_t>(i)];
    ByteCallback onBytes;
    if (progressHandler) {
      onBytes = ProgressReporter{progressHandler, 0.5}.liveBytesCallback(done, total, i, n);
    }
    auto outcome = FileDownloader::ensure(file, repo.remotePath(), storedPath(target, file.path, subPath), revision,
                                          true, config, configuration, onBytes, cancel);
    // A file already present moves the byte count forward without a report of its own; the next
    // report includes it.
    if (outcome == FileDownloader::Outcome::alreadyPresent) {
      done += std::max<int64_t>(file.size, 0);
    } else if (outcome == FileDownloader::Outcome::downloaded) {
      done += std::max<int64_t>(file.size, 0);
      // Logs each tenth file and the last one: with 23 files, all newly downloaded, that is after
      // 10, 20 and 23.
      if ((i + 1) % 10 == 0 || i == n - 1) {
        componentLogger<"DownloadUtils">().info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(n) +
                                                " files");
      }
      if (progressHandler) {
        // Progress goes by bytes when sizes are known: 50 of 200 bytes gives 0.25, reported as
        // 0.125 because downloading fills half the range. With a total of 0 it goes by files, so 3
        // of 4 gives 0.75, reported as 0.375.
        double f = total >= 1 ? std::min(static_cast<double>(done) / static_cast<double>(total), 1.0)
                              : std::min(static_cast<double>(i + 1) / n, 1.0);
        progressHandler(DownloadProgress{0.5 * f, DownloadPhase::downloading(i + 1, n)});
      }
    }
  }
  // Looks only for something under each required name; the contents of bundles are not examined at
  // this point.
  ModelCache::verifyModelsPresent(target, required);
  componentLogger<"DownloadUtils">().info("Downloaded all required models for " + folderName);
}

// Fetches one folder of a repository with several threads and loads nothing, so its progress
// covers the whole range from 0 to 1. It returns or throws only after its threads have ended.
void ModelHub::downloadSubdirectory(Repo repo, const std::string& subdirectory, const fs::path& to,
                                    const DownloadConfig& config, const ProgressHandler& progressHandler,
                                    const std::function<bool(const std::string&)>& shouldSkip,
                                    const std::optional<SessionConfiguration>& configuration,
                                    const CancellationToken& cancel) {
  const std::string operation = "download(" + repo.folderName() + "/" + subdirectory + ")";
  if (offlineMode()) throw DownloadError::networkDisabled(operation);
  RunSession session(configuration);
  if (progressHandler) progressHandler(DownloadProgress{0, DownloadPhase::listing()});
  const std::string revision = wantedRevision(repo);
  // The filter is asked about folders as well as files. Without one, everything in the
  // subdirectory is taken.
  auto include = [shouldSkip](const std::string& path, bool) { return !shouldSkip || !shouldSkip(path); };
  std::vector<RemoteFile> files = HFTreeLister::listTree(repo.remotePath(), revision, subdirectory, include,
                                                         HFTreeLister::fetch(session.config, cancel), cancel);
  // Only this subdirectory is emptied when stale, and it has its own marker; its neighbours under
  // the same parent are left alone.
  ModelCache::prepareForDownload(to / subdirectory, revision);
  const int n = static_cast<int>(files.size());
  componentLogger<"DownloadUtils">().info("Found " + std::to_string(n) + " files in " + subdirectory);
  int64_t total = 0;
  for (const auto& f : files) total += std::max<int64_t>(f.size, 0);
  // An empty listing is reported as finished at once, since no file will follow to move the
  // progress.
  if (progressHandler) progressHandler(DownloadProgress{n == 0 ? 1.0 : 0.0, DownloadPhase::downloading(0, n)});
  ConcurrentProgress progress(ProgressReporter{progressHandler, 1.0}, total, n);
  // A limit of 8 with 3 files gives 3 threads, a limit of 0 with 5 files gives 1, and no files
  // gives none.
  const int width = config.maxConcurrentFiles < 1 ? (n > 0 ? 1 : 0) : std::min(config.maxConcurrentFiles, n);

  // Files start in listing order, at most `width` at once; the first failure
  // cancels the others, waits for them, and is what the caller gets.
  CancellationToken group = cancel.child();
  // Guards next and firstError, which the workers share.
  std::mutex mutex;
  int next = 0;
  std::exception_ptr firstError;
  auto worker = [&] {
    while (true) {
      int i;
      {
        std::lock_guard lock(mutex);
        // Tested under the same lock that hands out the index, so no two workers get the same file
        // and none starts a new one once an error is recorded.
        if (firstError || next >= n || group.isCancelled()) return;
        i = next++;
      }
      const RemoteFile& file = files[static_cast<std::size_t>(i)];
      try {
        ByteCallback onBytes;
        // A file without a known positive size gets no live callback and is counted when it
        // finishes.
        if (file.size >= 1 && progressHandler) onBytes = progress.liveBytesCallback(i);
        // The listed path is joined as it is, so the subdirectory remains part of the local path.
        // The group token lets a failure in another worker stop this transfer.
        auto outcome = FileDownloader::ensure(file, repo.remotePath(), to / file.path, revision, false, config,
                                              configuration, onBytes, group);
        int completed = progress.finishFile(i, file.size);
        // Logs each fifth finished file and the last, unless that file was already present: with
        // 12 new files, after 5, 10 and 12.
        if (outcome != FileDownloader::Outcome::alreadyPresent && (completed % 5 == 0 || completed == n)) {
          componentLogger<"DownloadUtils">().info("Downloaded " + std::to_string(completed) + "/" + std::to_string(n) +
                                                  " " + subdirectory + " files");
        }
      } catch (...) {
        {
          std::lock_guard lock(mutex);
          // The error is recorded before the group is cancelled, so the cancellations this causes
          // in other workers cannot take its place. It is also kept because an exception that left
          // the thread function would end the process.
          if (!firstError) firstError = std::current_exception();
        }
        group.cancel();
        return;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int k = 0; k < width; ++k) threads.emplace_back(worker);
  // The workers refer to local variables of this method, so all must end before it returns. After
  // the joins firstError can be read without the lock.
  for (auto& t : threads) t.join();
  if (firstError) std::rethrow_exception(firstError);
  // If the caller cancels while no transfer is running, the workers just return without an error.
  // This line keeps that from passing as success.
  cancel.throwIfCancelled();
  componentLogger<"DownloadUtils">().info("Downloaded " + subdirectory + " from " + repo.folderName());
}

// Decides what a failed load means for the cache; only recover allows the caller to delete it. The
// order matters: offline mode comes first, because files deleted then could not be fetched again,
// whatever the error was.
ModelHub::Triage ModelHub::triage(std::exception_ptr error) {
  std::string description = describe(error);
  if (offlineMode()) {
    componentLogger<"DownloadUtils">().warning("Offline mode: load failed and re-download blocked. " + description);
    return Triage::offline;
  }
  if (RetryPolicy::isCancellation(error)) {
    componentLogger<"DownloadUtils">().info("Load cancelled; preserving model cache. " + description);
    return Triage::cancelled;
  }
  // A network error does not show that the stored files are bad, so they are kept for the next
  // try.
  if (RetryPolicy::isRetryable(error)) {
    componentLogger<"DownloadUtils">().warning(
        "Load failed with transient network error; preserving model cache for resume. " + description);
    return Triage::transient;
  }
  componentLogger<"DownloadUtils">().warning("First load failed: " + description);
  componentLogger<"DownloadUtils">().info("Deleting cache and re-downloading\u2026");
  return Triage::recover;
}

// Does for any load function what loadModels does for compiled models: complete the folder, load,
// and after a failure that triage calls recoverable, purge, download and load once more. The load
// function may therefore run twice and must cope with a folder that was replaced in between.
void ModelHub::loadWithRecoveryImpl(Repo repo, const fs::path& directory, const NameSet& requiredFiles,
                                    const std::optional<std::string>& variant, const DownloadConfig& config,
                                    const ProgressHandler& progressHandler, const std::function<void()>& load,
                                    const CancellationToken& cancel) {
  SystemInfo::logOnce(componentLogger<"DownloadUtils">());
  const fs::path folder = directory / repo.folderName();
  const std::string revision = wantedRevision(repo);
  const NameSet standard = ModelNames::getRequiredModelNames(repo, variant);
  NameSet additional;
  for (const auto& name : requiredFiles)
    if (!standard.count(name)) additional.insert(name);

  // Used before both loads. After the purge the folder is gone, so the second call finds every
  // required name to be fetched, whether the revision is main or pinned.
  auto checkAndDownload = [&] {
    const std::vector<std::string> toFetch = filesToFetch(folder, revision, requiredFiles);
    if (toFetch.empty()) {
      componentLogger<"DownloadUtils">().info("Found " + repo.folderName() + " locally, no download needed");
      return;
    }
    if (offlineMode()) {
      componentLogger<"DownloadUtils">().error("Offline mode: required models missing or incomplete at " +
                                               folder.string() + ": " + printed(toFetch));
      throw DownloadError::modelMissing(repo.folderName(), toFetch);
    }
    componentLogger<"DownloadUtils">().info("Models missing or incomplete in cache at " + folder.string() + ": " +
                                            printed(toFetch));
    download(repo, directory, variant, additional, config, progressHandler, std::nullopt, cancel);
  };

  // Lies outside the try block: a failed download goes straight to the caller and does not lead to
  // a purge.
  checkAndDownload();
  try {
    load();
    return;
  } catch (...) {
    std::exception_ptr first = std::current_exception();
    if (triage(first) != Triage::recover) std::rethrow_exception(first);
  }
  ModelCache::purgeCorruptedCache(folder);
  checkAndDownload();
  try {
    load();
  } catch (...) {
    // There is no third attempt. The diagnosis adds a log entry, and the caller gets this second
    // error.
    std::exception_ptr second = std::current_exception();
    if (!RetryPolicy::isCancellation(second)) logLoadFailureSizeDiagnosis(repo, directory, requiredFiles);
    std::rethrow_exception(second);
  }
}

// After a repeated failure, compares local sizes with the published ones to tell a truncated cache
// from a model that cannot be loaded here. It changes no files, and its findings go only to the
// log.
void ModelHub::logLoadFailureSizeDiagnosis(Repo repo, const fs::path& directory, const NameSet& requiredFiles) {
  if (offlineMode()) return;
  const fs::path folder = directory / repo.folderName();
  const std::string revision = wantedRevision(repo);
  const std::optional<std::string> subPath = repo.subPath();
  std::vector<std::string> patterns;
  // These patterns have no trailing slash, unlike those in download, because the filter below
  // tests for an exact match and for a path below separately.
  for (const auto& name : requiredFiles) patterns.push_back(subPath ? *subPath + "/" + name : name);
  auto include = [patterns](const std::string& path, bool isFolder) {
    for (const auto& p : patterns) {
      // The added slash keeps a required name from matching a longer one: a/b covers a/b/c but not
      // a/bc.
      if (path == p || startsWith(path, p + "/")) return true;
      // Accepts the parent folders of a required path, so that the listing can get down to it.
      if (isFolder && startsWith(p, path + "/")) return true;
    }
    return false;
  };
  std::vector<RemoteFile> listed;
  try {
    listed = HFTreeLister::listTree(repo.remotePath(), revision, subPath.value_or(""), include,
                                    HFTreeLister::fetch(HFClient::session()));
  } catch (...) {
    componentLogger<"DownloadUtils">().warning("Load-failure size diagnosis unavailable: " +
                                               describe(std::current_exception()));
    return;
  }
  auto undersized = ModelCache::undersizedFiles(listed, folder, subPath);
  if (!undersized.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < undersized.size(); ++i) joined += (i ? ", " : "") + undersized[i];
    componentLogger<"DownloadUtils">().error(
        "Load still failing and " + std::to_string(undersized.size()) + " " + repo.folderName() +
        " file(s) are smaller than their published HuggingFace size \u2014 the cache is truncated; clear "
        "it (ModelHub.clearCache) and re-download: " +
        joined);
  } else {
    componentLogger<"DownloadUtils">().error(
        "Load still failing but all " + std::to_string(listed.size()) + " required " + repo.folderName() +
        " files match their published HuggingFace sizes; the download is intact and downloading again "
        "cannot fix it. The model likely cannot run on this hardware or operating system; try a "
        "different precision or variant.");
  }
}

// Makes a single request with the hub authorization added and returns what fetchToMemory gives.
// The response is not examined here, so judging its status is up to the caller.
std::pair<std::string, HttpResponse> ModelHub::fetchWithAuth(const std::string& url, const CancellationToken& cancel) {
  if (offlineMode()) throw DownloadError::networkDisabled("fetchWithAuth(" + url + ")");
  HttpRequest request;
  request.url = url;
  request.timeout = kSmallRequestIdleSeconds;
  HFClient::addAuthorization(request);
  // The pace watch is passed by address and must live until the fetch is over.
  PaceWatch pace(kSmallRequestMinBytes, kSmallRequestWindowSeconds);
  return fetchToMemory(request, HFClient::session(), cancel, &pace);
}

// Leaves retries to fetchData, which gets the number of attempts and the smallest backoff. The
// description stands for the file in the offline error.
std::string ModelHub::fetchFile(const std::string& url, const std::string& description, int maxAttempts,
                                double minBackoff, const CancellationToken& cancel) {
  if (offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + description + ")");
  return FileDownloader::fetchData(url, description, maxAttempts, minBackoff, std::nullopt, cancel);
}

// Removes the revision marker along with the files. A folder that does not exist is not an error,
// and other failures are not thrown.
void ModelHub::clearCache(Repo repo, const fs::path& directory) {
  std::error_code ec;
  fs::remove_all(directory / repo.folderName(), ec);
}

void ModelHub::clearAllCaches() {
  std::error_code ec;
  fs::remove_all(ModelCache::modelsRoot(), ec);
  // HOME may be unset, and a path must not be built from a null pointer.
  if (const char* home = std::getenv("HOME")) fs::remove_all(fs::path(home) / ".cache" / "voxlet", ec);
  componentLogger<"DownloadUtils">().info("All model caches cleared");
}

}  // namespace voxlet::download
