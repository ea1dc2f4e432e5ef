// Settings of the token-and-duration transducer decoder.
#pragma once

#include <cstdint>
#include <vector>

namespace voxlet {

struct TdtConfig {
  bool includeTokenDuration = true;
  int64_t maxSymbolsPerStep = 10;
  // The joint model's duration class indexes this list, so class 4 means four frames, and a class
  // past its end makes decoding throw.
  std::vector<int64_t> durationBins{0, 1, 2, 3, 4};
  int64_t blankId = 8192;
  int64_t boundarySearchFrames = 20;
  int64_t maxTokensPerChunk = 150;
  // Read only in the last chunk's flush.
  int64_t consecutiveBlankLimit = 5;

  static const TdtConfig& defaultConfig() {
    static const TdtConfig c{};
    return c;
  }
  bool operator==(const TdtConfig&) const = default;
};

}  // namespace voxlet
