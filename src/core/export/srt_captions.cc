/*
 * Cuts a transcript into caption cues and writes them as SRT text. srt() walks each transcript
 * line word by word, collects words until a limit or a sentence end closes the cue, and only then
 * numbers and prints all cues through srtTimestamp(). Times that are not finite become 0 on the
 * way in.
 */
#include "src/core/export/srt_captions.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "src/core/session/session_data.h"
#include "src/base/unicode.h"
#include "src/core/session/transcript_queries.h"

namespace corvel::core::EditExport {

namespace {

struct Cue {
  double start;
  double end;
  std::string text;
};

// Session times from a loaded file may be anything; keep the arithmetic finite.
double finite(double seconds) { return std::isfinite(seconds) ? seconds : 0; }

}  // namespace

std::string srtTimestamp(double seconds) {
  // Above this the millisecond count no longer fits a 64-bit integer.
  constexpr double kLargest = 9.2e15;
  double ms = std::isfinite(seconds) && seconds > 0 ? std::round(seconds * 1000.0) : 0;
  if (ms > kLargest) ms = kLargest;
  // 3661.5 s is 3661500 ms and prints as "01:01:01,500"; hours are not wrapped, so 100 hours print
  // as "100:00:00,000".
  const auto total = static_cast<long long>(ms);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld,%03lld", total / 3600000, (total / 60000) % 60,
                (total / 1000) % 60, total % 1000);
  return buffer;
}

std::string srt(const SessionData& session, std::int64_t maxCharacters, double maxSeconds) {
  const auto& words = session.words;
  std::vector<Cue> cues;
  for (const Line& line : lines(words)) {
    const std::string label = base::unicode::uppercased(session.speakerName(line.speakerID));
    bool firstCue = true;
    std::vector<std::string> pending;
    double pendingStart = 0;
    double pendingEnd = 0;
    // Turns the pending words into a cue; with none pending it does nothing, so the extra call
    // after the loop adds no empty cue. Only a line's first cue carries the speaker's label.
    const auto close = [&] {
      if (pending.empty()) return;
      std::string text = joinWords(pending);
      if (firstCue) {
        text = label + ": " + text;
        firstCue = false;
      }
      cues.push_back({pendingStart, pendingEnd, std::move(text)});
      pending.clear();
    };
    for (std::int64_t i = line.wordRange.lower; i < line.wordRange.upper; ++i) {
      const Word& word = words[static_cast<std::size_t>(i)];
      if (pending.empty()) pendingStart = finite(word.start);
      pending.push_back(word.text);
      pendingEnd = finite(word.end);
      const std::string text = joinWords(pending);
      // Checked after the word is added, so a cue may exceed a limit by its last word. The label
      // is not counted.
      if (endsSentence(word.text) || static_cast<std::int64_t>(base::unicode::graphemeCount(text)) >= maxCharacters ||
          pendingEnd - pendingStart >= maxSeconds) {
        close();
      }
    }
    close();
  }

  std::string out;
  for (std::size_t n = 0; n < cues.size(); ++n) {
    const Cue& cue = cues[n];
    if (n > 0) out += '\n';
    out += std::to_string(n + 1);
    out += '\n';
    out += srtTimestamp(cue.start);
    out += " --> ";
    // At least half a second, which also covers an end before the start: 10 to 0 becomes 10 to
    // 10.5.
    out += srtTimestamp(std::max(cue.end, cue.start + 0.5));
    out += '\n';
    out += cue.text;
    out += '\n';
  }
  return out;
}

}  // namespace corvel::core::EditExport
