// Turning token ids into text through an id-to-piece vocabulary the way the
// offline recognizers share (pieces joined, U+2581 read as a space, the ends
// trimmed; see TokenText), and the special tags written "<|" tag "|>" that
// some models put into their output.
//
// Pure functions over UTF-8 std::string values, safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "voxlet/asr/parakeet/vocabulary.h"
#include "voxlet/asr/streaming/tokenizer.h"

namespace voxlet {

// The pieces of the ids joined in order; ids without a piece add nothing.
std::string joinPieces(const Vocabulary& vocabulary, const std::vector<int64_t>& ids);

// Pieces joined, marks read as spaces, space separators and tabs trimmed.
std::string decodePieces(const Vocabulary& vocabulary, const std::vector<int64_t>& ids);

// The tags of every "<|" tag "|>" in the text, left to right, where a tag is
// any run of characters other than "|" (the pattern <\|([^|]*)\|>).
std::vector<std::string> specialTags(std::string_view text);
// The text with every such tag removed, nothing else changed.
std::string removingSpecialTags(std::string_view text);

}  // namespace voxlet
