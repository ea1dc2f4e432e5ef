// Spoken clock times to written form ("three thirty p m" -> "03:30 p.m.",
// "quarter to one" -> "12:45"). Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxlet::itn::itn::en::time {

std::optional<std::string> parse(std::string_view text);
std::string format_time(long long hour, long long minute, std::string_view period,
                        std::string_view zone);

}  // namespace voxlet::itn::itn::en::time
