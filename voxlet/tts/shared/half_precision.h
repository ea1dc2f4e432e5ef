// Bulk conversions between IEEE half precision and single precision, for
// model outputs read as floats and caches written into half-precision state.
// Results are exactly those of a per-value cast (round to nearest even); the
// hardware conversion instructions are used when the processor has them.
// Pure functions; any thread.
#pragma once

#include <cstddef>

#include "voxlet/ml/ml_multi_array.h"

namespace voxlet::tts {

void halfToFloat(const ml::Float16* from, float* to, size_t count);
void floatToHalf(const float* from, ml::Float16* to, size_t count);

}  // namespace voxlet::tts
