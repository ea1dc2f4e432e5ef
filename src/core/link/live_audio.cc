/*
 * Converts float sound to the 16-bit packet at 24 kHz and back. Encoding steps through the input
 * by the ratio of the two rates, and decoding only rescales.
 */
#include "src/core/link/live_audio.h"

#include <algorithm>
#include <cmath>

#include "src/core/link/framing.h"

namespace corvel::core {

Bytes LiveAudio::encode(const std::vector<float>& samples, double rate) {
  Bytes out;
  if (samples.empty() || !std::isfinite(rate) || rate <= 0) return out;
  const double ratio = rate / LiveAudio::sampleRate;
  const double expected = static_cast<double>(samples.size()) / ratio;
  // Two bytes go out per sample, hence half of maxFrame. Written negated so that a NaN would also
  // be refused.
  if (!(expected <= Framing::maxFrame / 2.0)) return out;
  out.reserve(2 * (static_cast<std::size_t>(expected) + 1));
  const std::size_t count = samples.size();
  double p = 0.0;
  std::size_t i = 0;
  while (i < count) {
    float value = samples[i];
    // The last sample of an odd count is paired with itself.
    if (ratio == 2.0) value = (samples[i] + samples[std::min(i + 1, count - 1)]) / 2.0f;
    double scaled = std::round(static_cast<double>(value) * 32768.0);
    if (std::isnan(scaled)) scaled = 0;
    // Full scale 1.0 gives 32768, one more than an int16 holds.
    scaled = std::clamp(scaled, -32768.0, 32767.0);
    const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    p += ratio;
    // At 16 kHz the ratio is 2/3, so p runs 0, 0.67, 1.33 and the indexes are 0, 0, 1.
    i = static_cast<std::size_t>(p);
  }
  return out;
}

std::vector<float> LiveAudio::decode(ByteView packet) {
  std::vector<float> out;
  out.reserve(packet.size() / 2);
  for (std::size_t i = 0; i + 1 < packet.size(); i += 2) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(packet[i] | (packet[i + 1] << 8)));
    out.push_back(static_cast<float>(v) / 32768.0f);
  }
  return out;
}

}  // namespace corvel::core
