// Normalization of amounts with a currency symbol ("$23.50" -> "twenty three
// dollars fifty cents", "$1.5 million", "£3.20/hr"). Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxlet::itn::tn::en::money {

std::optional<std::string> parse(std::string_view span);
std::string amount_words(long long n);

}  // namespace voxlet::itn::tn::en::money
