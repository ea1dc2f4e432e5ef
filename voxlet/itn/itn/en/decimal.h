// Spoken decimals ("three point one four" -> "3.14") and quantities with a
// scale word ("five million" -> "5 million"). Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxlet::itn::itn::en::decimal {

std::optional<std::string> parse(std::string_view text);
// `lower` is already lower-cased.
std::optional<std::string> parse_point_decimal(std::string_view lower);

}  // namespace voxlet::itn::itn::en::decimal
