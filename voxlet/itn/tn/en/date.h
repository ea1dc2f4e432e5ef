// Normalization of dates, decades, quarters, eras and years ("January 5,
// 2020" -> "january fifth, twenty twenty", "1980s" -> "nineteen eighties").
// Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet::itn::tn::en::date {

std::optional<std::string> parse(std::string_view span);
std::string verbalize_year(std::uint32_t year);
std::optional<std::string> parse_month(std::string_view token);
std::optional<std::string> month_num_name(std::uint32_t month);
std::optional<std::uint32_t> parse_day(std::string_view token);
std::string ordinal_word(std::uint32_t day);
std::optional<std::string> parse_year_field(std::string_view token);
std::optional<std::string> pluralize_decade_word(std::string_view word);
std::optional<std::string> parse_word_date(std::string_view text);
std::optional<std::string> parse_numeric_date(std::string_view text);

}  // namespace voxlet::itn::tn::en::date
