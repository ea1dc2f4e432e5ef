// Normalization of United States street addresses ("1205 N 42nd Ave,
// Springfield, IL 62704" -> "twelve zero five North forty second Avenue,
// Springfield, Illinois six two seven zero four"). Pure over constant tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet::itn::tn::en::address {

std::optional<std::string> parse(std::string_view span);
std::string read_house_number(std::uint32_t n);

}  // namespace voxlet::itn::tn::en::address
