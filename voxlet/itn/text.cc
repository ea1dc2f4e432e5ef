/*
 * Walks UTF-8 byte strings by code point to trim, split, measure, lower-case and validate them,
 * and converts between decimal digits and integers. The common step is decode_at, which turns a
 * malformed sequence into U+FFFD and reports at least one byte, so loops built on it advance over
 * bad input too. ASCII is handled ahead of the ICU calls where that gives the same answer.
 * Functions that return string_view hand back pieces of the caller's buffer, which must outlive
 * them. The integer parsers build on parse_u128 and then narrow its range.
 */
#include "voxlet/itn/text.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <limits>
#include <memory>

namespace voxlet::itn::text {

// Needs i < s.size(), as s[i] is read before any check. ASCII returns early; the rest goes to
// U8_NEXT, which moves off past the sequence, so the length is the distance it moved.
char32_t decode_at(std::string_view s, size_t i, size_t* len) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    *len = 1;
    return b;
  }
  int32_t off = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), off, static_cast<int32_t>(s.size()), c);
  *len = static_cast<size_t>(off) - i;
  // U8_NEXT signals an ill-formed sequence with a negative c. After this mapping a caller cannot
  // tell it from a real U+FFFD in the text.
  return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

// Picks one to four bytes by the size of c, putting the high bits in the lead byte and six bits in
// each following byte. U+00DF gives 0xC0 | 3 and 0x80 | 0x1F, the bytes C3 9F.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A malformed sequence counts as one character for each step decode_at takes over it.
size_t count_chars(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    size_t len;
    decode_at(s, i, &len);
    i += len;
    ++n;
  }
  return n;
}

// ASCII text is cut directly, other text by ICU's character break iterator, and if ICU cannot be
// set up each code point becomes its own entry. On each path the entries are in text order, and
// empty input gives an empty list.
std::vector<Grapheme> graphemes(std::string_view s) {
  std::vector<Grapheme> out;
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    // Only CR LF joins two ASCII characters into one.
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
        out.push_back({i, 2});
        ++i;
      } else {
        out.push_back({i, 1});
      }
    }
    return out;
  }
  // One prototype, cloned per call: a break iterator is not shareable.
  static const icu::BreakIterator* prototype = [] {
    // Runs once, on the first call with non-ASCII text. A failure is remembered as a null
    // prototype, so later calls take the code point fallback as well.
    UErrorCode status = U_ZERO_ERROR;
    icu::BreakIterator* it = icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status);
    return U_SUCCESS(status) ? it : nullptr;
  }();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(prototype ? prototype->clone() : nullptr);
  // The UText reads s in place and its native indexes are UTF-8 byte offsets, so the boundaries
  // below need no conversion from UTF-16. It has to be closed on both ways out.
  UText* ut = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
  if (!it || U_FAILURE(status)) {
    if (ut) utext_close(ut);
    for (size_t i = 0; i < s.size();) {
      size_t len;
      decode_at(s, i, &len);
      out.push_back({i, len});
      i += len;
    }
    return out;
  }
  it->setText(ut, status);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
    out.push_back({static_cast<size_t>(start), static_cast<size_t>(end - start)});
  utext_close(ut);
  return out;
}

// Calls U8_NEXT itself instead of decode_at, because there an encoded U+FFFD, which is valid,
// looks the same as a bad sequence.
bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int32_t off = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), off, static_cast<int32_t>(s.size()), c);
    if (c < 0) return false;
    i = static_cast<size_t>(off);
  }
  return true;
}

bool is_white_space(char32_t c) {
  // Tab to carriage return plus space are the ASCII members of White_Space, so this agrees with
  // the ICU lookup.
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t len;
    char32_t c = decode_at(s, i, &len);
    if (!is_white_space(c)) break;
    i += len;
  }
  return s.substr(i);
}

// Walks backwards by finding the start of the last character, then decoding forwards from there to
// check it.
std::string_view trim_end(std::string_view s) {
  size_t e = s.size();
  while (e > 0) {
    // Steps back over at most three continuation bytes, since a UTF-8 character has four bytes at
    // most. For a final U+3000 (E3 80 80) b moves from the last 80 to the E3.
    size_t b = e - 1;
    while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80 && e - b < 4) --b;
    size_t len;
    char32_t c = decode_at(s, b, &len);
    // In "a\x80" the step back lands on 'a', whose length of 1 ends short of e. Cutting there
    // would drop a byte that is not part of the character.
    if (b + len != e) {  // a stray continuation byte: not white space
      break;
    }
    if (!is_white_space(c)) break;
    e = b;
  }
  return s.substr(0, e);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// start is npos between words and otherwise the offset of the current word. For "a  b" the first
// space emits "a" and resets start, the second does nothing, and "b" is emitted after the loop.
std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    size_t len = 1;
    unsigned char b = static_cast<unsigned char>(s[i]);
    char32_t c = b < 0x80 ? b : decode_at(s, i, &len);
    if (b < 0x80 ? (b == ' ' || (b >= 0x09 && b <= 0x0D)) : is_white_space(c)) {
      if (start != std::string_view::npos) {
        out.push_back(s.substr(start, i - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

bool contains_ws(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len;
    if (is_white_space(decode_at(s, i, &len))) return true;
    i += len;
  }
  return false;
}

// Needs a non-empty sep, because the search advances by sep.size(). "a,,b" at "," gives "a", ""
// and "b", and an empty s gives one empty piece.
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + sep.size();
  }
}

namespace {
template <class Part>
std::string joined(const std::vector<Part>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The separator goes before each part but the first, so an empty list gives an empty string.
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}
}  // namespace

std::string join(const std::vector<std::string_view>& parts, std::string_view sep) { return joined(parts, sep); }

std::string join(const std::vector<std::string>& parts, std::string_view sep) { return joined(parts, sep); }

namespace {
// Appends the full lower case of one code point.
void append_lower(std::string& out, char32_t c) {
  // Takes one code point without its neighbours, so context rules do not apply: a capital sigma at
  // the end of a word becomes σ, not ς. to_lower and Lowered both use this, which keeps their
  // results equal.
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    return;
  }
  // A code point above U+FFFF needs two UTF-16 units, a surrogate pair; n ends up as the number
  // used.
  UChar src[2];
  int32_t n = 0;
  UBool err = false;
  U16_APPEND(src, n, 2, static_cast<UChar32>(c), err);
  (void)err;
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t m = u_strToLower(dst, 8, src, n, "", &status);
  // If ICU fails or the result does not fit in dst, the character is kept unchanged rather than
  // lost.
  if (U_FAILURE(status) || m > 8) {
    append_utf8(out, c);
    return;
  }
  // One character can yield several code points, as İ gives i and U+0307, so the whole result is
  // read back, joining surrogate pairs.
  for (int32_t k = 0; k < m;) {
    UChar32 lc;
    U16_NEXT(dst, k, m, lc);
    append_utf8(out, static_cast<char32_t>(lc));
  }
}
}  // namespace

namespace {
bool all_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}
}  // namespace

// The output may differ from the input in length, and malformed bytes come out as an encoded
// U+FFFD. Use Lowered when positions must be carried back.
std::string to_lower(std::string_view s) {
  if (all_ascii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
      ++i;
      continue;
    }
    size_t len;
    char32_t c = decode_at(s, i, &len);
    append_lower(out, c);
    i += len;
  }
  return out;
}

// Keeps only a view of original, so that text must outlive this object. For İ the lowered bytes
// are 69 CC 87, with begin_ = 0, 0, 0, 2 and end_ = 0, 2, 2, 2.
Lowered::Lowered(std::string_view original) : original_(original) {
  if (all_ascii(original)) {
    // ASCII keeps every length: positions map to themselves.
    lower_ = to_lower(original);
    return;
  }
  lower_.reserve(original.size());
  begin_.reserve(original.size() + 1);
  end_.reserve(original.size() + 1);
  for (size_t i = 0; i < original.size();) {
    size_t len;
    char32_t c = decode_at(original, i, &len);
    size_t before = lower_.size();
    append_lower(lower_, c);
    for (size_t k = before; k < lower_.size(); ++k) {
      begin_.push_back(i);
      // The first byte maps to i because a range ending there stops before this character; a later
      // byte means the range cuts into it, so the end rounds up.
      end_.push_back(k == before ? i : i + len);
    }
    i += len;
  }
  // The extra entry answers for the position just past the last lowered byte. It also keeps the
  // tables non-empty for non-ASCII text, which begin_of and end_of rely on to recognise the ASCII
  // case.
  begin_.push_back(original.size());
  end_.push_back(original.size());
}

size_t Lowered::begin_of(size_t pos) const {
  if (begin_.empty()) return std::min(pos, original_.size());
  // Positions beyond the end are clamped to the final entry, the size of the original.
  return begin_[std::min(pos, begin_.size() - 1)];
}
size_t Lowered::end_of(size_t pos) const {
  if (end_.empty()) return std::min(pos, original_.size());
  return end_[std::min(pos, end_.size() - 1)];
}

std::string_view Lowered::original_range(size_t b, size_t e) const {
  size_t ob = begin_of(b);
  size_t oe = end_of(e);
  // With e before b the end can fall before the start; clamping gives an empty view instead of a
  // wrapped unsigned length.
  if (oe < ob) oe = ob;
  return original_.substr(ob, oe - ob);
}

// Only s is folded, so a needle with capitals finds none of them. The Kelvin sign does not match
// "k" here, although to_lower turns it into one.
bool icontains_ascii(std::string_view s, std::string_view needle) {
  if (needle.empty()) return true;
  if (s.size() < needle.size()) return false;
  for (size_t i = 0; i + needle.size() <= s.size(); ++i) {
    size_t k = 0;
    while (k < needle.size()) {
      char c = s[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (c != needle[k]) break;
      ++k;
    }
    if (k == needle.size()) return true;
  }
  return false;
}

bool all_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_ascii_digit(c)) return false;
  return true;
}

bool all_ascii_alpha(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_ascii_alpha(c)) return false;
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (is_ascii_upper(c)) c = static_cast<char>(c + 32);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (is_ascii_lower(c)) c = static_cast<char>(c - 32);
  return out;
}

std::string_view strip_suffix_all(std::string_view s, std::string_view part) {
  // An empty part matches any string and removes nothing, so the loop would not end without this
  // return.
  if (part.empty()) return s;
  while (s.ends_with(part)) s.remove_suffix(part.size());
  return s;
}

std::string_view strip_prefix_all(std::string_view s, std::string_view part) {
  if (part.empty()) return s;
  while (s.starts_with(part)) s.remove_prefix(part.size());
  return s;
}

std::string_view strip_suffix(std::string_view s, std::string_view part) {
  if (s.ends_with(part)) s.remove_suffix(part.size());
  return s;
}

std::string_view strip_prefix(std::string_view s, std::string_view part) {
  if (s.starts_with(part)) s.remove_prefix(part.size());
  return s;
}

// The search resumes after each match and does not look at inserted text: replacing "aa" by "a" in
// "aaa" gives "aa". An empty from leaves s unchanged.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(from, start);
    if (p == std::string_view::npos || from.empty()) break;
    out.append(s.substr(start, p - start));
    out.append(to);
    start = p + from.size();
  }
  out.append(s.substr(start));
  return out;
}

std::string to_string_u128(unsigned __int128 v) {
  if (v == 0) return "0";
  // The largest 128-bit value has 39 digits, so 48 bytes suffice. Digits are produced lowest first
  // and copied out in reverse.
  char buf[48];
  int n = 0;
  while (v > 0) {
    buf[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  }
  std::string out;
  out.reserve(n);
  while (n > 0) out.push_back(buf[--n]);
  return out;
}

std::string to_string_i128(__int128 v) {
  if (v < 0) {
    // Negating in unsigned arithmetic also works for the minimum, -2^127, whose magnitude does not
    // fit in a signed __int128.
    unsigned __int128 m = static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v);
    return "-" + to_string_u128(m);
  }
  return to_string_u128(static_cast<unsigned __int128>(v));
}

std::optional<unsigned __int128> parse_u128(std::string_view digits) {
  if (!all_ascii_digits(digits)) return std::nullopt;
  unsigned __int128 v = 0;
  const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
  for (char c : digits) {
    unsigned d = static_cast<unsigned>(c - '0');
    // Tests v * 10 + d <= max without computing it, since the product could wrap. With limit 255,
    // v = 25 and d = 5 pass as 250 / 10 is 25, while d = 6 fails as 249 / 10 is 24.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<__int128> parse_i128_digits(std::string_view digits) {
  auto v = parse_u128(digits);
  const unsigned __int128 max = (~static_cast<unsigned __int128>(0)) >> 1;
  if (!v || *v > max) return std::nullopt;
  return static_cast<__int128>(*v);
}

std::optional<long long> parse_i64_digits(std::string_view digits) {
  auto v = parse_u128(digits);
  if (!v || *v > static_cast<unsigned __int128>(std::numeric_limits<long long>::max())) return std::nullopt;
  return static_cast<long long>(*v);
}

std::optional<long long> parse_i64_signed(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  auto v = parse_u128(s);
  if (!v) return std::nullopt;
  // Negative values reach one further than positive ones, so "-9223372036854775808" is accepted
  // and the same digits without a sign are not.
  const unsigned __int128 lim =
      static_cast<unsigned __int128>(std::numeric_limits<long long>::max()) + (neg ? 1 : 0);
  if (*v > lim) return std::nullopt;
  // Subtracting as unsigned avoids the signed overflow that negating 2^63 would cause.
  if (neg) return static_cast<long long>(static_cast<unsigned long long>(0) - static_cast<unsigned long long>(*v));
  return static_cast<long long>(*v);
}

std::optional<unsigned> parse_u32_digits(std::string_view digits) {
  auto v = parse_u128(digits);
  // The range is checked at full width before narrowing, so 4294967296 is refused rather than
  // wrapped to 0.
  if (!v || *v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<unsigned>(*v);
}

}  // namespace voxlet::itn::text
