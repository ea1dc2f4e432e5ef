// Whole-array steps of the Chatterbox engines that run over model outputs and
// decode state (millions of values per synthesis, thousands per token):
// conversions between IEEE half and single precision (round to nearest even,
// NaN and infinities kept, the same results as element-by-element casts), a
// finiteness check and a maximum. The processor's vector instructions are
// used when it has them; results never depend on it. Pure functions; any
// thread.
#pragma once

#include <cstddef>

#include "voxlet/ml/ml_multi_array.h"

namespace voxlet::tts::chatterbox_ops {

void toFloat(const ml::Float16* in, float* out, size_t n);
void fromFloat(const float* in, ml::Float16* out, size_t n);
// Whether every value is finite (no NaN, no infinity).
bool allFinite(const float* values, size_t n);
// The largest value; NaN never counts, and -inf for none.
float largest(const float* values, size_t n);

}  // namespace voxlet::tts::chatterbox_ops
