#include "voxlet/tts/styletts2/styletts2_resource_downloader.h"

#include <fstream>

#include "voxlet/download/model_hub.h"
#include "voxlet/model_names.h"
#include "voxlet/model_registry.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/shared/lexicon_asset_cache.h"
#include "voxlet/tts/shared/tts_cache_directory.h"
#include "voxlet/tts/styletts2/styletts2_error.h"

namespace voxlet::tts {
namespace {

const AppLogger& logger() {
  static const AppLogger l("StyleTTS2ResourceDownloader");
  return l;
}

}  // namespace

void StyleTTS2ResourceDownloader::ensureG2PAssets(const std::optional<std::filesystem::path>& directory,
                                                  const download::ProgressHandler& progressHandler) {
  const auto root = directory ? *directory : TtsCacheDirectory::ensureModelsRoot();
  const auto folder = root / Repo(Repo::kokoro).folderName();
  bool complete = true;
  for (const auto& name : ModelNames::G2P::requiredModels()) complete &= std::filesystem::exists(folder / name);
  if (complete) return;
  logger().info("Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace…");
  try {
    download::ModelHub::download(Repo::kokoro, root, std::string("g2p-only"), {}, download::DownloadConfig{},
                                 progressHandler);
  } catch (const std::exception& e) {
    throw StyleTTS2Error::downloadFailed(e.what());
  }
}

std::filesystem::path StyleTTS2ResourceDownloader::ensureLexiconCache() {
  const auto folder = TtsCacheDirectory::ensureModelsRoot() / "kokoro";
  std::filesystem::create_directories(folder);
  const auto file = folder / LexiconAssetCache::kFileName;
  if (std::filesystem::exists(file)) return folder;
  std::string data;
  try {
    const std::string url =
        ModelRegistry::resolveModel(Repo(Repo::kokoro).remotePath(), LexiconAssetCache::kFileName, "main");
    data = download::ModelHub::fetchFile(url, LexiconAssetCache::kFileName, 3, 1.0);
  } catch (const std::exception& e) {
    throw StyleTTS2Error::downloadFailed(e.what());
  }
  // Written beside the target and renamed, so a reader never sees half a file.
  const auto partial = folder / (std::string(LexiconAssetCache::kFileName) + ".part");
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) throw StyleTTS2Error::downloadFailed("could not write " + partial.string());
  }
  std::filesystem::rename(partial, file);
  return folder;
}

}  // namespace voxlet::tts
