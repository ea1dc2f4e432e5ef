// Normalization of written telephone numbers, group by group ("555-123-4567"
// -> "five five five, one two three, four five six seven"). Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::itn::tn::en::telephone {

std::optional<std::string> parse(std::string_view span);
std::vector<std::string> split_phone_groups(std::string_view text);
std::string spell_digit_group(std::string_view group);

}  // namespace voxlet::itn::tn::en::telephone
