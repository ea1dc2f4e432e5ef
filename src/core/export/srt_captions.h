// SRT captions of a session's transcript, for the editor.
//
// Cues never cross from one speaker to the next, end at sentence ends, and stay
// within a character and a duration limit (tested after each word, so the word
// that crosses a limit ends its cue); each speaker turn's first cue starts with
// the speaker's name in capitals. Pure; any thread; never fails.
#pragma once

#include <cstdint>
#include <string>

namespace corvel::core {

struct SessionData;

namespace EditExport {

std::string srt(const SessionData& session, std::int64_t maxCharacters, double maxSeconds);

// "HH:MM:SS,mmm", hours not wrapped; negative and non-finite times give zero,
// and times beyond what the stamp can hold are held at its largest value.
std::string srtTimestamp(double seconds);

}  // namespace EditExport
}  // namespace corvel::core
