/*
 * Turns a metadata document into a configuration in two stages: reading is lenient, checking is
 * strict. fromFile() parses the text and passes it to fromJson(), which reads each key through the
 * NemotronMetadata readers. These leave their output untouched when a value does not fit, so a
 * fallback placed there beforehand survives. Reading checks no geometry, so validateGeometry() has
 * to run before the frame counts are relied on.
 */
#include "voxlet/asr/nemotron/nemotron_streaming_config.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/streaming/text_file.h"

namespace voxlet {

namespace NemotronMetadata {

namespace {

// Accepts a number only if int64_t can hold it exactly: 56 and 56.0 both give 56, while 56.5, a
// quoted "56" and 2^63 are refused.
bool integralNumber(const nlohmann::json& value, int64_t& out) {
  if (value.is_number_integer()) {
    // Larger unsigned values would come out of the signed read below as negative numbers.
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
    out = value.get<int64_t>();
    return true;
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // 2^63 is the first double past the range.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
      return false;
    // Converting a double outside the target range is undefined behaviour, so this cast relies on
    // the test above. -2^63 itself is representable and passes.
    out = static_cast<int64_t>(d);
    return true;
  }
  return false;
}

}  // namespace

bool readInteger(const nlohmann::json& object, const char* key, int64_t& out) {
  auto it = object.find(key);
  if (it == object.end()) return false;
  int64_t v = 0;
  if (!integralNumber(*it, v)) return false;
  out = v;
  return true;
}

// All or nothing: the elements gather in a local vector, so one bad element, as in [1, "2"],
// leaves `out` as it was. An empty array is accepted and gives an empty list.
bool readIntegerArray(const nlohmann::json& object, const char* key, std::vector<int64_t>& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return false;
  std::vector<int64_t> values;
  for (const auto& element : *it) {
    int64_t v = 0;
    if (!integralNumber(element, v)) return false;
    values.push_back(v);
  }
  out = std::move(values);
  return true;
}

void validateGeometry(int64_t chunkMelFrames, int64_t melFeatures, int64_t preEncodeCache, int64_t totalMelFrames) {
  if (chunkMelFrames <= 0)
    throw ASRError::processingFailed("metadata.json gives chunk_mel_frames " + std::to_string(chunkMelFrames) +
                                     "; a chunk needs at least one mel frame");
  if (melFeatures <= 0)
    throw ASRError::processingFailed("metadata.json gives mel_features " + std::to_string(melFeatures) +
                                     "; the features need at least one mel bin");
  // The difference of the two is the room for new frames: 121 - 9 leaves 112, while a total equal
  // to the cache leaves none and is refused.
  if (preEncodeCache < 0 || totalMelFrames <= preEncodeCache)
    throw ASRError::processingFailed("metadata.json gives pre_encode_cache " + std::to_string(preEncodeCache) +
                                     " and total_mel_frames " + std::to_string(totalMelFrames) +
                                     "; the encoder input must hold the carried frames and at least one new frame");
}

}  // namespace NemotronMetadata

NemotronStreamingConfig NemotronStreamingConfig::fromFile(const std::filesystem::path& url) {
  return fromJson(nlohmann::json::parse(readTextFile(url)));
}

NemotronStreamingConfig NemotronStreamingConfig::fromJson(const nlohmann::json& document) {
  if (!document.is_object()) throw ASRError::processingFailed("Invalid metadata.json format");
  using NemotronMetadata::readInteger;
  auto integer = [&](const char* key, int64_t fallback) {
    int64_t v = fallback;
    // The returned flag can be ignored, since v keeps the fallback on failure.
    readInteger(document, key, v);
    return v;
  };
  auto shape = [&](const char* key, std::vector<int64_t> fallback) {
    NemotronMetadata::readIntegerArray(document, key, fallback);
    return fallback;
  };
  NemotronStreamingConfig c;
  // Each key falls back on its own. A document that gives only chunk_mel_frames 56 still gets 121
  // total frames and 1120 ms; nothing is derived from the given value.
  c.sampleRate = integer("sample_rate", 16000);
  c.melFeatures = integer("mel_features", 128);
  c.chunkMelFrames = integer("chunk_mel_frames", 112);
  c.chunkMs = integer("chunk_ms", 1120);
  c.preEncodeCache = integer("pre_encode_cache", 9);
  c.totalMelFrames = integer("total_mel_frames", 121);
  c.vocabSize = integer("vocab_size", 1024);
  c.blankIdx = integer("blank_idx", 1024);
  c.encoderDim = integer("encoder_dim", 1024);
  c.decoderHidden = integer("decoder_hidden", 640);
  c.decoderLayers = integer("decoder_layers", 2);
  c.cacheChannelShape = shape("cache_channel_shape", {1, 24, 70, 1024});
  c.cacheTimeShape = shape("cache_time_shape", {1, 24, 1024, 8});
  return c;
}

void NemotronStreamingConfig::validateGeometry() const {
  NemotronMetadata::validateGeometry(chunkMelFrames, melFeatures, preEncodeCache, totalMelFrames);
  // The field is 64 bits wide but must fit a 32-bit token id; 4294967296, for one, would narrow to
  // 0.
  if (blankIdx < std::numeric_limits<int32_t>::min() || blankIdx > std::numeric_limits<int32_t>::max())
    throw ASRError::processingFailed("metadata.json gives blank_idx " + std::to_string(blankIdx) +
                                     ", outside the 32-bit token range");
}

}  // namespace voxlet
