/*
 * Holds the arrays of one model step and serves them to the model by name. The recurrent state
 * arrays appear twice, as inputs through featureValue and as output targets through
 * refreshOutputBackings, so both must refer to the arrays now in state_. Feature and mask data are
 * copied in through copyLSEENDInput.
 */
#include "voxlet/diarizer/lseend/lseend_input.h"

#include <cstring>

#include "voxlet/diarizer/lseend/lseend_error.h"
#include "voxlet/shared/ane_memory_utils.h"

namespace voxlet {

namespace {
using ml::MLMultiArrayDataType;

LSEENDState stateFor(const LSEENDMetadata& metadata, std::optional<LSEENDState>& given) {
  if (given) return std::move(*given);
  return LSEENDState(metadata);
}
}  // namespace

void copyLSEENDInput(std::span<const float> values, ml::MLMultiArray& array) {
  if (static_cast<int64_t>(values.size()) != array.count())
    throw LSEENDError::invalidInputSize("Input size mismatch: new=" + std::to_string(values.size()) +
                                        " expected=" + std::to_string(array.count()));
  // The byte count relies on a dense float32 array. An empty span may have a null pointer, which
  // memcpy does not accept even for zero bytes.
  if (!values.empty()) std::memcpy(array.dataPointer(), values.data(), values.size() * sizeof(float));
}

LSEENDInput::LSEENDInput(const LSEENDMetadata& m, std::optional<LSEENDState> state)
    : state_(stateFor(m, state)),
      melFeatures_(ml::MLMultiArray::make({1, m.melFrames(), m.nMels}, MLMultiArrayDataType::float32)),
      decoderMask_(ml::MLMultiArray::make({m.chunkSize}, MLMultiArrayDataType::float32)),
      outputProbs_(ANEMemoryUtils::createAlignedArray({1, m.chunkSize, m.maxSpeakers}, MLMultiArrayDataType::float32,
                                                      false)) {
  // Runs last, since it binds outputProbs_ and the arrays in state_, which must exist by now.
  refreshOutputBackings();
}

void LSEENDInput::setState(LSEENDState state) {
  state_ = std::move(state);
  // Without this the next step would read the new state but write its result into the old arrays.
  refreshOutputBackings();
}

void LSEENDInput::refreshOutputBackings() {
  // Each name ending in _new shares its array with the input that featureValue serves under the
  // name without that ending.
  predictionOptions_.outputBackings = {{"probs", outputProbs_},
                                       {"enc_kv_new", state_.encRetKv},
                                       {"enc_scale_new", state_.encRetScale},
                                       {"enc_conv_cache_new", state_.encConvCache},
                                       {"cnn_window_new", state_.cnnWindow},
                                       {"dec_kv_new", state_.decRetKv},
                                       {"dec_scale_new", state_.decRetScale}};
}

void LSEENDInput::loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                             std::optional<int64_t> warmupFrames) {
  copyLSEENDInput(decoderMask, *decoderMask_);
  copyLSEENDInput(melFeatures, *melFeatures_);
  if (warmupFrames) {
    warmupFrames_ = *warmupFrames;
    return;
  }
  // With no count given, a mask of 0 0 1 1 1 yields 2.
  int64_t zeros = 0;
  for (float v : decoderMask)
    if (v == 0.0f) ++zeros;  // negative zero counts too
  warmupFrames_ = zeros;
}

std::set<std::string> LSEENDInput::featureNames() const {
  return {"features", "enc_kv", "enc_scale", "enc_conv_cache", "cnn_window", "dec_kv", "dec_scale", "valid_mask"};
}

std::optional<ml::MLFeatureValue> LSEENDInput::featureValue(const std::string& name) const {
  const ml::MLMultiArrayPtr* array = nullptr;
  if (name == "features") array = &melFeatures_;
  else if (name == "enc_kv") array = &state_.encRetKv;
  else if (name == "enc_scale") array = &state_.encRetScale;
  else if (name == "enc_conv_cache") array = &state_.encConvCache;
  else if (name == "cnn_window") array = &state_.cnnWindow;
  else if (name == "dec_kv") array = &state_.decRetKv;
  else if (name == "dec_scale") array = &state_.decRetScale;
  else if (name == "valid_mask") array = &decoderMask_;
  // An unknown name gives no value rather than an error.
  if (!array) return std::nullopt;
  return ml::MLFeatureValue::multiArray(*array);
}

}  // namespace voxlet
