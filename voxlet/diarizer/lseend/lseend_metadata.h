// LSEENDMetadata: the geometry of one LS-EEND model, read from the JSON text
// the model carries in its metadata. Nothing about the model's sizes is wired
// into the diarizer; everything derives from this record.
//
// A plain value. Reading accepts each key either as the field is named
// (chunkSize) or in snake_case (chunk_size); writing uses the field names.
// `validate` refuses a geometry the diarizer cannot run safely (a size that
// is not positive, a window that would read outside its queue, arrays too big
// to allocate) before anything is built from it.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace voxlet {

struct LSEENDMetadata {
  int64_t chunkSize = 0;             // output frames per model step
  float frameDurationSeconds = 0;    // seconds per output frame
  int64_t maxSpeakers = 0;           // speaker columns of the probability output
  int64_t sampleRate = 0;            // Hz of the audio the features come from
  int64_t maxNspks = 0;              // decoder rows of the decoder state
  int64_t hopLength = 0;             // samples
  int64_t winLength = 0;             // samples
  int64_t nMels = 0;                 // mel bins per feature frame
  int64_t contextSize = 0;           // mel frames of left context before a chunk
  int64_t subsampling = 0;           // mel frames per output frame
  int64_t convDelay = 0;             // output frames of look-ahead delay (warm-up at the start)
  int64_t nUnits = 0;                // model width
  int64_t nHeads = 0;                // heads of the key/value states
  int64_t encNLayers = 0;
  int64_t decNLayers = 0;
  int64_t convKernelSize = 0;        // width of the encoder's convolution cache
  bool operator==(const LSEENDMetadata&) const = default;

  // Mel frames in the feature input of one model step.
  int64_t melFrames() const { return (chunkSize - 1) * subsampling + 2 * contextSize + 1; }
  // The smallest power of two at least winLength; 0 for winLength ≤ 0.
  int64_t nFFT() const;
  // nUnits / nHeads, truncated; 0 when nHeads is 0.
  int64_t headDim() const { return nHeads == 0 ? 0 : nUnits / nHeads; }

  // Throws LSEENDError(initializationFailed) naming the first missing key,
  // the first value of the wrong type or an object that is not one.
  static LSEENDMetadata fromJson(const nlohmann::json& json);
  static LSEENDMetadata fromJsonText(const std::string& text);
  nlohmann::json toJson() const;

  // Throws LSEENDError(initializationFailed) describing the first impossible value.
  void validate() const;
};

// The key a snake_case spelling reads as: "enc_n_layers" gives "encNLayers";
// keys without an inner underscore are kept.
std::string lseendKeyFromSnakeCase(const std::string& key);

}  // namespace voxlet
