/*
 * Turns a cache folder into a loaded NeuTtsModels record and fetches what is absent on the way.
 * load() derives the repository folder from the root, asks incompleteFiles() for gaps and goes to
 * the network only when that list is not empty. The download path has a fixed order: the hub's
 * repository download, then one GET per unusable speaker reference, then a second
 * incompleteFiles() pass that decides whether loading may begin. The check and the speaker fetch
 * share usableReference(), so they agree on which references count as present.
 */
#include "voxlet/tts/neutts/neutts_models.h"

#include "voxlet/download/asset_downloader.h"
#include "voxlet/download/hf_client.h"
#include "voxlet/download/model_cache.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/model_names.h"
#include "voxlet/model_registry.h"
#include "voxlet/repo.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/neutts/neutts_constants.h"
#include "voxlet/tts/neutts/neutts_prompt.h"
#include "voxlet/tts/shared/tts_cache_directory.h"

namespace voxlet::tts {
namespace {

namespace fs = std::filesystem;
constexpr const char* kCategory = "NeuTtsModels";

std::string speakerFile(std::string_view speaker) { return "samples/" + std::string(speaker) + ".json"; }

// A reference written by an older, non-atomic fetch may be cut short; only
// one that decodes counts as present.
bool usableReference(const fs::path& file) {
  std::error_code ec;
  // The error_code overload turns a failed status query into false instead of an exception, so an
  // inaccessible path counts as absent.
  if (!fs::is_regular_file(file, ec)) return false;
  // JSON cut short, a missing key and a read error all arrive as a std::exception and become
  // false, which makes the caller fetch the file again.
  try {
    (void)NeuTtsPrompt::SpeakerReference::read(file);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

ml::MLModelPtr loadModel(const fs::path& repoDir, std::string_view name, ml::MLComputeUnits units) {
  ml::MLModelConfiguration configuration;
  configuration.computeUnits = units;
  return ml::MLModel::load(repoDir / name, configuration);
}

}  // namespace

fs::path NeuTtsModels::defaultCacheRoot() { return TtsCacheDirectory::ensureModelsRoot(); }

fs::path NeuTtsModels::repoDirectory(const fs::path& cacheRoot) {
  return cacheRoot / Repo(Repo::neuTts).folderName();
}

std::vector<std::string> NeuTtsModels::incompleteFiles(const fs::path& repoDir) {
  std::vector<std::string> out;
  for (const auto name : {ModelNames::NeuTts::prefillFile, ModelNames::NeuTts::decodeFile,
                          ModelNames::NeuTts::codecFile, ModelNames::NeuTts::tokenizerFile}) {
    const std::string file(name);
    // Asked one name at a time, so a model bundle with several gaps appears once in the result,
    // under its own name.
    if (!download::ModelCache::incompleteFiles(repoDir, {file}).empty()) out.push_back(file);
  }
  for (const auto speaker : NeuTtsConstants::speakers)
    if (!usableReference(repoDir / speakerFile(speaker))) out.push_back(speakerFile(speaker));
  return out;
}

void NeuTtsModels::ensureSpeakerReferences(const fs::path& repoDir) {
  // The targets lie inside this folder, so it must exist before the first write. An existing
  // folder is not an error.
  fs::create_directories(repoDir / "samples");
  for (const auto speaker : NeuTtsConstants::speakers) {
    const fs::path target = repoDir / speakerFile(speaker);
    // Makes a repeated call cheap: after a failure, the next call resumes at the first speaker
    // that is still unusable.
    if (usableReference(target)) continue;
    const std::string url = ModelRegistry::resolveModel(Repo(Repo::neuTts).rawValue(), speakerFile(speaker), "main");
    const std::string description = "neutts " + speakerFile(speaker);
    // fetchData logs "Fetching <description> from <url>" under our category.
    const std::string body =
        download::AssetDownloader::fetchData(url, description, download::HFClient::session(), kCategory);
    download::AssetDownloader::defaultDataWriter()(body, target);
  }
}

NeuTtsModels NeuTtsModels::load(const std::optional<fs::path>& directory,
                                const download::ProgressHandler& progressHandler) {
  const fs::path root = directory ? *directory : defaultCacheRoot();
  const fs::path repoDir = repoDirectory(root);
  // A single gap of whatever kind sends the whole flow through the hub, even when only a speaker
  // file is gone.
  if (incompleteFiles(repoDir).empty()) {
    componentLogger<"NeuTtsModels">().info("NeuTTS-2E assets found in cache at " + repoDir.string());
  } else {
    componentLogger<"NeuTtsModels">().info("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026");
    download::ModelHub::download(Repo::neuTts, root, std::nullopt, {}, download::DownloadConfig::defaultConfig(),
                                 progressHandler);
    ensureSpeakerReferences(repoDir);
    // Read from disk again, because the hub download can end normally for a repository that lacks
    // a needed file. The error names only the first gap, in the order of incompleteFiles().
    const auto missing = incompleteFiles(repoDir);
    if (!missing.empty())
      throw IncompleteError("NeuTTS-2E assets are incomplete after download: " + missing.front() + " at " +
                            repoDir.string());
  }
  NeuTtsModels models;
  models.prefill = loadModel(repoDir, ModelNames::NeuTts::prefillFile, ml::MLComputeUnits::all);
  models.decode = loadModel(repoDir, ModelNames::NeuTts::decodeFile, ml::MLComputeUnits::cpuAndGPU);
  models.codec = loadModel(repoDir, ModelNames::NeuTts::codecFile, ml::MLComputeUnits::cpuAndNeuralEngine);
  models.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(repoDir / ModelNames::NeuTts::tokenizerFile);
  models.repoDir = repoDir;
  return models;
}

}  // namespace voxlet::tts
