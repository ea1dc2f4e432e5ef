// Spoken dates and years to written form ("the first of january twenty
// twenty" -> "1 january 2020", "nineteen eighties" -> "1980s"). Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxlet::itn::itn::en::date {

std::optional<std::string> parse(std::string_view text);
std::optional<long long> parse_year_number(std::string_view text);
bool find_month(std::string_view word);

}  // namespace voxlet::itn::itn::en::date
