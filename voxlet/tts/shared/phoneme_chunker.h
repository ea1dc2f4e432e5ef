// PhonemeChunker: cuts a long phoneme string into pieces no longer than a
// synthesis model's input limit, after a space or a punctuation mark wherever
// one falls within the limit, hard in the middle of a run otherwise.
//
// Lengths count user-perceived characters, so a phoneme letter with a
// combining mark counts once. Stateless; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace voxlet::tts {

struct PhonemeChunker {
  // Comma, full stop, semicolon, colon, exclamation and question marks,
  // ellipsis and em dash (code points).
  static const std::unordered_set<char32_t>& defaultBoundaryPunctuation();

  // The pieces in text order: each trimmed, non-empty and at most maxLength
  // (at least 1) characters long. A boundary mark stays at the end of its piece.
  static std::vector<std::string> chunk(std::string_view text, size_t maxLength,
                                        const std::unordered_set<char32_t>& boundaryPunctuation);
};

}  // namespace voxlet::tts
