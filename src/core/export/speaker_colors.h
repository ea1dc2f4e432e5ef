// The speaker palette: five named colour pairs and the rule that picks one.
//
// Every place that shows a speaker (transcript tags, speaker lists, camera
// boxes, mixer strips, the Word export's labels) colours it through here, so a
// speaker looks the same everywhere: its own choice when it has made one,
// otherwise a fixed order by its running number. Constants and pure functions;
// callable from any thread; never throws.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace corvel::core {

struct Speaker;

namespace SpeakerColors {

struct Swatch {
  std::string name;   // as shown to the user
  std::uint32_t fill;  // 0xRRGGBB background of the speaker's tag or label
  std::uint32_t text;  // 0xRRGGBB text drawn on that background
  bool operator==(const Swatch&) const = default;
};

// A speaker's stored colour index points into this list.
const std::array<Swatch, 5>& palette();

// Palette indices of speakers without a choice of their own, by running number.
inline constexpr std::array<int, 5> defaultOrder{2, 1, 3, 4, 0};

// The palette index for a speaker: its colour index when that lies in the
// palette, else the default order by number (numbers below 1 count as 1).
int index(std::int64_t number, std::optional<std::int64_t> colorIndex);
int index(const Speaker& speaker);
// The palette index of the person on a microphone strip (counted from 0):
// the strip's own colour when it has one, else the default order by the
// strip's number. A strip's person so keeps one colour in every session,
// whoever happens to speak first.
int forStrip(int strip, std::optional<std::int64_t> colorIndex);

const Swatch& swatch(std::int64_t number, std::optional<std::int64_t> colorIndex);
const Swatch& swatch(const Speaker& speaker);

// "%06X": upper-case, at least six digits.
std::string hex(std::uint32_t color);

}  // namespace SpeakerColors
}  // namespace corvel::core
