/*
 * Finds or downloads a variant's model files and keeps the loaded models in memory. loadIfNeeded()
 * must come first: it records the folder and loads the encoder, after which synthesizer() adds
 * decoder buckets as lengths call for them. The store's public methods hold one mutex for their
 * whole run, including downloads and loads, so callers queue behind slow work and a bucket is not
 * loaded twice at once.
 */
#include "voxlet/tts/doveruv/doveruv_model_store.h"

#include "voxlet/download/model_hub.h"
#include "voxlet/model_names.h"
#include "voxlet/tts/shared/tts_cache_directory.h"
#include "voxlet/tts/shared/engine_model_loader.h"

namespace voxlet::tts {
namespace {

}  // namespace

std::filesystem::path DoveruvResourceDownloader::ensureModels(DoveruvVariant variant,
                                                              const std::optional<std::filesystem::path>& directory,
                                                              const download::ProgressHandler& progressHandler) {
  std::filesystem::path root;
  if (directory) {
    root = *directory;
  } else {
    root = TtsCacheDirectory::ensureModelsRoot();
  }
  // The repository's folder name is appended to the root, so nano ends up in
  // <root>/doveruv-v2-coreml/nano.
  const Repo repo = variant == DoveruvVariant::nano ? Repo::doveruvNano : Repo::doveruvMicro;
  const auto folder = root / repo.folderName();
  const std::string name(rawValue(variant));
  bool complete = true;
  // One missing file is enough to request the whole variant again.
  for (const auto& file : ModelNames::Doveruv::requiredModels()) complete &= std::filesystem::exists(folder / file);
  if (complete) {
    componentLogger<"DoveruvResourceDownloader">().info("Doveruv " + name + " models found in cache at " +
                                                        folder.string());
    return folder;
  }
  componentLogger<"DoveruvResourceDownloader">().info("Downloading Doveruv " + name +
                                                      " CoreML models from HuggingFace…");
  try {
    // Takes the root, not the variant's folder.
    download::ModelHub::download(repo, root, std::nullopt, {}, download::DownloadConfig{}, progressHandler);
  } catch (const std::exception& e) {
    throw DoveruvError::downloadFailed(e.what());
  }
  return folder;
}

DoveruvModelStore::DoveruvModelStore(DoveruvVariant variant, std::optional<std::filesystem::path> directory,
                                     ml::MLComputeUnits computeUnits)
    : variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits) {}

void DoveruvModelStore::loadIfNeeded() {
  std::lock_guard lock(mutex_);
  // The encoder doubles as the loaded flag. If the download or the load throws, it stays empty and
  // the next call tries again.
  if (encoderModel_) return;
  auto folder = DoveruvResourceDownloader::ensureModels(variant_, directory_);
  repoDirectory_ = folder;
  encoderModel_ = loadModel(folder, std::string(ModelNames::Doveruv::encoderFile));
  logger_.info("Doveruv " + std::string(rawValue(variant_)) + " encoder loaded from " + folder.string());
}

ml::MLModelPtr DoveruvModelStore::encoder() {
  std::lock_guard lock(mutex_);
  if (!encoderModel_) throw DoveruvError::notInitialized();
  return encoderModel_;
}

std::pair<ml::MLModelPtr, int> DoveruvModelStore::synthesizer(int64_t frames) {
  std::lock_guard lock(mutex_);
  int bucket = 0;
  // The buckets ascend, so the first that fits is the smallest: 300 frames take 384, 1025 take
  // 2048, and 2049 leave bucket at 0, which no real bucket uses, and so overflow.
  for (int b : DoveruvConstants::frameBuckets)
    if (b >= frames) {
      bucket = b;
      break;
    }
  if (bucket == 0) throw DoveruvError::durationOverflow(frames, DoveruvConstants::maxFrames);
  if (auto it = bucketModels_.find(bucket); it != bucketModels_.end()) return {it->second, bucket};
  // The folder survives unload(), so this throws only while no loadIfNeeded() call has yet got as
  // far as finding the files.
  if (!repoDirectory_) throw DoveruvError::notInitialized();
  auto model = loadModel(*repoDirectory_, ModelNames::Doveruv::synthesizerFile(bucket));
  // Stored only after a successful load, so a failed one leaves no entry and is retried on the
  // next request.
  bucketModels_[bucket] = model;
  logger_.info("Doveruv " + std::string(rawValue(variant_)) + " synthesizer bucket f" + std::to_string(bucket) +
               " loaded");
  return {model, bucket};
}

void DoveruvModelStore::unload() {
  // Waits for a running load to finish. Afterwards encoder() throws until loadIfNeeded() has run
  // again.
  std::lock_guard lock(mutex_);
  encoderModel_.reset();
  bucketModels_.clear();
}

// Called with mutex_ already held, so it must not lock it again: std::mutex is not recursive.
ml::MLModelPtr DoveruvModelStore::loadModel(const std::filesystem::path& repoDir, const std::string& fileName) const {
  return loadEngineModel<DoveruvError>(repoDir, fileName, computeUnits_);
}

}  // namespace voxlet::tts
