/*
 * Maps frame counts to encoder input sizes, and encoder precisions to their text and model names.
 */
#include "voxlet/asr/sensevoice/sense_voice_config.h"

#include "voxlet/model_names.h"

namespace voxlet {

int SenseVoiceConfig::pickBucket(int frames) {
  // Relies on the buckets being in ascending order: 129 frames pass over 128 and take 256.
  for (int bucket : buckets)
    if (bucket >= frames) return bucket;
  // This bucket can be smaller than the frame count, so the caller has to cap the frames before
  // copying them in.
  return buckets.back();
}

std::string_view rawValue(SenseVoiceEncoderPrecision precision) {
  switch (precision) {
    case SenseVoiceEncoderPrecision::fp16: return "fp16";
    case SenseVoiceEncoderPrecision::int8: return "int8";
    case SenseVoiceEncoderPrecision::fp32: return "fp32";
  }
  return "";
}

std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecisionFromRawValue(std::string_view text) {
  // A precision missing from this list would never parse, and the match is case-sensitive.
  for (auto p : {SenseVoiceEncoderPrecision::fp16, SenseVoiceEncoderPrecision::int8, SenseVoiceEncoderPrecision::fp32})
    if (rawValue(p) == text) return p;
  return std::nullopt;
}

std::string senseVoiceEncoderName(SenseVoiceEncoderPrecision precision) {
  switch (precision) {
    case SenseVoiceEncoderPrecision::int8: return std::string(ModelNames::SenseVoice::encoderInt8);
    case SenseVoiceEncoderPrecision::fp32: return std::string(ModelNames::SenseVoice::encoderFp32);
    case SenseVoiceEncoderPrecision::fp16: break;
  }
  return std::string(ModelNames::SenseVoice::encoder);
}

}  // namespace voxlet
