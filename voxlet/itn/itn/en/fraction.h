// Spoken fractions ("three quarters" -> "3/4") and mixed numbers ("one and
// a half" -> "1 1/2"). Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxlet::itn::itn::en::fraction {

std::optional<std::string> parse(std::string_view text);

}  // namespace voxlet::itn::itn::en::fraction
