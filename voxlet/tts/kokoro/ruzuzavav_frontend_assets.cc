// The front-end steps of RuzuzaVavResourceDownloader: lexicons, the G2P model
// bundles, and the Mandarin and Japanese assets.
#include <system_error>

#include "voxlet/download/asset_downloader.h"
#include "voxlet/download/hf_client.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/model_names.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/kokoro/frontend/japanese_mecab_dictionary.h"
#include "voxlet/tts/kokoro/ruzuzavav_resource_downloader.h"
#include "voxlet/tts/shared/lexicon_asset_cache.h"

namespace voxlet::tts::kokoro::RuzuzaVavResourceDownloader {
namespace {

using C = RuzuzaVavConstants;
// Built during start-up from a constexpr view, which needs no initialisation of its own, so the
// order of static objects does not matter here.
const std::string kRepository(C::g2pRemoteRepo);

using detail::logger;
using detail::present;
using detail::repoConfig;

// One folder for the lexicons and the shared G2P bundles, separate from the variant repository
// directories that the Mandarin and Japanese steps receive.
fs::path kokoroFolder(const OptionalDirectory& directory) {
  return detail::modelsBase(directory) / Repo(Repo::kokoro).folderName();
}

// Creates missing parents too. A failure throws std::filesystem::filesystem_error, which the
// optional steps below catch and the required ones let through.
void makeFolderIfAbsent(const fs::path& folder) {
  if (!present(folder)) fs::create_directories(folder);
}

// Common path of the lexicon steps: make the folder, return a file already there, or fetch it by
// the same name from the repository. Errors propagate, so each caller decides whether the lexicon
// is required.
fs::path lexiconFile(const std::string& name, const OptionalDirectory& directory) {
  const auto folder = kokoroFolder(directory);
  fs::create_directories(folder);
  const auto file = folder / name;
  // Presence is enough; the content of a cached lexicon is not checked here.
  if (present(file)) return file;
  download::AssetDownloader::Descriptor descriptor{name, hubFileURL(kRepository, name), file, true,
                                                   download::AssetDownloader::DataMode{
                                                       download::AssetDownloader::defaultDataWriter()}};
  download::AssetDownloader::ensure(descriptor, download::HFClient::session(), logger().category());
  return file;
}

}  // namespace

// A failure reaches the caller as an exception, unlike the English lexicon step.
fs::path ensureLexiconCache(const std::string& fileName, const OptionalDirectory& directory) {
  return lexiconFile(fileName, directory);
}

// The English lexicon is optional: a failed folder creation or download becomes a warning and
// nullopt, and the caller goes on without it.
std::optional<fs::path> ensureEnglishLexicon(const OptionalDirectory& directory) {
  try {
    // Returns the folder that holds the lexicon, not the file itself.
    return lexiconFile(LexiconAssetCache::kFileName, directory).parent_path();
  } catch (const std::exception& e) {
    logger().warning(std::string("English lexicon cache unavailable (") + e.what() + ") — " +
                     "falling back to BART G2P only");
    return std::nullopt;
  }
}

// Looks for each required model by name and stops at the first one missing; a single gap starts
// the download of the "g2p-only" set. With nothing missing, no request is made.
void ensureG2PAssets(const OptionalDirectory& directory, const download::ProgressHandler& progressHandler) {
  const auto folder = kokoroFolder(directory);
  bool complete = true;
  for (const auto& name : ModelNames::G2P::requiredModels())
    if (!present(folder / name)) {
      complete = false;
      break;
    }
  if (complete) return;
  logger().info("Downloading shared kokoro G2P assets from HuggingFace...");
  // Passes the parent of the Kokoro folder, whereas the per-bundle download further down passes
  // the Kokoro folder itself.
  download::ModelHub::download(Repo::kokoro, folder.parent_path(), std::string("g2p-only"), {}, repoConfig(),
                               progressHandler);
}

// Treats each bundle separately, so only incomplete ones are downloaded. An exception ends the
// loop, and the bundles finished before it are skipped on the next call.
void ensureMultilingualG2PAssets(const OptionalDirectory& directory, const download::ProgressHandler& progressHandler) {
  const auto folder = kokoroFolder(directory);
  for (const auto& bundle : ModelNames::MultilingualG2P::requiredModels()) {  // ascending
    bool complete = true;
    // Checks the files inside the bundle, because an interrupted download can leave a bundle
    // folder that exists but is incomplete.
    for (const auto& file : compiledBundleFiles())
      if (!present(folder / bundle / file)) {
        complete = false;
        break;
      }
    if (complete) continue;
    logger().info("Downloading " + bundle + " from HuggingFace...");
    download::ModelHub::downloadSubdirectory(Repo::kokoro, bundle, folder, repoConfig(), progressHandler);
  }
}

// Both pinyin tables are required: a failed fetch throws to the caller. Files already present are
// skipped, so a repeated call asks only for what is missing.
fs::path ensureMandarinG2P(const fs::path& repoDirectory, const download::ProgressHandler&) {
  const auto folder = repoDirectory / C::g2pSubdir;
  makeFolderIfAbsent(folder);
  for (std::string_view name : {C::g2pPinyinPhrasesFile, C::g2pPinyinSingleFile}) {
    const std::string file(name);
    if (present(folder / file)) continue;
    logger().info("Downloading Mandarin G2P asset '" + file + "' from " + kRepository + "/" +
                  std::string(C::g2pRemoteSubdir) + "/...");
    fetchFile(hubFileURL(kRepository, std::string(C::g2pRemoteSubdir) + "/" + file), "Mandarin G2P asset " + file,
              folder / file);
  }
  return folder;
}

// All three tables or none: the first failure gives nullopt, since segmentation needs the full
// set. Files fetched before the failure stay in the folder, and a later call goes on from there.
std::optional<fs::path> ensureMandarinJiebaHmm(const fs::path& repoDirectory) {
  const auto folder = repoDirectory / C::g2pSubdir;
  try {
    makeFolderIfAbsent(folder);
  } catch (const std::exception& e) {
    logger().warning(std::string("Could not create jieba HMM cache dir: ") + e.what());
    return std::nullopt;
  }
  // These tables share the folder and remote path of the pinyin files, so on success this returns
  // the same folder as ensureMandarinG2P.
  for (std::string_view name : {C::jiebaHmmStartFile, C::jiebaHmmTransFile, C::jiebaHmmEmitFile}) {
    const std::string file(name);
    if (present(folder / file)) continue;
    try {
      logger().info("Downloading jieba HMM asset '" + file + "' from " + kRepository + "/" +
                    std::string(C::g2pRemoteSubdir) + "/...");
      fetchFile(hubFileURL(kRepository, std::string(C::g2pRemoteSubdir) + "/" + file), "jieba HMM asset " + file,
                folder / file);
    } catch (const std::exception& e) {
      logger().warning("Jieba HMM asset '" + file + "' unavailable (" + e.what() + "); HMM segmentation disabled.");
      return std::nullopt;
    }
  }
  return folder;
}

// Optional like the HMM step, but logged as information only. The folder is returned once both
// text files and the model bundle are in place; otherwise nullopt makes Mandarin G2P use the
// dictionary alone.
std::optional<fs::path> ensureMandarinG2pw(const fs::path& repoDirectory) {
  const auto folder = repoDirectory / C::g2pwSubdir;
  try {
    makeFolderIfAbsent(folder);
  } catch (const std::exception& e) {
    logger().info(std::string("g2pW assets unavailable (could not create cache dir: ") + e.what() + ")");
    return std::nullopt;
  }
  for (std::string_view name : {C::g2pwVocabFile, C::g2pwPolyphonicCharsFile}) {
    const std::string file(name);
    if (present(folder / file)) continue;
    try {
      fetchFile(hubFileURL(kRepository, std::string(C::g2pwRemoteSubdir) + "/" + file),
                "Mandarin g2pW asset " + file, folder / file);
    } catch (const std::exception& e) {
      logger().info("g2pW asset '" + file + "' unavailable (" + e.what() + ")" + " — Mandarin G2P will run dict-only");
      return std::nullopt;
    }
  }
  // The bundle is only looked for, not downloaded, so it has to reach this folder by another step.
  const auto bundle = folder / C::g2pwModelBundle;
  if (!present(bundle)) {
    logger().info("g2pW CoreML bundle missing at " + bundle.string() + " — Mandarin G2P will run dict-only");
    return std::nullopt;
  }
  return folder;
}

// Required like the Mandarin pinyin step, but a cached file must also pass validation before it is
// kept. Download errors propagate to the caller.
fs::path ensureJapaneseG2P(const fs::path& repoDirectory) {
  const auto folder = repoDirectory / C::g2pSubdir;
  makeFolderIfAbsent(folder);
  for (const auto& name : C::japaneseG2PFiles()) {
    const auto file = folder / name;
    if (present(file)) {
      try {
        // Rejection is signalled by an exception, so the continue is reached only for an accepted
        // file.
        JapaneseMecabDictionary::validateAsset(name, file);
        continue;
      } catch (const std::exception& e) {
        logger().warning("Cached Japanese G2P asset '" + name + "' rejected (" + e.what() + "); re-downloading");
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // this handler.
        std::error_code ec;
        fs::remove(file, ec);
      }
    }
    logger().info("Downloading Japanese G2P asset '" + name + "' from " + kRepository + "/" +
                  std::string(C::japaneseG2PRemoteSubdir) + "/...");
    // Reached for an absent file and for a rejected one alike, so both are fetched the same way.
    download::AssetDownloader::Descriptor descriptor{
        "Japanese G2P asset " + name, hubFileURL(kRepository, std::string(C::japaneseG2PRemoteSubdir) + "/" + name),
        file, true, download::AssetDownloader::FileMode{download::AssetDownloader::defaultFileMover()}};
    download::AssetDownloader::ensure(descriptor, download::HFClient::session(), logger().category());
  }
  return folder;
}

}  // namespace voxlet::tts::kokoro::RuzuzaVavResourceDownloader
