/*
 * Lower-cases, normalizes, classifies, decodes and trims UTF-8 text with ICU. Case mapping and
 * normalization go through a UTF-16 UnicodeString and back, while decoding, validation and
 * trimming walk the bytes in place with ICU's U8 macros. Those macros give a negative value for
 * malformed input, and the character tests answer false for it.
 */
#include "voxlet/asr/vocabulary/vocabulary_text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/utf8.h>

namespace voxlet::vocabulary_text {

namespace {

bool isAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// Gives one bit for the character's general category, so a single AND can test several categories
// at once. A negative value gives no bits and fails each mask test.
uint32_t categoryMask(int32_t c) { return c < 0 ? 0 : U_GET_GC_MASK(c); }

// A missing normalizer or a failed ICU call returns the text as it came, so callers see no error.
std::string normalized(std::string_view text, const icu::Normalizer2* n) {
  if (!n) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString out = n->normalize(s, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string result;
  out.toUTF8String(result);
  return result;
}

}  // namespace

std::string lowercased(std::string_view text) {
  // For pure ASCII the root locale changes nothing but A to Z, so this path gives ICU's result
  // without the trip through UTF-16.
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the system language; Turkish rules would turn
  // "I" into a dotless "ı". The byte length can change, so offsets into the input do not carry
  // over.
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string uppercased(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The result can be longer than the input: "ß" becomes "SS".
  s.toUpper(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string nfkc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this shared instance, so it must not be deleted.
  const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
  return normalized(text, U_FAILURE(status) ? nullptr : n);
}

std::string foldingDiacritics(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  // Splitting comes first so that accents become characters of their own: "é" turns into "e" and
  // U+0301, and the loop drops the latter as a nonspacing mark. Letters without a decomposition,
  // such as "ø", stay.
  std::string decomposed = normalized(text, nfd);
  std::string kept;
  for (int32_t c : scalars(decomposed))
    if (c < 0 || !(categoryMask(c) & U_GC_MN_MASK)) appendScalar(kept, c < 0 ? 0xFFFD : c);
  status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  return normalized(kept, U_FAILURE(status) ? nullptr : nfc);
}

bool isValidUTF8(std::string_view text) {
  int32_t i = 0, n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::vector<int32_t> scalars(std::string_view text) {
  std::vector<int32_t> out;
  // A character takes at least one byte, so the byte count is enough room.
  out.reserve(text.size());
  int32_t i = 0, n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    out.push_back(c);
  }
  return out;
}

bool isLetter(int32_t c) { return categoryMask(c) & U_GC_L_MASK; }
bool isMark(int32_t c) { return categoryMask(c) & U_GC_M_MASK; }
bool isNumber(int32_t c) { return categoryMask(c) & U_GC_N_MASK; }
bool isDecimalDigit(int32_t c) { return categoryMask(c) & U_GC_ND_MASK; }
bool isControlOrFormat(int32_t c) { return categoryMask(c) & (U_GC_CC_MASK | U_GC_CF_MASK); }
bool isSpaceSeparator(int32_t c) { return categoryMask(c) & U_GC_ZS_MASK; }
bool isMathOrCurrency(int32_t c) { return categoryMask(c) & (U_GC_SM_MASK | U_GC_SC_MASK); }
bool isOpeningPunctuation(int32_t c) { return categoryMask(c) & (U_GC_PS_MASK | U_GC_PI_MASK); }
bool isClosingPunctuation(int32_t c) { return categoryMask(c) & (U_GC_PE_MASK | U_GC_PF_MASK); }
// Tests the Uppercase property, which is wider than the category: the Roman numeral U+2167 counts
// although it is a number.
bool isUppercase(int32_t c) { return c >= 0 && u_isUUppercase(c); }
bool isLowercase(int32_t c) { return c >= 0 && u_isULowercase(c); }

bool isLineBreak(int32_t c) {
  return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}
bool isNewline(int32_t c) { return isLineBreak(c); }
// The no-break space counts, being a space separator. Line feeds do not, which lets callers trim a
// line without crossing its end.
bool isWhitespace(int32_t c) { return c == 0x09 || isSpaceSeparator(c); }

namespace {

// Strips whole characters from both ends, stopping at the first one that is kept or malformed. The
// result is a view into the caller's bytes and lives only as long as they do.
template <class Pred>
std::string_view trimmed(std::string_view text, Pred strip) {
  size_t begin = 0, end = text.size();
  while (begin < end) {
    int32_t i = static_cast<int32_t>(begin), n = static_cast<int32_t>(end);
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (c < 0 || !strip(c)) break;
    begin = static_cast<size_t>(i);
  }
  while (end > begin) {
    int32_t i = static_cast<int32_t>(end);
    UChar32 c;
    // Reading backwards is bounded by begin, so text made up wholly of stripped characters ends as
    // an empty view.
    U8_PREV(text.data(), static_cast<int32_t>(begin), i, c);
    if (c < 0 || !strip(c)) break;
    end = static_cast<size_t>(i);
  }
  return text.substr(begin, end - begin);
}

}  // namespace

std::string_view trimmedWhitespaceAndNewlines(std::string_view text) {
  return trimmed(text, [](int32_t c) { return isWhitespace(c) || isNewline(c); });
}
std::string_view trimmedWhitespace(std::string_view text) {
  return trimmed(text, [](int32_t c) { return isWhitespace(c); });
}
std::string_view trimmedSpacesAndTabs(std::string_view text) {
  return trimmed(text, [](int32_t c) { return c == ' ' || c == '\t'; });
}

void appendScalar(std::string& out, int32_t c) {
  if (c < 0 || c > 0x10FFFF) c = 0xFFFD;
  char buf[4];
  int32_t i = 0;
  UBool error = false;
  // A surrogate such as 0xD800 passes the range test above but sets error here, and nothing is
  // appended.
  U8_APPEND(buf, i, 4, c, error);
  if (!error) out.append(buf, static_cast<size_t>(i));
}

}  // namespace voxlet::vocabulary_text
