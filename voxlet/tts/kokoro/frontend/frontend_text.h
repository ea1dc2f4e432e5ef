// Text helpers of the Kokoro front-ends, over UTF-8 strings: user-perceived
// characters, Unicode scalars, normalization forms, case mapping and the
// character classes the rules test. Stateless and callable from any thread;
// ICU does the Unicode work.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::tts::kokoro::text {

// The user-perceived characters (extended grapheme clusters), in order.
std::vector<std::string> characters(std::string_view utf8);
// The Unicode scalars; a malformed byte reads as U+FFFD.
std::vector<char32_t> scalars(std::string_view utf8);
std::string fromScalars(const std::vector<char32_t>& scalars, size_t from = 0, size_t count = SIZE_MAX);
std::string fromScalar(char32_t c);
// Bytes read as UTF-8, every malformed sequence replaced by U+FFFD.
std::string decodeLenient(std::string_view bytes);
// The first scalar, or 0 for empty text.
char32_t first(std::string_view utf8);
size_t characterCount(std::string_view utf8);

std::string nfc(std::string_view utf8);
std::string nfd(std::string_view utf8);
std::string nfkc(std::string_view utf8);
// Full Unicode case mapping, root locale.
std::string lower(std::string_view utf8);
std::string upper(std::string_view utf8);

// Properties of a character, decided by its first scalar.
bool isLetter(std::string_view character);            // general category L
bool isLetterScalar(char32_t c);
bool isNumber(std::string_view character);            // any numeric type
bool isWhitespace(std::string_view character);        // White_Space
bool isWhitespaceScalar(char32_t c);
bool isDecimalDigitScalar(char32_t c);                // Numeric_Type=Decimal
bool isDiacriticScalar(char32_t c);
// Every scalar below U+0080 (a CR LF pair counts as ASCII too).
bool isAscii(std::string_view character);

// The whole text with every occurrence of `from` replaced.
std::string replaceAll(std::string text, std::string_view from, std::string_view to);
bool contains(std::string_view text, std::string_view part);
bool endsWith(std::string_view text, std::string_view suffix);
bool startsWith(std::string_view text, std::string_view prefix);

}  // namespace voxlet::tts::kokoro::text
