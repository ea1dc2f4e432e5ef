/*
 * Handles UTF-8 text mostly through ICU. The edit distance of two texts first splits both into
 * grapheme clusters and then runs the header's list template on the pieces. Scalar decoding and
 * validation both rest on ICU's U8_NEXT macro, which reports malformed input as a negative value.
 */
#include "voxlet/shared/string_utils.h"

#include <unicode/locid.h>
#include <unicode/ubrk.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace voxlet {

std::vector<std::string> StringUtils::characters(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
  if (U_FAILURE(status)) {
    if (it) ubrk_close(it);
    if (ut) utext_close(ut);
    // Without ICU's rules fall back to one entry per byte run of a scalar.
    for (char c : text) out.emplace_back(1, c);
    return out;
  }
  // The text goes in through a UText over UTF-8, so the boundaries are byte offsets and can cut
  // the original view directly.
  ubrk_setUText(it, ut, &status);
  int32_t start = ubrk_first(it);
  // Each boundary ends one cluster and starts the next. For "e" followed by U+0301 the first
  // boundary after 0 is 3, so all three bytes become one entry.
  for (int32_t end = ubrk_next(it); end != UBRK_DONE; start = end, end = ubrk_next(it))
    out.emplace_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
  ubrk_close(it);
  utext_close(ut);
  return out;
}

std::vector<int32_t> StringUtils::scalars(std::string_view text) {
  std::vector<int32_t> out;
  int32_t i = 0, n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    // U8_NEXT moves i itself, by at least one byte even on malformed input, so the loop ends
    // without an increment of its own.
    U8_NEXT(text.data(), i, n, c);
    out.push_back(c);
  }
  return out;
}

int StringUtils::levenshteinDistance(std::string_view a, std::string_view b) {
  // Vector arguments pick the template overload. Replacing one accented letter therefore costs 1,
  // however many bytes it takes.
  return levenshteinDistance(characters(a), characters(b));
}

bool StringUtils::isValidUtf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < length;) {
    // ASCII bytes are complete on their own and skip the decoder.
    if (data[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(data, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string StringUtils::lowercased(std::string_view text) {
  std::string out;
  // The length is passed explicitly because a string_view need not end in a null. The root locale
  // makes "I" become "i" whatever the host's language.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string_view StringUtils::trimAsciiWhiteSpace(std::string_view text) {
  constexpr std::string_view white = " \t\n\r\v\f";
  const auto begin = text.find_first_not_of(white);
  // Past this point some character is not white, so the search from the end succeeds too. For " ab
  // " the bounds are 1 and 2, giving a length of 2.
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(white) - begin + 1);
}

}  // namespace voxlet
