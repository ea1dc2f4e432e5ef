/*
 * Supplies the numbers around a flow-matching run: a total frame count, an alignment of those
 * frames to tokens, starting noise, and the steps that carry the noise from time 0 to time 1. The
 * functions share no state; a caller feeds the frame count into the alignment and adjacent
 * schedule times into the Euler step.
 */
#include "voxlet/tts/luxtts/luxtts_solver.h"

#include <cmath>
#include <limits>

#include "voxlet/tts/luxtts/luxtts_constants.h"
#include "voxlet/tts/shared/split_mix64.h"

namespace voxlet::tts {

int64_t LuxTtsSolver::featuresLength(int64_t promptFrames, int64_t promptTokenCount, int64_t textTokenCount,
                                     double speed) {
  const double estimate = std::ceil(static_cast<double>(promptFrames) / static_cast<double>(promptTokenCount) *
                                    static_cast<double>(textTokenCount) / speed);
  // The negated test below also catches infinity and NaN, for example from a zero token count,
  // which the integer cast could not represent.
  const double total = static_cast<double>(promptFrames) + estimate;
  // 2^63 is the first double past the int64 range.
  if (!(total < 9223372036854775808.0)) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(total);
}

std::vector<double> LuxTtsSolver::timeSteps(int numSteps, double tShift) {
  // For tShift 0.5 and four steps, u = 0.25 gives 0.125 / 0.875 = 1/7, so early steps are shorter
  // than late ones. numSteps must be positive, or u becomes 0 / 0.
  std::vector<double> t(static_cast<size_t>(numSteps) + 1);
  for (int j = 0; j <= numSteps; ++j) {
    const double u = static_cast<double>(j) / numSteps;
    t[static_cast<size_t>(j)] = tShift * u / ((tShift - 1) * u + 1);
  }
  return t;
}

std::vector<int> LuxTtsSolver::tokensIndex(int64_t tokensCount, int64_t featuresLength) {
  // Integer division: 821 frames over 70 tokens give a = 11, so frames 770 to 820 go to the pad
  // slot. tokensCount must not be zero.
  const int64_t a = featuresLength / tokensCount;
  if (a < 1) throw LuxTtsError::degenerateDuration(featuresLength, tokensCount);
  std::vector<int> map(static_cast<size_t>(featuresLength));
  for (int64_t f = 0; f < featuresLength; ++f)
    map[static_cast<size_t>(f)] = static_cast<int>(f < tokensCount * a ? f / a : tokensCount);
  return map;
}

std::vector<double> LuxTtsSolver::anchorEulerUpdate(const std::vector<double>& x, const std::vector<double>& v,
                                                    double tCur, double tNext, bool isLast) {
  std::vector<double> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    const double x1 = x[i] + (1 - tCur) * v[i];
    out[i] = isLast ? x1 : (1 - tNext) * (x[i] - tCur * v[i]) + tNext * x1;
  }
  return out;
}

void LuxTtsSolver::anchorEulerStep(float* x, const float* v, size_t n, float tCur, float tNext, bool isLast) {
  const float toEnd = 1.0f - tCur;
  if (isLast) {
    for (size_t i = 0; i < n; ++i) x[i] += toEnd * v[i];
    return;
  }
  const float keep = 1.0f - tNext;
  for (size_t i = 0; i < n; ++i) {
    // Both endpoints need the old x[i], so they are computed before it is overwritten.
    const float x1 = x[i] + toEnd * v[i];
    const float x0 = x[i] - tCur * v[i];
    x[i] = keep * x0 + tNext * x1;
  }
}

std::vector<float> LuxTtsSolver::gaussianNoise(size_t n, uint64_t seed) {
  SplitMix64 rng(seed == 0 ? 0xDEADBEEFCAFEBABEULL : seed);
  auto uniform = [&rng] {
    const double u = rng.uniform();
    // A zero draw would make log(u1) minus infinity, so the smallest normal double replaces it.
    return u == 0.0 ? std::numeric_limits<double>::min() : u;
  };
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) {
    const double u1 = uniform();
    const double u2 = uniform();
    out[i] = static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2));
  }
  return out;
}

}  // namespace voxlet::tts
