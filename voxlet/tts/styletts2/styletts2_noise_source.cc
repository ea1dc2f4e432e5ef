/*
 * Turns a 64-bit state into Gaussian floats and computes the noise levels of a diffusion run. The
 * two halves share nothing: the first moves its state on with each value, so the order of draws
 * decides the result, while the second is plain arithmetic on its arguments.
 */
#include "voxlet/tts/styletts2/styletts2_noise_source.h"

#include <cfloat>
#include <cmath>
#include <string>

#include "voxlet/tts/shared/split_mix64.h"
#include "voxlet/tts/styletts2/styletts2_error.h"

namespace voxlet::tts {
namespace {

// A draw of 0 would make the logarithm in nextGaussian infinite; the smallest normal double keeps
// it finite.
double positiveUniform(SplitMix64& rng) { return std::max(rng.uniform(), DBL_MIN); }

}  // namespace

float StyleTTS2NoiseSource::nextGaussian() {
  SplitMix64 rng(state);
  const double u1 = positiveUniform(rng);
  const double u2 = positiveUniform(rng);
  state = rng.state;
  const double r = std::sqrt(-2.0 * std::log(u1));
  return static_cast<float>(r * std::cos(6.283185307179586 * u2));
}

std::vector<float> StyleTTS2NoiseSource::nextGaussianArray(int64_t count) {
  std::vector<float> out(static_cast<size_t>(std::max<int64_t>(count, 0)));
  for (float& v : out) v = nextGaussian();
  return out;
}

std::vector<double> StyleTTS2DiffusionSchedule::karrasSigmas(int numSteps, double sigmaMin, double sigmaMax,
                                                             double rho) {
  // A single step would make the division by numSteps - 1 below 0 / 0.
  if (numSteps < 2)
    throw StyleTTS2Error::invalidArgument("the diffusion schedule needs at least 2 steps, got " +
                                          std::to_string(numSteps));
  for (double v : {sigmaMin, sigmaMax, rho})
    if (!std::isfinite(v) || v <= 0)
      throw StyleTTS2Error::invalidArgument("sigmas and rho must be positive finite numbers");
  const double a = std::pow(sigmaMax, 1.0 / rho), b = std::pow(sigmaMin, 1.0 / rho);
  std::vector<double> sigmas;
  sigmas.reserve(static_cast<size_t>(numSteps) + 1);
  // With rho 1, sigmas from 1 to 3 and 3 steps, this gives 3, 2, 1.
  for (int i = 0; i < numSteps; ++i)
    sigmas.push_back(std::pow(a + static_cast<double>(i) / static_cast<double>(numSteps - 1) * (b - a), rho));
  sigmas.push_back(0.0);
  return sigmas;
}

}  // namespace voxlet::tts
