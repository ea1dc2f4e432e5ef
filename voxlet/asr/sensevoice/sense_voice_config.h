// The SenseVoice engine's fixed numbers and its encoder precisions.
//
// SenseVoice Small is a CTC recognizer of two models: a preprocessor (16 kHz
// samples to 560-wide feature frames) and an encoder that adds four query
// frames (language, emotion, event, normalisation) ahead of the speech frames.
// Constants only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet {

struct SenseVoiceConfig {
  static constexpr int featureDim = 560;
  static constexpr std::array<int, 5> buckets{128, 256, 512, 1024, 1800};
  static constexpr int numQueryTokens = 4;
  static constexpr int blankId = 0;
  static constexpr int32_t defaultLanguage = 0;   // language query id of a new recognizer (automatic)
  static constexpr int32_t defaultTextNorm = 15;  // text-normalisation query id of a new recognizer
  static constexpr int sampleRate = 16000;
  static constexpr float waveformScale = 32768.0f;
  static constexpr int maxFrames = 1800;  // feature frames of one encoder pass

  // The first bucket not below the frame count; 1800 above them all.
  static int pickBucket(int frames);
};

enum class SenseVoiceEncoderPrecision { fp16, int8, fp32 };

std::string_view rawValue(SenseVoiceEncoderPrecision precision);
std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecisionFromRawValue(std::string_view text);
// "SenseVoiceSmall", "SenseVoiceSmall_int8", "SenseVoiceSmall_fp32".
std::string senseVoiceEncoderName(SenseVoiceEncoderPrecision precision);

}  // namespace voxlet
