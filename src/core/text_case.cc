/*
 * Turns UTF-8 into UTF-16 with a decoder of its own and leaves case mapping and grapheme
 * segmentation to ICU. The functions that take UTF-8 convert through toUtf16 first, so ICU gets
 * well-formed UTF-16 from them whatever bytes came in. When ICU reports an error, upper-casing
 * gives back the input and counting falls back to the number of UTF-16 units.
 */
#include "src/core/text_case.h"

#include <unicode/brkiter.h>
#include <unicode/ustring.h>

#include <memory>


namespace corvel::core {

namespace {

// Decodes one UTF-8 sequence at `i` and advances past what it consumed;
// returns U+FFFD for anything malformed (including encoded surrogates).
char32_t nextScalar(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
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
    return 0xFFFD;
  }
  // k counts the bytes accepted so far. A byte that breaks the sequence is not consumed and gets
  // decoded on its own: E2 82 41 gives one U+FFFD for the first two bytes, then "A".
  std::size_t k = 1;
  for (; k < length; ++k) {
    if (i + k >= s.size() || (byte(i + k) & 0xC0) != 0x80) break;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  i += k;
  // The minimum rejects overlong forms, such as C0 80, which decodes to 0 although two bytes must
  // hold at least 0x80.
  if (k < length || value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  return value;
}

}  // namespace

void appendUtf16(std::u16string& out, std::string_view utf8) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    const unsigned char b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    const char32_t c = nextScalar(utf8, i);
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      // Splits the value into a surrogate pair: U+1F399 less 0x10000 is 0xF399, whose upper bits
      // give D83C and lower ten bits DF99.
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
}

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input, since no unit comes from less than one byte and a four-byte sequence
  // gives two.
  out.reserve(utf8.size());
  appendUtf16(out, utf8);
  return out;
}

std::u16string upperCased(std::u16string_view utf16) {
  if (utf16.empty()) return {};
  std::u16string out(utf16.size() + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToUpper(out.data(), static_cast<int32_t>(out.size()), utf16.data(),
                                        static_cast<int32_t>(utf16.size()), "", &status);
    // ICU has put the full length needed into `length`, so the second attempt fits exactly. The
    // missing terminator is then only a warning, which U_FAILURE ignores.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), u'\0');
      continue;
    }
    if (U_FAILURE(status)) return std::u16string(utf16);
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::u16string(utf16);
}

std::string upperCased(std::string_view utf8) {
  if (utf8.empty()) return {};
  // Going through UTF-16 also replaces malformed bytes, which ICU's UTF-8
  // mapper would otherwise pass on.
  const std::u16string upper = upperCased(toUtf16(utf8));
  std::string out;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // Measures only. It leaves an overflow error in `status`, which must be cleared because ICU
  // functions do nothing when entered with a failure.
  u_strToUTF8(nullptr, 0, &length, upper.data(), static_cast<int32_t>(upper.size()), &status);
  out.resize(static_cast<std::size_t>(length));
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), length, &length, upper.data(), static_cast<int32_t>(upper.size()), &status);
  if (U_FAILURE(status)) return std::string(utf8);
  return out;
}

std::int64_t graphemeCount(std::string_view utf8) {
  const std::u16string text = toUtf16(utf8);
  bool ascii = true;
  // CR is excluded because CR LF forms one cluster; other ASCII characters count one each.
  for (char16_t c : text) ascii = ascii && c < 0x80 && c != u'\r';
  if (ascii) return static_cast<std::int64_t>(text.size());
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> graphemes(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return static_cast<std::int64_t>(text.size());
  // Aliases `text` without copying, so `text` and `unicode` must both outlive the iteration.
  const icu::UnicodeString unicode(false, text.data(), static_cast<int32_t>(text.size()));
  graphemes->setText(unicode);
  std::int64_t count = 0;
  while (graphemes->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

}  // namespace corvel::core
