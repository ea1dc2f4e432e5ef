/*
 * Builds a WAV file in memory: a 44-byte header, then 32-bit float samples interleaved frame by
 * frame. The integer helpers write the low byte first, as RIFF demands.
 */
#include "src/platform/audio/float_wav.h"

#include <cstdint>
#include <cstring>

namespace corvel::platform {
namespace {

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

std::string floatWavBytes(std::span<const std::vector<float>> channels, double rate) {
  const auto count = static_cast<std::uint16_t>(channels.size());
  const std::size_t frames = channels.empty() ? 0 : channels[0].size();
  const auto dataBytes = static_cast<std::uint32_t>(frames * count * 4);
  const auto hz = static_cast<std::uint32_t>(rate);
  std::string out;
  out.reserve(44 + dataBytes);
  out += "RIFF";
  // The RIFF size leaves out the tag and the size field itself: 44 - 8 = 36 header bytes.
  put32(out, 36 + dataBytes);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 3);  // IEEE float
  put16(out, count);
  put32(out, hz);
  put32(out, hz * count * 4);
  put16(out, static_cast<std::uint16_t>(count * 4));
  put16(out, 32);
  out += "data";
  put32(out, dataBytes);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t c = 0; c < count; ++c) {
      // Channel 0 sets the length, so a shorter channel is filled up with silence and a longer one
      // is cut.
      const float v = f < channels[c].size() ? channels[c][f] : 0.0f;
      char bytes[4];
      std::memcpy(bytes, &v, 4);
      out.append(bytes, 4);
    }
  }
  return out;
}

}  // namespace corvel::platform
