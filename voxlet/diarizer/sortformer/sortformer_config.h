// SortformerConfig: the settings of the streaming Sortformer diarizer, with
// the presets that match each published model, and the model family's
// variant and precision names.
//
// A plain value, fixed once a diarizer is made from it. The sizes are in
// output frames (8 mel frames of 160 samples at 16 kHz, 0.08 s). Build one
// with `make`, which applies the corrections every configuration needs, or
// take a preset; the fields that the model architecture fixes (speaker count,
// embedding width, subsampling, sample rate and mel settings) are set by
// `make` whatever the caller asks.
#pragma once

#include <cstdint>
#include <optional>

namespace voxlet {

namespace ModelNames::Sortformer {
// Weight precision of a model file: the folder it lives in ("v3/fp16", "v3/palettized").
enum class ModelPrecision { fp16, palettized };
// The streaming model bundles, one per published model.
enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };
}  // namespace ModelNames::Sortformer

struct SortformerConfig {
  std::optional<ModelNames::Sortformer::Variant> modelVariant;
  ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
  int64_t numSpeakers = 4;
  int64_t preEncoderDims = 512;
  int64_t subsamplingFactor = 8;
  int64_t chunkLen = 6;
  int64_t chunkLeftContext = 1;
  int64_t chunkRightContext = 7;
  int64_t fifoLen = 40;
  int64_t spkcacheLen = 188;
  int64_t spkcacheUpdatePeriod = 31;
  int64_t spkcacheSilFramesPerSpk = 3;
  bool debugMode = false;
  int64_t sampleRate = 16000;
  int64_t melWindow = 400;
  int64_t melStride = 160;
  int64_t melFeatures = 128;
  float silenceThreshold = 0.2f;
  float predScoreThreshold = 0.25f;
  float scoresBoostLatest = 0.05f;
  float strongBoostRate = 0.75f;
  float weakBoostRate = 1.5f;
  float minPosScoresRate = 0.5f;
  int64_t maxIndex = 99999;
  bool operator==(const SortformerConfig&) const = default;

  // The configuration for the given values after three corrections, in this
  // order: chunkLen at least 1; spkcacheLen at least (silence slots + 1) × 4;
  // spkcacheUpdatePeriod within [chunkLen, fifoLen + chunkLen].
  static SortformerConfig make(std::optional<ModelNames::Sortformer::Variant> modelVariant,
                               ModelNames::Sortformer::ModelPrecision precision, int64_t chunkLen,
                               int64_t chunkLeftContext, int64_t chunkRightContext, int64_t fifoLen,
                               int64_t spkcacheLen, int64_t spkcacheUpdatePeriod, float silenceThreshold,
                               int64_t spkcacheSilFramesPerSpk, float predScoreThreshold, float scoresBoostLatest,
                               float strongBoostRate, float weakBoostRate, float minPosScoresRate, bool debugMode);

  // The presets. `defaultPreset` equals `fastV2_1`; the live speaker tracker uses `balancedV2_1`.
  static SortformerConfig defaultPreset();
  static SortformerConfig fastV2();
  static SortformerConfig fastV2_1();
  static SortformerConfig balancedV2();
  static SortformerConfig balancedV2_1();
  static SortformerConfig highContextV2();
  static SortformerConfig highContextV2_1();
  static SortformerConfig efficientV2_1();
  // The preset whose modelVariant is `variant`.
  static SortformerConfig preset(ModelNames::Sortformer::Variant variant);

  // Seconds per output frame, computed in single precision (the float nearest 0.08).
  float frameDurationSeconds() const;
  // Mel frames of a chunk with both contexts.
  int64_t chunkMelFrames() const { return (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor; }
  // Mel frames of a chunk's core.
  int64_t coreFrames() const { return subsamplingFactor * chunkLen; }
  // Same chunk size, FIFO and cache: a model built for one serves the other.
  bool isCompatible(const SortformerConfig& other) const {
    return chunkMelFrames() == other.chunkMelFrames() && fifoLen == other.fifoLen && spkcacheLen == other.spkcacheLen;
  }
};

}  // namespace voxlet
