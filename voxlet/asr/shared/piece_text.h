// Turning SentencePiece-style token pieces into text, the way the package's
// recognizers share: pieces joined without separator, the word-boundary mark
// U+2581 read as a space, horizontal white space trimmed at both ends, and
// special tags written "<|" tag "|>" found or removed.
//
// Pure functions over UTF-8 std::string values, safe on any thread; malformed
// UTF-8 passes through unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "voxlet/asr/parakeet/vocabulary.h"

namespace voxlet {

inline constexpr std::string_view kWordBoundaryMark = "\u2581";

// The pieces of the ids joined in order; ids without a piece add nothing.
std::string joinPieces(const Vocabulary& vocabulary, const std::vector<int64_t>& ids);

// Every U+2581 replaced by one space.
std::string replacingWordBoundaryMarks(std::string_view text);

// Unicode space separators (category Zs) and the tab, which is what the
// recognizers trim; line breaks and other controls stay.
bool isHorizontalWhitespace(int32_t scalar);
// The text without horizontal white space at either end.
std::string_view trimmingHorizontalWhitespace(std::string_view text);

// Pieces joined, marks read as spaces, the ends trimmed: the plain decoding
// of token ids most recognizers give.
std::string decodePieces(const Vocabulary& vocabulary, const std::vector<int64_t>& ids);

// The tags of every "<|" tag "|>" in the text, left to right, where a tag is
// any run of characters other than "|" (the pattern <\|([^|]*)\|>).
std::vector<std::string> specialTags(std::string_view text);
// The text with every such tag removed, nothing else changed.
std::string removingSpecialTags(std::string_view text);

}  // namespace voxlet
