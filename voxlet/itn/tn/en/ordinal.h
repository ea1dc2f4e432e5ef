// Normalization rules for ordinals ("21st"), decimals ("3.14", "1.5 billion"),
// fractions ("3/4", "2 1/2") and roman numerals ("Chapter IV", "Louis XIV").
// Pure functions; no result means the rule does not take the span.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxlet::itn::tn::en {

namespace ordinal {
std::string cardinal_to_ordinal(std::string_view words);
std::string number_to_ordinal_words(long long n);
std::optional<std::string> parse(std::string_view span);
}  // namespace ordinal

namespace decimal {
std::optional<std::string> parse(std::string_view span);
}  // namespace decimal

namespace fraction {
std::optional<std::string> parse_simple(std::string_view text, bool in_mixed_number);
std::optional<std::string> parse(std::string_view span);
}  // namespace fraction

namespace roman {
std::optional<std::string> parse(std::string_view span);
}  // namespace roman

}  // namespace voxlet::itn::tn::en
