// The Canary engine's fixed numbers and its weight precisions.
//
// Canary is an attention encoder-decoder split into four models
// (preprocessor, encoder, decoder, projection). CanaryConfig holds the
// numbers the recognizer relies on and those that describe the models to
// callers; CanaryPrecision chooses the encoder and decoder files and where
// they run. Constants only; nothing here changes at run time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voxlet/ml/ml_model_configuration.h"

namespace voxlet {

struct CanaryConfig {
  static constexpr int sampleRate = 16000;
  static constexpr int maxSamples = 240000;  // one recognition window, 15 s
  static constexpr double chunkOverlapSeconds = 3.0;
  static constexpr int chunkOverlapSamples = 48000;
  static constexpr int melDim = 128;
  static constexpr int melFrames = 1501;
  static constexpr int encoderHidden = 1024;
  static constexpr int encoderFrames = 188;
  static constexpr int maxDecoderSteps = 128;  // decoder length when the model declares none
  static constexpr int vocabSize = 16384;
  static constexpr int eosId = 3;
  static constexpr int padId = 2;
  static constexpr int bosId = 4;
  // English transcription with punctuation and capitalisation.
  static constexpr std::array<int32_t, 10> promptEnTranscribePnc{16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};
  static std::vector<int32_t> defaultPrompt() { return {promptEnTranscribePnc.begin(), promptEnTranscribePnc.end()}; }
};

// Weight precision of the encoder and decoder, in declaration order.
enum class CanaryPrecision { int4, fp16, int8 };

const std::vector<CanaryPrecision>& allCanaryPrecisions();
std::string_view rawValue(CanaryPrecision precision);
// Exactly "int4", "fp16" or "int8"; anything else gives nothing.
std::optional<CanaryPrecision> canaryPrecisionFromRawValue(std::string_view text);
// "EncoderInt4", "Encoder", "EncoderInt8" and the decoders likewise.
std::string canaryEncoderName(CanaryPrecision precision);
std::string canaryDecoderName(CanaryPrecision precision);
// Where the encoder and decoder run: the CPU alone for int8, the CPU and the
// Neural Engine otherwise.
ml::MLComputeUnits canaryEncoderDecoderComputeUnits(CanaryPrecision precision);

}  // namespace voxlet
