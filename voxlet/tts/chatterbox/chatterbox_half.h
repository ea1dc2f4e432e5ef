// Bulk conversions between IEEE half and single precision for the Chatterbox
// engines' model outputs and decode state (millions of values per synthesis,
// thousands per token). Round to nearest even, NaN and infinities kept, the
// same results as element-by-element casts; the processor's conversion
// instructions are used when it has them. Pure functions; any thread.
#pragma once

#include <cstddef>

#include "voxlet/ml/ml_multi_array.h"

namespace voxlet::tts::chatterbox_half {

void toFloat(const ml::Float16* in, float* out, size_t n);
void fromFloat(const float* in, ml::Float16* out, size_t n);
// Whether every value is finite (no NaN, no infinity).
bool allFinite(const float* values, size_t n);

}  // namespace voxlet::tts::chatterbox_half
