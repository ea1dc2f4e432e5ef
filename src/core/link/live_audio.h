// The live sound packet: mono 16-bit little-endian samples at 24 kHz, no header.
// The host sends one per released block to same-network viewers (inside a media
// packet with the audio flag) and past-session PCM sound uses the same packet.
// Pure; any thread; never throws.
#pragma once

#include <vector>

#include "src/core/link/bytes.h"

namespace corvel::core {

class LiveAudio {
 public:
  LiveAudio() = delete;

  static constexpr double sampleRate = 24'000.0;

  // 48 kHz input is halved by averaging pairs; any other rate takes the nearest
  // earlier sample. A rate that is not positive and finite, or one so low that
  // the packet could not be carried in a media packet, gives an empty packet.
  static Bytes encode(const std::vector<float>& samples, double sampleRate);
  // A last odd byte is ignored.
  static std::vector<float> decode(ByteView packet);
};

}  // namespace corvel::core
