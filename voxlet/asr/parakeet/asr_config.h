// The Parakeet recognizer's configuration.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "voxlet/asr/parakeet/tdt/decoder/tdt_config.h"

namespace voxlet {

// Collects the recognizer's settings in a value that can be copied and compared. Default
// construction uses the initializers below, while the long constructor also enforces the two lower
// bounds. The fields are public and assignment does not check them, so code that sets them
// directly has to keep those bounds itself.
struct ASRConfig {
  int64_t sampleRate = 16000;
  TdtConfig tdtConfig{};
  int64_t encoderHiddenSize = 1024;
  int64_t parallelChunkConcurrency = 4;  // never below 1
  bool streamingEnabled = true;
  int64_t streamingThreshold = 480000;
  // Unset reads as true through melChunkContext(), yet does not compare equal to an explicit true.
  std::optional<bool> melChunkContextOverride;
  bool dualDecodeArbitration = false;
  bool seamGapRepair = true;
  double seamGapRepairMinGapSeconds = 1.5;  // never below 0.5

  ASRConfig() = default;
  // Raises a concurrency of 0 or less to 1 and a gap of 0.2 to 0.5. NaN needs its own test because
  // comparing it with 0.5 is false, which would let it through.
  ASRConfig(int64_t sampleRate, TdtConfig tdtConfig, int64_t encoderHiddenSize, int64_t parallelChunkConcurrency,
            bool streamingEnabled, int64_t streamingThreshold, std::optional<bool> melChunkContext,
            bool dualDecodeArbitration, bool seamGapRepair, double seamGapRepairMinGapSeconds)
      : sampleRate(sampleRate),
        tdtConfig(std::move(tdtConfig)),
        encoderHiddenSize(encoderHiddenSize),
        parallelChunkConcurrency(parallelChunkConcurrency < 1 ? 1 : parallelChunkConcurrency),
        streamingEnabled(streamingEnabled),
        streamingThreshold(streamingThreshold),
        melChunkContextOverride(melChunkContext),
        dualDecodeArbitration(dualDecodeArbitration),
        seamGapRepair(seamGapRepair),
        seamGapRepairMinGapSeconds(std::isnan(seamGapRepairMinGapSeconds) || seamGapRepairMinGapSeconds < 0.5
                                       ? 0.5
                                       : seamGapRepairMinGapSeconds) {}

  // One shared instance, built on first use and valid for the rest of the program.
  static const ASRConfig& defaultConfig() {
    static const ASRConfig c{};
    return c;
  }
  bool melChunkContext() const { return melChunkContextOverride.value_or(true); }
  bool operator==(const ASRConfig&) const = default;
};

}  // namespace voxlet
