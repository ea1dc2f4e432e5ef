/*
 * Splits phoneme text into trimmed pieces of at most maxLength characters, as
 * StringUtils::characters counts them. It works greedily: from the current position it takes a
 * full window, cuts after the last white space or boundary mark in it, and skips white space
 * before the next piece. A window without such a place is cut at its full width.
 */
#include "voxlet/tts/shared/phoneme_chunker.h"

#include <unicode/utf8.h>

#include <algorithm>

#include "voxlet/shared/string_utils.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts {
namespace {

struct Character {
  std::string text;
  bool whiteSpace;
  char32_t single;  // the scalar of a one-scalar character, else 0
};

void appendChunk(const std::vector<Character>& chars, size_t from, size_t to, std::vector<std::string>& out) {
  std::string piece;
  for (size_t i = from; i < to; ++i) piece += chars[i].text;
  std::string trimmed = trimWhiteSpace(piece);
  // A piece of nothing but white space is dropped, so the result holds no empty strings.
  if (!trimmed.empty()) out.push_back(std::move(trimmed));
}

}  // namespace

const std::unordered_set<char32_t>& PhonemeChunker::defaultBoundaryPunctuation() {
  static const std::unordered_set<char32_t> s{U',', U'.', U';', U':', U'!', U'?', U'\u2026', U'\u2014'};
  return s;
}

std::vector<std::string> PhonemeChunker::chunk(std::string_view text, size_t maxLength,
                                               const std::unordered_set<char32_t>& boundaryPunctuation) {
  std::vector<std::string> out;
  // A length of 0 would leave the window empty and the loop below would never advance.
  maxLength = std::max<size_t>(maxLength, 1);
  std::vector<Character> chars;
  for (auto& ch : StringUtils::characters(text)) {
    // A character is white space when its first scalar is (a space followed
    // by a combining mark is still a gap between words).
    UChar32 first = firstScalar(ch);
    int32_t width = U8_LENGTH(first);
    char32_t single = (first >= 0 && static_cast<size_t>(width) == ch.size()) ? static_cast<char32_t>(first) : 0;
    chars.push_back({std::move(ch), isWhiteSpace(first), single});
  }
  if (chars.empty()) return out;
  if (chars.size() <= maxLength) {
    appendChunk(chars, 0, chars.size(), out);
    return out;
  }
  size_t p = 0;
  while (p < chars.size() && chars[p].whiteSpace) ++p;
  auto isCut = [&](size_t j) {
    return chars[j].whiteSpace || (chars[j].single && boundaryPunctuation.count(chars[j].single));
  };
  while (chars.size() - p > maxLength) {
    size_t limit = p + maxLength;
    size_t end = limit;
    // With a length of 5, "ab cd ef" is searched back from "d" to the first space, giving "ab";
    // the remaining five characters then fit as "cd ef". Position p itself is not tested, so a
    // mark that opens the window does not become a piece by this search.
    for (size_t j = limit - 1; j > p; --j) {
      if (isCut(j)) {
        end = j + 1;
        break;
      }
    }
    appendChunk(chars, p, end, out);
    p = end;
    while (p < chars.size() && chars[p].whiteSpace) ++p;
  }
  if (p < chars.size()) appendChunk(chars, p, chars.size(), out);
  return out;
}

}  // namespace voxlet::tts
