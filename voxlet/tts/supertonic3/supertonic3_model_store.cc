/*
 * Prepares the model set once and then serves it from memory. loadIfNeeded resolves the folder,
 * reads the geometry and fills the fixed model pointers, which the accessors return or, while
 * still null, refuse with notInitialized. Bucketed vector estimators are instead loaded inside
 * vectorEstimator, from the folder recorded earlier. The mutex is not recursive, so code holding
 * it must not call a method that locks; loadModel and the static unit helpers take no lock.
 */
#include "voxlet/tts/supertonic3/supertonic3_model_store.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "voxlet/model_names.h"
#include "voxlet/tts/supertonic3/supertonic3_constants.h"
#include "voxlet/tts/supertonic3/supertonic3_resource_downloader.h"
#include "voxlet/tts/shared/engine_model_loader.h"

namespace voxlet::tts {

namespace names = ModelNames::Supertonic3;

Supertonic3ModelStore::Supertonic3ModelStore(std::optional<std::filesystem::path> directory,
                                             ml::MLComputeUnits computeUnits,
                                             Supertonic3VectorEstimator vectorEstimator)
    : directory_(std::move(directory)), computeUnits_(computeUnits), veOption_(vectorEstimator) {}

ml::MLComputeUnits Supertonic3ModelStore::vectorEstimatorUnits(Supertonic3VectorEstimator choice,
                                                               ml::MLComputeUnits storeUnits) {
  // Tested before the kind, so a CPU-only store is never moved to the GPU or Neural Engine. With
  // cpuAndNeuralEngine as the store's setting, a dynamic estimator still gets cpuAndGPU.
  if (storeUnits == ml::MLComputeUnits::cpuOnly) return storeUnits;
  switch (choice.kind) {
    case Supertonic3VectorEstimator::Kind::dynamic: return ml::MLComputeUnits::cpuAndGPU;
    case Supertonic3VectorEstimator::Kind::fp16Dynamic: return storeUnits;
    case Supertonic3VectorEstimator::Kind::aneBucketed: return bucketUnits(storeUnits);
  }
  return storeUnits;
}

ml::MLComputeUnits Supertonic3ModelStore::bucketUnits(ml::MLComputeUnits storeUnits) {
  return storeUnits == ml::MLComputeUnits::cpuOnly ? storeUnits : ml::MLComputeUnits::cpuAndNeuralEngine;
}

void Supertonic3ModelStore::loadIfNeeded() {
  std::lock_guard lock(mutex_);
  if (textEncoderModel_) return;
  const auto folder = Supertonic3ResourceDownloader::ensureModels(directory_, veOption_.downloadVariant());
  // Outlives this call because later bucket loads and repoDir() read it.
  repoDirectory_ = folder;
  const auto configFile = folder / names::configFile;
  if (std::filesystem::exists(configFile)) {
    // A damaged or partial file leaves the built-in geometry in place; only
    // values that would break the latent arithmetic stop the load.
    std::ifstream in(configFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string problem;
    // Reading through rdbuf leaves the state of `in` alone, so this catches a failed open. An
    // empty file passes and reaches the decoder as an empty string.
    if (!in) {
      problem = Supertonic3Error::configLoadFailed("cannot read " + configFile.string()).what();
      // A load before unload() may have left other values here, hence the explicit reset.
      config_ = Supertonic3Config::defaults();
    } else {
      // If this throws, config_ keeps its old value and no model has been loaded yet, so a later
      // call starts over.
      config_ = Supertonic3Config::decodeOrDefaults(text.str(), problem);
    }
    if (!problem.empty()) logger_.warning("Failed to decode tts.json (" + problem + "); using compile-time defaults");
  }
  logger_.info("Loading Supertonic-3 CoreML models from " + folder.string() + "…");
  const auto started = std::chrono::steady_clock::now();
  textEncoderModel_ = loadModel(folder, std::string(names::textEncoderFile), computeUnits_);
  durationPredictorModel_ = loadModel(folder, std::string(names::durationPredictorFile), computeUnits_);
  vocoderModel_ = loadModel(folder, std::string(names::vocoderFile), computeUnits_);
  // The bucketed choice leaves vectorEstimatorModel_ null, which is why vectorEstimator() checks
  // the kind before using it.
  if (veOption_.kind != Supertonic3VectorEstimator::Kind::aneBucketed) {
    // Only the dynamic kind puts a quantization in the file name; fp16Dynamic passes nullopt.
    const auto q = veOption_.kind == Supertonic3VectorEstimator::Kind::dynamic
                       ? std::optional<std::string>(rawValue(veOption_.quantization))
                       : std::nullopt;
    vectorEstimatorModel_ =
        loadModel(folder, names::vectorEstimatorFile(q), vectorEstimatorUnits(veOption_, computeUnits_));
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  logger_.info(std::string("Supertonic-3 models loaded in ") + seconds + "s");
}

ml::MLModelPtr Supertonic3ModelStore::loadModel(const std::filesystem::path& repoDir, const std::string& fileName,
                                                ml::MLComputeUnits units) const {
  auto model = loadEngineModel<Supertonic3Error>(repoDir, fileName, units);
  logger_.info("Loaded " + fileName);
  return model;
}

namespace {
// Call with the mutex held: the argument refers to a member, and the returned copy is made before
// the caller's guard releases.
ml::MLModelPtr loaded(const ml::MLModelPtr& model) {
  if (!model) throw Supertonic3Error::notInitialized();
  return model;
}
}  // namespace

ml::MLModelPtr Supertonic3ModelStore::textEncoder() {
  std::lock_guard lock(mutex_);
  return loaded(textEncoderModel_);
}

ml::MLModelPtr Supertonic3ModelStore::durationPredictor() {
  std::lock_guard lock(mutex_);
  return loaded(durationPredictorModel_);
}

ml::MLModelPtr Supertonic3ModelStore::vocoder() {
  std::lock_guard lock(mutex_);
  return loaded(vocoderModel_);
}

std::pair<ml::MLModelPtr, int64_t> Supertonic3ModelStore::vectorEstimator(int64_t latentLength) {
  std::lock_guard lock(mutex_);
  if (veOption_.kind != Supertonic3VectorEstimator::Kind::aneBucketed)
    return {loaded(vectorEstimatorModel_), latentLength};
  int64_t bucket = 0;
  // First fit, so aneBuckets must be in ascending order. A latent of 200 frames skips 128 and
  // takes 256, one of exactly 128 stays at 128, and 513 matches nothing and leaves bucket at 0.
  for (int b : names::aneBuckets)
    if (b >= latentLength) {
      bucket = b;
      break;
    }
  if (bucket == 0)
    throw Supertonic3Error::inferenceFailed(
        "vector_estimator", "latent length " + std::to_string(latentLength) + " exceeds largest ANE bucket " +
                                std::to_string(names::aneBuckets.back()) + "; use a dynamic VectorEstimator");
  if (auto it = bucketModels_.find(bucket); it != bucketModels_.end()) return {it->second, bucket};
  // Comes after the size test, so an oversized latent reports inferenceFailed even on a store that
  // was never loaded.
  if (!repoDirectory_) throw Supertonic3Error::notInitialized();
  auto model = loadModel(*repoDirectory_,
                         names::vectorEstimatorFile(std::string(rawValue(veOption_.quantization)), int(bucket)),
                         bucketUnits(computeUnits_));
  // Stored only once loading has succeeded, so a failed load leaves no entry and the next request
  // tries again.
  bucketModels_[bucket] = model;
  return {model, bucket};
}

std::filesystem::path Supertonic3ModelStore::repoDir() {
  std::lock_guard lock(mutex_);
  if (!repoDirectory_) throw Supertonic3Error::notInitialized();
  return *repoDirectory_;
}

// Takes no lock itself because repoDir() does, and locking twice on one thread would be undefined
// behaviour.
std::filesystem::path Supertonic3ModelStore::unicodeIndexerURL() { return repoDir() / names::unicodeIndexerFile; }

void Supertonic3ModelStore::unload() {
  std::lock_guard lock(mutex_);
  // Clearing this pointer is what lets loadIfNeeded() do its work again.
  textEncoderModel_.reset();
  durationPredictorModel_.reset();
  vectorEstimatorModel_.reset();
  bucketModels_.clear();
  vocoderModel_.reset();
}

Supertonic3Config Supertonic3ModelStore::config() {
  std::lock_guard lock(mutex_);
  return config_;
}

}  // namespace voxlet::tts
