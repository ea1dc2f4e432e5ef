// Supertonic3TextChunker: splits the caller's text into chunks short enough
// for one pass of the Supertonic3 models, cutting at paragraphs first, then
// sentences (not after common abbreviations), then commas, then spaces.
// Lengths count user-perceived characters. A chunk never has white space at
// either end and is never empty; a single word longer than the limit stays
// whole. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace voxlet::tts {

struct Supertonic3TextChunker {
  // The chunks in text order; none for a blank text.
  static std::vector<std::string> chunk(std::string_view text, int maxLen);

  static std::vector<std::string> splitParagraphs(std::string_view text);
  static std::vector<std::string> splitSentences(std::string_view paragraph);
  static void packSentences(std::string_view paragraph, int maxLen, std::vector<std::string>& into);
  static void packCommas(std::string_view sentence, int maxLen, std::vector<std::string>& into);
  static void packWords(std::string_view part, int maxLen, std::vector<std::string>& into);

  // User-perceived characters.
  static int length(std::string_view text);
};

}  // namespace voxlet::tts
