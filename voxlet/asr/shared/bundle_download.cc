/*
 * Decides whether an engine's folder can be used as it stands or has to be fetched. Unless forced,
 * downloadBundle asks the caller's check first and goes to the hub when it fails.
 * filesBeyondTheHubList is a set difference whose result suits the additionalFiles of a
 * BundleDownload.
 */
#include "voxlet/asr/shared/bundle_download.h"

#include "voxlet/download/model_hub.h"
#include "voxlet/shared/ml_model_configuration_utils.h"

namespace voxlet {

namespace fs = std::filesystem;

fs::path bundleModelsRoot() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

fs::path bundleFolder(Repo repo) { return bundleModelsRoot() / repo.folderName(); }

NameSet filesBeyondTheHubList(Repo repo, const std::optional<std::string>& variant, const NameSet& required) {
  const NameSet standard = ModelNames::getRequiredModelNames(repo, variant);
  NameSet extra;
  for (const auto& name : required)
    if (!standard.count(name)) extra.insert(name);
  return extra;
}

fs::path downloadBundle(const BundleDownload& bundle, bool force, const std::function<bool(const fs::path&)>& present,
                        const download::ProgressHandler& progressHandler, const AppLogger& logger) {
  const fs::path folder = bundleFolder(bundle.repo);
  if (force) {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing, so the download still goes
    // ahead over whatever is left.
    fs::remove_all(folder, ignored);
  } else if (present(folder)) {
    logger.info(bundle.engine + " models already present at: " + folder.string());
    return folder;
  }
  logger.info(bundle.downloadingNote);
  // The check is not repeated after this call: the folder is returned on the strength of the hub
  // call ending without an exception.
  download::ModelHub::download(bundle.repo, bundleModelsRoot(), bundle.variant, bundle.additionalFiles,
                               download::DownloadConfig{}, progressHandler);
  logger.info("Successfully downloaded " + bundle.engine + " models");
  return folder;
}

}  // namespace voxlet
