// VDSPOperations: stateless vector helpers on 32-bit floats. Never fail.
#pragma once

#include <cstddef>
#include <vector>

namespace voxlet::VDSPOperations {

// Scales to unit length; a norm at or below 1e-12 is treated as 1e-12, so
// zeros stay zeros.
std::vector<float> l2Normalize(const std::vector<float>& values);

// ln(sum(exp(x))) computed around the maximum, so large values do not
// overflow; negative infinity for an empty list.
float logSumExp(const std::vector<float>& values);

// Σ a[i]·b[i] over n values, summed in eight interleaved lanes (vectorised,
// AVX2 where the processor has it), so not in index order but always in the
// same order for the same n; 0 for n = 0.
float dotProduct(const float* a, const float* b, size_t n);
struct DotAndSquares {
  float dot;
  float squaresOfB;
};
// Σ a[i]·b[i] and Σ b[i]² in one pass over both (the same lanes and order as
// dotProduct), for comparing one query with many stored vectors.
DotAndSquares dotAndSquares(const float* a, const float* b, size_t n);
// Σ a[i]² by the same kernel.
inline float sumOfSquares(const float* a, size_t n) { return dotProduct(a, a, n); }
inline float sumOfSquares(const std::vector<float>& a) { return dotProduct(a.data(), a.data(), a.size()); }

}  // namespace voxlet::VDSPOperations
