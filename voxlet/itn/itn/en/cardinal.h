// Reading English number words as integers, and the cardinal rule of inverse
// normalization.
//
// Values are signed 128-bit integers; arithmetic is checked, so a text whose
// value leaves that range reads as nothing rather than wrapping. Two readings:
// the ordinary one reads a number as English says one ("two hundred and fifty
// four", "a thousand", "nineteen hundred eighty four") or a run of spoken
// digits ("one two three"), and nothing else: two numbers side by side
// ("seven forty seven", "twenty twenty") are not one number, "and" joins only
// after a hundred or a scale word and "a" counts one only before a scale word.
// The aviation reading takes runs of small numbers as digit groups (747).
// Pure functions over constant tables; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::itn::itn::en::cardinal {

using Reading = std::optional<__int128> (*)(std::string_view);

std::optional<__int128> words_to_number(std::string_view text);
std::optional<__int128> words_to_number_aviation(std::string_view text);
// The reading of lower-case words that says a number the way English does.
std::optional<__int128> grammatical_words_to_number(const std::vector<std::string_view>& words);
std::optional<char> single_digit_char(std::string_view word);
// Removes a leading "minus " or "negative " (lower case) from `text`; whether
// there was one.
bool strip_sign_word(std::string_view& text);
// The cardinal rule family: the written number, the span unchanged for "zero"
// and a capitalised "Twelve", or nothing.
std::optional<std::string> parse_with_reading(std::string_view text, Reading reading);

// Table look-ups shared with the other rules (lower-case words).
std::optional<int> ones_value(std::string_view word);
std::optional<int> tens_value(std::string_view word);
// "hundred", "thousand", "lakh", "million", ... "sextillion".
bool is_scale_word(std::string_view word);
// Whether lower-case number words can stand before the scale word `scale` as
// its count ("two hundred" before "billion"): they hold no scale word as
// large as it. "four trillion two hundred" before "billion" is the start of
// one number, 4200000000000, and no count of billions.
bool is_count_before(std::string_view count, std::string_view scale);

}  // namespace voxlet::itn::itn::en::cardinal
