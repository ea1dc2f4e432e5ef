// Supertonic3UnicodeProcessor: text and its language code to the fixed-length
// id rows and masks the Supertonic3 text encoder and duration predictor take.
// The text is normalized (NFKD, emoji dropped, dashes, quotes and symbols
// rewritten, spaces collapsed, a closing full stop added), wrapped in
// "<code>…</code>" and every Unicode scalar is looked up in the table of
// "unicode_indexer.json" (position v: the id of code point v). The models
// read characters; there is no grapheme-to-phoneme step.
//
// An immutable value; every operation is pure and may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::tts {

struct Supertonic3UnicodeProcessor {
  std::vector<int64_t> indexer;

  struct Encoded {
    std::vector<std::vector<int64_t>> ids;                // one row of 128 per text
    std::vector<std::vector<std::vector<float>>> mask;    // one 1 × 128 matrix per text
  };

  // Texts and languages are paired by position (same length). Throws
  // Supertonic3Error: unsupportedLanguage (exact, case-sensitive codes),
  // emptyText (nothing left between the tags). Ids beyond the table read -1;
  // positions after the text read 0; scalars after the 128th are not encoded
  // (callers that must not lose text check `scalarCount` first).
  Encoded encode(const std::vector<std::string>& texts, const std::vector<std::string>& languages) const;

  // The normalized text between "<lang>" and "</lang>". Never fails.
  static std::string preprocess(std::string_view text, std::string_view lang);
  // The number of Unicode scalars of `preprocess(text, lang)`: the positions
  // the text takes.
  static int64_t scalarCount(std::string_view text, std::string_view lang);
  // Per length, a one-row matrix of maxLen floats: min(length, maxLen) ones, then zeros.
  static std::vector<std::vector<std::vector<float>>> mask(const std::vector<int64_t>& lengths, int64_t maxLen);
};

}  // namespace voxlet::tts
