// ChatterboxMLSupport: the two array helpers of the Chatterbox engines.
//
// floatBuffer reads any half- or single-precision multi-array whose innermost
// stride is 1 into a flat list in row-major order of its shape, whatever its
// outer strides (rows padded for the hardware are common). seedState copies a
// prefill model's key/value cache outputs into the per-layer state tensors
// ("kv_k_<l>", "kv_v_<l>") of a stateful decode model, as half precision.
//
// Both are pure functions of their arguments; failures are
// ChatterboxError::processingFailed and nothing partial is returned or, for
// seedState, written.
#pragma once

#include <cstdint>
#include <vector>

#include "voxlet/ml/ml_model.h"

namespace voxlet::tts {

struct ChatterboxMLSupport {
  // Throws processingFailed("innermost stride [..] unsupported") or
  // processingFailed("unexpected MLMultiArray dataType <code>"), the code being
  // the one CoreML gives the element type.
  static std::vector<float> floatBuffer(const ml::MLMultiArray& array);
  // Layer l takes values [l × layerElements, (l + 1) × layerElements) of each
  // cache; a missing state tensor is skipped, and short caches or short
  // tensors are written only as far as both reach.
  static void seedState(ml::MLState& state, const ml::MLMultiArray& kvK, const ml::MLMultiArray& kvV,
                        int layerCount, int64_t layerElements);
  // CoreML's numeric code of an element type (65568 for 32-bit floats).
  static int dataTypeCode(ml::MLMultiArrayDataType type);
};

}  // namespace voxlet::tts
