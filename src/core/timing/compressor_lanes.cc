/*
 * Runs the compressor's loop over groups of channels and builds the tables its logarithm and
 * exponential read. run() picks the group size by Path: one or two lanes from the kernel included
 * here, or four through compressAvx2. That last path needs a processor with AVX2, so callers ask
 * available() or best() first.
 */
#include "src/core/timing/compressor_lanes.h"

#include <cmath>
#include <cstddef>
#include <numbers>

#include "src/core/timing/fast_math.h"

namespace corvel::core::compressor_lanes {

// Defined in compressor_lanes_avx2.cc, built for AVX2; called only when the
// processor has it.
void compressAvx2(float* const* channels, std::size_t count, std::size_t frames, double* reductions,
                  const Coefficients& c);

#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
namespace {
#include "src/core/timing/compressor_lanes_kernel.inc"
}  // namespace

const detail::Tables& detail::tables() {
  static const Tables table = [] {
    Tables t{};
    for (int i = 0; i < 128; ++i) {
      const long double centre = 1.0L + (i + 0.5L) / 128.0L;
      // 1 / centre to 29 significant bits (it lies in (0.5, 1)).
      const double invc = std::ldexp(std::nearbyint(std::ldexp(static_cast<double>(1.0L / centre), 29)), -29);
      t.invc[i] = invc;
      // Taken from the rounded invc, not from the centre, so that ln x = ln(x * invc) + logc holds
      // for the stored pair.
      t.logc[i] = static_cast<double>(-std::log(static_cast<long double>(invc)));
    }
    // The same table that fastmath::exp reads, so the two exponentials can agree bit for bit.
    const double* exp2 = fastmath::detail::expTable();
    for (int j = 0; j < 64; ++j) t.exp2[j] = exp2[j];
    return t;
  }();
  return table;
}

bool available(Path path) {
  switch (path) {
    case Path::scalar:
    case Path::sse2: return true;
    case Path::avx2: return __builtin_cpu_supports("avx2");
  }
  // Only a value outside the three enumerators gets here.
  return false;
}

Path best() {
  static const Path path = available(Path::avx2) ? Path::avx2 : Path::sse2;
  return path;
}

void run(Path path, float* const* channels, std::size_t channelCount, std::size_t frames, double* reductions,
         const Coefficients& c) {
  switch (path) {
    case Path::scalar: compressInGroups<1>(channels, channelCount, frames, reductions, c); return;
    case Path::sse2: compressInGroups<2>(channels, channelCount, frames, reductions, c); return;
    case Path::avx2: compressAvx2(channels, channelCount, frames, reductions, c); return;
  }
}

double naturalLog(double x) {
  Lanes<1>::D v = {x};
  return lnLanes<1>(v, detail::tables())[0];
}

double exponential(double x) {
  Lanes<1>::D v = {x};
  return expLanes<1>(v, detail::tables())[0];
}

}  // namespace corvel::core::compressor_lanes
