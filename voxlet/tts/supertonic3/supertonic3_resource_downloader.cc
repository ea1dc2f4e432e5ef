/*
 * Maps a caller's directory, or a default cache root, to the repository folder and fetches assets
 * only when the local check fails. ensureModels handles the model set as a whole, while
 * downloadVoiceStyle fetches one voice on demand and loadVoiceStyle parses the result. Both
 * download paths turn standard exceptions into downloadFailed, so callers see one error type for a
 * failed fetch. Nothing is kept between calls; the disk is the only state.
 */
#include "voxlet/tts/supertonic3/supertonic3_resource_downloader.h"

#include "voxlet/download/model_cache.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/model_names.h"
#include "voxlet/repo.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/shared/tts_cache_directory.h"
#include "voxlet/tts/supertonic3/supertonic3_constants.h"

namespace voxlet::tts {
namespace {

// Shared by the model and voice paths so that both look in the same folder under a given root.
std::filesystem::path repoFolder(const std::filesystem::path& root) {
  return root / Repo(Repo::supertonic3).folderName();
}

}  // namespace

std::filesystem::path Supertonic3ResourceDownloader::defaultCacheRoot() {
  auto root = TtsCacheDirectory::ensure() / "Models";
  // Only the default root is created here; a directory supplied by the caller never passes through
  // this function.
  if (!std::filesystem::exists(root)) std::filesystem::create_directories(root);
  return root;
}

std::filesystem::path Supertonic3ResourceDownloader::ensureModels(const std::optional<std::filesystem::path>& directory,
                                                                  const std::optional<std::string>& veVariant,
                                                                  const download::ProgressHandler& progressHandler) {
  // The default is evaluated only when no directory was given, so a caller with its own directory
  // does not cause the shared cache to be created.
  const auto root = directory ? *directory : defaultCacheRoot();
  const auto folder = repoFolder(root);
  // Completeness, not mere presence: an interrupted download leaves model
  // folders without their marker or with partial files inside.
  const auto incomplete =
      download::ModelCache::incompleteFiles(folder, ModelNames::Supertonic3::requiredFiles(veVariant));
  if (incomplete.empty()) {
    componentLogger<"Supertonic3ResourceDownloader">().info("Supertonic-3 assets found in cache at " + folder.string());
    return folder;
  }
  componentLogger<"Supertonic3ResourceDownloader">().info("Downloading Supertonic-3 CoreML assets from HuggingFace…");
  try {
    // Uses the same veVariant as the completeness check, so what is fetched matches what was found
    // lacking. It takes root, whereas the voice download passes folder; the two are not
    // interchangeable.
    download::ModelHub::download(Repo::supertonic3, root, veVariant, {}, download::DownloadConfig{}, progressHandler);
  } catch (const std::exception& e) {
    throw Supertonic3Error::downloadFailed(e.what());
  }
  return folder;
}

std::filesystem::path Supertonic3ResourceDownloader::downloadVoiceStyle(
    Supertonic3Voice voice, const std::optional<std::filesystem::path>& directory,
    const download::ProgressHandler& progressHandler) {
  const auto root = directory ? *directory : defaultCacheRoot();
  const auto folder = repoFolder(root);
  const std::string raw(rawValue(voice));
  // Serves both as the local path below folder and as the name matched against the hub's paths, so
  // it has to fit both.
  const std::string relative = fileName(voice);
  const auto file = folder / relative;
  // Presence is enough for a voice, unlike the completeness check used for models.
  if (std::filesystem::exists(file)) {
    componentLogger<"Supertonic3ResourceDownloader">().info("Supertonic-3 voice " + raw + " found in cache");
    return file;
  }
  componentLogger<"Supertonic3ResourceDownloader">().info("Downloading Supertonic-3 voice " + raw +
                                                          " from HuggingFace…");
  try {
    // The predicate is true for paths other than the requested voice, which keeps the fetch from
    // covering the entire voice_styles folder.
    download::ModelHub::downloadSubdirectory(Repo::supertonic3, "voice_styles", folder, download::DownloadConfig{},
                                             progressHandler,
                                             [relative](const std::string& path) { return path != relative; });
  } catch (const std::exception& e) {
    throw Supertonic3Error::downloadFailed("voice " + raw + ": " + e.what());
  }
  // A download can return normally without having matched the file, so the result is checked on
  // disk. Standing outside the try block keeps this error from being wrapped a second time.
  if (!std::filesystem::exists(file)) throw Supertonic3Error::downloadFailed("voice " + raw + " missing after download");
  return file;
}

Supertonic3VoiceStyle Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice voice,
                                                                    const std::optional<std::filesystem::path>& directory,
                                                                    const download::ProgressHandler& progressHandler) {
  // Parsing happens after the download's error handling, so errors from load reach the caller
  // unchanged instead of as downloadFailed.
  return Supertonic3VoiceStyle::load(downloadVoiceStyle(voice, directory, progressHandler));
}

}  // namespace voxlet::tts
