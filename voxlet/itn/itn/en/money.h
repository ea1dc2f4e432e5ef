// Spoken amounts of money to written form ("two dollars and five cents" ->
// "$2.05"). Dollars and cents in full; won, yen and yuan only with a scale
// word. Pure; amounts are signed 64-bit and an amount out of range is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxlet::itn::itn::en::money {

std::optional<std::string> parse(std::string_view text);
std::optional<long long> parse_money_number(std::string_view text);
std::optional<std::string> parse_decimal_digits(std::string_view text);

}  // namespace voxlet::itn::itn::en::money
