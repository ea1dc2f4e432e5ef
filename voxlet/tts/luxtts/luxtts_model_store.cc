/*
 * Finds or downloads the engine's files, then loads models from that folder and hands them out.
 * loadIfNeeded() has to get as far as setting the folder before vocoder() can load anything, and
 * the other accessors throw notInitialized until their own object is in place. Two locks divide
 * the work: loadMutex_ lets one load run at a time, and mutex_ guards the members for short reads
 * and writes, except in vocoder(), which keeps it during a load.
 */
#include "voxlet/tts/luxtts/luxtts_model_store.h"

#include <chrono>
#include <cstdio>

#include "voxlet/download/model_cache.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/model_names.h"
#include "voxlet/repo.h"
#include "voxlet/tts/luxtts/luxtts_constants.h"
#include "voxlet/tts/shared/engine_model_loader.h"
#include "voxlet/tts/shared/tts_cache_directory.h"

namespace voxlet::tts {
namespace {

}  // namespace

std::filesystem::path LuxTtsResourceDownloader::ensureModels(const std::optional<std::filesystem::path>& directory,
                                                             const std::string& variant,
                                                             const download::ProgressHandler& progressHandler) {
  const auto base = directory ? *directory : TtsCacheDirectory::ensureModelsRoot();
  const auto folder = base / Repo(Repo::luxtts).folderName();
  const auto required = ModelNames::LuxTts::requiredFiles(variant);
  // An empty list means nothing required for this variant is missing, so the hub is not contacted
  // at all.
  if (download::ModelCache::incompleteFiles(folder, required).empty()) {
    componentLogger<"LuxTtsResourceDownloader">().info("LuxTTS assets found in cache at " + folder.string());
    return folder;
  }
  componentLogger<"LuxTtsResourceDownloader">().info("Downloading LuxTTS CoreML assets (" + variant +
                                                     "/) from HuggingFace…");
  try {
    // The hub is given base, not folder; the repository's folder name below base is what this
    // function returns.
    download::ModelHub::download(Repo::luxtts, base, variant, {}, download::DownloadConfig::defaultConfig(),
                                 progressHandler);
  } catch (const std::exception& e) {
    throw LuxTtsError::downloadFailed(e.what());
  }
  return folder;
}

LuxTtsModelStore::LuxTtsModelStore(std::optional<std::filesystem::path> directory, std::string variant,
                                   std::optional<ml::MLComputeUnits> computeUnitsOverride)
    : directory_(std::move(directory)), variant_(std::move(variant)), computeUnitsOverride_(computeUnitsOverride) {}

ml::MLComputeUnits LuxTtsModelStore::variantComputeUnits() const {
  if (computeUnitsOverride_) return *computeUnitsOverride_;
  // The comparison is exact: any variant other than "ane" runs on CPU and GPU.
  return variant_ == "ane" ? ml::MLComputeUnits::cpuAndNeuralEngine : ml::MLComputeUnits::cpuAndGPU;
}

// The variant plays no part here: without an override the vocoders run on CPU and GPU even for
// "ane".
ml::MLComputeUnits LuxTtsModelStore::vocoderComputeUnits() const {
  return computeUnitsOverride_.value_or(ml::MLComputeUnits::cpuAndGPU);
}

void LuxTtsModelStore::loadIfNeeded(const download::ProgressHandler& progressHandler) {
  // Lock order is loadMutex_ first, then mutex_. A second caller waits here through the whole load
  // and then meets the check below.
  std::lock_guard loading(loadMutex_);
  {
    std::lock_guard lock(mutex_);
    if (textEncoderModel_) return;
  }
  // mutex_ is free during the download and the model loads, so accessors called meanwhile answer
  // or throw at once instead of waiting.
  const auto folder = LuxTtsResourceDownloader::ensureModels(directory_, variant_, progressHandler);
  {
    std::lock_guard lock(mutex_);
    // Set before any model is loaded, so vocoder() can work from this point on.
    repoDirectory_ = folder;
  }
  logger_.info("Loading LuxTTS CoreML models (" + variant_ + "/) from " + folder.string() + "…");
  // The clock starts after ensureModels(), so the logged time leaves out the download.
  const auto started = std::chrono::steady_clock::now();
  const auto units = variantComputeUnits();
  auto encoder = loadModel(folder, ModelNames::LuxTts::textEncoderFile(variant_), units);
  {
    std::lock_guard lock(mutex_);
    textEncoderModel_ = encoder;
  }
  auto decoder = loadModel(folder, ModelNames::LuxTts::fmDecoderFile(variant_), units);
  {
    std::lock_guard lock(mutex_);
    fmDecoderModel_ = decoder;
  }
  auto tokenizer = std::make_shared<const LuxTtsTokenizer>(folder / ModelNames::LuxTts::tokensFile);
  {
    std::lock_guard lock(mutex_);
    loadedTokenizer_ = std::move(tokenizer);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.2f", seconds);
  logger_.info(std::string("LuxTTS models loaded in ") + elapsed + "s");
}

ml::MLModelPtr LuxTtsModelStore::textEncoder() const {
  std::lock_guard lock(mutex_);
  if (!textEncoderModel_) throw LuxTtsError::notInitialized();
  return textEncoderModel_;
}

ml::MLModelPtr LuxTtsModelStore::fmDecoder() const {
  std::lock_guard lock(mutex_);
  if (!fmDecoderModel_) throw LuxTtsError::notInitialized();
  return fmDecoderModel_;
}

// The caller shares ownership, so a tokenizer already handed out outlives unload().
std::shared_ptr<const LuxTtsTokenizer> LuxTtsModelStore::tokenizer() const {
  std::lock_guard lock(mutex_);
  if (!loadedTokenizer_) throw LuxTtsError::notInitialized();
  return loadedTokenizer_;
}

std::optional<std::filesystem::path> LuxTtsModelStore::repoDirectory() const {
  std::lock_guard lock(mutex_);
  return repoDirectory_;
}

// While a vocoder loads, the other accessors and unload() wait on the same lock. A load that
// throws stores nothing, so the next call tries again.
ml::MLModelPtr LuxTtsModelStore::vocoder(int bucket) {
  // Held across the load, so two syntheses never load the same vocoder twice.
  std::lock_guard lock(mutex_);
  if (auto it = vocoderModels_.find(bucket); it != vocoderModels_.end()) return it->second;
  if (!repoDirectory_) throw LuxTtsError::notInitialized();
  const std::string file(bucket == 282 ? ModelNames::LuxTts::vocoder282File : ModelNames::LuxTts::vocoder555File);
  auto model = loadModel(*repoDirectory_, file, vocoderComputeUnits());
  // The key is the bucket number, not the file: two different buckets other than 282 get separate
  // entries loaded from the same file.
  vocoderModels_[bucket] = model;
  return model;
}

// repoDirectory_ is kept, so vocoder() can load again afterwards without loadIfNeeded(), while
// textEncoder(), fmDecoder() and tokenizer() throw until the next load.
void LuxTtsModelStore::unload() {
  std::lock_guard lock(mutex_);
  textEncoderModel_.reset();
  fmDecoderModel_.reset();
  loadedTokenizer_.reset();
  vocoderModels_.clear();
}

// vocoder() calls this with mutex_ held, and std::mutex is not recursive, so nothing in here may
// lock mutex_.
ml::MLModelPtr LuxTtsModelStore::loadModel(const std::filesystem::path& repoDir, const std::string& fileName,
                                           ml::MLComputeUnits units) const {
  auto model = loadEngineModel<LuxTtsError>(repoDir, fileName, units);
  logger_.info("Loaded " + fileName);
  return model;
}

}  // namespace voxlet::tts
