/*
 * Allocates, clears and copies the six state arrays. Construction by geometry and deep copying
 * both end in the constructor that takes six arrays, while reset and copying into a target write
 * into arrays that already exist, so a model input bound to them stays valid.
 */
#include "voxlet/diarizer/lseend/lseend_state.h"

#include "voxlet/shared/ane_memory_utils.h"

namespace voxlet {

namespace {

ml::MLMultiArrayPtr zeroed(const std::vector<int64_t>& shape) {
  return ANEMemoryUtils::createAlignedArray(shape, ml::MLMultiArrayDataType::float32, true);
}

// Copies by strides, not as one block, because rows may be padded and two arrays of equal shape
// need not share a layout.
ml::MLMultiArrayPtr duplicate(const ml::MLMultiArray& source) {
  auto out = ANEMemoryUtils::createAlignedArray(source.shape(), source.dataType(), true);
  ANEMemoryUtils::strideAwareCopy(source, *out);
  return out;
}

}  // namespace

// The arguments follow the field order; all six have one type, so the compiler would not notice a
// swap.
LSEENDState::LSEENDState(ml::MLMultiArrayPtr a, ml::MLMultiArrayPtr b, ml::MLMultiArrayPtr c, ml::MLMultiArrayPtr d,
                         ml::MLMultiArrayPtr e, ml::MLMultiArrayPtr f)
    : encRetKv(std::move(a)),
      encRetScale(std::move(b)),
      encConvCache(std::move(c)),
      cnnWindow(std::move(d)),
      decRetKv(std::move(e)),
      decRetScale(std::move(f)) {}

// These shapes must stay equal to the ones LSEENDModel::checkShapes expects of the model's inputs.
LSEENDState::LSEENDState(const LSEENDMetadata& m)
    : LSEENDState(zeroed({m.encNLayers, 1, m.nHeads, m.headDim(), m.headDim()}), zeroed({m.encNLayers, 1}),
                  zeroed({m.encNLayers, 1, m.convKernelSize, m.nUnits}), zeroed({1, m.nUnits, 2 * m.convDelay}),
                  zeroed({m.decNLayers, m.maxNspks, m.nHeads, m.headDim(), m.headDim()}), zeroed({m.decNLayers, 1})) {}

void LSEENDState::reset() {
  for (const auto* a : arrays()) resetData(**a, 0);
}

LSEENDState LSEENDState::copy() const {
  return LSEENDState(duplicate(*encRetKv), duplicate(*encRetScale), duplicate(*encConvCache), duplicate(*cnnWindow),
                     duplicate(*decRetKv), duplicate(*decRetScale));
}

void LSEENDState::copy(LSEENDState& target) const {
  // Arrays are paired by position, so both states must come from the same geometry.
  const auto from = arrays(), to = target.arrays();
  for (size_t i = 0; i < from.size(); ++i) ANEMemoryUtils::strideAwareCopy(**from[i], **to[i]);
}

}  // namespace voxlet
