// Ordinal words to a number with its suffix ("twenty first" -> "21st").
// Pure; signed 64-bit arithmetic, checked (out of range reads as nothing).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxlet::itn::itn::en::ordinal {

std::optional<std::string> parse(std::string_view text);
// "st", "nd", "rd" or "th" for n.
std::string_view suffix(long long n);

}  // namespace voxlet::itn::itn::en::ordinal
