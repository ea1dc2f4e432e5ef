// The download step the offline engines share: make sure an engine's bundle
// is in its repository's cache folder under the package's models folder,
// fetching it from the model hub when it is not (or always, when forced).
//
// Blocking network and file work; no state of its own. Hub errors pass
// through unchanged.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "voxlet/download/download_types.h"
#include "voxlet/model_names.h"
#include "voxlet/repo.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet {

struct BundleDownload {
  Repo repo;
  std::optional<std::string> variant;
  // Files the bundle needs that the hub's list for the repository and variant
  // does not name (so that a download never leaves one out).
  NameSet additionalFiles;
  std::string engine;            // "Canary": "<engine> models already present at: …"
  std::string downloadingNote;   // logged before the hub is asked
};

// Returns the cache folder. Without `force`, a folder for which `present`
// holds is returned at once; with it the folder is removed first (a failure
// to remove is ignored).
std::filesystem::path downloadBundle(const BundleDownload& bundle, bool force,
                                     const std::function<bool(const std::filesystem::path&)>& present,
                                     const download::ProgressHandler& progressHandler, const AppLogger& logger);

// The required files that the hub's own list for the repository and variant
// does not name.
NameSet filesBeyondTheHubList(Repo repo, const std::optional<std::string>& variant, const NameSet& required);

// The package's models folder and a repository's cache folder in it.
std::filesystem::path bundleModelsRoot();
std::filesystem::path bundleFolder(Repo repo);

}  // namespace voxlet
