// The namespace through which every model store of the speech package gets a
// repository's models: the repository download (required names, one file after
// another), the folder download (every file of one hub folder, several at
// once), loading with one recovery, the offline switch, authenticated fetches
// and cache clearing. All operations are blocking calls meant for a worker
// thread; they hold no lock across a transfer and may run on several threads at
// once (two runs for the same folder are not coordinated). A CancellationToken
// stops a run promptly; partial files are kept for the next run.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "voxlet/download/cancellation.h"
#include "voxlet/download/download_types.h"
#include "voxlet/download/hf_tree_lister.h"
#include "voxlet/download/http_transfer.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/model_names.h"
#include "voxlet/repo.h"

namespace voxlet::download {

namespace fs = std::filesystem;

class ModelHub {
 public:
  // One switch for the package (the hub client's); nothing touches the network while on.
  static bool offlineMode();
  static void setOfflineMode(bool on);
  static const SessionConfiguration& session();

  // The walk of a repository download: only folders that can lead to a
  // required model, only files that belong to one.
  static HFTreeLister::Include repoIncludeRule(const std::optional<std::string>& subPath,
                                               const std::vector<std::string>& patterns);

  // Lists what the required names need and fetches it into to/folderName, one
  // file at a time, leaving complete files alone; ends with a presence check.
  static void download(Repo repo, const fs::path& to, const std::optional<std::string>& variant = std::nullopt,
                       const NameSet& additionalModelNames = {}, const DownloadConfig& config = {},
                       const ProgressHandler& progressHandler = nullptr,
                       const std::optional<SessionConfiguration>& configuration = std::nullopt,
                       const CancellationToken& cancel = CancellationToken());

  // Every file of one hub folder into to/<repository path>, up to
  // config.maxConcurrentFiles at a time. `shouldSkip` refuses a path.
  static void downloadSubdirectory(Repo repo, const std::string& subdirectory, const fs::path& to,
                                   const DownloadConfig& config = {}, const ProgressHandler& progressHandler = nullptr,
                                   const std::function<bool(const std::string&)>& shouldSkip = nullptr,
                                   const std::optional<SessionConfiguration>& configuration = std::nullopt,
                                   const CancellationToken& cancel = CancellationToken());

  using LoadedModels = std::map<std::string, ml::MLModelPtr>;

  // Loads the compiled models by name from directory/folderName, downloading
  // what is missing, incomplete or of another revision first; on a failure a
  // fresh download can cure, purges the folder and tries once more.
  static LoadedModels loadModels(Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
                                 ml::MLComputeUnits computeUnits = ml::MLComputeUnits::cpuAndNeuralEngine,
                                 const std::optional<std::string>& variant = std::nullopt,
                                 const DownloadConfig& config = {}, const ProgressHandler& progressHandler = nullptr,
                                 const CancellationToken& cancel = CancellationToken());

  // Checks the cache (completeness, not mere existence), downloads what is
  // missing, runs `load`; when a load fails for a reason a fresh download can
  // cure, purges the folder, downloads again and loads once more.
  template <typename T>
  static T loadWithRecovery(Repo repo, const fs::path& directory, const NameSet& requiredFiles,
                            const std::optional<std::string>& variant, const DownloadConfig& config,
                            const ProgressHandler& progressHandler, const std::function<T()>& load,
                            const CancellationToken& cancel = CancellationToken()) {
    std::optional<T> result;
    loadWithRecoveryImpl(
        repo, directory, requiredFiles, variant, config, progressHandler, [&] { result.emplace(load()); }, cancel);
    return std::move(*result);
  }
  static void loadWithRecoveryImpl(Repo repo, const fs::path& directory, const NameSet& requiredFiles,
                                   const std::optional<std::string>& variant, const DownloadConfig& config,
                                   const ProgressHandler& progressHandler, const std::function<void()>& load,
                                   const CancellationToken& cancel = CancellationToken());

  // Compares the files on disk with the published sizes and logs the verdict.
  static void logLoadFailureSizeDiagnosis(Repo repo, const fs::path& directory, const NameSet& requiredFiles);

  // One authenticated GET, no retry, no status check.
  static std::pair<std::string, HttpResponse> fetchWithAuth(const std::string& url,
                                                            const CancellationToken& cancel = CancellationToken());
  // One file into memory with retries and the artifact checks.
  static std::string fetchFile(const std::string& url, const std::string& description, int maxAttempts,
                               double minBackoff, const CancellationToken& cancel = CancellationToken());

  static void clearCache(Repo repo, const fs::path& directory);
  static void clearAllCaches();

  // What the triage of a failed first load decided.
  enum class Triage { offline, cancelled, transient, recover };
  static Triage triage(std::exception_ptr error);

  // The revision a repository is wanted at now.
  static std::string wantedRevision(Repo repo);
};

}  // namespace voxlet::download
