#include "voxlet/diarizer/offline/vdsp_operations.h"

#include <cmath>
#include <limits>

namespace voxlet::VDSPOperations {

std::vector<float> l2Normalize(const std::vector<float>& values) {
  if (values.empty()) return values;
  float sum = 0.0f;
  for (float v : values) sum += v * v;
  float norm = std::sqrt(sum);
  if (!(norm > 1e-12f)) norm = 1e-12f;
  const float scale = 1.0f / norm;
  std::vector<float> out(values.size());
  for (size_t i = 0; i < values.size(); ++i) out[i] = values[i] * scale;
  return out;
}

float logSumExp(const std::vector<float>& values) {
  if (values.empty()) return -std::numeric_limits<float>::infinity();
  float m = values[0];
  for (float v : values) {
    if (v > m) m = v;
  }
  float total = 0.0f;
  for (float v : values) total += std::exp(v - m);
  return m + std::log(total);
}

namespace {

// Eight lanes as one vector value: two SSE registers without AVX2, one with.
typedef float Lanes __attribute__((vector_size(32)));

// Sums of lanes in a fixed order; taken as plain floats so no vector value
// crosses a call.
float sumLanes(const float (&v)[8]) { return ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7])); }

// One body, inlined into two variants; the processor's variant is picked
// once at first use (a plain pointer, not an ifunc, so sanitizer builds run it).
inline __attribute__((always_inline)) DotAndSquares lanesBody(const float* a, const float* b, size_t n,
                                                              bool squares) {
  Lanes dot = {}, sq = {};
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Lanes x, y;
    __builtin_memcpy(&x, a + i, sizeof x);
    __builtin_memcpy(&y, b + i, sizeof y);
    dot += x * y;
    if (squares) sq += y * y;
  }
  float dotLanes[8], squareLanes[8];
  __builtin_memcpy(dotLanes, &dot, sizeof dotLanes);
  __builtin_memcpy(squareLanes, &sq, sizeof squareLanes);
  float d = sumLanes(dotLanes), s = squares ? sumLanes(squareLanes) : 0.0f;
  for (; i < n; ++i) {
    d += a[i] * b[i];
    if (squares) s += b[i] * b[i];
  }
  return {d, s};
}

__attribute__((target("avx2"))) DotAndSquares lanesAvx2(const float* a, const float* b, size_t n, bool squares) {
  return lanesBody(a, b, n, squares);
}

DotAndSquares lanesPlain(const float* a, const float* b, size_t n, bool squares) {
  return lanesBody(a, b, n, squares);
}

DotAndSquares lanes(const float* a, const float* b, size_t n, bool squares) {
  static const auto variant = __builtin_cpu_supports("avx2") ? lanesAvx2 : lanesPlain;
  return variant(a, b, n, squares);
}

}  // namespace

float dotProduct(const float* a, const float* b, size_t n) { return lanes(a, b, n, false).dot; }

DotAndSquares dotAndSquares(const float* a, const float* b, size_t n) { return lanes(a, b, n, true); }

}  // namespace voxlet::VDSPOperations
