// Spoken decimals ("three point one four" -> "3.14", "three point twenty
// five" -> "3.25") and quantities with a scale word ("five million" -> "5
// million", "point five million" -> ".5 million"). Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxlet::itn::itn::en::decimal {

std::optional<std::string> parse(std::string_view text);
// `lower` is already lower-cased.
std::optional<std::string> parse_point_decimal(std::string_view lower);
// The digits spoken after "point", one by one or in the groups people say
// ("one four" -> "14", "twenty five" -> "25", "oh five" -> "05"); nothing
// for a word that is no digit or group (a scale word among them).
std::optional<std::string> fraction_digits(std::string_view lower);

}  // namespace voxlet::itn::itn::en::decimal
