// Whole-array steps of the Chatterbox engines that run over model outputs
// (thousands of values per token): a finiteness check and a maximum. (Half
// precision conversions are the shared ones of tts/shared/half_precision.h.) The processor's vector instructions are
// used when it has them; results never depend on it. Pure functions; any
// thread.
#pragma once

#include <cstddef>

#include "voxlet/ml/ml_multi_array.h"

namespace voxlet::tts::chatterbox_ops {

// Whether every value is finite (no NaN, no infinity).
bool allFinite(const float* values, size_t n);
// The largest value; NaN never counts, and -inf for none.
float largest(const float* values, size_t n);

}  // namespace voxlet::tts::chatterbox_ops
