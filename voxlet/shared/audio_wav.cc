/*
 * Writes a 44-byte header and then one 16-bit value for each sample, all numbers low byte first.
 * The peak is found in a pass of its own, since normalizing needs it before the first sample is
 * written.
 */
#include "voxlet/shared/audio_wav.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace voxlet {
namespace {

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}
void putText(std::vector<uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

std::vector<uint8_t> AudioWAV::data(std::span<const float> samples, double sampleRate, bool normalize) {
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  std::vector<uint8_t> out;
  out.reserve(44 + dataBytes);
  putText(out, "RIFF");
  // The size field leaves out the first 8 bytes of the file, so it is 44 − 8 plus the data.
  put32(out, 36 + dataBytes);
  putText(out, "WAVE");
  putText(out, "fmt ");
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, static_cast<uint32_t>(sampleRate));
  put32(out, static_cast<uint32_t>(sampleRate * 2.0));
  put16(out, 2);
  put16(out, 16);
  putText(out, "data");
  put32(out, dataBytes);
  for (float s : samples) {
    // Silence has a peak of 0 and is left undivided. Unnormalized, 0.5 becomes 16,383.5 and is
    // stored as 16,383.
    if (normalize && peak > 0) s = s / peak;
    float v = s < 1.0f ? std::max(s, -1.0f) * 32767.0f : 32767.0f;
    put16(out, static_cast<uint16_t>(static_cast<int16_t>(v)));
  }
  return out;
}

}  // namespace voxlet
