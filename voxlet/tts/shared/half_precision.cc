/*
 * Converts arrays between half and single precision eight values at a time where the processor
 * allows it, then finishes with plain casts. Each wide helper returns how many values it handled,
 * and the public function's loop goes on from that index, or from 0 without the helper.
 */
#include "voxlet/tts/shared/half_precision.h"

#include <immintrin.h>

namespace voxlet::tts {
namespace {

// Every processor with AVX2 also has the half-conversion instructions (and
// not every compiler can ask for those by name).
bool hasF16c() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// The target attribute enables these instructions for this function only, so it may be called only
// after hasF16c has answered true.
__attribute__((target("avx,f16c"))) size_t halfToFloatWide(const ml::Float16* from, float* to, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8)
    _mm256_storeu_ps(to + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i))));
  return i;
}

__attribute__((target("avx,f16c"))) size_t floatToHalfWide(const float* from, ml::Float16* to, size_t count) {
  // For a count of 19 this converts 16 values and returns 16, leaving three to the caller.
  size_t i = 0;
  for (; i + 8 <= count; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                     _mm256_cvtps_ph(_mm256_loadu_ps(from + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
  return i;
}

}  // namespace

void halfToFloat(const ml::Float16* from, float* to, size_t count) {
  size_t i = hasF16c() ? halfToFloatWide(from, to, count) : 0;
  for (; i < count; ++i) to[i] = static_cast<float>(from[i]);
}

void floatToHalf(const float* from, ml::Float16* to, size_t count) {
  size_t i = hasF16c() ? floatToHalfWide(from, to, count) : 0;
  for (; i < count; ++i) to[i] = static_cast<ml::Float16>(from[i]);
}

}  // namespace voxlet::tts
