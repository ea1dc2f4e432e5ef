// SortformerModels: one loaded streaming Sortformer model with the input
// arrays every model step reuses.
//
// It loads the model file of a configuration from a local path or from the
// model hub (downloading it into the cache when missing, with the hub's one
// recovery), chooses compute units, reads the chunk and cache sizes the file
// declares about itself, and runs one model step: the chunk's mel frames, the
// speaker cache and the FIFO in; speaker probabilities, the chunk's
// pre-encoder embeddings and its length out.
//
// A value whose copies share the model and the six input arrays; it has no
// lock, so two steps must never run at once on one model set or its copies
// (the diarizer runs its steps under its own lock). Loading blocks: call it
// off the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "voxlet/diarizer/sortformer/sortformer_types.h"
#include "voxlet/download/download_types.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/shared/ane_memory_optimizer.h"

namespace voxlet {

struct SortformerModels {
  struct EmbeddedConfig {
    int64_t chunkLen = 0, chunkLeftContext = 0, chunkRightContext = 0, fifoLen = 0, spkcacheLen = 0;
    bool operator==(const EmbeddedConfig&) const = default;
  };
  struct MainModelOutput {
    std::vector<float> predictions;      // cache, FIFO then chunk frames; numSpeakers per frame
    std::vector<float> chunkEmbeddings;  // the chunk's frames; preEncoderDims per frame
    int64_t chunkLength = 0;             // valid pre-encoder frames of the chunk
  };

  ml::MLModelPtr mainModel;
  double compilationDuration = 0;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
  ml::MLMultiArrayPtr chunkArray;        // [1, chunkMelFrames, melFeatures]
  ml::MLMultiArrayPtr chunkLengthArray;  // int32 [1]
  ml::MLMultiArrayPtr fifoArray;         // [1, fifoLen, preEncoderDims]
  ml::MLMultiArrayPtr fifoLengthArray;
  ml::MLMultiArrayPtr spkcacheArray;  // [1, spkcacheLen, preEncoderDims]
  ml::MLMultiArrayPtr spkcacheLengthArray;

  // Allocates the input arrays; DiarizerError(memoryAllocationFailed) when it cannot.
  SortformerModels(const SortformerConfig& config, ml::MLModelPtr main, double compilationDuration);

  // Compiles and loads the model at a path; errors pass through.
  static SortformerModels load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                               std::optional<ml::MLComputeUnits> computeUnits = std::nullopt);
  // Downloads when needed and loads the configuration's model file from the
  // model hub; `cacheDirectory` is the models root (default: the package's).
  static SortformerModels loadFromHuggingFace(const SortformerConfig& config,
                                              const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                                              std::optional<ml::MLComputeUnits> computeUnits = std::nullopt,
                                              const download::ProgressHandler& progressHandler = nullptr);

  // The large half-precision high-context models stay on the CPU on machines
  // with less than 8 GiB, where compiling them for the accelerator takes minutes.
  static ml::MLComputeUnits recommendedComputeUnits(const SortformerConfig& config);
  static ml::MLComputeUnits recommendedComputeUnits(const SortformerConfig& config, double physicalMemoryGiB);
  // Low-precision accumulation allowed; cpuAndNeuralEngine when CI is set, else all.
  static ml::MLModelConfiguration defaultConfiguration();

  // The five sizes the model file declares, or nothing when any is missing or malformed.
  std::optional<EmbeddedConfig> embeddedConfig() const;

  // One model step. Inputs longer than their arrays are cut; shorter ones
  // leave zeros. Throws SortformerError(inferenceFailed) for a missing output
  // and passes the runtime's errors through.
  MainModelOutput runMainModel(std::span<const float> chunk, int64_t chunkLength, std::span<const float> spkcache,
                               int64_t spkcacheLength, std::span<const float> fifo, int64_t fifoLength,
                               const SortformerConfig& config) const;
};

// Removes the temporary folder the model compiler made for `compiled`
// (nothing for a folder the compiler did not make).
void removeCompiledModelCopy(const std::filesystem::path& compiled);
// Copies `values` into a float32 array's logical elements from the start and
// zeroes the rest; other element types are left alone.
void fillFloatArray(ml::MLMultiArray& array, std::span<const float> values);
// An array's elements as floats (float16 widened), or nothing for another type.
std::optional<std::vector<float>> readFloatArray(const ml::MLMultiArray& array, ml::MLMultiArrayDataType required);

}  // namespace voxlet
