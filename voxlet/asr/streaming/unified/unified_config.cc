/*
 * Converts the encoder precision to and from text and builds configurations from a chunk and a
 * look-ahead. A new precision needs a branch in both conversions and an entry in the list, since
 * rawValue answers "fp16" for whatever is not int8.
 */
#include "voxlet/asr/streaming/unified/unified_config.h"

namespace voxlet {

std::string rawValue(UnifiedEncoderPrecision precision) {
  return precision == UnifiedEncoderPrecision::int8 ? "int8" : "fp16";
}

// Matches exactly; other casing or a trailing space gives nullopt.
std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecisionFromRawValue(std::string_view text) {
  if (text == "int8") return UnifiedEncoderPrecision::int8;
  if (text == "fp16") return UnifiedEncoderPrecision::fp16;
  return std::nullopt;
}

const std::vector<UnifiedEncoderPrecision>& allUnifiedEncoderPrecisions() {
  static const std::vector<UnifiedEncoderPrecision> all{UnifiedEncoderPrecision::int8, UnifiedEncoderPrecision::fp16};
  return all;
}

UnifiedConfig UnifiedConfig::preset(int64_t chunkFrames, int64_t rightFrames) {
  UnifiedConfig c;
  c.chunkFrames = chunkFrames;
  c.rightFrames = rightFrames;
  return c;
}

std::string UnifiedConfig::contextSuffix() const {
  return std::to_string(leftFrames) + "_" + std::to_string(chunkFrames) + "_" + std::to_string(rightFrames);
}

}  // namespace voxlet
