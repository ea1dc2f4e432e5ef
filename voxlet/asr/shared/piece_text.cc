/*
 * Joins vocabulary pieces into text and finds the special tags in it. Both tag functions run on
 * forEachSpecialTag, which reports each match as offsets into the text, so listing and removing
 * agree on what counts as a tag.
 */
#include "voxlet/asr/shared/piece_text.h"

namespace voxlet {
std::string joinPieces(const Vocabulary& vocabulary, const std::vector<int64_t>& ids) {
  std::string joined;
  for (int64_t id : ids) {
    // Vocabulary keys are int: without this check an id such as 4294967297 would narrow to 1 and
    // pick up an unrelated piece.
    if (id < INT32_MIN || id > INT32_MAX) continue;
    auto it = vocabulary.find(static_cast<int>(id));
    if (it != vocabulary.end()) joined += it->second;
  }
  return joined;
}

std::string decodePieces(const Vocabulary& vocabulary, const std::vector<int64_t>& ids) {
  // Marks become spaces before the trim, so the one opening the first word goes with the ends.
  return TokenText::trimSpaces(TokenText::replaceWordMarks(joinPieces(vocabulary, ids)));
}

namespace {

// Calls `match(begin, end, tagBegin, tagEnd)` for every tag, left to right.
template <class F>
void forEachSpecialTag(std::string_view text, F&& match) {
  size_t at = 0;
  while (true) {
    size_t open = text.find("<|", at);
    if (open == std::string_view::npos) return;
    size_t bar = text.find('|', open + 2);
    if (bar != std::string_view::npos && bar + 1 < text.size() && text[bar + 1] == '>') {
      match(open, bar + 2, open + 2, bar);
      at = bar + 2;
    } else {
      // Steps past the "<" alone, so a tag opening inside the failed match is still found:
      // "<|a<|b|>" gives "b".
      at = open + 1;
    }
  }
}

}  // namespace

std::vector<std::string> specialTags(std::string_view text) {
  std::vector<std::string> tags;
  forEachSpecialTag(text, [&](size_t, size_t, size_t tagBegin, size_t tagEnd) {
    tags.emplace_back(text.substr(tagBegin, tagEnd - tagBegin));
  });
  return tags;
}

std::string removingSpecialTags(std::string_view text) {
  std::string out;
  size_t kept = 0;
  forEachSpecialTag(text, [&](size_t begin, size_t end, size_t, size_t) {
    out.append(text.substr(kept, begin - kept));
    kept = end;
  });
  out.append(text.substr(kept));
  return out;
}

}  // namespace voxlet
