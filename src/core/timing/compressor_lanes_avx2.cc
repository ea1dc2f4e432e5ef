// The compressor's lanes built for AVX2: the same kernel source as the
// baseline build, compiled here with AVX2 (four doubles to a register) and
// reached only after the processor was seen to have it. Every header is
// included before the target switch, so nothing they define inline is
// compiled for AVX2 and shared with code that runs without it.
#include <immintrin.h>

#include <cstddef>
#include <numbers>

#include "src/core/timing/compressor_lanes.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace corvel::core::compressor_lanes {

#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
#define CORVEL_COMPRESSOR_LANES_AVX2 1
namespace {
#include "src/core/timing/compressor_lanes_kernel.inc"
}  // namespace

void compressAvx2(float* const* channels, std::size_t count, std::size_t frames, double* reductions,
                  const Coefficients& c) {
  compressInGroups<4>(channels, count, frames, reductions, c);
}

}  // namespace corvel::core::compressor_lanes

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
