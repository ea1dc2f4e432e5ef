// Bringing a multilingual variant (a language group and a chunk length) onto
// the disk: the hub folder fetched as compiled bundles only, a finished
// download marked complete, and a cached vocabulary with a stray "<blank>"
// piece fetched again.
#include <system_error>

#include <nlohmann/json.hpp>

#include "voxlet/asr/nemotron/nemotron_model_names.h"
#include "voxlet/asr/nemotron/nemotron_text.h"
#include "voxlet/asr/nemotron/streaming_nemotron_multilingual_asr_manager.h"
#include "voxlet/asr/streaming/text_file.h"
#include "voxlet/asr/streaming/tokenizer.h"
#include "voxlet/download/model_cache.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/shared/ml_model_configuration_utils.h"
#include "voxlet/asr/vocabulary/vocabulary_text.h"

namespace voxlet {

namespace fs = std::filesystem;
namespace names = ModelNames::NemotronMultilingualStreaming;

namespace {

// Shared by the first download and the tokenizer repair. Neither result nor error is handled here,
// so each caller decides what a failed fetch means for the files already on disk.
void fetchVariant(const std::string& subfolder, const fs::path& repositoryFolder,
                  const download::ProgressHandler& progressHandler) {
  // The predicate matches paths containing ".mlpackage", the source packages, which are left out
  // so that the compiled bundles come down without them.
  download::ModelHub::downloadSubdirectory(
      Repo::nemotronMultilingual, subfolder, repositoryFolder, download::DownloadConfig{}, progressHandler,
      [](const std::string& path) { return path.find(".mlpackage") != std::string::npos; });
}

// What a variant folder must hold before it counts as cached.
const NameSet& requiredVariantFiles() {
  // These are the files loadModelsLocked cannot do without. The decoder and joint models are
  // optional there, so their absence does not make a variant incomplete.
  static const NameSet files{std::string(names::metadata), std::string(names::tokenizer),
                             std::string(names::encoderFile)};
  return files;
}

// A download that ran to its end and left the files a preload needs.
bool isCompleteVariant(const fs::path& folder) {
  // The marker alone is not enough, since a file may have been removed after the download was
  // marked; the files alone are not enough either, since an interrupted download may already have
  // brought these three.
  return pathExists(folder / StreamingNemotronMultilingualAsrManager::kCompleteMarker) &&
         download::ModelCache::incompleteFiles(folder, requiredVariantFiles()).empty();
}

void markCompleteWhenSound(const fs::path& folder) {
  // Returning without the marker raises no error, but the next downloadVariant call will not take
  // the folder for a cached one and will fetch again.
  if (!download::ModelCache::incompleteFiles(folder, requiredVariantFiles()).empty()) return;
  // The content is empty because isCompleteVariant looks at the presence of the file and not at
  // what is in it.
  download::writeFileAtomically(folder / StreamingNemotronMultilingualAsrManager::kCompleteMarker, "");
}

}  // namespace

// Compares the whole lowercased code, so "EN" gives "latin" while "en-us" equals none of the
// entries and gives "multilingual".
std::string StreamingNemotronMultilingualAsrManager::languageDirectory(const std::string& code) {
  const std::string lower = vocabulary_text::lowercased(code);
  for (const char* latin : {"en", "es", "fr", "it", "pt", "de"})
    if (lower == latin) return "latin";
  return "multilingual";
}

// The blank piece may stand at one id, the blankIdx of the metadata. With blankIdx 100, an entry
// "100": "<blank>" is fine, while "7": "<blank>" makes the result true.
bool StreamingNemotronMultilingualAsrManager::tokenizerHasCorruptBlankEntry(const fs::path& tokenizerPath,
                                                                            const fs::path& metadataPath) {
  try {
    const NemotronMultilingualStreamingConfig config = NemotronMultilingualStreamingConfig::fromFile(metadataPath);
    const nlohmann::json vocabulary = nlohmann::json::parse(readTextFile(tokenizerPath));
    if (!vocabulary.is_object()) return false;
    // All values are checked before any is judged, so a vocabulary of another form gives false
    // wherever its odd entry stands.
    for (const auto& [key, value] : vocabulary.items())
      if (!value.is_string()) return false;
    for (const auto& [key, value] : vocabulary.items()) {
      if (value.get<std::string>() != "<blank>") continue;
      const std::optional<int64_t> id = TokenText::parseDecimalId(key);
      if (id && *id != config.blankIdx) return true;
    }
    return false;
  } catch (...) {
    // A file that cannot be read or parsed counts as not corrupt in this sense, so it does not set
    // off the repair download.
    return false;
  }
}

fs::path StreamingNemotronMultilingualAsrManager::downloadVariant(const std::string& languageCode, int64_t chunkMs,
                                                                  const std::optional<fs::path>& to,
                                                                  const download::ProgressHandler& progressHandler) {
  const AppLogger logger("NemotronMultilingualStreaming");
  // For "fr" and 560 this gives "latin/560ms", used both as the path in the hub and as the path
  // below the local repository folder.
  const std::string subfolder = languageDirectory(languageCode) + "/" + std::to_string(chunkMs) + "ms";
  const fs::path root = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
  const fs::path repositoryFolder = root / Repo(Repo::nemotronMultilingual).folderName();
  const fs::path variant = repositoryFolder / subfolder;
  const fs::path tokenizer = variant / names::tokenizer;

  if (isCompleteVariant(variant)) {
    if (!tokenizerHasCorruptBlankEntry(tokenizer, variant / names::metadata)) {
      logger.info("Using cached multilingual variant at " + variant.string());
      return variant;
    }
    logger.warning("Cached tokenizer.json at " + tokenizer.string() +
                   " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the fixed file");
    // The old vocabulary is moved aside instead of deleted, so that it can be put back when the
    // fetch fails, for instance without a network.
    fs::path side = tokenizer;
    side += ".corrupt";
    // The overloads taking an error code do not throw for file system errors, so a missing
    // ".corrupt" file or a failed clean-up does not stop the repair.
    std::error_code ignored;
    fs::remove(side, ignored);
    fs::rename(tokenizer, side);  // throws the file system's error; nothing is fetched then
    try {
      fetchVariant(subfolder, repositoryFolder, progressHandler);
      fs::remove(side, ignored);
      logger.info("Repaired tokenizer.json for " + subfolder);
    } catch (const std::exception& e) {
      // Puts the old file back under its own name. The variant stays loadable, and the next call
      // finds the same stray entry and tries the repair again.
      fs::rename(side, tokenizer, ignored);
      logger.warning(std::string("Could not re-download tokenizer.json (") + e.what() + "); keeping the cached copy");
    }
    return variant;
  }

  logger.info("Downloading multilingual variant " + subfolder + " (.mlmodelc only)...");
  // A folder left by an interrupted download is completed, never trusted:
  // only a download that ran to its end marks the variant complete.
  std::error_code ignored;
  // A marker can still be here when a required file has disappeared since. It goes first, so that
  // a fetch that throws cannot leave the folder marked.
  fs::remove(variant / kCompleteMarker, ignored);
  fetchVariant(subfolder, repositoryFolder, progressHandler);
  markCompleteWhenSound(variant);
  return variant;
}

SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared(
    const std::string& languageCode, int64_t chunkMs, const std::optional<fs::path>& to,
    std::optional<ml::MLModelConfiguration> configuration, const download::ProgressHandler& progressHandler) {
  const fs::path folder = downloadVariant(languageCode, chunkMs, to, progressHandler);
  return preloadShared(folder, std::move(configuration));
}

}  // namespace voxlet
