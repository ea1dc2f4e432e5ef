// The compressor's per-sample arithmetic run for several microphones side by
// side, one SIMD lane per channel. Internal to Compressor; tests reach in to
// compare the instruction-set paths.
//
// Each lane is one channel's own recurrence (its gain reduction), so the
// channels never mix; the logarithm and the exponential are table-and-series
// approximations evaluated lane by lane with the same IEEE operations on
// every path. The paths therefore give bit-identical results, and a channel
// gives the same samples whether it runs alone or beside others. Against the
// textbook arithmetic (libm's log10 and pow) the output samples agree as
// 32-bit floats; the reductions to about 1e-15 dB.
//
// Runs on the capture thread: no allocation, no locks, no system calls.
#pragma once

#include <cstddef>

namespace corvel::core::compressor_lanes {

// One buffer's settings in the form the loop uses.
struct Coefficients {
  double attack = 0;     // smoothing factor per sample while the reduction grows
  double release = 0;    // ... while it shrinks
  double slope = 0;      // 1 - 1 / ratio
  double threshold = 0;  // dBFS
  double makeup = 0;     // dB
};

enum class Path { scalar, sse2, avx2 };

// Whether this processor runs the path (scalar and SSE2 always do on x86-64).
bool available(Path path);
// The fastest available path, chosen once.
Path best();

// Compresses `channels` (each `frames` samples, in place) with one reduction
// per channel carried in and out through `reductions`.
void run(Path path, float* const* channels, std::size_t channelCount, std::size_t frames, double* reductions,
         const Coefficients& c);

// The approximations on their own, one value at a time (scalar path), for
// tests: the natural logarithm of a positive finite number, and e^x for x
// within [-700, 700].
double naturalLog(double x);
double exponential(double x);

namespace detail {
// The tables of the approximations, built once.
struct Tables {
  double invc[128];  // 1 / c for the centre c of each 1/128 of [1, 2), to 29 bits
  double logc[128];  // -ln(invc), rounded once from extended precision
  double exp2[64];   // 2^(j/64)
};
const Tables& tables();
}  // namespace detail

}  // namespace corvel::core::compressor_lanes
