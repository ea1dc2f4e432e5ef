/*
 * Brings a repository folder to a complete state and opens models from it. The cache check covers
 * models and auxiliary files together; when anything is incomplete, the hub download runs first,
 * the auxiliary fetch fills what is still absent, and the same check decides the outcome. Repair
 * reuses that auxiliary fetch after deleting the files, because the fetch skips whatever exists.
 */
#include "voxlet/tts/chatterbox/chatterbox_assets.h"

#include "voxlet/download/asset_downloader.h"
#include "voxlet/download/hf_client.h"
#include "voxlet/download/model_cache.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/download/retry_policy.h"
#include "voxlet/model_registry.h"
#include "voxlet/tts/chatterbox/chatterbox_constants.h"
#include "voxlet/tts/shared/tts_cache_directory.h"

namespace voxlet::tts {
namespace {

namespace fs = std::filesystem;

bool isValidAddress(const std::string& url) {
  for (const std::string scheme : {"http://", "https://"}) {
    if (url.rfind(scheme, 0) == 0 && url.size() > scheme.size() && url[scheme.size()] != '/') {
      return url.find_first_of(" \t\r\n") == std::string::npos;
    }
  }
  return false;
}

}  // namespace

fs::path ChatterboxAssets::defaultCacheRoot() { return TtsCacheDirectory::ensureModelsRoot(); }

fs::path ChatterboxAssets::ensure(const fs::path& root, const ChatterboxAssetLayout& layout,
                                  const download::ProgressHandler& progressHandler, const AppLogger& logger) {
  const auto repoDir = root / layout.repo.folderName();
  // Both kinds of file go into one set, so a missing tokenizer file triggers the download just as
  // a missing model does.
  NameSet needed = layout.models;
  needed.insert(layout.auxFiles.begin(), layout.auxFiles.end());
  if (download::ModelCache::incompleteFiles(repoDir, needed).empty()) {
    logger.info(layout.cachedName + " assets found in cache at " + repoDir.string());
    return repoDir;
  }
  logger.info("Downloading " + layout.engineName + " CoreML assets from HuggingFace…");
  download::ModelHub::download(layout.repo, root, layout.variant, {}, download::DownloadConfig{}, progressHandler);
  ensureAuxAssets(repoDir, layout, logger);
  // A repository that lacks a file is reported as the download's failure, not
  // later as a model that will not open.
  const auto missing = download::ModelCache::incompleteFiles(repoDir, needed);
  if (!missing.empty())
    throw ChatterboxError::downloadFailed(layout.cachedName + " assets are incomplete after download: " +
                                          missing.front() + " at " + repoDir.string());
  return repoDir;
}

ml::MLModelPtr ChatterboxAssets::loadModel(const fs::path& repoDir, std::string_view name) {
  ml::MLModelConfiguration configuration;
  configuration.computeUnits = ml::MLComputeUnits::cpuAndGPU;
  return ml::MLModel::load(repoDir / name, configuration);
}

void ChatterboxAssets::ensureAuxAssets(const fs::path& repoDir, const ChatterboxAssetLayout& layout,
                                       const AppLogger& logger) {
  for (const auto& path : layout.auxFiles) {
    const auto file = repoDir / path;
    // Presence alone counts here; contents are not examined, so a damaged file has to be deleted
    // before it can be fetched again.
    if (fs::exists(file)) continue;
    // An auxiliary path may name a subfolder that does not exist yet.
    fs::create_directories(file.parent_path());
    const auto url = ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(layout.repo.rawValue()) +
                     "/resolve/main/" + path;
    // Checked before any request is made, so a malformed base address is reported as a registry
    // error carrying the full address.
    if (!isValidAddress(url)) throw ModelRegistry::Error(url);
    const auto body = download::AssetDownloader::fetchData(url, layout.label + " " + path,
                                                           download::HFClient::session(), logger.category());
    // Reached only after a successful fetch, so a failed one leaves no file behind.
    download::writeFileAtomically(file, body);
  }
}

void ChatterboxAssets::prepareRepair(std::exception_ptr error, const fs::path& repoDir,
                                     const ChatterboxAssetLayout& layout, const AppLogger& logger) {
  std::string description;
  try {
    // An exception_ptr cannot be read directly; rethrowing it here is the way to get its message
    // for the log.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    description = e.what();
  } catch (...) {
    description = "unknown error";
  }
  // Both early exits come before the deletion, so the files on disk stay when they could not be
  // fetched again or the caller cancelled.
  if (download::HFClient::offlineMode()) {
    logger.warning("Offline mode: aux assets failed to load and re-fetch blocked. " + description);
    std::rethrow_exception(error);
  }
  if (download::RetryPolicy::isCancellation(error)) std::rethrow_exception(error);
  logger.warning("Aux assets failed to load (" + description + "); re-fetching");
  for (const auto& path : layout.auxFiles) {
    // The error_code overload does not throw, so a failed delete does not replace the original
    // problem with a filesystem error.
    std::error_code ignored;
    fs::remove(repoDir / path, ignored);
  }
  ensureAuxAssets(repoDir, layout, logger);
}

}  // namespace voxlet::tts
