// Supertonic3LatentSampler: sizes the Supertonic3 latent from predicted
// durations and draws its initial Gaussian noise and frame mask. One latent
// frame stands for baseChunkSize × chunkCompress samples and has
// chunkCompress × latentDim channels.
//
// Pure functions of their arguments and the random source; any thread. The
// default source is the system's secure generator (getrandom), unseeded, so
// two syntheses of one text differ slightly.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace voxlet::tts {

struct Supertonic3LatentSampler {
  // A float uniform in [0, 1).
  using RandomSource = std::function<float()>;

  struct Sample {
    std::vector<float> noisyLatent;  // bsz × channels × length, frame fastest
    std::vector<float> latentMask;   // bsz × length
    int64_t bsz = 0;
    int64_t channels = 0;
    int64_t length = 0;  // frames of the longest item
  };

  // Throws Supertonic3Error (inferenceFailed, stage "duration_predictor") for
  // a duration whose sample count is not finite or does not fit 62 bits.
  static Sample sampleNoisyLatent(const std::vector<float>& durations, int64_t sampleRate, int64_t baseChunkSize,
                                  int64_t chunkCompress, int64_t latentDim,
                                  const RandomSource& rng = systemRandom);
  // lengths.size() × maxLen floats; row i holds min(length_i, maxLen) ones.
  static std::vector<float> mask(const std::vector<int64_t>& lengths, int64_t maxLen);
  // 64 bits from getrandom, the low 24 of them × 2^-24.
  static float systemRandom();
  // cos(6.283185 u2) · sqrt(−2 ln max(u1, 0.0001)), in single precision.
  static float boxMuller(float u1, float u2);
};

}  // namespace voxlet::tts
