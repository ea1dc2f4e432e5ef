// The pure arithmetic of LuxTts flow matching: the duration estimate, the
// time schedule, the frame-to-token alignment, the anchored Euler update and
// the seeded normal noise. No models, no state; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace voxlet::tts {

struct LuxTtsSolver {
  // promptFrames + ceil(promptFrames / promptTokenCount × textTokenCount / speed),
  // in double precision; saturates at INT64_MAX instead of overflowing.
  static int64_t featuresLength(int64_t promptFrames, int64_t promptTokenCount, int64_t textTokenCount,
                                double speed);
  // numSteps + 1 times from 0 to 1: tShift·u / ((tShift − 1)·u + 1), u = j / numSteps.
  static std::vector<double> timeSteps(int numSteps, double tShift);
  // Frame f → token f / a for f < tokensCount·a (a = featuresLength / tokensCount),
  // later frames → tokensCount (the pad slot). Throws LuxTtsError
  // (degenerateDuration) when a < 1.
  static std::vector<int> tokensIndex(int64_t tokensCount, int64_t featuresLength);
  // x1 = x + (1 − tCur)·v; the last step gives x1, the others
  // (1 − tNext)·(x − tCur·v) + tNext·x1.
  static std::vector<double> anchorEulerUpdate(const std::vector<double>& x, const std::vector<double>& v,
                                               double tCur, double tNext, bool isLast);
  // The same update in single precision, in place over n values.
  static void anchorEulerStep(float* x, const float* v, size_t n, float tCur, float tNext, bool isLast);
  // n standard normal values from a SplitMix64 source (seed 0 stands for
  // 0xDEADBEEFCAFEBABE), cosine branch of Box–Muller, two draws per value.
  static std::vector<float> gaussianNoise(size_t n, uint64_t seed);
};

}  // namespace voxlet::tts
