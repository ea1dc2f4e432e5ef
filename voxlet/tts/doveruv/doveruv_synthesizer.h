// DoveruvSynthesizer: one chunk of phoneme token ids to 24 kHz audio. The
// encoder predicts per-token prior statistics and log-durations; durations
// are scaled by the speed and rounded up to frames; the statistics, repeated
// over their frames and sampled with seeded Gaussian noise, form the latent
// sequence that the decoder of the smallest fitting frame bucket turns into
// samples, trimmed to the real length, faded at both edges and clipped.
//
// A small value over the engine's shared model store; it keeps nothing
// between calls, and the same tokens, settings and seed give the same samples.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "voxlet/ml/ml_feature.h"
#include "voxlet/tts/doveruv/doveruv_constants.h"

namespace voxlet::tts {

class DoveruvModelStore;

// The engine's seeded Gaussian source: SplitMix64 with Box–Muller pairs, in
// single precision. Seed 0 stands for 0x9E3779B97F4A7C15.
class DoveruvNoise {
 public:
  explicit DoveruvNoise(uint64_t seed);
  uint64_t next();
  float uniform();  // in (0, 1]
  float normal();

 private:
  uint64_t state_;
  float spare_ = 0;
  bool hasSpare_ = false;
};

struct DoveruvSynthesizer {
  std::shared_ptr<DoveruvModelStore> store;
  DoveruvVariant variant = DoveruvVariant::micro;

  // Throws DoveruvError: inputProcessingFailed (token count outside 1…512,
  // zero total duration, a speed that is not a finite non-zero number),
  // durationOverflow, notInitialized, predictionFailed, and the store's
  // loading errors.
  std::vector<float> synthesize(const std::vector<int32_t>& tokens, float noiseScale, float speed,
                                uint64_t noiseSeed) const;

  // Fades the first and last min(N / 2, 120) samples linearly from and to 0.
  static void edgeFade(std::vector<float>& samples);
  // A named output as 32-bit floats (16-, 32- and 64-bit float arrays).
  static std::vector<float> floats(const ml::MLFeatureProvider& provider, const std::string& name);
};

}  // namespace voxlet::tts
