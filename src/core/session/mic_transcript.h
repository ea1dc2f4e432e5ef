// Joins the transcripts recognised separately from each microphone's file
// into one session transcript.
//
// merge() drops the copies of a word a microphone only heard as bleed and
// keeps one copy of a word two microphones both recognised; sessionWords()
// gives the merged words one speaker per strip of a saved session;
// remap() puts a new word list into a session and carries notes, highlights
// and cuts over by time. Stateless; callable from any thread. merge() calls
// the loudness function synchronously on the calling thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/core/session/session_data.h"

namespace corvel::core {

// One word recognised in one microphone's file.
struct MicWord {
  std::string text;
  double start = 0;
  double end = 0;
  int strip = 0;

  friend bool operator==(const MicWord&, const MicWord&) = default;
};

namespace MicTranscript {

// A copy is bleed when the loudest microphone over the word is louder than it
// by more than this, in decibels.
inline constexpr double bleedMargin = 6.0;

// Loudness of a strip over [start, end], in decibels (higher is louder).
using Level = std::function<double(int strip, double start, double end)>;

// The comparison key of a word's text: lower-cased, only letters, marks and
// digits kept.
std::string key(std::string_view text);

// One list sorted by start (stable), without bleed and without the quieter of
// two overlapping copies of one word on different strips. Runs in
// O(n log n + overlapping pairs), not over all pairs.
std::vector<MicWord> merge(const std::map<int, std::vector<MicWord>>& streams, const Level& level);

// One Word per input word, speakers found or made per strip (new speakers are
// appended to data.speakers). The words are not stored in `data`.
std::vector<Word> sessionWords(const std::vector<MicWord>& words, SessionData& data,
                               const std::map<int, std::string>& labels,
                               const std::map<int, std::optional<int>>& colors);

// A copy of `data` holding `words`, with notes, highlights and cuts moved to
// the new words by time.
SessionData remap(const SessionData& data, const std::vector<Word>& words);

}  // namespace MicTranscript

}  // namespace corvel::core
