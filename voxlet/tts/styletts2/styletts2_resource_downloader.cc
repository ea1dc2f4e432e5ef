/*
 * Puts the engine's files on disk before anything loads them. The ensure functions work out a
 * folder under the models root, return early when its files are there, and otherwise download,
 * reporting a failed transfer as downloadFailed. ensureBucket depends on the folder that
 * ensureDefaultModels returns, since it derives the root from it. Model bundles are checked for
 * completeness, while the lexicon is checked for existence only.
 */
#include "voxlet/tts/styletts2/styletts2_resource_downloader.h"

#include <fstream>

#include "voxlet/download/model_cache.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/model_names.h"
#include "voxlet/model_registry.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/shared/lexicon_asset_cache.h"
#include "voxlet/tts/shared/tts_cache_directory.h"
#include "voxlet/tts/styletts2/styletts2_error.h"

namespace voxlet::tts {
namespace {

// Completeness, not mere presence: an interrupted download leaves bundles
// without their marker or with partial files inside.
bool complete(const std::filesystem::path& folder, const NameSet& names) {
  return download::ModelCache::incompleteFiles(folder, names).empty();
}

}  // namespace

std::filesystem::path StyleTTS2ResourceDownloader::defaultCacheRoot() {
  return TtsCacheDirectory::ensureModelsRoot();
}

std::filesystem::path StyleTTS2ResourceDownloader::ensureDefaultModels(
    const std::optional<std::filesystem::path>& directory, const download::ProgressHandler& progressHandler) {
  // Resolved before the try block, so an error from creating the default root reaches the caller
  // unchanged.
  const auto root = directory ? *directory : defaultCacheRoot();
  const auto folder = root / Repo(Repo::styletts2).folderName();
  if (complete(folder, ModelNames::StyleTTS2::requiredModels())) {
    componentLogger<"StyleTTS2ResourceDownloader">().info("StyleTTS2 default models found in cache at " +
                                                          folder.string());
    return folder;
  }
  componentLogger<"StyleTTS2ResourceDownloader">().info(
      "Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace…");
  try {
    // The third argument picks a part of the repository: none here, "t64" and the like in
    // ensureBucket, "g2p-only" in ensureG2PAssets.
    download::ModelHub::download(Repo::styletts2, root, std::nullopt, {}, download::DownloadConfig{}, progressHandler);
  } catch (const std::exception& e) {
    throw StyleTTS2Error::downloadFailed(e.what());
  }
  return folder;
}

void StyleTTS2ResourceDownloader::ensureBucket(int forT, const std::filesystem::path& folder) {
  const auto names = ModelNames::StyleTTS2::bucketModels(forT);
  // Has to come before the check for missing files: an empty set of names has nothing missing and
  // would pass for a bucket already on disk.
  if (names.empty()) throw StyleTTS2Error::noBucketAvailable(forT);
  const auto missing = download::ModelCache::incompleteFiles(folder, names);
  if (missing.empty()) return;
  componentLogger<"StyleTTS2ResourceDownloader">().info("Fetching StyleTTS2 bucket T=" + std::to_string(forT) + " (" +
                                                        std::to_string(missing.size()) + " bundles)");
  // The repository's folder name is one path component deep.
  const auto root = folder.parent_path();
  try {
    // Takes the root, not the folder, as in ensureDefaultModels: the repository's own folder name
    // is added below it. For T=64 and root/styletts2 the call gets root and "t64".
    download::ModelHub::download(Repo::styletts2, root, "t" + std::to_string(forT), {}, download::DownloadConfig{});
  } catch (const std::exception& e) {
    throw StyleTTS2Error::downloadFailed("bucket T=" + std::to_string(forT) + " \u2014 " + e.what());
  }
}

// Uses the same kokoro folder as ensureLexiconCache, but each checks only its own files, so either
// may run first.
void StyleTTS2ResourceDownloader::ensureG2PAssets(const std::optional<std::filesystem::path>& directory,
                                                  const download::ProgressHandler& progressHandler) {
  const auto root = directory ? *directory : TtsCacheDirectory::ensureModelsRoot();
  const auto folder = root / Repo(Repo::kokoro).folderName();
  if (complete(folder, ModelNames::G2P::requiredModels())) return;
  componentLogger<"StyleTTS2ResourceDownloader">().info(
      "Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace…");
  try {
    download::ModelHub::download(Repo::kokoro, root, std::string("g2p-only"), {}, download::DownloadConfig{},
                                 progressHandler);
  } catch (const std::exception& e) {
    throw StyleTTS2Error::downloadFailed(std::string("kokoro G2P assets: ") + e.what());
  }
}

std::filesystem::path StyleTTS2ResourceDownloader::ensureLexiconCache() { return ensureLexiconCache(std::nullopt); }

std::filesystem::path StyleTTS2ResourceDownloader::ensureLexiconCache(
    const std::optional<std::filesystem::path>& directory) {
  const auto folder = (directory ? *directory : defaultCacheRoot()) / Repo(Repo::kokoro).folderName();
  // The folder may not exist yet when the lexicon is the first file to arrive, and the write below
  // needs it. A file system error here is passed on as it is.
  std::filesystem::create_directories(folder);
  const auto file = folder / LexiconAssetCache::kFileName;
  // Existence is enough, because the file gets this name only once its content is fully written.
  if (std::filesystem::exists(file)) return folder;
  const std::string name = LexiconAssetCache::kFileName;
  std::string data;
  try {
    // Building the address stands inside the try block too, so a failure there is also reported
    // under the file's name.
    const std::string url = ModelRegistry::resolveModel(Repo(Repo::kokoro).remotePath(), name, "main");
    data = download::ModelHub::fetchFile(url, name, 3, 1.0);
    // Written beside the target and renamed: a failed transfer leaves nothing
    // a later call would take for the file.
    download::writeFileAtomically(file, data);
  } catch (const std::exception& e) {
    throw StyleTTS2Error::downloadFailed(name + ": " + e.what());
  }
  return folder;
}

}  // namespace voxlet::tts
