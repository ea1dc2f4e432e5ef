/*
 * Turns a compiled model folder into a checked, runnable model. Construction reads the geometry
 * from the model's metadata, validates it and compares it with the declared inputs and outputs, so
 * a step can rely on the array sizes without checking them again. Loading by variant wraps that in
 * a cache lookup, a download where needed and a single retry after a damaged folder. A step runs
 * under the lock, lets the runtime write into the input's own arrays, then packs the valid
 * probability rows into a plain vector.
 */
#include "voxlet/diarizer/lseend/lseend_model.h"

#include <cmath>
#include <system_error>

#include "voxlet/diarizer/lseend/lseend_error.h"
#include "voxlet/download/model_cache.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/model_names.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/log_numbers.h"
#include "voxlet/shared/ml_model_configuration_utils.h"

namespace voxlet {

namespace fs = std::filesystem;

namespace {

// The geometry is JSON text under the creator-defined key "config".
LSEENDMetadata readMetadata(const ml::MLModel& model) {
  const auto& creator = model.modelDescription().metadata.creatorDefined;
  auto it = creator.find("config");
  if (it == creator.end()) throw LSEENDError::initializationFailed("No `config` found in model metadata");
  LSEENDMetadata m = LSEENDMetadata::fromJsonText(it->second);
  // Parsing settles that each key is present and of the right type; the values are judged here,
  // before checkShapes computes products from them.
  m.validate();
  return m;
}

// An empty list of incomplete files means the whole model folder is there.
bool isComplete(const fs::path& repositoryFolder, const std::string& relativePath) {
  return download::ModelCache::incompleteFiles(repositoryFolder, {relativePath}).empty();
}

}  // namespace

LSEENDModel::LSEENDModel(ml::MLModelPtr model) : model_(std::move(model)) {
  // Must come before readMetadata, which dereferences the pointer.
  if (!model_) throw LSEENDError::initializationFailed("No model given");
  // checkShapes reads metadata_, so this assignment has to precede it.
  metadata_ = readMetadata(*model_);
  checkShapes();
}

// Delegates, so a model loaded from disk passes the same checks as one handed in.
LSEENDModel::LSEENDModel(const fs::path& modelURL, ml::MLComputeUnits computeUnits)
    : LSEENDModel(ml::MLModel::load(modelURL, ml::MLModelConfiguration{computeUnits, false})) {}

// Compares the shapes the geometry implies with those the model declares, so that a disagreement
// stops the load instead of surfacing in the middle of a stream.
void LSEENDModel::checkShapes() const {
  const LSEENDMetadata& m = metadata_;
  const int64_t h = m.headDim();
  // The order matters: entries 1 to 6 are the state arrays and are matched by index with the
  // output names below.
  const std::vector<std::pair<std::string, std::vector<int64_t>>> inputs = {
      {"features", {1, m.melFrames(), m.nMels}},
      {"enc_kv", {m.encNLayers, 1, m.nHeads, h, h}},
      {"enc_scale", {m.encNLayers, 1}},
      {"enc_conv_cache", {m.encNLayers, 1, m.convKernelSize, m.nUnits}},
      {"cnn_window", {1, m.nUnits, 2 * m.convDelay}},
      {"dec_kv", {m.decNLayers, m.maxNspks, m.nHeads, h, h}},
      {"dec_scale", {m.decNLayers, 1}},
      {"valid_mask", {m.chunkSize}}};
  const auto& description = model_->modelDescription();
  for (const auto& [name, shape] : inputs) {
    auto it = description.inputDescriptionsByName.find(name);
    if (it == description.inputDescriptionsByName.end())
      throw LSEENDError::initializationFailed("Model has no input named " + name);
    // An input that has no multi-array constraint is refused as well.
    const auto& c = it->second.multiArrayConstraint;
    if (!c || !c->accepts(shape))
      throw LSEENDError::initializationFailed("Model input " + name + " does not accept the shape " + shapeText(shape) +
                                              " its configuration implies");
  }
  // Output i carries the next value of input i, for example dec_kv_new at 5 and dec_kv at 5. Index
  // 0 is the exception, since probs has a shape of its own; valid_mask, at 7, has no output.
  // Inserting a name in one list alone would shift every later comparison.
  const std::string outputs[] = {"probs", "enc_kv_new", "enc_scale_new", "enc_conv_cache_new", "cnn_window_new",
                                 "dec_kv_new", "dec_scale_new"};
  const std::vector<int64_t> probs = {1, m.chunkSize, m.maxSpeakers};
  for (size_t i = 0; i < std::size(outputs); ++i) {
    auto it = description.outputDescriptionsByName.find(outputs[i]);
    if (it == description.outputDescriptionsByName.end())
      throw LSEENDError::initializationFailed("Model has no output named " + outputs[i]);
    const auto& expected = i == 0 ? probs : inputs[i].second;
    const auto& c = it->second.multiArrayConstraint;
    // An output may declare an empty shape, which is accepted; a declared shape must match
    // exactly.
    if (!c || (!c->shape.empty() && c->shape != expected))
      throw LSEENDError::initializationFailed("Model output " + outputs[i] + " has the shape " +
                                              shapeText(c ? c->shape : std::vector<int64_t>{}) + ", not " +
                                              shapeText(expected));
  }
}

std::shared_ptr<LSEENDModel> LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant variant,
                                                              ModelNames::LSEEND::StepSize stepSize,
                                                              const std::optional<fs::path>& cacheDirectory,
                                                              ml::MLComputeUnits computeUnits,
                                                              const download::ProgressHandler& progressHandler) {
  const fs::path base = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
  // Does nothing for an existing folder and throws if the folder cannot be created.
  fs::create_directories(base);
  const Repo repo = ModelNames::LSEEND::repo(variant);
  const fs::path repositoryFolder = base / repo.folderName();
  const std::string fileName = ModelNames::LSEEND::fileName(variant, stepSize);
  const std::string relativePath = repo.subPath() ? *repo.subPath() + "/" + fileName : fileName;
  const fs::path modelURL = repositoryFolder / relativePath;

  // Called before each load attempt; it returns without touching the network when the folder is
  // complete.
  auto fetch = [&] {
    if (isComplete(repositoryFolder, relativePath)) return;
    componentLogger<"LS-EEND Model">().info("Models not found in cache at " + modelURL.string() + "; downloading " +
                                            relativePath + "\u2026");
    download::ModelHub::downloadSubdirectory(repo, relativePath, repositoryFolder, download::DownloadConfig{},
                                             progressHandler);
    // The error_code overload reports a failed lookup as "not there", so it ends in the error
    // below and not in a filesystem exception.
    std::error_code ec;
    if (!fs::exists(modelURL, ec))
      throw LSEENDError::initializationFailed("HF download completed but mlmodelc missing at " + modelURL.string() +
                                              ". Expected HF path: " + relativePath);
  };

  // Stays outside the try block, so a download error goes straight to the caller and triggers no
  // purge.
  fetch();
  try {
    return std::make_shared<LSEENDModel>(modelURL, computeUnits);
  } catch (...) {
    // Errors that a new download would not cure are rethrown unchanged, with their original type.
    if (download::ModelHub::triage(std::current_exception()) != download::ModelHub::Triage::recover) throw;
  }
  // A damaged or half-written model folder: fetch it whole once more.
  download::ModelCache::purgeCorruptedCache(modelURL);
  // The purge has to come first: a damaged folder can still look complete, and fetch would then
  // return at once.
  fetch();
  // Not guarded, so a second failure reaches the caller and there is no further retry.
  return std::make_shared<LSEENDModel>(modelURL, computeUnits);
}

std::vector<float> LSEENDModel::predict(LSEENDInput& input) const {
  // A negative count would read rows before the output's first one.
  if (input.warmupFrames() < 0)
    throw LSEENDError::invalidInputSize("Negative warm-up frame count: " + std::to_string(input.warmupFrames()));
  std::lock_guard lock(lock_);
  // The prediction options direct the outputs into the input's own arrays, which is why the result
  // is read from outputProbs() below.
  model_->prediction(input, input.predictionOptions());
  const int64_t S = metadata_.maxSpeakers;
  const int64_t valid = metadata_.chunkSize - input.warmupFrames();
  // Checked after the step on purpose: a chunk that is all warm-up returns nothing but still
  // advances the state. With chunkSize 3, a count of 5 gives valid = −2 and ends here too.
  if (valid < 1 || S < 1) return {};
  const ml::MLMultiArray& probs = *input.outputProbs();
  const auto& strides = probs.strides();
  if (strides.empty() || strides.back() != 1)
    throw LSEENDError::inferenceFailed("Probs innermost stride must be 1. CoreML model produced strides: " +
                                       shapeText(strides) + ".");
  // Rows may be padded: four speakers can sit in rows 16 floats apart, so the distance between
  // frames comes from the strides, not from S.
  const int64_t rowStride = strides.size() >= 2 ? strides[1] : S;
  std::vector<float> out(static_cast<size_t>(valid * S));
  // With 2 warm-up frames and a row stride of 16, reading starts at float 32.
  const float* source = probs.data<float>() + input.warmupFrames() * rowStride;
  for (int64_t r = 0; r < valid; ++r)
    for (int64_t s = 0; s < S; ++s) {
      const float p = source[r * rowStride + s];
      // Covers the returned rows alone; warm-up rows are not examined. By this point the step has
      // already overwritten the state in the input.
      if (!std::isfinite(p))
        throw LSEENDError::inferenceFailed("The model produced a non-finite speaker probability in frame " +
                                           std::to_string(input.warmupFrames() + r));
      out[static_cast<size_t>(r * S + s)] = p;
    }
  return out;
}

}  // namespace voxlet
