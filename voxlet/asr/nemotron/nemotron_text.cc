/*
 * Converts text between UTF-8 and lists of code points and tests code points for the classes that
 * matching needs. scalars() decodes, and appendUtf8() and utf8() encode again. No state is kept
 * between calls.
 */
#include "voxlet/asr/nemotron/nemotron_text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "voxlet/asr/vocabulary/vocabulary_text.h"

namespace voxlet::NemotronText {

std::string normalizedForMatching(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language; Turkish rules would turn
  // "I" into a dotless i.
  u.toLower(icu::Locale::getRoot());
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  std::string out;
  if (U_SUCCESS(status)) {
    icu::UnicodeString composed = nfc->normalize(u, status);
    if (U_SUCCESS(status)) {
      composed.toUTF8String(out);
      return out;
    }
  }
  // If the normalizer is unavailable or fails, the lower-cased text is returned uncomposed rather
  // than reported as an error.
  u.toUTF8String(out);
  return out;
}

std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    // The macro moves i forward even over malformed bytes, where it sets c negative, so the loop
    // ends on any input.
    U8_NEXT(text.data(), i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

void appendUtf8(std::string& out, char32_t scalar) {
  vocabulary_text::appendScalar(out, static_cast<int32_t>(scalar));
}

std::string utf8(const std::vector<char32_t>& s, size_t begin, size_t end) {
  std::string out;
  // Clamping lets the default SIZE_MAX mean "to the end"; a begin at or past the end gives an
  // empty string.
  end = std::min(end, s.size());
  for (size_t i = begin; i < end; ++i) appendUtf8(out, s[i]);
  return out;
}

bool isEastAsian(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

bool isWhitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool containsAlphanumeric(std::string_view text) {
  for (char32_t c : scalars(text)) {
    const auto v = static_cast<int32_t>(c);
    if (vocabulary_text::isLetter(v) || vocabulary_text::isMark(v) || vocabulary_text::isNumber(v)) return true;
  }
  return false;
}

}  // namespace voxlet::NemotronText
