// Unicode text helpers of the multilingual Nemotron recognizer, beside those it
// shares with vocabulary boosting (voxlet/asr/vocabulary/vocabulary_text.h):
// the form its vocabulary bias compares (lower-cased, then NFC), scalar lists,
// and the character classes its bias and blank-span rescue test. Pure
// functions over UTF-8 (malformed bytes read as U+FFFD), thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::NemotronText {

// Lower-cased, then composed canonically (NFC).
std::string normalizedForMatching(std::string_view text);

std::vector<char32_t> scalars(std::string_view text);
void appendUtf8(std::string& out, char32_t scalar);
std::string utf8(const std::vector<char32_t>& scalars, size_t begin = 0, size_t end = SIZE_MAX);

// Hiragana and katakana, the unified and compatibility ideographs and their
// extension A, and hangul syllables.
bool isEastAsian(char32_t scalar);
// Unicode white space, line breaks included.
bool isWhitespace(char32_t scalar);
// Whether any scalar is a letter, a mark or a digit (number).
bool containsAlphanumeric(std::string_view text);

}  // namespace voxlet::NemotronText
