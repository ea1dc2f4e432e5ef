// LSEENDInput: everything one LS-EEND model step reads and writes: the
// feature window, the decoder mask, the recurrent state, the probability
// output and the prediction options that bind the model's outputs to those
// arrays. Because each state array is both an input and the backing of the
// matching output, a step leaves the updated state in place for the next one;
// nothing is copied between steps.
//
// One input carries one stream. It has no lock: its owner (the feature
// provider) serialises access, and a model step must finish before the input
// is filled again.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "voxlet/diarizer/lseend/lseend_metadata.h"
#include "voxlet/diarizer/lseend/lseend_state.h"
#include "voxlet/ml/ml_feature.h"
#include "voxlet/ml/ml_model_configuration.h"

namespace voxlet {

class LSEENDInput final : public ml::MLFeatureProvider {
 public:
  // Makes the arrays; a new zeroed state unless one is moved in.
  LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state = std::nullopt);

  const LSEENDState& state() const { return state_; }
  LSEENDState& state() { return state_; }
  // Swaps in another state and rebinds the outputs to its arrays.
  void setState(LSEENDState state);

  const ml::MLMultiArrayPtr& melFeatures() const { return melFeatures_; }  // [1, melFrames, nMels], dense
  const ml::MLMultiArrayPtr& decoderMask() const { return decoderMask_; }  // [chunkSize], dense
  const ml::MLMultiArrayPtr& outputProbs() const { return outputProbs_; }  // [1, chunkSize, maxSpeakers], padded rows
  const ml::MLPredictionOptions& predictionOptions() const { return predictionOptions_; }

  // Leading output frames of the current step that are warm-up.
  int64_t warmupFrames() const { return warmupFrames_; }
  void setWarmupFrames(int64_t frames) { warmupFrames_ = frames; }

  // Copies both buffers in (mask first); absent warm-up: the mask's zeros.
  // Throws LSEENDError(invalidInputSize) for a length that does not match,
  // copying nothing after the failing check.
  void loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                  std::optional<int64_t> warmupFrames = std::nullopt);
  void resetState() { state_.reset(); }
  void refreshOutputBackings();

  std::set<std::string> featureNames() const override;
  std::optional<ml::MLFeatureValue> featureValue(const std::string& name) const override;

 private:
  LSEENDState state_;
  ml::MLMultiArrayPtr melFeatures_;
  ml::MLMultiArrayPtr decoderMask_;
  ml::MLMultiArrayPtr outputProbs_;
  ml::MLPredictionOptions predictionOptions_;
  int64_t warmupFrames_ = 0;
};

// Copies `values` into a dense float32 array whose element count must equal
// their count; throws LSEENDError(invalidInputSize) otherwise.
void copyLSEENDInput(std::span<const float> values, ml::MLMultiArray& array);

}  // namespace voxlet
