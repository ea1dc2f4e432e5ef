// Edit distance between texts (by user-perceived characters) or lists, and
// the byte-level checks of UTF-8 text that every reader of files shares.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

// Edit distances.
struct StringUtils {
  // Over user-perceived characters (grapheme clusters) of two UTF-8 texts.
  static int levenshteinDistance(std::string_view a, std::string_view b);

  template <class T>
  static int levenshteinDistance(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.empty()) return static_cast<int>(b.size());
    if (b.empty()) return static_cast<int>(a.size());
    std::vector<int> previous(b.size() + 1), current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) previous[j] = static_cast<int>(j);
    for (size_t i = 1; i <= a.size(); ++i) {
      current[0] = static_cast<int>(i);
      for (size_t j = 1; j <= b.size(); ++j) {
        int cost = a[i - 1] == b[j - 1] ? 0 : 1;
        current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      }
      std::swap(previous, current);
    }
    return previous[b.size()];
  }

  // The text split into grapheme clusters.
  static std::vector<std::string> characters(std::string_view text);

  // The Unicode scalars of a UTF-8 text; each malformed byte run gives a
  // negative value, so callers can treat it as matching nothing.
  static std::vector<int32_t> scalars(std::string_view text);

  // Whether the bytes are well-formed UTF-8: no overlong form, surrogate,
  // value past U+10FFFF or cut-off sequence.
  static bool isValidUtf8(std::string_view bytes);

  // The text without ASCII white space (space, tab, line breaks, vertical tab,
  // form feed) at either end.
  static std::string_view trimAsciiWhiteSpace(std::string_view text);

  // The text in lower case by Unicode's rules for no particular language.
  static std::string lowercased(std::string_view text);
};

}  // namespace voxlet
