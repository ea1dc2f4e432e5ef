// Three small rule families of inverse normalization: fixed phrases
// (whitelist), spoken punctuation names, and letter codes with a number.
// Pure over constant tables.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxlet::itn::itn::en {

namespace whitelist {
// The text with its fixed phrases replaced (whole words only), or nothing.
std::optional<std::string> parse(std::string_view text);
}  // namespace whitelist

namespace punctuation {
std::optional<std::string> parse(std::string_view text);
}  // namespace punctuation

namespace word {
// "F sixteen" -> "F16"; "twenty three." -> "23 .".
std::optional<std::string> parse(std::string_view text);
}  // namespace word

}  // namespace voxlet::itn::itn::en
