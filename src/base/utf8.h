// Byte-level UTF-8: encoding one scalar and checking one sequence, for the
// readers and writers that handle raw text themselves. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvel::base::utf8 {

// Appends the UTF-8 form of `scalar` (at most U+10FFFF).
void append(std::string& out, char32_t scalar);

// The length of the well-formed UTF-8 sequence at `p`, of which `left` (at
// least 1) bytes are readable: 1 for ASCII, 2 to 4 otherwise, or 0 when the
// bytes are not UTF-8 (overlong forms, encoded surrogates and scalars past
// U+10FFFF included).
std::size_t sequenceLength(const unsigned char* p, std::size_t left);

// The bytes with every byte that starts no well-formed sequence replaced by
// U+FFFD, as a lossy decoder reads foreign text.
std::string repaired(std::string_view bytes);

}  // namespace corvel::base::utf8
