// Pure queries over a transcript: speaker lines, readable text from word
// texts, take marks placed on words, the words of discarded retakes, note
// context, speaker shares, search, and short device labels.
//
// `words` is always a list in non-decreasing order of `start` (time lookups
// are binary searches). Ranges that reach past the words are tolerated. None
// of these functions keeps state or fails; callable from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/uuid.h"
#include "src/core/session/session_data.h"

namespace corvel::core {

// A half-open range of word indices: lower included, upper excluded.
struct HalfOpenRange {
  std::int64_t lower = 0;
  std::int64_t upper = 0;

  bool empty() const { return upper <= lower; }
  friend bool operator==(const HalfOpenRange&, const HalfOpenRange&) = default;
};

// A run of consecutive words said by one speaker.
struct Line {
  base::Uuid speakerID;
  HalfOpenRange wordRange;

  friend bool operator==(const Line&, const Line&) = default;
};

// One speaker's share of the words.
struct SpeakerShare {
  std::int64_t words = 0;
  std::int64_t percent = 0;  // of all words, rounded half away from zero

  friend bool operator==(const SpeakerShare&, const SpeakerShare&) = default;
};

// Maximal runs of one speaker, in word order; two runs of one speaker are two lines.
std::vector<Line> lines(const std::vector<Word>& words);

// Texts joined by single spaces, none before a text that begins with one of
// ".,?!;:" (an empty text still gets its space).
std::string joinWords(const std::vector<std::string>& texts);
std::string joinWords(const std::vector<std::string_view>& texts);
// The texts of words lower...upper (clamped to the words), joined as above.
std::string joinWords(const std::vector<Word>& words, std::int64_t lower, std::int64_t upper);

// Whether the text's first character is one of ".,?!;:".
bool isAttachedPunctuation(std::string_view text);
// Whether the text's last character is one of ".?!".
bool endsSentence(std::string_view text);

// Index of the first word starting at or after `time`; the word count when none.
std::int64_t firstWord(double atOrAfter, const std::vector<Word>& words);

// Word index -> the marks shown before that word, in time order.
std::map<std::int64_t, std::vector<TakeMark>> takeMarkIndices(const std::vector<TakeMark>& marks,
                                                              const std::vector<Word>& words);

// The word ranges of discarded retakes: from a stop mark to the next new mark.
std::vector<WordRange> dimmedWordRanges(const std::vector<TakeMark>& marks, const std::vector<Word>& words);

// The context of every note, in note order, each split at speaker changes.
std::vector<WordRange> noteContextRanges(const std::vector<Note>& notes, const std::vector<Word>& words,
                                         int sentences);

// Speaker -> number of words and whole percentage of all words.
std::map<base::Uuid, SpeakerShare> speakerShares(const std::vector<Word>& words);

// Whole-word matches that ignore case and punctuation; the last search word
// matches as a prefix. Ranges in order of their first word; they may overlap.
std::vector<WordRange> searchMatches(std::string_view search, const std::vector<Word>& words);

// A short label for an audio input's name ("Comp Mic", "iPhone", "Shure").
std::string shortDeviceName(std::string_view name);

}  // namespace corvel::core
