// Normalization of clock times ("3:30pm" -> "three thirty PM", "15:00" ->
// "fifteen o'clock", "11 a.m. EST"). Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet::itn::tn::en::time {

std::optional<std::string> parse(std::string_view span);
std::string spell_hour_minute(std::uint32_t hour, std::uint32_t minute, bool oclock);
std::optional<std::string> spell_colon_time(std::string_view core, bool oclock);
std::optional<std::uint32_t> parse_u32(std::string_view text);

}  // namespace voxlet::itn::tn::en::time
