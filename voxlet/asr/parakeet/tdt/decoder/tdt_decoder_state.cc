/*
 * Builds, copies, updates and clears the recurrent state that one decode call hands to the next,
 * and turns duration classes into frame counts. An update swaps array pointers while a reset
 * writes zeros into the present arrays, so the two differ in what a plain copy of the state sees.
 */
#include "voxlet/asr/parakeet/tdt/decoder/tdt_decoder_state.h"

#include <cstdio>
#include <cstdlib>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/shared/ane_memory_utils.h"

namespace voxlet {

TdtDecoderState::TdtDecoderState(int64_t decoderLayers) {
  std::vector<int64_t> shape{decoderLayers, 1, kTdtDecoderHiddenSize};
  hiddenState = ANEMemoryUtils::createAlignedArray(shape, ml::MLMultiArrayDataType::float32, true);
  cellState = ANEMemoryUtils::createAlignedArray(shape, ml::MLMultiArrayDataType::float32, true);
  resetData(*hiddenState, 0);
  resetData(*cellState, 0);
}

TdtDecoderState TdtDecoderState::make(int64_t decoderLayers) {
  try {
    return TdtDecoderState(decoderLayers);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to allocate decoder state: %s\n", e.what());
    std::abort();
  }
}

TdtDecoderState TdtDecoderState::copyOf(const TdtDecoderState& source) {
  TdtDecoderState s;
  s.hiddenState = ml::MLMultiArray::make(source.hiddenState->shape(), ml::MLMultiArrayDataType::float32);
  s.cellState = ml::MLMultiArray::make(source.cellState->shape(), ml::MLMultiArrayDataType::float32);
  copyData(*s.hiddenState, *source.hiddenState);
  copyData(*s.cellState, *source.cellState);
  // predictorOutput stays null, so the next decode runs the prediction network on lastToken before
  // its first joint step.
  s.lastToken = source.lastToken;
  s.timeJump = source.timeJump;
  return s;
}

void TdtDecoderState::update(const ml::MLFeatureProvider& decoderOutput) {
  // A missing output, or one that is no array, leaves the present array in place.
  if (auto h = decoderOutput.featureValue("h_out"); h && h->type() == ml::MLFeatureType::multiArray)
    hiddenState = h->multiArrayValue();
  if (auto c = decoderOutput.featureValue("c_out"); c && c->type() == ml::MLFeatureType::multiArray)
    cellState = c->multiArrayValue();
}

void TdtDecoderState::reset() {
  resetData(*hiddenState, 0);
  resetData(*cellState, 0);
  lastToken.reset();
  predictorOutput.reset();
  timeJump.reset();
}

int64_t TdtDurationMapping::mapDurationBin(int64_t index, const std::vector<int64_t>& durationBins) {
  // The check runs on the signed value, before the cast could turn -1 into a huge index. With five
  // bins, 4 passes and 5 throws.
  if (index < 0 || index >= static_cast<int64_t>(durationBins.size()))
    throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(index));
  return durationBins[static_cast<size_t>(index)];
}

}  // namespace voxlet
