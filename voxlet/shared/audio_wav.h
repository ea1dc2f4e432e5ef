// AudioWAV: float samples as the bytes of a 16-bit mono WAV file.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace voxlet {

struct AudioWAV {
  // RIFF/WAVE with one "fmt " (PCM, 1 channel, 16 bits) and one "data" chunk.
  // Samples map to −32,767 … 32,767 (truncated toward zero; NaN becomes
  // 32,767); with `normalize` they are first divided by their peak.
  static std::vector<uint8_t> data(std::span<const float> samples, double sampleRate, bool normalize);
};

}  // namespace voxlet
