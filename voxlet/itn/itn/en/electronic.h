// Spoken e-mail addresses, web addresses and domains to written form
// ("alpha dot beta at gamma dot delta" -> "alpha.beta@gamma.delta"). Words
// match without regard to case; names keep the capitals they were typed with.
// Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxlet::itn::itn::en::electronic {

std::optional<std::string> parse(std::string_view text);
std::string parse_domain_part_with_case(std::string_view text);

}  // namespace voxlet::itn::itn::en::electronic
