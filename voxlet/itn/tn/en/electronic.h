// Normalization of e-mail addresses, web addresses, domains, IPv4 addresses
// and slash-joined words ("jane.doe@example.com" -> "jane dot doe at example
// dot com"). Pure apart from constant word sets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxlet::itn::tn::en::electronic {

std::optional<std::string> parse(std::string_view span);
std::optional<std::string> parse_email(std::string_view text);
bool is_bare_domain(std::string_view text);
std::string render_domain_path(std::string_view text, bool upper);
std::string render_remainder(std::string_view text, bool upper);
std::string render_label(std::string_view label, bool upper, bool last);
std::string case_word(std::string_view word, bool upper, bool last);

}  // namespace voxlet::itn::tn::en::electronic
