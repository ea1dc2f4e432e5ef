// The sync identifier (UPSI) of one playing of the pop pattern, its nine
// character text form with a CRC-8, and the gap schedule it determines.
//
// Everything here is a pure function; the only shared state is the immutable
// alphabet. Safe to call from any thread at once. Nothing throws: malformed
// text or a value without a schedule gives an absent result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvel::pop {

struct UPSI {
  std::uint32_t value = 0;

  UPSI() = default;
  explicit UPSI(std::uint32_t v) : value(v) {}

  // Four characters, a hyphen, four characters: the 32-bit value followed by
  // its CRC-8, in the Crockford base-32 alphabet.
  std::string text() const;
  // Accepts any case, hyphens and spaces anywhere, O for 0 and I/L for 1;
  // absent when malformed or when the CRC-8 does not match.
  static std::optional<UPSI> fromText(std::string_view text);
  // A uniformly drawn identifier that has a gap schedule.
  static UPSI random();

  std::optional<std::vector<int>> gapsMS() const;
  // Seconds from the first pop: 0, then the running sums of the gaps.
  std::optional<std::vector<double>> popTimes() const;

  friend bool operator==(const UPSI&, const UPSI&) = default;
};

namespace UPSICodec {

// "0123456789ABCDEFGHJKMNPQRSTVWXYZ"; a character's index is its 5-bit value.
const std::array<char, 32>& alphabet();
inline constexpr int labelGaps = 12;

std::array<std::uint8_t, 4> bytes(std::uint32_t value);  // big-endian
std::uint8_t crc8(std::span<const std::uint8_t> data);    // CRC-8/SMBUS
std::uint16_t crc16(std::span<const std::uint8_t> data);  // CRC-16/IBM-3740
int labelGapMS(int nibble);
// Intervals in ms between consecutive pops; absent when the label windows
// repeat or the filler stalls before 30 s.
std::optional<std::vector<int>> gaps(std::uint32_t value);

}  // namespace UPSICodec

// Pop times of a gap schedule (one more element than gaps).
std::vector<double> popTimesOf(const std::vector<int>& gapsMS);

}  // namespace corvel::pop

template <>
struct std::hash<corvel::pop::UPSI> {
  std::size_t operator()(const corvel::pop::UPSI& u) const noexcept {
    return std::hash<std::uint32_t>{}(u.value);
  }
};
