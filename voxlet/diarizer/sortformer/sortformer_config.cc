/*
 * Builds streaming configurations. Every preset goes through presetOf, which fills in the values
 * they share, and then through make, which corrects sizes that do not fit together. The named
 * presets only pick a variant for preset.
 */
#include "voxlet/diarizer/sortformer/sortformer_config.h"

#include <algorithm>

namespace voxlet {

using ModelNames::Sortformer::ModelPrecision;
using ModelNames::Sortformer::Variant;

SortformerConfig SortformerConfig::make(std::optional<Variant> modelVariant, ModelPrecision precision,
                                        int64_t chunkLen, int64_t chunkLeftContext, int64_t chunkRightContext,
                                        int64_t fifoLen, int64_t spkcacheLen, int64_t spkcacheUpdatePeriod,
                                        float silenceThreshold, int64_t spkcacheSilFramesPerSpk,
                                        float predScoreThreshold, float scoresBoostLatest, float strongBoostRate,
                                        float weakBoostRate, float minPosScoresRate, bool debugMode) {
  // Fields not assigned below, such as numSpeakers and the mel settings, keep the defaults of the
  // struct.
  SortformerConfig c;
  c.modelVariant = modelVariant;
  c.precision = precision;
  // Corrected first, because the update period below is bounded by the corrected chunk length.
  c.chunkLen = std::max<int64_t>(1, chunkLen);
  c.chunkLeftContext = chunkLeftContext;
  c.chunkRightContext = chunkRightContext;
  c.fifoLen = fifoLen;
  c.spkcacheSilFramesPerSpk = spkcacheSilFramesPerSpk;
  // The 4 matches the default numSpeakers: each speaker gets its silence slots and at least one
  // more frame. With 3 silence slots the minimum is (3 + 1) × 4 = 16, far below the presets' 188.
  c.spkcacheLen = std::max(spkcacheLen, (spkcacheSilFramesPerSpk + 1) * 4);
  // The upper bound is applied first and the chunk length last. For fastV2_1, min(31, 40 + 6) = 31
  // and max(6, 31) = 31; a request for 100 would become 46.
  c.spkcacheUpdatePeriod = std::max(c.chunkLen, std::min(spkcacheUpdatePeriod, fifoLen + c.chunkLen));
  c.silenceThreshold = silenceThreshold;
  c.predScoreThreshold = predScoreThreshold;
  c.scoresBoostLatest = scoresBoostLatest;
  c.strongBoostRate = strongBoostRate;
  c.weakBoostRate = weakBoostRate;
  c.minPosScoresRate = minPosScoresRate;
  c.debugMode = debugMode;
  return c;
}

namespace {
SortformerConfig presetOf(Variant variant, int64_t chunkLen, int64_t rightContext, int64_t fifoLen,
                          int64_t updatePeriod) {
  return SortformerConfig::make(variant, ModelPrecision::fp16, chunkLen, 1, rightContext, fifoLen, 188, updatePeriod,
                                0.2f, 3, 0.25f, 0.05f, 0.75f, 1.5f, 0.5f, false);
}
}  // namespace

SortformerConfig SortformerConfig::preset(Variant variant) {
  switch (variant) {
    case Variant::fastV2:
    case Variant::fastV2_1:
    case Variant::balancedV2:
    case Variant::balancedV2_1: {
      // Fast and balanced differ only in FIFO length and update period. Their chunks are the same,
      // (6 + 1 + 7) × 8 = 112 mel frames, but the FIFO lengths keep isCompatible from accepting
      // one for the other.
      bool balanced = variant == Variant::balancedV2 || variant == Variant::balancedV2_1;
      return presetOf(variant, 6, 7, balanced ? 188 : 40, balanced ? 144 : 31);
    }
    case Variant::highContextV2:
    case Variant::highContextV2_1:
      // The update period equals the chunk length, the smallest value make allows; a chunk with
      // its contexts is (340 + 1 + 40) × 8 = 3,048 mel frames.
      return presetOf(variant, 340, 40, 40, 340);
    case Variant::efficientV2_1:
      return presetOf(variant, 25, 7, 40, 31);
  }
  // Reached only for a value that is none of the enumerators; it gives the same settings as
  // fastV2_1.
  return presetOf(Variant::fastV2_1, 6, 7, 40, 31);
}

SortformerConfig SortformerConfig::defaultPreset() { return preset(Variant::fastV2_1); }
SortformerConfig SortformerConfig::fastV2() { return preset(Variant::fastV2); }
SortformerConfig SortformerConfig::fastV2_1() { return preset(Variant::fastV2_1); }
SortformerConfig SortformerConfig::balancedV2() { return preset(Variant::balancedV2); }
SortformerConfig SortformerConfig::balancedV2_1() { return preset(Variant::balancedV2_1); }
SortformerConfig SortformerConfig::highContextV2() { return preset(Variant::highContextV2); }
SortformerConfig SortformerConfig::highContextV2_1() { return preset(Variant::highContextV2_1); }
SortformerConfig SortformerConfig::efficientV2_1() { return preset(Variant::efficientV2_1); }

float SortformerConfig::frameDurationSeconds() const {
  return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
}

}  // namespace voxlet
