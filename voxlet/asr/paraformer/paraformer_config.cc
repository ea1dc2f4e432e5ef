/*
 * Picks the encoder input size for a frame count and converts weight precisions to and from their
 * text names.
 */
#include "voxlet/asr/paraformer/paraformer_config.h"

namespace voxlet {

int ParaformerConfig::pickEncoderBucket(int frames) {
  // Relies on ascending buckets: 129 frames give 256.
  for (int bucket : encoderBuckets)
    if (bucket >= frames) return bucket;
  return encoderBuckets.back();
}

std::string_view rawValue(ParaformerPrecision precision) {
  return precision == ParaformerPrecision::int8 ? "int8" : "fp16";
}

std::optional<ParaformerPrecision> paraformerPrecisionFromRawValue(std::string_view text) {
  if (text == "fp16") return ParaformerPrecision::fp16;
  if (text == "int8") return ParaformerPrecision::int8;
  return std::nullopt;
}

}  // namespace voxlet
