// What the editor exports share: the edit markers made from a session's
// notes, citations, takes and cuts (also written beside the session as
// markers.json), the frame rate with its timebase arithmetic, and the picture
// size of the reference video. Pure functions of a SessionData; none fails.
// Rounding of seconds to frames is to the nearest integer, halves away from zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/core/session/session_data.h"

namespace corvel::core::EditExport {

enum class Color { red, green, yellow, cyan };

std::string_view rawValue(Color color);
// The colour of a text value, or none.
std::optional<Color> colorFromRawValue(std::string_view text);

// One marker on the session's timeline.
struct Marker {
  double start = 0;     // seconds of session time
  double duration = 0;  // seconds; 0 for a point marker
  std::string name;
  std::string comment;
  Color color = Color::red;

  friend bool operator==(const Marker&, const Marker&) = default;
};

// The session's markers, sorted by start; equal starts keep the order notes,
// citations, takes, cuts.
std::vector<Marker> markers(const SessionData& data);

// The frame rate of the exports.
struct Rate {
  double fps = 30;
  bool dropFrame = false;
  double start = 0;  // the timecode at session time 0, seconds

  Rate() = default;
  Rate(double fps, bool dropFrame, double start) : fps(fps), dropFrame(dropFrame), start(start) {}
  // The session's timecode clock, or 30 fps non-drop from 0 without one.
  explicit Rate(const SessionData& data);

  std::int64_t timebase() const;
  // True for the 1000/1001 rates (29.97, 23.976).
  bool ntsc() const;
  // (numerator, denominator) of one frame in seconds.
  std::pair<std::int64_t, std::int64_t> frameDuration() const;
  std::int64_t frames(double seconds) const;
  std::int64_t startFrame() const;
  // "90/30s", "90090/30000s".
  std::string rational(std::int64_t frames) const;
  // The timecode text at a frame count: "01:00:00:00", or "01:00:00;00" in
  // drop-frame. A frame before the start of the timecode shows as the first
  // frame. The rate must be usable (editor exports make it so first).
  std::string timecode(std::int64_t atFrame) const;

  friend bool operator==(const Rate&, const Rate&) = default;
};

// In 64 bits: a tile height read from a damaged file may be any int, and the
// width is many tiles of it side by side.
struct Size {
  std::int64_t width = 0;
  std::int64_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Tiles side by side at the first tile's height (540 when unset), each 16:9
// and an even number of pixels wide; 720 x 1280 (portrait) without tiles.
Size videoSize(const SessionData& data);

}  // namespace corvel::core::EditExport
