// LSEENDState: the recurrent state of an LS-EEND model, six arrays that each
// model step reads and then overwrites in place (each array is both an input
// and the backing of the matching output).
//
// Move-only: one holder at a time (the model input that feeds a stream, or a
// feature-provider snapshot). Copies are deep and explicit (`copy`). Arrays
// are 32-bit float, 64-byte aligned with padded rows, zero when made. Not
// synchronised; the holder serialises access.
#pragma once

#include <array>

#include "voxlet/diarizer/lseend/lseend_metadata.h"
#include "voxlet/ml/ml_multi_array.h"

namespace voxlet {

struct LSEENDState {
  ml::MLMultiArrayPtr encRetKv;      // [encNLayers, 1, nHeads, headDim, headDim]   "enc_kv"
  ml::MLMultiArrayPtr encRetScale;   // [encNLayers, 1]                            "enc_scale"
  ml::MLMultiArrayPtr encConvCache;  // [encNLayers, 1, convKernelSize, nUnits]    "enc_conv_cache"
  ml::MLMultiArrayPtr cnnWindow;     // [1, nUnits, 2 × convDelay]                 "cnn_window"
  ml::MLMultiArrayPtr decRetKv;      // [decNLayers, maxNspks, nHeads, headDim, headDim] "dec_kv"
  ml::MLMultiArrayPtr decRetScale;   // [decNLayers, 1]                            "dec_scale"

  LSEENDState(ml::MLMultiArrayPtr encRetKv, ml::MLMultiArrayPtr encRetScale, ml::MLMultiArrayPtr encConvCache,
              ml::MLMultiArrayPtr cnnWindow, ml::MLMultiArrayPtr decRetKv, ml::MLMultiArrayPtr decRetScale);
  // A zeroed state of the metadata's shapes; the allocator's error passes on.
  explicit LSEENDState(const LSEENDMetadata& metadata);

  LSEENDState(LSEENDState&&) = default;
  LSEENDState& operator=(LSEENDState&&) = default;
  LSEENDState(const LSEENDState&) = delete;
  LSEENDState& operator=(const LSEENDState&) = delete;

  // Every value of the six arrays to 0; shapes and array objects stay.
  void reset();
  // A deep copy in new aligned arrays.
  LSEENDState copy() const;
  // This state's values into `target`'s arrays (which stay in place).
  void copy(LSEENDState& target) const;

  // The six arrays in declaration order.
  std::array<const ml::MLMultiArrayPtr*, 6> arrays() const {
    return {&encRetKv, &encRetScale, &encConvCache, &cnnWindow, &decRetKv, &decRetScale};
  }
};

}  // namespace voxlet
