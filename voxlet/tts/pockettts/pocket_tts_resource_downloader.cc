/*
 * Puts the PocketTTS language packs, voices and Mimi encoders on disk and returns their paths,
 * downloading only what the cache lacks. The local folders mirror the repository's paths, so a
 * pack downloaded into the repository folder lands in its language root. ensureModels comes first
 * for a language: it settles the pack and its side files, and the root it returns is what
 * ensureVoice takes. The required models are mandatory and raise errors, while several extras for
 * voice cloning only log a failure. The disk is the only state kept between calls.
 */
#include "voxlet/tts/pockettts/pocket_tts_resource_downloader.h"

#include "voxlet/download/asset_downloader.h"
#include "voxlet/download/hf_client.h"
#include "voxlet/download/model_cache.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/download/retry_policy.h"
#include "voxlet/model_registry.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/shared/tts_cache_directory.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts::PocketTtsResourceDownloader {
namespace {

namespace fs = std::filesystem;
constexpr const char* kCategory = "PocketTtsResourceDownloader";

std::string precisionName(PocketTtsPrecision p) { return p == PocketTtsPrecision::fp16 ? "fp16" : "int8"; }

// One file of the repository, written atomically to `target`.
size_t fetchSingleFile(const std::string& repositoryPath, const fs::path& target, const std::string& description) {
  // Files are addressed on the main branch, through the registry's base URL and repository
  // mapping, so a configured mirror applies here as well.
  const std::string url =
      ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath("Voxworks/pocket-tts-coreml") + "/resolve/main/" +
      repositoryPath;
  componentLogger<"PocketTtsResourceDownloader">().debug("Fetching " + description + " from " + url);
  const std::string bytes = download::AssetDownloader::fetchData(url, description, download::HFClient::session(), kCategory);
  // Nothing is written until the whole body is in memory. A fetch that throws leaves no target
  // behind, so the callers' existence checks try again next time.
  download::AssetDownloader::defaultDataWriter()(bytes, target);
  return bytes.size();
}

// Judges a folder by the required names alone; other files may be absent from it without making it
// incomplete.
bool complete(const fs::path& folder, const NameSet& required) {
  return download::ModelCache::incompleteFiles(folder, required).empty();
}

std::string raw(PocketTtsLanguage language) { return std::string(rawValue(language)); }

// Fills a gap in a cached pack, which can hold all its required models and still lack this file.
// Only existence is tested, not content, and errors go to the caller, which decides how serious
// they are.
void ensureBosBeforeVoice(PocketTtsLanguage language, const fs::path& root) {
  const fs::path target = root / "constants_bin" / "bos_before_voice.bin";
  if (fs::exists(target)) return;
  fs::create_directories(target.parent_path());
  componentLogger<"PocketTtsResourceDownloader">().info("Backfilling bos_before_voice.bin for cached " + raw(language) +
                                                        " pack...");
  const size_t n = fetchSingleFile(repoSubdirectory(language) + "/constants_bin/bos_before_voice.bin", target,
                                   "bos_before_voice.bin (" + raw(language) + ")");
  componentLogger<"PocketTtsResourceDownloader">().info("Wrote bos_before_voice.bin (" + std::to_string(n) + " bytes)");
}

// Works like ensureBosBeforeVoice but handles its own failure, because a language may simply not
// have this file. That is why it is logged at debug level and not as a warning.
void ensureSpeakerProjWeight(PocketTtsLanguage language, const fs::path& root) {
  const fs::path target = root / "constants_bin" / "speaker_proj_weight.bin";
  if (fs::exists(target)) return;
  try {
    fs::create_directories(target.parent_path());
    const size_t n = fetchSingleFile(repoSubdirectory(language) + "/constants_bin/speaker_proj_weight.bin", target,
                                     "speaker_proj_weight.bin (" + raw(language) + ")");
    componentLogger<"PocketTtsResourceDownloader">().info("Backfilled speaker_proj_weight.bin for " + raw(language) +
                                                          " (" + std::to_string(n) + " bytes)");
  } catch (const std::exception& e) {
    componentLogger<"PocketTtsResourceDownloader">().debug("No speaker_proj_weight.bin for " + raw(language) + " (" +
                                                           e.what() +
                                                           "); voice cloning there is unaffected or unsupported.");
  }
}

// Keeps one copy at the top of the repository folder, shared by the languages. The folder checks
// are inside the try as well, so a disk error also ends as a warning and does not stop the models
// from loading.
void tryEnsureEncoderRecoverPinv(const fs::path& repoDir) {
  try {
    const fs::path target = repoDir / "encoder_recover_pinv.bin";
    if (fs::exists(target)) return;
    fs::create_directories(repoDir);
    componentLogger<"PocketTtsResourceDownloader">().info(
        "Fetching encoder_recover_pinv.bin (voice-clone reprojection)...");
    const size_t n = fetchSingleFile("encoder_recover_pinv.bin", target, "encoder_recover_pinv.bin");
    componentLogger<"PocketTtsResourceDownloader">().info("Wrote encoder_recover_pinv.bin (" + std::to_string(n) +
                                                          " bytes)");
  } catch (const std::exception& e) {
    componentLogger<"PocketTtsResourceDownloader">().warning(
        std::string("Failed to fetch encoder_recover_pinv.bin: ") + e.what() +
        ". Non-English live voice cloning will not re-project correctly until it is available; other "
        "paths are unaffected.");
  }
}

}  // namespace

// The default cache directory is created only when the caller names none; a given directory is
// used as the root and gets the same subfolders beneath it.
fs::path repositoryFolder(const std::optional<fs::path>& directory) {
  const fs::path root = directory ? *directory : TtsCacheDirectory::ensure();
  return root / std::string(PocketTtsConstants::defaultModelsSubdirectory) / "pocket-tts";
}

// Must stay the same relative path as in the repository, since downloads write to the repository
// folder plus that path.
fs::path languageRoot(const fs::path& repo, PocketTtsLanguage language) { return repo / repoSubdirectory(language); }

// Tells the pack download which files to leave out; true means skip. A path inside a compiled
// model is judged by the bundle it belongs to, and other paths are kept unless a rule here names
// them.
bool shouldSkipAsset(const std::string& path, const NameSet& required) {
  const auto parts = splitDroppingEmpty(path, '/');
  const std::string last = parts.empty() ? "" : parts.back();
  if (last == ".DS_Store" || last == "verify.wav" || last.ends_with(".mlpackage")) return true;
  // Catches files inside a package; the name test above sees only the last part of the path.
  if (path.find(".mlpackage/") != std::string::npos) return true;
  // The outermost bundle decides. With only flowlm_stepv2.mlmodelc required,
  // flowlm_step.mlmodelc/weights/weight.bin is skipped, as its first bundle is not in the set.
  for (const auto& part : parts) {
    if (part.ends_with(".mlmodelc")) {
      if (!required.contains(part)) return true;
      break;
    }
  }
  // Matches a whole path part, so a "constants" folder is skipped while "constants_bin", which
  // holds the voices and embeddings, is kept.
  for (const auto& part : parts)
    if (part == "constants") return true;
  return false;
}

// Deletes the flow model step that the other precision uses: keeping int8 removes flowlm_step, and
// keeping fp16 removes flowlm_stepv2. Going back to the other precision later needs its model on
// disk again.
void removeUnusedFlowlmVariant(const fs::path& root, PocketTtsPrecision keeping) {
  const std::string name = keeping == PocketTtsPrecision::int8 ? "flowlm_step.mlmodelc" : "flowlm_stepv2.mlmodelc";
  if (!fs::exists(root / name)) return;
  std::error_code error;
  // The error_code form does not throw, so a variant that cannot be deleted costs disk space and a
  // warning, not the load.
  fs::remove_all(root / name, error);
  if (error)
    componentLogger<"PocketTtsResourceDownloader">().warning("Failed to remove unused PocketTTS variant " + name +
                                                             ": " + error.message());
  else
    componentLogger<"PocketTtsResourceDownloader">().info("Removed unused PocketTTS variant on disk: " + name);
}

// Returns the language root once the models required for this precision and placement are there. A
// complete cache takes the early path, which only tidies and fills in side files; otherwise the
// pack is downloaded and then checked again.
fs::path ensureModels(PocketTtsLanguage language, const std::optional<fs::path>& directory,
                      PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                      const download::ProgressHandler& progressHandler) {
  const fs::path repo = repositoryFolder(directory);
  const fs::path root = languageRoot(repo, language);
  const NameSet required = ModelNames::PocketTTS::requiredModels(precision, placement);
  // Only the 24-layer languages need the extra reprojection data for voice cloning.
  const bool wide = transformerLayers(language) == 24;
  if (complete(root, required)) {
    componentLogger<"PocketTtsResourceDownloader">().info("PocketTTS " + raw(language) + " (" +
                                                          precisionName(precision) + ") models found in cache");
    removeUnusedFlowlmVariant(root, precision);
    // A failure here must not block a usable pack: voices shipped as snapshots do not need the
    // file, and a cloned voice reports the problem when it is prefilled.
    try {
      ensureBosBeforeVoice(language, root);
    } catch (const std::exception& e) {
      componentLogger<"PocketTtsResourceDownloader">().warning(
          "Failed to backfill bos_before_voice.bin for " + raw(language) + ": " + e.what() +
          ". Cloned-voice v1 prefill will fail until this file is available; shipped snapshot voices "
          "are unaffected.");
    }
    if (wide) {
      ensureSpeakerProjWeight(language, root);
      tryEnsureEncoderRecoverPinv(repo);
    }
    return root;
  }
  componentLogger<"PocketTtsResourceDownloader">().info(
      "Downloading PocketTTS " + raw(language) + " (" + precisionName(precision) +
      ") language pack from HuggingFace (" + repoSubdirectory(language) + ")...");
  // The filter uses the same required set as the completeness checks, so the bundles it drops are
  // ones those checks do not ask for.
  download::ModelHub::downloadSubdirectory(Repo::pocketTts, repoSubdirectory(language), repo, {}, progressHandler,
                                           [&](const std::string& path) { return shouldSkipAsset(path, required); });
  removeUnusedFlowlmVariant(root, precision);
  // Comes before the general check so that the caller is told how to install this model by hand
  // instead of only that the pack is incomplete.
  if (placement == PocketTtsModelPlacement::aneState && !fs::exists(root / "pocket_state.mlmodelc"))
    throw PocketTTSError::modelNotFound(
        "pocket_state.mlmodelc is required for the `.aneState` placement but is not published upstream. Install the "
        "multifunction model pocket_flowlm_mf_state.mlmodelc as pocket_state.mlmodelc at " +
        root.string() + ".");
  // A download that left a bundle incomplete is reported now, not when a model fails to open.
  const auto missing = download::ModelCache::incompleteFiles(root, required);
  // Only the first incomplete name is reported, though several may be.
  if (!missing.empty())
    throw PocketTTSError::downloadFailed("PocketTTS " + raw(language) + " pack is incomplete after download: " +
                                         missing.front());
  // This matrix sits outside the language folder, so the pack download above does not bring it and
  // it is fetched separately.
  if (wide) tryEnsureEncoderRecoverPinv(repo);
  return root;
}

// Gets the encoder shared by the languages, stored at the top of the repository folder and not in
// a pack. Unlike ensurePackMimiEncoder it throws on failure, so its result is always a path.
fs::path ensureMimiEncoder(const std::optional<fs::path>& directory) {
  const fs::path repo = repositoryFolder(directory);
  const fs::path target = repo / "mimi_encoderv2.mlmodelc";
  if (complete(repo, {"mimi_encoderv2.mlmodelc"})) {
    componentLogger<"PocketTtsResourceDownloader">().info("Mimi encoder found in cache");
    return target;
  }
  fs::create_directories(repo);
  componentLogger<"PocketTtsResourceDownloader">().info("Downloading Mimi encoder for voice cloning...");
  download::ModelHub::downloadSubdirectory(Repo::pocketTts, "mimi_encoderv2.mlmodelc", repo);
  if (!fs::exists(target)) throw PocketTTSError::downloadFailed("Failed to download Mimi encoder model");
  return target;
}

// Gets the encoder made for one language, in up to two download attempts. An empty result tells
// the caller to use the shared encoder with reprojection; apart from cancellation, standard
// exceptions end that way too.
std::optional<fs::path> ensurePackMimiEncoder(PocketTtsLanguage language, const std::optional<fs::path>& directory) {
  try {
    const fs::path repo = repositoryFolder(directory);
    const std::string path = repoSubdirectory(language) + "/mimi_encoderv3.mlmodelc";
    const fs::path target = repo / path;
    // A lambda, not a stored result, because the disk must be looked at again after each download.
    const auto ok = [&] { return complete(target.parent_path(), {"mimi_encoderv3.mlmodelc"}); };
    if (ok()) return target;
    fs::create_directories(repo);
    componentLogger<"PocketTtsResourceDownloader">().info("Downloading per-language Mimi encoder for " + raw(language) +
                                                          " voice cloning...");
    download::ModelHub::downloadSubdirectory(Repo::pocketTts, path, repo);
    if (ok()) return target;
    componentLogger<"PocketTtsResourceDownloader">().warning(
        "Per-language Mimi encoder bundle for " + raw(language) +
        " is corrupt after resume; clearing and re-downloading once...");
    std::error_code ignored;
    // Clears the bundle so that the second attempt cannot build on the files that failed the
    // check. An error in deleting is ignored, since the check after the download decides.
    fs::remove_all(target, ignored);
    download::ModelHub::downloadSubdirectory(Repo::pocketTts, path, repo);
    if (ok()) return target;
    componentLogger<"PocketTtsResourceDownloader">().warning(
        "Per-language Mimi encoder unavailable or incomplete for " + raw(language) +
        "; falling back to the shared encoder + reprojection (#793).");
    return std::nullopt;
  } catch (const std::exception& e) {
    // Cancellation must reach the caller. Turned into an empty result, it would look like an
    // absent encoder and the cancelled work would go on with the shared one. The bare throw keeps
    // the exception's type.
    if (download::RetryPolicy::isCancellation(std::current_exception())) throw;
    componentLogger<"PocketTtsResourceDownloader">().warning(
        "Failed to fetch per-language Mimi encoder for " + raw(language) + ": " + e.what() +
        ". Falling back to the shared encoder + reprojection (#793).");
    return std::nullopt;
  }
}

// Loads a voice, downloading its file first if it is not in the pack. There is no fallback: a
// failed download or an unreadable voice reaches the caller as an exception.
PocketTtsVoiceData ensureVoice(const std::string& voice, PocketTtsLanguage language, const fs::path& root) {
  const std::string cleaned = PocketTtsConstantsLoader::keptVoiceName(voice);
  // A name with no character left after filtering would otherwise ask for a file called just
  // ".safetensors".
  if (cleaned.empty()) throw PocketTTSError::processingFailed("Invalid voice name: " + voice);
  const std::string fileName = cleaned + ".safetensors";
  const fs::path target = root / "constants_bin" / fileName;
  if (!fs::exists(target)) {
    const std::string path = repoSubdirectory(language) + "/constants_bin/" + fileName;
    componentLogger<"PocketTtsResourceDownloader">().info("Downloading voice '" + cleaned + "' for " + raw(language) +
                                                          " from HuggingFace (" + path + ")...");
    const size_t n = fetchSingleFile(path, target, cleaned + " voice prompt (" + raw(language) + ")");
    // Integer division rounds down, so 1,536 bytes are logged as 1 KB.
    componentLogger<"PocketTtsResourceDownloader">().info("Downloaded voice '" + cleaned + "' (" +
                                                          std::to_string(n / 1024) + " KB)");
  }
  return PocketTtsConstantsLoader::loadVoice(voice, root);
}

}  // namespace voxlet::tts::PocketTtsResourceDownloader
