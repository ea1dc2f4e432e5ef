/*
 * Two reductions over a float array, each with a vector path and a plain loop, chosen per call
 * from a processor check made once. The vector paths take eight values at a time and finish the
 * remainder singly, so no length or alignment is required. Finiteness works on integer bit
 * patterns and needs AVX2; the maximum needs only AVX.
 */
#include "voxlet/tts/chatterbox/chatterbox_array_ops.h"

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace voxlet::tts::chatterbox_ops {
namespace {

// An exponent field of all ones means infinity or NaN. Matches are gathered in one register and
// tested after the loop, so a bad value does not end the scan early.
__attribute__((target("avx2"))) bool allFiniteAvx2(const float* values, size_t n) {
  const __m256i exponent = _mm256_set1_epi32(0x7F800000);
  __m256i bad = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
    bad = _mm256_or_si256(bad, _mm256_cmpeq_epi32(_mm256_and_si256(bits, exponent), exponent));
  }
  bool finite = _mm256_testz_si256(bad, bad);
  for (; i < n; ++i) finite = finite && std::isfinite(values[i]);
  return finite;
}

__attribute__((target("avx"))) float largestAvx(const float* v, size_t n) {
  // MAXPS answers its second operand when the first is NaN: NaN never wins.
  __m256 acc = _mm256_set1_ps(-INFINITY);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) acc = _mm256_max_ps(_mm256_loadu_ps(v + i), acc);
  float lanes[8];
  _mm256_storeu_ps(lanes, acc);
  float m = -INFINITY;
  // The comparison is false for NaN, so the running maximum is kept, as in the vector loop.
  for (const float x : lanes) m = x > m ? x : m;
  for (; i < n; ++i) m = v[i] > m ? v[i] : m;
  return m;
}

bool hasAvx() {
  static const bool has = __builtin_cpu_supports("avx");
  return has;
}

bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace

bool allFinite(const float* values, size_t n) {
  if (hasAvx2()) return allFiniteAvx2(values, n);
  // On the bit patterns, so the loop has no floating-point order to keep.
  uint32_t bad = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t bits;
    std::memcpy(&bits, values + i, sizeof bits);
    bad |= static_cast<uint32_t>((bits & 0x7F800000u) == 0x7F800000u);
  }
  return bad == 0;
}

}  // namespace voxlet::tts::chatterbox_ops

namespace voxlet::tts::chatterbox_ops {

float largest(const float* values, size_t n) {
  if (hasAvx()) return largestAvx(values, n);
  float m = -INFINITY;
  for (size_t i = 0; i < n; ++i) m = values[i] > m ? values[i] : m;
  return m;
}

}  // namespace voxlet::tts::chatterbox_ops
