// SplitMix64: the seeded generator of the token-sampling engines. The state is
// one 64-bit word that starts at the caller's seed (0 included); every draw
// advances it by the golden-ratio increment and returns the published
// finalizer of the new state. A plain value: copy it to fork a stream.
#pragma once

#include <cstdint>

namespace voxlet::tts {

struct SplitMix64 {
  uint64_t state = 0;

  constexpr SplitMix64() = default;
  constexpr explicit SplitMix64(uint64_t seed) : state(seed) {}

  constexpr uint64_t next() {
    state += 0x9E3779B97F4A7C15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // The top 53 bits of one draw as a double in [0, 1).
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // A standard normal value by Box–Muller, cosine branch only: two draws.
  float normal();
  // A phase in [-pi, pi) from one draw, in single precision.
  float phase();

  bool operator==(const SplitMix64&) const = default;
};

}  // namespace voxlet::tts
