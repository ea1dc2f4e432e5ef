// UTF-8 text helpers shared by every rule of the normalization library.
//
// All rules work on UTF-8 std::string / std::string_view. White space is the
// Unicode White_Space property, lower-casing is ICU's full (root locale) case
// mapping. Lower-casing can change byte lengths (İ, ẞ, the Kelvin sign), so
// `Lowered` keeps a map from positions in the lower-cased copy back to the
// original text: rules that find something in the lower-cased copy and copy the
// original's letters from the same place go through it, and never cut a
// character in half. Nothing here throws except std::bad_alloc.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::itn::text {

bool is_valid_utf8(std::string_view s);
bool is_white_space(char32_t c);

// Removes Unicode white space from both ends (or one end).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Splits at runs of Unicode white space; no empty pieces.
std::vector<std::string_view> split_ws(std::string_view s);
// Splits at every occurrence of sep (empty pieces kept).
std::vector<std::string_view> split(std::string_view s, std::string_view sep);
std::string join(const std::vector<std::string_view>& parts, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

bool contains_ws(std::string_view s);

// Full Unicode lower case.
std::string to_lower(std::string_view s);

// A lower-cased copy that remembers where each of its bytes came from.
class Lowered {
 public:
  explicit Lowered(std::string_view original);
  const std::string& str() const { return lower_; }
  std::string_view original() const { return original_; }
  // Original position of the character whose lower-case form starts at or
  // contains `pos` (rounds down to a character start).
  size_t begin_of(size_t pos) const;
  // Original position just after the character whose lower-case form contains
  // the byte before `pos` (rounds up to a character end).
  size_t end_of(size_t pos) const;
  // The original text behind the lower-cased range [b, e).
  std::string_view original_range(size_t b, size_t e) const;

 private:
  std::string_view original_;
  std::string lower_;
  // Empty for ASCII text, whose positions map to themselves.
  std::vector<size_t> begin_;  // per lowered byte (+1): original start of its character
  std::vector<size_t> end_;    // per lowered byte (+1): original end of its character
};

inline bool contains(std::string_view s, std::string_view needle) {
  return s.find(needle) != std::string_view::npos;
}
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
// Whether s holds `needle` (lower-case ASCII) in any ASCII letter case; a
// cheap first test before a rule lower-cases its text.
bool icontains_ascii(std::string_view s, std::string_view needle);
bool all_ascii_digits(std::string_view s);  // false for empty
bool all_ascii_alpha(std::string_view s);   // false for empty
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

// Removes every trailing (or leading) repetition of `part`.
std::string_view strip_suffix_all(std::string_view s, std::string_view part);
std::string_view strip_prefix_all(std::string_view s, std::string_view part);
// Removes one trailing (or leading) `part`, if there is one: a word said
// twice is two words, and the second is kept.
std::string_view strip_suffix(std::string_view s, std::string_view part);
std::string_view strip_prefix(std::string_view s, std::string_view part);

// Replaces every occurrence of `from` by `to`, one left-to-right pass.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// Decimal text of a signed / unsigned 128-bit integer.
std::string to_string_i128(__int128 v);
std::string to_string_u128(unsigned __int128 v);
// Plain decimal digits (no sign) to a value; nothing when empty, not digits or too large.
std::optional<unsigned __int128> parse_u128(std::string_view digits);
std::optional<__int128> parse_i128_digits(std::string_view digits);
std::optional<long long> parse_i64_digits(std::string_view digits);
// An optional "+" or "-" followed by digits, within signed 64 bits.
std::optional<long long> parse_i64_signed(std::string_view s);
std::optional<unsigned> parse_u32_digits(std::string_view digits);

// The code point starting at s[i] (U+FFFD for a bad sequence) and its length.
char32_t decode_at(std::string_view s, size_t i, size_t* len);
void append_utf8(std::string& out, char32_t c);
// Number of code points.
size_t count_chars(std::string_view s);

// The user-perceived characters (extended grapheme clusters) of s: byte
// offset and length of each. A base letter or mark with its combining marks is
// one character.
struct Grapheme {
  size_t pos;
  size_t len;
};
std::vector<Grapheme> graphemes(std::string_view s);

}  // namespace voxlet::itn::text
