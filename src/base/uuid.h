// 128-bit identifiers for speakers, marks, notes and peers.
//
// A Uuid is a plain value. Its text form is the canonical 8-4-4-4-12
// hexadecimal form, written in upper case; parse() reads either case and
// refuses anything else (braces, missing dashes, other lengths). random()
// makes a version-4 identifier from the kernel's random source. Thread-safe;
// never blocks except on the kernel's entropy call.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvel::base {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // A new random (version 4, variant 1) identifier.
  static Uuid random();
  // The identifier written in `text`, or none when it is not the canonical form.
  static std::optional<Uuid> parse(std::string_view text);

  // Canonical upper-case text, e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
  std::string string() const;
  // Appends string() to `out` without a temporary.
  void appendTo(std::string& out) const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

}  // namespace corvel::base

template <>
struct std::hash<corvel::base::Uuid> {
  std::size_t operator()(const corvel::base::Uuid& u) const noexcept {
    std::uint64_t a = 0, b = 0;
    for (int i = 0; i < 8; ++i) a = (a << 8) | u.bytes[i];
    for (int i = 8; i < 16; ++i) b = (b << 8) | u.bytes[i];
    return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
  }
};
