// UTF-8 text as UTF-16, the units in which the transcript view's text document
// counts positions. A character outside the basic multilingual plane becomes
// two units; malformed UTF-8 (encoded surrogates included) becomes U+FFFD.
// Pure functions; any thread; never throw except std::bad_alloc.
#pragma once

#include <string>
#include <string_view>

namespace corvel::core {

// A malformed sequence, as decodeUtf8() reports it.
inline constexpr char32_t kMalformedUtf8 = 0x110000;

// Decodes the UTF-8 sequence at `i` and advances `i` past what it consumed
// (at least one byte). Returns the scalar, a surrogate as it was encoded, or
// kMalformedUtf8 for bytes that are not UTF-8 (overlong forms included).
char32_t decodeUtf8(std::string_view text, std::size_t& i);

// Appends the UTF-16 form of `utf8` to `out`.
void appendUtf16(std::u16string& out, std::string_view utf8);
std::u16string toUtf16(std::string_view utf8);

}  // namespace corvel::core
