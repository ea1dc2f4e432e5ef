// StyleTTS2Synthesizer: one chunk of StyleTTS2 token ids and one reference
// mel spectrogram to mono float samples at 24 kHz. It runs the store's eight
// models in a fixed order (text encoder, BERT, reference encoder, fused
// diffusion sampler, duration predictor, F0/noise/harmonic source, decoder
// pre-stage, decoder upsampler) and does the arithmetic between them on the
// host: the padded token length, the seeded diffusion noise, the style
// blend, whole frame counts from the duration logits, expansion to frames
// through an alignment matrix, the one-frame shift and the tail trim.
//
// Keeps nothing between calls; calls may run on several threads at once
// (each reads its models from the store as its stages run). A failed call
// returns nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "voxlet/ml/ml_model.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet::tts {

class StyleTTS2ModelStore;

class StyleTTS2Synthesizer final {
 public:
  explicit StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store) : store_(std::move(store)) {}

  // tokenIds: 1 to 256 ids; referenceMel: 80 × frames values, band-major.
  // Throws StyleTTS2Error: noBucketAvailable (above 256 ids), notInitialized,
  // inferenceFailed, invalidTensorShape (inputs or model outputs of the wrong
  // size), and the store's download and load errors.
  std::vector<float> synthesize(const std::vector<int32_t>& tokenIds, const std::vector<float>& referenceMel,
                                int64_t referenceMelFrames, float alpha, float beta, uint64_t noiseSeed) const;

  // The 1,280 Gaussian draws of a seed: "noise_init" then "noises_aux".
  static std::vector<float> diffusionNoise(uint64_t noiseSeed);

 private:
  AppLogger logger_{"StyleTTS2Synthesizer"};
  std::shared_ptr<StyleTTS2ModelStore> store_;
};

}  // namespace voxlet::tts
