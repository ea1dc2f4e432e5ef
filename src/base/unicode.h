// Unicode text facilities over ICU, for UTF-8 std::string text.
//
// Everything here is independent of the user's locale: lower-casing uses the
// root locale's full case mapping (so "İ" and "ß" map the same on every
// machine), character boundaries are extended grapheme clusters, and
// equality is canonical equivalence (a precomposed "é" equals "e" + U+0301).
// Invalid UTF-8 is read as U+FFFD. Pure functions; thread-safe; never throw
// except std::bad_alloc.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvel::base::unicode {

// Full Unicode lower-casing (root locale).
std::string lowercased(std::string_view text);
// Full Unicode upper-casing (root locale).
std::string uppercased(std::string_view text);

// General category tests of one scalar.
bool isLetter(char32_t scalar);
bool isMark(char32_t scalar);
bool isNumber(char32_t scalar);
bool isWhiteSpaceOrNewline(char32_t scalar);

// Keeps only the scalars whose general category is a letter (L), mark (M) or
// number (N), in order.
std::string keepingLettersMarksNumbers(std::string_view text);

// The user-perceived characters (extended grapheme clusters), in order.
std::vector<std::string_view> graphemes(std::string_view text);
// The first / last user-perceived character, or empty text.
std::string_view firstGrapheme(std::string_view text);
std::string_view lastGrapheme(std::string_view text);
std::size_t graphemeCount(std::string_view text);

// Canonical composition (NFC).
std::string normalized(std::string_view text);
// Equality under canonical equivalence.
bool canonicallyEqual(std::string_view a, std::string_view b);
// Whether `text` begins with `prefix`, compared in whole characters under
// canonical equivalence ("café" does not begin with "cafe").
bool hasCanonicalPrefix(std::string_view text, std::string_view prefix);

// Removes white space and line breaks (the Unicode White_Space property) at
// both ends.
std::string trimmed(std::string_view text);
// The pieces between runs of white space and line breaks; no empty pieces.
std::vector<std::string_view> splitAtWhiteSpace(std::string_view text);
// Whether nothing is left after trimming.
bool isBlank(std::string_view text);

}  // namespace corvel::base::unicode
