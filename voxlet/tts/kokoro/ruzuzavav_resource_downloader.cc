/*
 * Brings the model folder of a variant and single voice packs onto disk, and leaves alone what is
 * already there and sound. ensureModels repairs legacy bundles, lists the unsound entries, deletes
 * the damaged ones and lets the model hub fill the gaps. ensureVoicePack handles one pack: the
 * cached file, then the binary on the hub, then a JSON form for variants without a voices
 * subfolder. Both work out their state from the files again at the next call, so an interrupted
 * run is picked up by calling again.
 */
#include "voxlet/tts/kokoro/ruzuzavav_resource_downloader.h"

#include <system_error>

#include "voxlet/download/asset_downloader.h"
#include "voxlet/download/hf_client.h"
#include "voxlet/download/model_cache.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/model_names.h"
#include "voxlet/model_registry.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/kokoro/ruzuzavav_error.h"
#include "voxlet/tts/kokoro/ruzuzavav_model_cache_migration.h"
#include "voxlet/tts/kokoro/ruzuzavav_vocab.h"
#include "voxlet/tts/shared/tts_cache_directory.h"

namespace voxlet::tts::kokoro::RuzuzaVavResourceDownloader {
namespace {

using detail::logger;
using detail::modelsBase;
using detail::present;
using detail::repoConfig;

// English, Spanish and French take the default branch and so share one required set; a new variant
// lands there too unless it gets its own case.
NameSet requiredSet(RuzuzaVavVariant variant) {
  switch (variant) {
    case RuzuzaVavVariant::mandarin: return ModelNames::RuzuzaVav::requiredModelsZh();
    case RuzuzaVavVariant::japanese: return ModelNames::RuzuzaVav::requiredModelsJa();
    default: return ModelNames::RuzuzaVav::requiredModels();
  }
}

// Entries of the required set that are missing or damaged: compiled bundles
// failing the runtime's layout check or holding partial files, voice packs of
// the wrong size, empty files.
std::vector<std::string> unsoundEntries(const fs::path& folder, const NameSet& required) {
  // Bundles are directories and are judged by incompleteFiles alone; the loop adds the plain
  // files, skipping names already listed so that no entry appears twice.
  auto out = download::ModelCache::incompleteFiles(folder, required);
  for (const auto& name : required) {
    if (name.ends_with(".mlmodelc") || std::find(out.begin(), out.end(), name) != out.end()) continue;
    std::error_code ec;
    const auto size = fs::file_size(folder / name, ec);
    const bool pack = name.ends_with(".bin");
    // The error is tested first because the size means nothing after a failed file_size, which is
    // also how a missing file shows up. A default voice cut to 1000 bytes is listed, while a
    // vocabulary of 1000 bytes passes: without a fixed size, only emptiness counts against it.
    if (ec || (pack && size != RuzuzaVavVoicePack::kByteCount) || size == 0) out.push_back(name);
  }
  return out;
}

// Dots, slashes and spaces are dropped, so the result is a single file name component: "af heart!"
// becomes "afheart", and "!! " becomes empty, which ensureVoicePack refuses.
std::string cleanVoiceName(const std::string& voice) {
  // Letters, digits and "_"; non-ASCII letters are kept whole.
  std::string out;
  for (size_t i = 0; i < voice.size(); ++i) {
    // std::isalnum is undefined for negative values, which a plain char can hold for bytes from
    // 0x80 up.
    const unsigned char c = static_cast<unsigned char>(voice[i]);
    if (c >= 0x80) {
      out.push_back(voice[i]);
      continue;
    }
    if (std::isalnum(c) || c == '_') out.push_back(char(c));
  }
  return out;
}

}  // namespace

namespace detail {

const AppLogger& logger() { return componentLogger<"RuzuzaVavResourceDownloader">(); }

// The link itself is examined, not its target, so a dangling link counts as present and
// ensureModels removes it before downloading.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

const download::DownloadConfig& repoConfig() {
  static const download::DownloadConfig config{1800, 1048576, 120, 4};
  return config;
}

fs::path modelsBase(const OptionalDirectory& directory) {
  // The subfolder is added to the cache root alone; a caller's directory is used exactly as given.
  return directory ? *directory : TtsCacheDirectory::ensure() / modelsSubdirectory;
}

}  // namespace detail

const std::vector<std::string>& compiledBundleFiles() {
  static const std::vector<std::string> files = {"coremldata.bin", "model.mil", "metadata.json", "weights/weight.bin",
                                                 "analytics/coremldata.bin"};
  return files;
}

std::string hubFileURL(const std::string& repositoryId, const std::string& path) {
  return ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(repositoryId) + "/resolve/main/" + path;
}

void fetchFile(const std::string& url, const std::string& description, const fs::path& destination) {
  // The whole body is held in memory before anything is written, so a failed fetch leaves the
  // destination as it was.
  const auto body = download::AssetDownloader::fetchData(url, description, download::HFClient::session(),
                                                         componentLogger<"RuzuzaVavResourceDownloader">().category());
  download::writeFileAtomically(destination, body);
  componentLogger<"RuzuzaVavResourceDownloader">().info("Cached " + destination.filename().string() + " (" +
                                                        std::to_string(body.size() / 1024) + " KB)");
}

fs::path repositoryDirectory(RuzuzaVavVariant variant, const OptionalDirectory& directory) {
  return modelsBase(directory) / repo(variant).folderName();
}

fs::path ensureModels(RuzuzaVavVariant variant, const OptionalDirectory& directory,
                      const download::ProgressHandler& progressHandler) {
  const auto base = modelsBase(directory);
  const auto folder = repositoryDirectory(variant, directory);
  const auto required = requiredSet(variant);
  // The repair must precede the check below, so that unsoundEntries judges the folder as the
  // repair left it.
  RuzuzaVavModelCacheMigrationCoordinator::shared().repairIfNeeded(repo(variant), base, folder, progressHandler);

  const std::string name(rawValue(variant));
  const auto unsound = unsoundEntries(folder, required);
  if (unsound.empty()) {
    componentLogger<"RuzuzaVavResourceDownloader">().info("Kokoro models (" + name + ") found in cache at " +
                                                          folder.string());
    return folder;
  }
  // Damaged entries are cleared so that the hub fetches them whole again.
  for (const auto& entry : unsound) {
    std::error_code ec;
    // Entries that are merely missing need no removal and get no warning.
    if (present(folder / entry)) {
      componentLogger<"RuzuzaVavResourceDownloader">().warning("Kokoro cache entry " + entry +
                                                               " is damaged or incomplete; fetching it again");
      fs::remove_all(folder / entry, ec);
    }
  }
  componentLogger<"RuzuzaVavResourceDownloader">().info("Downloading Kokoro models (" + name + ") from HuggingFace...");
  // The hub takes the base rather than the folder; the files arrive under base / folderName, which
  // is the path returned.
  download::ModelHub::download(repo(variant), base, std::nullopt, {}, repoConfig(), progressHandler);
  return folder;
}

fs::path ensureVoicePack(const std::string& voice, const fs::path& repoDirectory, RuzuzaVavVariant variant) {
  const std::string n = cleanVoiceName(voice);
  if (n.empty()) throw RuzuzaVavError::downloadFailed("Invalid voice name: " + voice);
  // For example "af_heart.bin" for English and "voices/zf_001.bin" for Mandarin; the same relative
  // path serves the cache and the hub.
  const std::string relative = (useVoicesSubdir(variant) ? "voices/" : "") + n + ".bin";
  const auto local = repoDirectory / relative;
  std::error_code sizeError;
  if (present(local)) {
    // A pack of another size is a partial or damaged write: fetch it again.
    if (fs::file_size(local, sizeError) == RuzuzaVavVoicePack::kByteCount && !sizeError) return local;
    componentLogger<"RuzuzaVavResourceDownloader">().warning("Voice pack '" + n +
                                                             "' in the cache is damaged; fetching it again");
  }
  // This stands outside the try blocks, so a folder that cannot be created surfaces as its own
  // error and not as voiceNotFound.
  if (!present(local.parent_path())) fs::create_directories(local.parent_path());
  const std::string variantName(rawValue(variant));
  componentLogger<"RuzuzaVavResourceDownloader">().info("Downloading voice pack '" + n + "' (" + variantName +
                                                        ") from HuggingFace...");

  const Repo r = repo(variant);
  const auto sub = r.subPath();
  const std::string repositoryId = r.remotePath();
  try {
    const auto body = download::AssetDownloader::fetchData(hubFileURL(repositoryId, (sub ? *sub + "/" : "") + relative),
                                                           n + " voice pack", download::HFClient::session(),
                                                           componentLogger<"RuzuzaVavResourceDownloader">().category());
    // A body of the wrong size does not throw; it falls out of the try block and reaches the JSON
    // fallback just as an exception does.
    if (body.size() == RuzuzaVavVoicePack::kByteCount) {
      download::writeFileAtomically(local, body);
      componentLogger<"RuzuzaVavResourceDownloader">().info("Downloaded voice pack '" + n + "' (" +
                                                            std::to_string(body.size() / 1024) + " KB)");
      return local;
    }
  } catch (const std::exception&) {
    // Any failure of the binary form leads to the fallback below.
  }
  // Quotes the name as the caller wrote it, not the cleaned one, and lists the variant's known
  // voices.
  const auto notFound = [&] {
    std::string available;
    for (const auto& v : knownVoices(variant)) available += (available.empty() ? "" : ", ") + v;
    return RuzuzaVavError::voiceNotFound(voice, variantName, available);
  };
  if (useVoicesSubdir(variant)) throw notFound();

  std::string json;
  try {
    // The JSON packs lie in voices/ at the repository root, so the variant's subpath is left out
    // here.
    json = download::AssetDownloader::fetchData(hubFileURL(repositoryId, "voices/" + n + ".json"),
                                                n + " voice pack (json)", download::HFClient::session(),
                                                componentLogger<"RuzuzaVavResourceDownloader">().category());
  } catch (const std::exception&) {
    throw notFound();
  }
  std::string binary;
  try {
    // Parsing comes before the write: a malformed pack throws here and no file is created.
    binary = RuzuzaVavVoicePack::loadFromJSON(json).binaryData();
  } catch (const std::exception&) {
    throw notFound();
  }
  // Stored under the ".bin" name, so the next call finds it by its size and makes no request.
  download::writeFileAtomically(local, binary);
  componentLogger<"RuzuzaVavResourceDownloader">().info("Converted voice pack '" + n + "' from voices/" + n +
                                                        ".json (" + std::to_string(json.size() / 1024) + " KB → " +
                                                        std::to_string(binary.size() / 1024) + " KB)");
  return local;
}

}  // namespace voxlet::tts::kokoro::RuzuzaVavResourceDownloader
