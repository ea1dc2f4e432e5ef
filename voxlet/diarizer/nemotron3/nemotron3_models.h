// Nemotron3Models: everything one Nemotron 3 model pass needs: the loaded
// graph, the learned silence embedding and (for split graphs) the first
// layer's projection matrix read from the files that ship beside it, the
// input arrays and output buffers every pass reuses, and the prediction
// options that make the runtime write the outputs straight into those
// buffers.
//
// Two graph layouts: a single graph takes the chunk's mel rows, the speaker
// cache and the FIFO with their valid lengths; a split graph has its first
// layer (a projection of each encoder frame's 8 × 128 mel values to 512) done
// here with BLAS, and takes one packed sequence (cache, FIFO, projected
// chunk) with an attention bias and an output mask.
//
// A value whose copies share the graph and the arrays; it has no lock, so
// passes on one set (or its copies) must run one at a time. Loading blocks:
// call it off the main thread. Loading from the hub keeps a cache folder per
// weights release (a marker file names it), throws away a folder of another
// release, fetches only what is missing or damaged, and when a load still
// fails in a way a fresh download can cure, fetches the folder again once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "voxlet/diarizer/nemotron3/nemotron3_types.h"
#include "voxlet/download/download_types.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/shared/ane_memory_optimizer.h"

namespace voxlet {

struct Nemotron3Models {
  struct Output {
    std::vector<float> predictions;         // packed frames × numSpeakers
    std::vector<float> highResPredictions;  // packed frames × upsampleFactor × numSpeakers
    std::vector<float> chunkEmbeddings;     // chunkEncFrames × preEncoderDims, context rows included
    int64_t chunkLength = 0;                // valid encoder frames of the chunk
    double inputPrepSeconds = 0, predictSeconds = 0, readbackSeconds = 0;
  };

  ml::MLModelPtr model;
  std::vector<float> silenceEmbedding;                           // preEncoderDims values
  std::shared_ptr<const std::vector<float>> preEncodeProjection;  // split graph: [1024, 512]; else null
  double compilationDuration = 0;

  ml::MLMultiArrayPtr chunkArray;           // "chunk" [1, chunkMelFrames, melFeatures]
  ml::MLMultiArrayPtr chunkLengthArray;     // "chunk_lengths" int32 [1]
  ml::MLMultiArrayPtr spkcacheArray;        // "spkcache" [1, spkcacheLen, D]
  ml::MLMultiArrayPtr spkcacheLengthArray;  // "spkcache_lengths"
  ml::MLMultiArrayPtr fifoArray;            // "fifo" [1, fifoLen, D]
  ml::MLMultiArrayPtr fifoLengthArray;      // "fifo_lengths"
  ml::MLMultiArrayPtr packedArray;          // split: "packed" [1, P, D]
  ml::MLMultiArrayPtr attnBiasArray;        // split: "attn_bias" [1, 1, 1, P]
  ml::MLMultiArrayPtr outputMaskArray;      // split: "output_mask" [1, P, 1]
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
  ml::MLMultiArrayPtr predsBacking;  // "speaker_preds" float16 [1, P, numSpeakers]
  ml::MLMultiArrayPtr hiresBacking;  // "speaker_preds_10ms" float16 [1, P × upsampleFactor, numSpeakers]
  ml::MLMultiArrayPtr embsBacking;   // single: "chunk_pre_encode_embs" float16 [1, E, D]
  ml::MLPredictionOptions predictionOptions;

  // Allocates the arrays of the configuration's layout; the allocator's error
  // passes on. The weight vectors are taken as they are.
  Nemotron3Models(const Nemotron3Config& config, ml::MLModelPtr model, std::vector<float> silenceEmbedding,
                  std::shared_ptr<const std::vector<float>> preEncodeProjection, double compilationDuration);

  // The graph at directory/modelFileName (or, failing that, its .mlpackage,
  // compiled at every load) and the weight files beside it. Throws
  // Nemotron3Error(modelLoadFailed) for a missing graph, missing or misshapen
  // weights, or a graph whose inputs and outputs do not have the
  // configuration's shapes; the runtime's errors pass on.
  static Nemotron3Models load(const Nemotron3Config& config, const std::filesystem::path& directory,
                              ml::MLComputeUnits computeUnits = ml::MLComputeUnits::all);
  // From the cache folder <cacheDirectory or the package's models folder>/
  // nemotron-3-diarization, fetched from the hub as needed.
  static Nemotron3Models loadFromHuggingFace(const Nemotron3Config& config,
                                             const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                                             ml::MLComputeUnits computeUnits = ml::MLComputeUnits::all,
                                             const download::ProgressHandler& progressHandler = nullptr);
  // Removes a repository folder whose marker does not name the current weights release.
  static void discardStaleCache(const std::filesystem::path& folder);
  // The cache folder of the repository under a models root.
  static std::filesystem::path repositoryFolder(const std::filesystem::path& base);

  // One pass of a single graph over a chunk (at most chunkMelFrames rows;
  // `chunkLength` valid mel rows) with the state's cache and FIFO. Throws
  // Nemotron3Error(inferenceFailed) for a missing or non-finite output and
  // Nemotron3Error(invalidState) for a state that does not fit the arrays;
  // the runtime's errors pass on.
  Output run(std::span<const float> chunk, int64_t chunkLength, const Nemotron3StreamingState& state,
             const Nemotron3Config& config) const;
  // The same for a split graph; the chunk must fill chunkMelFrames rows.
  Output runSplit(std::span<const float> chunk, int64_t chunkLength, const Nemotron3StreamingState& state,
                  const Nemotron3Config& config) const;

  // An array's values as floats in logical row-major order (float16 widened),
  // one strided block copy when the layout allows; never fails.
  static std::vector<float> floats(const ml::MLMultiArray& array);
};

}  // namespace voxlet
