// The StyleTTS2 engine's seeded randomness and its diffusion schedule.
//
// StyleTTS2NoiseSource: SplitMix64 draws turned into standard-normal floats
// by the cosine branch of Box–Muller (two fresh 64-bit draws per value), so
// one seed always reproduces one voice rendering. A value; one instance per
// synthesis call.
//
// StyleTTS2DiffusionSchedule: the Karras sigma schedule. Pure; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace voxlet::tts {

struct StyleTTS2NoiseSource {
  static constexpr uint64_t kZeroSeedState = 0xDEADBEEFCAFEBABEULL;
  uint64_t state = kZeroSeedState;

  // A seed of 0 starts from 0xDEADBEEFCAFEBABE.
  explicit StyleTTS2NoiseSource(uint64_t seed) : state(seed == 0 ? kZeroSeedState : seed) {}
  float nextGaussian();
  std::vector<float> nextGaussianArray(int64_t count);
};

struct StyleTTS2DiffusionSchedule {
  // numSteps + 1 sigmas from sigmaMax down to sigmaMin, then 0. Throws
  // StyleTTS2Error (invalidArgument) for fewer than two steps or a sigma or
  // rho that is not a positive finite number.
  static std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho);
};

}  // namespace voxlet::tts
