// Spoken quantities with units to a number and a unit symbol ("five
// kilograms" -> "5 kg", "sixty miles per hour" -> "60 mph"). Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace voxlet::itn::itn::en::measure {

std::optional<std::string> parse(std::string_view text);
std::optional<std::pair<std::string, std::string>> parse_number_and_unit(std::string_view text);
std::optional<std::string> get_unit_symbol(std::string_view word);
std::vector<std::pair<std::string, std::string>> get_unit_mappings();

}  // namespace voxlet::itn::itn::en::measure
