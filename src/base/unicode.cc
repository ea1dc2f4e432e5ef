/*
 * Maps case, classifies characters, splits, trims and compares UTF-8 text with ICU. Whole-string
 * work converts to ICU's UTF-16 string and back, while the scanning functions decode the bytes in
 * place and cut pieces from the original text. The grapheme functions share one walker and one
 * break iterator per thread, and several functions answer plain ASCII without calling ICU.
 * Functions that return string views point into the caller's text, which must outlive them.
 */
#include "src/base/unicode.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>
#include <stdexcept>

namespace corvel::base::unicode {
namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
  // ICU takes an int32_t length, so the text must stay below 2 GiB; the scanning functions below
  // narrow in the same way.
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool isAscii(std::string_view text) {
  for (unsigned char c : text) {
    // In UTF-8 every byte of a non-ASCII character is 0x80 or above, so one such byte settles it.
    if (c >= 0x80) return false;
  }
  return true;
}

const icu::Normalizer2& nfc() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || n == nullptr) throw std::runtime_error("ICU NFC normalizer unavailable");
  // ICU owns this instance, so callers must not delete it.
  return *n;
}

// A character break iterator per thread; making one is costly.
icu::BreakIterator& characterBreaks() {
  // A break iterator carries its text and position, so threads cannot share one. If making it
  // throws, the next call on the thread tries again.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) throw std::runtime_error("ICU character break iterator unavailable");
    return it;
  }();
  return *iterator;
}

// Calls `visit(begin, end)` with the byte offsets of each grapheme cluster.
template <class F>
void forEachGrapheme(std::string_view text, F&& visit) {
  if (text.empty()) return;
  UErrorCode status = U_ZERO_ERROR;
  // Over a UTF-8 UText the iterator reports byte offsets rather than UTF-16 ones, so callers can
  // cut the original text with them.
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return;
  icu::BreakIterator& it = characterBreaks();
  it.setText(ut, status);
  if (U_SUCCESS(status)) {
    int32_t start = it.first();
    for (int32_t end = it.next(); end != icu::BreakIterator::DONE; start = end, end = it.next()) {
      // A visitor returns false to end the walk early. It must not start another grapheme walk,
      // since that would reset the iterator this thread is using.
      if (!visit(static_cast<std::size_t>(start), static_cast<std::size_t>(end))) break;
    }
  }
  // Detach the iterator before the UText goes away.
  UText* empty = utext_openUTF8(nullptr, "", 0, &status);
  it.setText(empty, status);
  utext_close(ut);
  utext_close(empty);
}

}  // namespace

std::string lowercased(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString s = fromUtf8(text);
  // The root locale maps "I" to "i" even on a machine set to Turkish.
  s.toLower(icu::Locale::getRoot());
  return toUtf8(s);
}

std::string uppercased(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  icu::UnicodeString s = fromUtf8(text);
  // Full mapping can change the length: "ß" becomes "SS".
  s.toUpper(icu::Locale::getRoot());
  return toUtf8(s);
}

// The mask has one bit for the character's general category, so a single test covers all letter
// categories, such as upper case, lower case and other letters.
bool isLetter(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0; }
bool isMark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }
bool isNumber(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0; }
bool isWhiteSpaceOrNewline(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0; }

std::string keepingLettersMarksNumbers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t begin = i;
    UChar32 c;
    // Moves i past the character and sets c negative for an ill-formed sequence. In "é!" the first
    // step takes i from 0 to 2, so the two bytes of "é" are copied unchanged, and "!" is then
    // dropped.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) continue;  // invalid byte sequence: not a letter
    if (c < 0x80) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        out.push_back(static_cast<char>(c));
      }
      continue;
    }
    if ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0) {
      out.append(text.data() + begin, static_cast<std::size_t>(i - begin));
    }
  }
  return out;
}

std::vector<std::string_view> graphemes(std::string_view text) {
  std::vector<std::string_view> out;
  forEachGrapheme(text, [&](std::size_t b, std::size_t e) {
    out.push_back(text.substr(b, e - b));
    return true;
  });
  return out;
}

std::string_view firstGrapheme(std::string_view text) {
  if (text.empty()) return {};
  // Fast path: an ASCII character followed by ASCII (or nothing) stands alone,
  // except CR LF, which is one character.
  if (static_cast<unsigned char>(text[0]) < 0x80 && text[0] != '\r' &&
      (text.size() == 1 || static_cast<unsigned char>(text[1]) < 0x80)) {
    return text.substr(0, 1);
  }
  std::string_view first;
  // For "e" followed by U+0301 the second byte is not ASCII, so the walk decides and returns all
  // three bytes.
  forEachGrapheme(text, [&](std::size_t b, std::size_t e) {
    first = text.substr(b, e - b);
    return false;
  });
  return first;
}

std::string_view lastGrapheme(std::string_view text) {
  if (text.empty()) return {};
  const std::size_t n = text.size();
  // Mirrors the fast path of firstGrapheme(): a final line feed may belong to a CR LF pair, and a
  // non-ASCII character before the last byte may join with it. Those cases walk the whole text.
  if (static_cast<unsigned char>(text[n - 1]) < 0x80 && text[n - 1] != '\n' &&
      (n == 1 || static_cast<unsigned char>(text[n - 2]) < 0x80)) {
    return text.substr(n - 1, 1);
  }
  std::string_view last;
  forEachGrapheme(text, [&](std::size_t b, std::size_t e) {
    // Overwritten at each cluster, so the final one remains.
    last = text.substr(b, e - b);
    return true;
  });
  return last;
}

std::size_t graphemeCount(std::string_view text) {
  std::size_t count = 0;
  forEachGrapheme(text, [&](std::size_t, std::size_t) {
    ++count;
    return true;
  });
  return count;
}

std::string normalized(std::string_view text) {
  // ASCII text is already in NFC.
  if (isAscii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = nfc().normalize(fromUtf8(text), status);
  // When ICU fails, the text comes back unchanged.
  if (U_FAILURE(status)) return std::string(text);
  return toUtf8(out);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Distinct ASCII texts are never canonically equivalent, so this skips normalizing.
  if (isAscii(a) && isAscii(b)) return false;
  return normalized(a) == normalized(b);
}

bool hasCanonicalPrefix(std::string_view text, std::string_view prefix) {
  if (prefix.empty()) return true;
  if (isAscii(text) && isAscii(prefix)) return text.substr(0, prefix.size()) == prefix;
  const std::string t = normalized(text);
  const std::string p = normalized(prefix);
  // Both sides are in NFC, so equivalent spellings have the same bytes and a byte comparison is
  // enough.
  if (t.compare(0, p.size(), p) != 0) return false;
  if (t.size() == p.size()) return true;
  // The prefix must end on a character boundary of the text.
  bool boundary = false;
  // For "x" followed by U+0301, which has no composed form, the prefix "x" matches one byte, but
  // the first cluster ends at 3. No cluster ends at 1, so the answer is false. The walk stops once
  // it reaches the prefix length.
  forEachGrapheme(t, [&](std::size_t, std::size_t e) {
    if (e == p.size()) boundary = true;
    return e < p.size();
  });
  return boundary;
}

std::string trimmed(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t i = begin;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // An ill-formed sequence is not white space, so trimming stops there and keeps it.
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    begin = i;
  }
  int32_t end = length;
  // Begin is the lower limit of the backward scan. For text that is all white space it already
  // equals length, so the loop is skipped and the result is empty.
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(bytes, begin, i, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = i;
  }
  return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::vector<std::string_view> splitAtWhiteSpace(std::string_view text) {
  std::vector<std::string_view> out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  // Start of the current piece, or -1 between pieces. In " ab c" a piece starts at 1 and is stored
  // at the space at 3; the next starts at 4 and is stored after the loop, as no space ends it.
  int32_t pieceStart = -1;
  while (i < length) {
    const int32_t begin = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // Ill-formed bytes count as part of a piece, not as a separator.
    const bool space = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    if (space && pieceStart >= 0) {
      out.push_back(text.substr(static_cast<std::size_t>(pieceStart), static_cast<std::size_t>(begin - pieceStart)));
      pieceStart = -1;
    } else if (!space && pieceStart < 0) {
      pieceStart = begin;
    }
  }
  if (pieceStart >= 0) out.push_back(text.substr(static_cast<std::size_t>(pieceStart)));
  return out;
}

bool isBlank(std::string_view text) { return trimmed(text).empty(); }

}  // namespace corvel::base::unicode
