/*
 * Maps each Canary precision to its text name, model names and compute units, and parses the text
 * name back.
 */
#include "voxlet/asr/canary/canary_config.h"

namespace voxlet {
namespace {

std::string_view suffix(CanaryPrecision precision) {
  switch (precision) {
    case CanaryPrecision::int4: return "Int4";
    case CanaryPrecision::int8: return "Int8";
    // fp16 is the unsuffixed variant, so its models are plainly "Encoder" and "Decoder".
    case CanaryPrecision::fp16: return "";
  }
  return "";
}

}  // namespace

const std::vector<CanaryPrecision>& allCanaryPrecisions() {
  // The parser searches this list, so a new precision must be added here as well as to `rawValue`,
  // or its name will not be recognised.
  static const std::vector<CanaryPrecision> all{CanaryPrecision::int4, CanaryPrecision::fp16, CanaryPrecision::int8};
  return all;
}

std::string_view rawValue(CanaryPrecision precision) {
  switch (precision) {
    case CanaryPrecision::int4: return "int4";
    case CanaryPrecision::fp16: return "fp16";
    case CanaryPrecision::int8: return "int8";
  }
  return "";
}

std::optional<CanaryPrecision> canaryPrecisionFromRawValue(std::string_view text) {
  for (CanaryPrecision p : allCanaryPrecisions())
    if (rawValue(p) == text) return p;
  return std::nullopt;
}

std::string canaryEncoderName(CanaryPrecision precision) { return "Encoder" + std::string(suffix(precision)); }
std::string canaryDecoderName(CanaryPrecision precision) { return "Decoder" + std::string(suffix(precision)); }

ml::MLComputeUnits canaryEncoderDecoderComputeUnits(CanaryPrecision precision) {
  return precision == CanaryPrecision::int8 ? ml::MLComputeUnits::cpuOnly : ml::MLComputeUnits::cpuAndNeuralEngine;
}

}  // namespace voxlet
