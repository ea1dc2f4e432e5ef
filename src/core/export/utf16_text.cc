/*
 * Turns UTF-8 into UTF-16 units in one forward pass. appendUtf16 copies ASCII itself and hands
 * each other lead byte to decodeUtf8, which moves the shared index on by at least one byte, so the
 * loop ends on malformed input too.
 */
#include "src/core/export/utf16_text.h"

namespace corvel::core {

char32_t decodeUtf8(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // Reads s[i] without a bounds check, so `i` must be inside the text.
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t length;
  char32_t value;
  char32_t minimum;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, value = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, value = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, value = b0 & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return kMalformedUtf8;
  }
  std::size_t k = 1;
  for (; k < length; ++k) {
    if (i + k >= s.size() || (byte(i + k) & 0xC0) != 0x80) break;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  i += k;  // a broken sequence resumes at the first byte that did not continue it
  // The minimum catches overlong forms: C0 80 decodes to 0, below the two-byte minimum of 0x80.
  if (k < length || value < minimum || value > 0x10FFFF) return kMalformedUtf8;
  return value;
}

void appendUtf16(std::u16string& out, std::string_view utf8) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    const unsigned char b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    char32_t c = decodeUtf8(utf8, i);
    if (c == kMalformedUtf8 || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      // U+1F399 less 0x10000 is 0xF399: the top bits 0x3C give 0xD83C, the low ten give 0xDF99.
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
}

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  // No sequence yields more units than it has bytes.
  out.reserve(utf8.size());
  appendUtf16(out, utf8);
  return out;
}

}  // namespace corvel::core
