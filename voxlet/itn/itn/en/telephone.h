// Spoken telephone numbers, dotted numbers, social security numbers and
// letter-number codes to written form ("five five five one two three four" ->
// "555-1234", "r t x forty ninety" -> "RTX 4090"). Pure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet::itn::itn::en::telephone {

std::optional<std::string> parse(std::string_view text);
std::optional<std::string> parse_phone_number(std::string_view lower);
std::optional<std::string> parse_digit_sequence_with_double(std::string_view text);
std::optional<char> word_to_digit(std::string_view word);
bool is_teen_word(std::string_view word);
bool is_tens_word(std::string_view word);
bool should_uppercase_abbrev(std::string_view word);
// How many of the leading digits of an international number are its country
// code (1, 2 or 3).
size_t country_code_length(std::string_view digits);
// A spoken telephone number followed by "extension" and spoken digits:
// "555-123-4567 ext. 204".
std::optional<std::string> parse_with_extension(std::string_view text);

}  // namespace voxlet::itn::itn::en::telephone
