// The Paraformer engine's fixed numbers and its weight precisions.
//
// Paraformer is a non-autoregressive Chinese recognizer of four models run in
// a row: preprocessor, encoder, CIF-alphas predictor and decoder. Constants
// only.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace voxlet {

struct ParaformerConfig {
  static constexpr int featureDim = 560;  // one preprocessor frame
  static constexpr int encoderDim = 512;  // one encoder row, one acoustic embedding
  static constexpr std::array<int, 5> encoderBuckets{128, 256, 512, 1024, 1800};
  static constexpr int decoderEncFrames = 512;  // encoder rows the decoder takes: frames of one pass
  static constexpr int decoderMaxTokens = 128;  // token slots of the decoder: tokens of one pass
  static constexpr int blankId = 0;
  static constexpr int sosId = 1;
  static constexpr int eosId = 2;
  static constexpr float cifThreshold = 1.0f;
  static constexpr float cifTailThreshold = 0.45f;  // added after the last frame so a pending token can fire
  static constexpr int sampleRate = 16000;
  static constexpr float waveformScale = 32768.0f;

  // The first bucket not below the frame count; 1800 above them all.
  static int pickEncoderBucket(int frames);
};

enum class ParaformerPrecision { fp16, int8 };

std::string_view rawValue(ParaformerPrecision precision);
std::optional<ParaformerPrecision> paraformerPrecisionFromRawValue(std::string_view text);

}  // namespace voxlet
