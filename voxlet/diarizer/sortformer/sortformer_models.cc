/*
 * Loads a streaming speaker model and runs it one step at a time. Both loaders settle the compute
 * units, obtain a ready model and hand it to the constructor, which allocates six input arrays
 * sized from the configuration. Each step overwrites those arrays, passes them to the model under
 * fixed feature names and copies the answers into vectors of its own, so a result stays valid
 * after the next step. The step is const yet writes through shared pointers, so the arrays are
 * mutable state that outlives a call.
 */
#include "voxlet/diarizer/sortformer/sortformer_models.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "voxlet/download/model_hub.h"
#include "voxlet/ml/model_compiler.h"
#include "voxlet/model_names.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/log_numbers.h"
#include "voxlet/shared/ml_model_configuration_utils.h"

namespace voxlet {

namespace {

const char* variantCaseName(ModelNames::Sortformer::Variant v) {
  using V = ModelNames::Sortformer::Variant;
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when a variant is added. A value outside the list falls through to the empty string.
  switch (v) {
    case V::fastV2: return "fastV2";
    case V::fastV2_1: return "fastV2_1";
    case V::balancedV2: return "balancedV2";
    case V::balancedV2_1: return "balancedV2_1";
    case V::highContextV2: return "highContextV2";
    case V::highContextV2_1: return "highContextV2_1";
    case V::efficientV2_1: return "efficientV2_1";
  }
  return "";
}

// A decimal integer: an optional sign, then digits only, within 64 bits.
std::optional<int64_t> parseDecimal(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  // The index moves past a sign only when there is one: "+6" and "6" both give 6, while "-" and ""
  // are already at the end and are refused by the next check.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  // The magnitude may reach 2^63, one more than INT64_MAX, so that the smallest int64 can be read
  // before its sign is applied; that needs a wider type. The bound is checked after each digit, so
  // a very long run of digits stops early and cannot overflow the wide type either.
  __int128 value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<__int128>(INT64_MAX) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  // 9223372036854775808 gets through the loop. With a minus sign it is INT64_MIN and accepted;
  // without one it is refused here.
  if (value > INT64_MAX || value < INT64_MIN) return std::nullopt;
  return static_cast<int64_t>(value);
}

// Folds an absent output and an output of another kind into null, so callers can simply try the
// next name.
ml::MLMultiArrayPtr outputArray(const ml::MLFeatureProvider& out, const std::string& name) {
  auto value = out.featureValue(name);
  if (!value || value->type() != ml::MLFeatureType::multiArray) return nullptr;
  return value->multiArrayValue();
}

}  // namespace

// Deletes the parent folder with everything in it, which is why the parent's name must start with
// the prefix: for voxlet-compiled-x/Model.mlmodelc it removes voxlet-compiled-x, and for
// models/Model.mlmodelc it does nothing. A failed deletion lands in the error code, so it does not
// replace a load error that is being passed on.
void removeCompiledModelCopy(const std::filesystem::path& compiled) {
  std::error_code ec;
  if (compiled.parent_path().filename().string().rfind("voxlet-compiled-", 0) == 0)
    std::filesystem::remove_all(compiled.parent_path(), ec);
}

void fillFloatArray(ml::MLMultiArray& array, std::span<const float> values) {
  if (array.dataType() != ml::MLMultiArrayDataType::float32) return;
  const int64_t count = array.count();
  // For an array of 4 elements, 2 values give n = 2 and leave two elements to zero, while 6 values
  // give n = 4 and drop the last two.
  const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(values.size()));
  float* data = array.data<float>();
  if (array.isDense()) {
    // An empty span may have no data at all, which memcpy may not be given.
    if (n > 0) std::memcpy(data, values.data(), static_cast<size_t>(n) * sizeof(float));
    // All-zero bytes read as 0.0f, so the tail can be cleared in bulk. The arrays are reused
    // between steps, and without this the frames of an earlier, longer input would remain.
    std::memset(data + n, 0, static_cast<size_t>(count - n) * sizeof(float));
    return;
  }
  // When the elements are not packed together, the logical index differs from the memory position,
  // so each one is mapped through its offset.
  for (int64_t i = 0; i < count; ++i) data[array.offsetOfLinearIndex(i)] = i < n ? values[static_cast<size_t>(i)] : 0.0f;
}

std::optional<std::vector<float>> readFloatArray(const ml::MLMultiArray& array, ml::MLMultiArrayDataType required) {
  if (array.dataType() != required) return std::nullopt;
  // Packed floats can be copied straight from storage. Strided arrays and other element types take
  // the general conversion below.
  if (required == ml::MLMultiArrayDataType::float32 && array.isDense()) {
    const float* data = array.data<float>();
    return std::vector<float>(data, data + array.count());
  }
  return array.toFloats();
}

// The shapes come from the configuration rather than from the model, so the two have to agree;
// embeddedConfig gives the model's own figures for a comparison. The length arrays must be int32
// because runMainModel writes them through an int32_t pointer.
SortformerModels::SortformerModels(const SortformerConfig& config, ml::MLModelPtr main, double duration)
    : mainModel(std::move(main)),
      compilationDuration(duration),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {
  using T = ml::MLMultiArrayDataType;
  chunkArray = memoryOptimizer->createAlignedArray({1, config.chunkMelFrames(), config.melFeatures}, T::float32);
  chunkLengthArray = memoryOptimizer->createAlignedArray({1}, T::int32);
  fifoArray = memoryOptimizer->createAlignedArray({1, config.fifoLen, config.preEncoderDims}, T::float32);
  fifoLengthArray = memoryOptimizer->createAlignedArray({1}, T::int32);
  spkcacheArray = memoryOptimizer->createAlignedArray({1, config.spkcacheLen, config.preEncoderDims}, T::float32);
  spkcacheLengthArray = memoryOptimizer->createAlignedArray({1}, T::int32);
}

ml::MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config) {
  // Page count times page size, multiplied as doubles so the product cannot overflow an integer.
  // With 4194304 pages of 4096 bytes, the division by 2^30 below gives 16.0.
  const double bytes = static_cast<double>(::sysconf(_SC_PHYS_PAGES)) * static_cast<double>(::sysconf(_SC_PAGE_SIZE));
  return recommendedComputeUnits(config, bytes / static_cast<double>(1ull << 30));
}

ml::MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config,
                                                             double physicalMemoryGiB) {
  using V = ModelNames::Sortformer::Variant;
  // The variant is optional and is tested before it is read; a configuration without one counts as
  // not large.
  const bool large = config.modelVariant &&
                     (*config.modelVariant == V::highContextV2 || *config.modelVariant == V::highContextV2_1);
  // The bound is strict: at 7.9 a large fp16 model goes to the CPU, at exactly 8.0 it gets all
  // units. Another precision skips this branch whatever the memory.
  if (large && config.precision == ModelNames::Sortformer::ModelPrecision::fp16 && physicalMemoryGiB < 8.0) {
    componentLogger<"SortformerModels">().warning(
        std::string("Loading large fp16 ") + variantCaseName(*config.modelVariant) + " head on a " +
        formatNumber("%.1f", physicalMemoryGiB) +
        "GB device with .cpuOnly to avoid the multi-minute ANE compile hang (issue #726). Use "
        "SortformerConfig.precision = .palettized for an ANE-friendly ~330MB build, or pass "
        "computeUnits explicitly to override.");
    return ml::MLComputeUnits::cpuOnly;
  }
  return ml::MLComputeUnits::all;
}

ml::MLModelConfiguration SortformerModels::defaultConfiguration() {
  ml::MLModelConfiguration c;
  c.allowLowPrecisionAccumulationOnGPU = true;
  // The mere presence of the variable counts, so CI=0 or an empty value also selects the CPU and
  // neural engine.
  c.computeUnits = std::getenv("CI") ? ml::MLComputeUnits::cpuAndNeuralEngine : ml::MLComputeUnits::all;
  return c;
}

SortformerModels SortformerModels::load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                                        std::optional<ml::MLComputeUnits> computeUnits) {
  componentLogger<"SortformerModels">().info("Loading Sortformer models from local paths (combined pipeline mode)");
  const auto start = std::chrono::steady_clock::now();
  componentLogger<"SortformerModels">().info("Compiling main model...");
  const std::filesystem::path compiled = ml::compileModel(mainModelPath);
  ml::MLModelConfiguration configuration;
  // An explicit choice skips the recommendation altogether, and with it the memory check and the
  // warning.
  configuration.computeUnits = computeUnits ? *computeUnits : recommendedComputeUnits(config);
  std::shared_ptr<ml::MLModel> model;
  // The compiled copy has to be removed on failure as well, or each failed load would leave a
  // folder behind. The bare throw passes the original exception on with its type intact.
  try {
    model = ml::MLModel::load(compiled, configuration);
  } catch (...) {
    removeCompiledModelCopy(compiled);
    throw;
  }
  // The backends read what they need while loading; the compiled copy is ours to remove.
  removeCompiledModelCopy(compiled);
  componentLogger<"SortformerModels">().info("Loaded main Sortformer model (computeUnits=" +
                                             std::to_string(static_cast<int>(configuration.computeUnits)) + ")");
  // Covers compiling, loading and removing the copy, and ends up in compilationDuration.
  const double elapsed = secondsSince(start);
  componentLogger<"SortformerModels">().info("Models loaded in " + formatNumber("%.2f", elapsed) + "s");
  return SortformerModels(config, std::move(model), elapsed);
}

SortformerModels SortformerModels::loadFromHuggingFace(const SortformerConfig& config,
                                                       const std::optional<std::filesystem::path>& cacheDirectory,
                                                       std::optional<ml::MLComputeUnits> computeUnits,
                                                       const download::ProgressHandler& progressHandler) {
  componentLogger<"SortformerModels">().info("Loading Sortformer models from HuggingFace...");
  const auto start = std::chrono::steady_clock::now();
  const std::filesystem::path directory =
      cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
  // Checked before the hub is called, so an unsupported configuration causes no download. The
  // dereference on the next line relies on it.
  if (!config.modelVariant) throw SortformerError::modelLoadFailed("Unsupported Sortformer configuration");
  const std::string fileName = ModelNames::Sortformer::fileName(*config.modelVariant, config.precision);
  componentLogger<"SortformerModels">().info("Downloading Sortformer models from HuggingFace from bundle: " + fileName +
                                             "...");
  const ml::MLComputeUnits units = computeUnits ? *computeUnits : recommendedComputeUnits(config);
  auto models = download::ModelHub::loadModels(Repo::sortformer, {fileName}, directory, units, fileName, {},
                                               progressHandler);
  auto it = models.find(fileName);
  // A null entry is treated like a missing one, so the model set built below holds a real model.
  if (it == models.end() || !it->second)
    throw SortformerError::modelLoadFailed("Failed to load Sortformer models from HuggingFace");
  // The time includes whatever the hub call had to download, so it can be far longer than for a
  // local load.
  const double elapsed = secondsSince(start);
  componentLogger<"SortformerModels">().info("Sortformer models loaded from HuggingFace in " +
                                             formatNumber("%.2f", elapsed) + "s");
  return SortformerModels(config, it->second, elapsed);
}

std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const {
  if (!mainModel) return std::nullopt;
  const auto& meta = mainModel->modelDescription().metadata.creatorDefined;
  int64_t values[5];
  // The order must match the members of EmbeddedConfig, because the values are handed over by
  // position. Swapping two keys would still compile and would silently exchange two sizes.
  const char* keys[5] = {"chunk_len", "chunk_left_context", "chunk_right_context", "fifo_len", "spkcache_len"};
  for (int i = 0; i < 5; ++i) {
    auto it = meta.find(keys[i]);
    if (it == meta.end()) return std::nullopt;
    auto v = parseDecimal(it->second);
    if (!v) return std::nullopt;
    values[i] = *v;
  }
  return EmbeddedConfig{values[0], values[1], values[2], values[3], values[4]};
}

SortformerModels::MainModelOutput SortformerModels::runMainModel(std::span<const float> chunk, int64_t chunkLength,
                                                                 std::span<const float> spkcache,
                                                                 int64_t spkcacheLength, std::span<const float> fifo,
                                                                 int64_t fifoLength, const SortformerConfig&) const {
  // All three arrays are refilled in full on each step, with zeros after the given values, so
  // nothing from the previous step reaches the model.
  fillFloatArray(*chunkArray, chunk);
  fillFloatArray(*fifoArray, fifo);
  fillFloatArray(*spkcacheArray, spkcache);
  // The lengths come from the caller and are not derived from the spans: a chunk array of 112
  // frames can be announced as 104, with the rest being padding.
  chunkLengthArray->data<int32_t>()[0] = static_cast<int32_t>(chunkLength);
  fifoLengthArray->data<int32_t>()[0] = static_cast<int32_t>(fifoLength);
  spkcacheLengthArray->data<int32_t>()[0] = static_cast<int32_t>(spkcacheLength);

  using V = ml::MLFeatureValue;
  ml::MLDictionaryFeatureProvider inputs({{"chunk", V::multiArray(chunkArray)},
                                          {"chunk_lengths", V::multiArray(chunkLengthArray)},
                                          {"spkcache", V::multiArray(spkcacheArray)},
                                          {"spkcache_lengths", V::multiArray(spkcacheLengthArray)},
                                          {"fifo", V::multiArray(fifoArray)},
                                          {"fifo_lengths", V::multiArray(fifoLengthArray)}});
  auto out = mainModel->prediction(inputs);

  using T = ml::MLMultiArrayDataType;
  MainModelOutput result;
  std::optional<std::vector<float>> preds;
  // The suffixed name is tried first. An output that exists but is not float32 reads as nothing,
  // so the loop moves on to the plain name instead of failing at once.
  for (const char* name : {"speaker_preds_out", "speaker_preds"}) {
    if (auto a = outputArray(*out, name)) preds = readFloatArray(*a, T::float32);
    if (preds) break;
  }
  if (!preds) throw SortformerError::inferenceFailed("Missing speaker_preds or speaker_preds_out");
  result.predictions = std::move(*preds);

  std::optional<int64_t> length;
  for (const char* name : {"chunk_pre_encoder_lengths_out", "chunk_pre_encoder_lengths"}) {
    auto a = outputArray(*out, name);
    // The count is checked before the first element is read, so an empty array falls through to
    // the next name. The offset lookup finds that element whatever the array's layout.
    if (a && a->dataType() == T::int32 && a->count() > 0) {
      length = static_cast<int64_t>(a->data<int32_t>()[a->offsetOfLinearIndex(0)]);
      break;
    }
  }
  if (!length)
    throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");
  result.chunkLength = *length;

  // Both names are tried as float32 before float16 is considered, so a plain float32 output wins
  // over a suffixed float16 one. Half precision is accepted under the suffixed name only, and is
  // widened to float.
  std::optional<std::vector<float>> embs;
  if (auto a = outputArray(*out, "chunk_pre_encoder_embs_out")) embs = readFloatArray(*a, T::float32);
  if (!embs)
    if (auto a = outputArray(*out, "chunk_pre_encoder_embs")) embs = readFloatArray(*a, T::float32);
  if (!embs)
    if (auto a = outputArray(*out, "chunk_pre_encoder_embs_out")) embs = readFloatArray(*a, T::float16);
  if (!embs) throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_embs_out");
  result.chunkEmbeddings = std::move(*embs);
  return result;
}

}  // namespace voxlet
