// Normalization of simple equations ("2+2=4" -> "two plus two equals four")
// and of ranges ("5-10 kg" -> "five to ten kilograms", "$5-$10", "mid-1990s").
// Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxlet::itn::tn::en {

namespace math {
std::optional<std::string> parse(std::string_view span);
}  // namespace math

namespace range {
std::optional<std::string> parse(std::string_view span);
}  // namespace range

}  // namespace voxlet::itn::tn::en
