// Supertonic3Synthesizer: one text chunk in one language, spoken with one
// voice style, to mono float samples at the model set's rate (44.1 kHz by
// default) and the chunk's spoken duration. It runs the store's models in
// order: the duration predictor, the text encoder, the vector estimator once
// per flow-matching step over a latent that starts as noise (padded to a
// bucket's length for the fixed-shape estimator and cropped back), and the
// vocoder.
//
// A value sharing the manager's store; no state between calls, so calls may
// run concurrently. Predictions run outside the store's lock. Each failure
// ends the call; no partial samples come back.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "voxlet/ml/ml_model.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/supertonic3/supertonic3_config.h"
#include "voxlet/tts/supertonic3/supertonic3_latent_sampler.h"
#include "voxlet/tts/supertonic3/supertonic3_unicode_processor.h"

namespace voxlet::tts {

class Supertonic3ModelStore;

// Flat lists to and from multi-arrays.
struct Supertonic3MultiArray {
  // Throw Supertonic3Error (invalidTensorShape, stage "makeFloat32" /
  // "makeInt32") when the shape's product (1 for no dimension) is not the
  // number of values.
  static ml::MLMultiArrayPtr makeFloat32(const std::vector<float>& values, const std::vector<int64_t>& shape);
  static ml::MLMultiArrayPtr makeInt32(const std::vector<int32_t>& values, const std::vector<int64_t>& shape);
  // Every element as float, row-major.
  static std::vector<float> extractFloats(const ml::MLMultiArray& array);
};

struct Supertonic3Result {
  std::vector<float> samples;
  float duration = 0;  // seconds
};

struct Supertonic3Synthesizer {
  AppLogger logger{"Supertonic3Synthesizer"};
  std::shared_ptr<Supertonic3ModelStore> store;
  Supertonic3UnicodeProcessor processor;

  // Throws Supertonic3Error: unsupportedLanguage, emptyText, textTooLong (the
  // normalized chunk needs more than 128 text positions), invalidArgument
  // (totalSteps below 0), invalidTensorShape, notInitialized, inferenceFailed.
  Supertonic3Result infer(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style,
                          int totalSteps, float speed,
                          const Supertonic3LatentSampler::RandomSource& rng = Supertonic3LatentSampler::systemRandom) const;

  static std::shared_ptr<ml::MLFeatureProvider> predict(const std::string& stage, const ml::MLModel& model,
                                                        std::map<std::string, ml::MLFeatureValue> inputs);
  // The array itself when it already is float32 of that shape, else a copy.
  // Throws invalidTensorShape (stage "vector_estimator") on a count mismatch.
  static ml::MLMultiArrayPtr reshape(const ml::MLMultiArrayPtr& array, const std::vector<int64_t>& shape);
  // The makers with any failure turned into invalidTensorShape, stage "tensor".
  static ml::MLMultiArrayPtr makeInt32(const std::vector<int32_t>& values, const std::vector<int64_t>& shape);
  static ml::MLMultiArrayPtr makeFloat32(const std::vector<float>& values, const std::vector<int64_t>& shape);
};

}  // namespace voxlet::tts
