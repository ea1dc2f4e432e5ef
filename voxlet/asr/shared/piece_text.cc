#include "voxlet/asr/shared/piece_text.h"

namespace voxlet {
namespace {

// The scalar that starts at `at`, and its length; a malformed byte counts as
// a scalar of its own that is no white space.
std::pair<int32_t, size_t> scalarAt(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || at + length > text.size()) return {-1, 1};
  int32_t scalar = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return {-1, 1};
    scalar = (scalar << 6) | (byte(at + k) & 0x3F);
  }
  return {scalar, length};
}

// The start of the scalar that ends just before `end`.
size_t previousScalarStart(std::string_view text, size_t end) {
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

}  // namespace

std::string joinPieces(const Vocabulary& vocabulary, const std::vector<int64_t>& ids) {
  std::string joined;
  for (int64_t id : ids) {
    if (id < INT32_MIN || id > INT32_MAX) continue;
    auto it = vocabulary.find(static_cast<int>(id));
    if (it != vocabulary.end()) joined += it->second;
  }
  return joined;
}

std::string replacingWordBoundaryMarks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    size_t mark = text.find(kWordBoundaryMark, at);
    if (mark == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, mark - at));
    out.push_back(' ');
    at = mark + kWordBoundaryMark.size();
  }
  return out;
}

bool isHorizontalWhitespace(int32_t c) {
  return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trimmingHorizontalWhitespace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    auto [scalar, length] = scalarAt(text, begin);
    if (!isHorizontalWhitespace(scalar)) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = previousScalarStart(text, end);
    auto [scalar, length] = scalarAt(text, start);
    if (start + length != end || !isHorizontalWhitespace(scalar)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string decodePieces(const Vocabulary& vocabulary, const std::vector<int64_t>& ids) {
  return std::string(trimmingHorizontalWhitespace(replacingWordBoundaryMarks(joinPieces(vocabulary, ids))));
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
