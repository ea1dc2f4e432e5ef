#include "voxlet/shared/string_utils.h"

#include <unicode/ubrk.h>
#include <unicode/utf8.h>
#include <unicode/utext.h>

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
  ubrk_setUText(it, ut, &status);
  int32_t start = ubrk_first(it);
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
    U8_NEXT(text.data(), i, n, c);
    out.push_back(c);
  }
  return out;
}

int StringUtils::levenshteinDistance(std::string_view a, std::string_view b) {
  return levenshteinDistance(characters(a), characters(b));
}

}  // namespace voxlet
