/*
 * Turns model files on disk into a ready set of graph, weights and buffers, either from a plain
 * folder or from a cache folder filled from the hub. Both roads end in loadFolder, which loads the
 * graph, compares its declared shapes with the configuration, reads the raw float files and hands
 * the results to the constructor that allocates the arrays. The hub road first drops a cache of
 * another release, then fetches and loads, and on a recoverable load failure purges, fetches and
 * loads one more time. The marker file links these steps: fetch writes it last, and
 * discardStaleCache reads it at the next load.
 */
#include "voxlet/diarizer/nemotron3/nemotron3_models.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "voxlet/download/model_cache.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/ml/model_compiler.h"
#include "voxlet/model_names.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/log_numbers.h"
#include "voxlet/shared/ml_model_configuration_utils.h"

namespace voxlet {

namespace fs = std::filesystem;

namespace {

// 2,097,152 bytes. The loader and weightFileComplete compare against the same constant, so a file
// that fetch keeps is not refused for its size later.
constexpr int64_t kProjectionBytes = 1024 * 512 * 4;
constexpr const char* kRepositoryId = "Voxworks/nemotron-3-diarization-coreml";

// Gives nullopt for a path that is absent, not a regular file or cannot be opened. An empty file
// gives an empty string instead, so callers can report a wrong size rather than a missing file.
std::optional<std::string> readWhole(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Little-endian float32 values, trailing bytes that fill no value ignored.
std::vector<float> floatsOf(const std::string& bytes) {
  // The division drops a remainder: 2049 bytes give 512 values.
  std::vector<float> values(bytes.size() / 4);
  for (size_t i = 0; i < values.size(); ++i) {
    uint32_t bits = 0;
    // Builds the number from the highest byte down, so the result does not depend on the host's
    // byte order: 00 00 80 3F becomes 0x3F800000, which is 1.0. The cast to uint8_t keeps a
    // negative char from spreading its sign into the upper bits.
    for (int b = 3; b >= 0; --b) bits = (bits << 8) | static_cast<uint8_t>(bytes[i * 4 + static_cast<size_t>(b)]);
    std::memcpy(&values[i], &bits, 4);
  }
  return values;
}

// Strips blanks at both ends and keeps those inside; a text of nothing but blanks gives an empty
// string.
std::string trimmedLine(const std::string& text) {
  const char* blanks = " \t\n\r\v\f";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The graph must take and give the arrays this configuration allocates.
void checkShapes(const ml::MLModel& model, const Nemotron3Config& c) {
  const int64_t E = c.chunkEncFrames(), P = c.packedFrames(), D = c.preEncoderDims, S = c.numSpeakers;
  std::vector<std::pair<std::string, std::vector<int64_t>>> inputs, outputs = {
      {"speaker_preds", {1, P, S}}, {"speaker_preds_10ms", {1, P * c.upsampleFactor, S}}};
  if (c.splitGraph) {
    inputs = {{"packed", {1, P, D}}, {"attn_bias", {1, 1, 1, P}}, {"output_mask", {1, P, 1}}};
  } else {
    inputs = {{"chunk", {1, c.chunkMelFrames(), c.melFeatures}}, {"chunk_lengths", {1}},
              {"spkcache", {1, c.spkcacheLen, D}},                 {"spkcache_lengths", {1}},
              {"fifo", {1, c.fifoLen, D}},                         {"fifo_lengths", {1}}};
    outputs.push_back({"chunk_pre_encode_embs", {1, E, D}});
  }
  const auto& d = model.modelDescription();
  for (const auto& [name, shape] : inputs) {
    auto it = d.inputDescriptionsByName.find(name);
    if (it == d.inputDescriptionsByName.end())
      throw Nemotron3Error::modelLoadFailed("the model has no input " + name + " for " + c.modelFileName);
    // Inputs are put to the constraint's own test, while the outputs below must equal the expected
    // shape.
    if (!it->second.multiArrayConstraint || !it->second.multiArrayConstraint->accepts(shape))
      throw Nemotron3Error::modelLoadFailed("the model's input " + name + " does not take " + shapeText(shape) +
                                            "; is " + c.modelFileName + " the model of this configuration?");
  }
  for (const auto& [name, shape] : outputs) {
    auto it = d.outputDescriptionsByName.find(name);
    // An output that is not declared, or is declared without an array constraint, is not refused
    // here.
    if (it == d.outputDescriptionsByName.end() || !it->second.multiArrayConstraint) continue;
    const auto& declared = it->second.multiArrayConstraint->shape;
    // An empty declared shape says nothing to compare. A stated one has to match, because the
    // constructor sizes the output buffers from the configuration and not from the graph.
    if (!declared.empty() && declared != shape)
      throw Nemotron3Error::modelLoadFailed("the model's output " + name + " is " + shapeText(declared) + ", not " +
                                            shapeText(shape));
  }
}

// Shared by both loading roads; the graph's path and the weights' folder are separate because the
// hub cache keeps them at different levels.
Nemotron3Models loadFolder(const Nemotron3Config& config, const fs::path& modelURL, const fs::path& assets,
                           ml::MLComputeUnits computeUnits) {
  // Runs before any file is touched, since the shapes and sizes checked below are computed from
  // the configuration.
  config.validate();
  const auto start = std::chrono::steady_clock::now();
  ml::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  std::error_code ec;
  ml::MLModelPtr model;
  fs::path package = modelURL;
  package.replace_extension("mlpackage");
  // The compiled graph wins when both forms exist. With the error_code overload, a path that
  // cannot be examined counts as absent instead of throwing.
  if (fs::exists(modelURL, ec)) {
    model = ml::MLModel::load(modelURL, configuration);
  } else if (fs::exists(package, ec)) {
    model = ml::loadModelPackage(package, configuration);
  } else {
    throw Nemotron3Error::modelLoadFailed("Neither " + config.modelFileName + " nor its .mlpackage found at " +
                                          modelURL.parent_path().string());
  }
  checkShapes(*model, config);

  const auto silenceBytes = readWhole(assets / ModelNames::Nemotron3::silenceEmbeddingFile);
  if (!silenceBytes)
    throw Nemotron3Error::modelLoadFailed("Missing learnable_sil_emb.bin in " + assets.string());
  std::vector<float> silence = floatsOf(*silenceBytes);
  // Compared in whole floats, so up to three stray bytes at the end pass.
  if (static_cast<int64_t>(silence.size()) != config.preEncoderDims)
    throw Nemotron3Error::modelLoadFailed("learnable_sil_emb.bin has " + std::to_string(silence.size()) +
                                          " floats, expected " + std::to_string(config.preEncoderDims));
  std::shared_ptr<const std::vector<float>> projection;
  if (config.splitGraph) {
    const auto bytes = readWhole(assets / ModelNames::Nemotron3::preEncodeProjectionFile);
    // The size must match to the byte here. The matrix has fixed dimensions, so the configuration
    // must also give 1024 inputs (128 mel values × 8 rows) and 512 outputs; a configuration that
    // does not is reported with the same message as a bad file.
    if (!bytes || static_cast<int64_t>(bytes->size()) != kProjectionBytes ||
        config.melFeatures * config.subsamplingFactor != 1024 || config.preEncoderDims != 512)
      throw Nemotron3Error::modelLoadFailed("Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " +
                                            assets.string());
    // Held by shared pointer, so copies of the models share the 524,288 floats.
    projection = std::make_shared<const std::vector<float>>(floatsOf(*bytes));
  }
  // Covers loading or compiling the graph, the shape check and reading the weights, and is stored
  // as compilationDuration.
  const double seconds = secondsSince(start);
  componentLogger<"Nemotron3Models">().info("Loaded Nemotron 3 diarization model in " + formatNumber("%.2f", seconds) +
                                            "s");
  return Nemotron3Models(config, std::move(model), std::move(silence), std::move(projection), seconds);
}

// A weight file counts as present only at the size the loader accepts.
bool weightFileComplete(const fs::path& path, const Nemotron3Config& config, bool projection) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  const auto size = static_cast<int64_t>(fs::file_size(path, ec));
  if (ec) return false;
  // Rounds as floatsOf does: for 512 floats, 2048 to 2051 bytes count as complete.
  return projection ? size == kProjectionBytes : size / 4 == config.preEncoderDims;
}

}  // namespace

Nemotron3Models::Nemotron3Models(const Nemotron3Config& c, ml::MLModelPtr m, std::vector<float> silence,
                                 std::shared_ptr<const std::vector<float>> projection, double duration)
    : model(std::move(m)),
      silenceEmbedding(std::move(silence)),
      preEncodeProjection(std::move(projection)),
      compilationDuration(duration),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {
  using T = ml::MLMultiArrayDataType;
  const int64_t E = c.chunkEncFrames(), P = c.packedFrames(), D = c.preEncoderDims, S = c.numSpeakers;
  chunkArray = memoryOptimizer->createAlignedArray({1, E * c.subsamplingFactor, c.melFeatures}, T::float32);
  spkcacheArray = memoryOptimizer->createAlignedArray({1, c.spkcacheLen, D}, T::float32);
  fifoArray = memoryOptimizer->createAlignedArray({1, c.fifoLen, D}, T::float32);
  chunkLengthArray = memoryOptimizer->createAlignedArray({1}, T::int32);
  spkcacheLengthArray = memoryOptimizer->createAlignedArray({1}, T::int32);
  fifoLengthArray = memoryOptimizer->createAlignedArray({1}, T::int32);
  // The six arrays above are allocated for both layouts; these three stay null for a single graph.
  if (c.splitGraph) {
    packedArray = memoryOptimizer->createAlignedArray({1, P, D}, T::float32);
    attnBiasArray = ml::MLMultiArray::make({1, 1, 1, P}, T::float32);
    outputMaskArray = ml::MLMultiArray::make({1, P, 1}, T::float32);
  }
  predsBacking = ml::MLMultiArray::make({1, P, S}, T::float16);
  hiresBacking = ml::MLMultiArray::make({1, P * c.upsampleFactor, S}, T::float16);
  if (!c.splitGraph) embsBacking = ml::MLMultiArray::make({1, E, D}, T::float16);
  // The map holds the same pointers as the members. Replacing a member later without its entry
  // here would leave the graph writing into the old buffer.
  predictionOptions.outputBackings = {{"speaker_preds", predsBacking}, {"speaker_preds_10ms", hiresBacking}};
  // A single graph thus has three backings and a split graph two.
  if (embsBacking) predictionOptions.outputBackings["chunk_pre_encode_embs"] = embsBacking;
}

// Graph and weight files lie in one directory here, unlike in the hub cache, where the graph sits
// in a subdirectory.
Nemotron3Models Nemotron3Models::load(const Nemotron3Config& config, const fs::path& directory,
                                      ml::MLComputeUnits computeUnits) {
  return loadFolder(config, directory / config.modelFileName, directory, computeUnits);
}

// Takes the part after the slash and cuts the suffix: the repository id gives
// "nemotron-3-diarization".
fs::path Nemotron3Models::repositoryFolder(const fs::path& base) {
  std::string name = std::string(kRepositoryId).substr(std::string(kRepositoryId).find('/') + 1);
  const std::string suffix = "-coreml";
  // The strict size test keeps a name equal to the suffix from becoming empty, which would make
  // the result the base folder itself, and discardStaleCache deletes whole folders.
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
    name.resize(name.size() - suffix.size());
  return base / name;
}

void Nemotron3Models::discardStaleCache(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return;
  std::optional<std::string> label = readWhole(folder / ModelNames::Nemotron3::weightsVersionFile);
  if (label) {
    *label = trimmedLine(*label);
    // A blank marker is treated like an absent one.
    if (label->empty()) label.reset();
  }
  if (label && *label == ModelNames::Nemotron3::weightsVersion) return;
  componentLogger<"Nemotron3Models">().info("Cached Nemotron 3 models are from " +
                                            (label ? *label : std::string("an earlier release")) + "; replacing with " +
                                            std::string(ModelNames::Nemotron3::weightsVersion) + ".");
  // A failure here stops loadFromHuggingFace before it fetches, so files of two releases are not
  // mixed.
  fs::remove_all(folder);  // throws the file system's error
}

Nemotron3Models Nemotron3Models::loadFromHuggingFace(const Nemotron3Config& config,
                                                     const std::optional<fs::path>& cacheDirectory,
                                                     ml::MLComputeUnits computeUnits,
                                                     const download::ProgressHandler& progressHandler) {
  config.validate();
  const fs::path base = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
  const fs::path folder = repositoryFolder(base);
  const std::string sub = config.hubSubdirectory() + "/" + config.modelFileName;
  const fs::path modelURL = folder / sub;
  const download::DownloadConfig downloadConfig{1800, 1048576, 120, 4};
  // Must come before fetch, which judges weight files by presence and size and would keep an old
  // file of the right size.
  discardStaleCache(folder);

  // Fetches what is missing: the graph bundle when it is absent or was left
  // half-written, and weight files that are absent or not of their size.
  auto fetch = [&] {
    if (!download::ModelCache::incompleteFiles(folder, {sub}).empty()) {
      componentLogger<"Nemotron3Models">().info("Downloading " + sub + " from " + kRepositoryId + "...");
      download::ModelHub::downloadSubdirectory(Repo::nemotron3Diarization, sub, folder, downloadConfig,
                                               progressHandler);
    }
    std::set<std::string> missing;
    if (!weightFileComplete(folder / ModelNames::Nemotron3::silenceEmbeddingFile, config, false))
      missing.insert(std::string(ModelNames::Nemotron3::silenceEmbeddingFile));
    if (config.splitGraph && !weightFileComplete(folder / ModelNames::Nemotron3::preEncodeProjectionFile, config, true))
      missing.insert(std::string(ModelNames::Nemotron3::preEncodeProjectionFile));
    if (!missing.empty()) {
      std::error_code ec;
      for (const auto& name : missing) fs::remove(folder / name, ec);  // a damaged copy is not resumed
      // Starts at the repository's root, where the weight files lie. The filter returns true for
      // paths to leave out, so just the names in the set are brought.
      download::ModelHub::downloadSubdirectory(Repo::nemotron3Diarization, "", folder, downloadConfig, nullptr,
                                               [&](const std::string& path) { return !missing.count(path); });
    }
    try {
      // Written after the downloads: if one throws in a new folder, the folder stays unmarked and
      // the next load discards it.
      download::writeFileAtomically(folder / ModelNames::Nemotron3::weightsVersionFile,
                                    std::string(ModelNames::Nemotron3::weightsVersion) + "\n");
    } catch (const std::exception&) {
      // The next load finds the folder unmarked and fetches it again.
    }
  };

  // Stands outside the try block, so a download error goes straight to the caller and does not
  // reach the purge; an offline load keeps the graph it has.
  fetch();
  try {
    return loadFolder(config, modelURL, folder, computeUnits);
  } catch (...) {
    // Errors that a fresh download would not cure are rethrown unchanged, leaving the cache in
    // place.
    if (download::ModelHub::triage(std::current_exception()) != download::ModelHub::Triage::recover) throw;
  }
  // Files that are there but do not load (a damaged download): fetch the folder again, once.
  download::ModelCache::purgeCorruptedCache(folder);
  // No handler surrounds this second attempt, so its errors reach the caller and there is no loop.
  fetch();
  return loadFolder(config, modelURL, folder, computeUnits);
}

}  // namespace voxlet
