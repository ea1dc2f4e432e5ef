// The shapes every time shown to the user takes, and where the transcript
// puts its half-minute stamps. Pure functions; callable from any thread.
//
// Times are seconds of session time. Both formatters round down to whole
// seconds and show negative times as zero. A time that is not finite is shown
// as zero, and one beyond the 64-bit range is held at its end.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvel::core {

struct Word;

// Seconds between the transcript's time stamps.
inline constexpr int timeMarkerInterval = 30;

// "[hh:mm:ss]", hours padded to two digits but not limited ("[100:00:00]").
std::string formatTimecode(double seconds);
// "m:ss" under an hour ("0:05", "59:59"), "h:mm:ss" from an hour on.
std::string formatElapsed(double seconds);

// Word index -> stamp time (whole seconds) for every word that starts in a
// later interval than the last stamp. Nothing is stamped in the first
// interval; stamps of earlier words never change when words are appended.
// An interval below 1 is taken as 1.
std::map<std::int64_t, std::int64_t> timeMarkerIndices(const std::vector<Word>& words, int every);

}  // namespace corvel::core
