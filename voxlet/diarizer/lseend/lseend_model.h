// LSEENDModel: one loaded LS-EEND model. It finds the model for a training
// variant and step size in the model cache (fetching it from the model hub
// when missing or incomplete), reads the model's own geometry from its
// metadata, and runs one step at a time, returning the speaker probabilities
// of the step's valid output frames.
//
// Immutable after loading; steps hold the model's lock for the whole step, so
// steps on one model never overlap, even for different inputs. Loading blocks:
// call it off the main thread.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "voxlet/diarizer/lseend/lseend_input.h"
#include "voxlet/diarizer/lseend/lseend_metadata.h"
#include "voxlet/diarizer/lseend/lseend_variant.h"
#include "voxlet/download/download_types.h"
#include "voxlet/ml/ml_model.h"

namespace voxlet {

class LSEENDModel final {
 public:
  // Loads the compiled model folder and reads its configuration. Throws
  // LSEENDError(initializationFailed) for a model without a usable
  // configuration, with an impossible geometry, or whose inputs and outputs
  // do not have the geometry's shapes; the runtime's errors pass on.
  LSEENDModel(const std::filesystem::path& modelURL, ml::MLComputeUnits computeUnits);
  // Over a model already loaded (tests and callers that assemble their own).
  explicit LSEENDModel(ml::MLModelPtr model);

  // Finds the model in `cacheDirectory` (default: the package's models
  // folder), fetching it when it is missing or incomplete, and loads it. A
  // load that fails in a way a fresh download can cure deletes the model's
  // folder, fetches it again and loads once more.
  static std::shared_ptr<LSEENDModel> loadFromHuggingFace(
      ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
      const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
      ml::MLComputeUnits computeUnits = ml::MLComputeUnits::cpuOnly,
      const download::ProgressHandler& progressHandler = nullptr);

  const LSEENDMetadata& metadata() const { return metadata_; }
  const ml::MLModel& model() const { return *model_; }

  // Runs one step: the state arrays of `input` are updated in place and the
  // (chunkSize − warmupFrames) × maxSpeakers probabilities of the valid frames
  // come back, frame-major (empty when no frame is valid). Throws
  // LSEENDError(invalidInputSize), before the step, for a negative warm-up
  // count, and LSEENDError(inferenceFailed) for a probability output that is
  // not contiguous along its last axis or holds non-finite values; the
  // runtime's errors pass on.
  std::vector<float> predict(LSEENDInput& input) const;

 private:
  void checkShapes() const;

  LSEENDMetadata metadata_;
  ml::MLModelPtr model_;
  mutable std::mutex lock_;
};

}  // namespace voxlet
