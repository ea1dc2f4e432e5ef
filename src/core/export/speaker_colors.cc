/*
 * Picks a speaker's palette entry. Each overload ends in index(number, colorIndex), the one place
 * where the rule is applied, and swatch() looks the result up in palette(). The palette is built
 * once, so the references handed out stay valid while the program runs.
 */
#include "src/core/export/speaker_colors.h"

#include <cstdio>

#include "src/core/session/session_data.h"

namespace corvel::core::SpeakerColors {

const std::array<Swatch, 5>& palette() {
  // Positions matter: stored colour indices and defaultOrder point at them, so reordering would
  // recolour existing speakers.
  static const std::array<Swatch, 5> kPalette{{
      {"Cream", 0xEFE3C8, 0x26322B},
      {"Gold", 0xB08A2E, 0x1E2620},
      {"Forest", 0x2F5A45, 0xF6F1E7},
      {"Light Sage", 0xC3D6BF, 0x1E2620},
      {"Charcoal", 0x26322B, 0xEBE0CE},
  }};
  return kPalette;
}

int index(std::int64_t number, std::optional<std::int64_t> colorIndex) {
  if (colorIndex && *colorIndex >= 0 && *colorIndex < static_cast<std::int64_t>(palette().size())) {
    return static_cast<int>(*colorIndex);
  }
  // Subtract before clamping; the clamp also keeps INT64_MIN from overflowing.
  const std::int64_t zeroBased = number > 0 ? number - 1 : 0;
  // Number 6 gives 5 % 5 = 0, and defaultOrder[0] is 2, Forest, the same as number 1.
  return defaultOrder[static_cast<std::size_t>(zeroBased % static_cast<std::int64_t>(defaultOrder.size()))];
}

const Swatch& swatch(std::int64_t number, std::optional<std::int64_t> colorIndex) {
  return palette()[static_cast<std::size_t>(index(number, colorIndex))];
}

int index(const Speaker& speaker) { return index(speaker.number, speaker.colorIndex); }

int forStrip(int strip, std::optional<std::int64_t> colorIndex) {
  // Widened before adding 1, so the largest int does not overflow.
  return index(static_cast<std::int64_t>(strip) + 1, colorIndex);
}

const Swatch& swatch(const Speaker& speaker) { return swatch(speaker.number, speaker.colorIndex); }

std::string hex(std::uint32_t color) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%06X", static_cast<unsigned>(color));
  return buffer;
}

}  // namespace corvel::core::SpeakerColors
