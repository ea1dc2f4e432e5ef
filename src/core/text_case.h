// Locale-independent upper-casing with the full Unicode case mapping (ICU's
// root locale), as speaker labels need it: "ß" becomes "SS", so a label may be
// longer than the name. Invalid UTF-8 comes back with U+FFFD in its place.
// Pure functions; any thread; never throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvel::core {

std::string upperCased(std::string_view utf8);
std::u16string upperCased(std::u16string_view utf16);

// UTF-8 to UTF-16, appended to `out`; malformed bytes become U+FFFD.
void appendUtf16(std::u16string& out, std::string_view utf8);
std::u16string toUtf16(std::string_view utf8);

// The number of user-perceived characters (extended grapheme clusters).
std::int64_t graphemeCount(std::string_view utf8);

}  // namespace corvel::core
