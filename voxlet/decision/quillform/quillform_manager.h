// QuillformManager: the entry point of the Quillform multiple-choice scorer.
// It holds one model checked at creation to have exactly the scorer's
// tensors, and answers score() by encoding the texts, running one prediction
// and decoding the two outputs.
//
// Model contract: inputs "context_ids" [1, 224], "option_ids" [1, 32, 96] and
// "option_mask" [1, 32], all 32-bit integers (and no other input); outputs
// "logits" and "probabilities", 32-bit floats [1, 32] (others allowed).
//
// score() calls run one at a time (the manager's own lock) and block; a
// failed call leaves the manager usable. Loading is static and blocking.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/decision/quillform/quillform_types.h"
#include "voxlet/download/cancellation.h"
#include "voxlet/download/download_types.h"
#include "voxlet/ml/ml_model.h"

namespace voxlet {

class QuillformManager final {
 public:
  static constexpr int contextByteLimit = QuillformInput::contextBytes;
  static constexpr int optionByteLimit = QuillformInput::optionBytes;
  static constexpr int maximumOptions = QuillformInput::slots;
  static constexpr const char* modelFileName = "quillform_fp16_options32.mlmodelc";

  // Throws QuillformError::invalidModel when the model's tensors differ from
  // the contract.
  explicit QuillformManager(ml::MLModelPtr model);

  // From the model hub's cache under `cacheDirectory` (the package's models
  // folder when absent), downloading what is missing. Hub and runtime errors
  // pass through; a model the hub did not give, or one that fails the
  // contract, is QuillformError::invalidModel (never retried).
  static std::unique_ptr<QuillformManager> load(
      const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
      ml::MLComputeUnits computeUnits = ml::MLComputeUnits::cpuAndNeuralEngine,
      const download::ProgressHandler& progressHandler = nullptr);
  // From a local ".mlpackage" (compiled first, links resolved) or ".mlmodelc".
  // `url` is a "file://" URL or a plain path; any other scheme is refused.
  static std::unique_ptr<QuillformManager> loadFrom(const std::string& url,
                                                    ml::MLComputeUnits computeUnits = ml::MLComputeUnits::all);

  // Throws download::CancellationError when `cancel` is already cancelled,
  // QuillformError for bad texts or outputs, and the runtime's errors.
  QuillformResult score(const std::string& context, const std::vector<std::string>& options,
                        const download::CancellationToken& cancel = download::CancellationToken());

 private:
  static void validateModel(const ml::MLModelDescription& description);

  std::mutex mutex_;
  ml::MLModelPtr model_;
};

}  // namespace voxlet
