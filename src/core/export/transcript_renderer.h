// The transcript as the transcript view shows it: one plain text with the
// positions of every word, speaker label, time marker, take tag and line.
//
// TranscriptRenderer is stateless. render() builds the whole text; appendDelta()
// brings a previous rendering up to date by re-rendering only from the first
// line that changed, so live words cost the length of the last line, not of the
// session. Positions are UTF-16 code-unit offsets into `text` (which is held as
// UTF-16), so they index a Qt text document directly; a character outside the
// basic multilingual plane counts as two units. Pure functions over values:
// any thread, no errors. Highlights, cuts and notes are not rendered; the view
// draws them over `wordRanges`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/base/uuid.h"
#include "src/core/session/session_data.h"
#include "src/core/session/transcript_queries.h"

namespace corvel::core {

// A {location, length} pair of UTF-16 offsets.
struct TextRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
  std::int64_t end() const { return location + length; }
  bool operator==(const TextRange&) const = default;
};

struct RenderedTranscript {
  struct Label {
    base::Uuid speakerID;
    std::int64_t lineIndex = 0;
    TextRange range;  // the upper-cased label text
    bool operator==(const Label&) const = default;
  };
  struct LineInfo {
    base::Uuid speakerID;
    HalfOpenRange wordRange;
    std::string name;            // display name as rendered, before upper-casing
    std::int64_t charStart = 0;  // first unit of the label; the newline before it is at charStart - 1
    bool operator==(const LineInfo&) const = default;
  };
  struct Take {
    TextRange range;  // the tag without the space after it
    base::Uuid id;
    TakeMark::Kind kind;
  };

  std::u16string text;
  std::vector<TextRange> wordRanges;  // one per word of the session, in word order
  std::vector<Label> labels;          // one per line
  std::vector<TextRange> markers;     // time markers, in text order
  std::vector<Take> takes;            // take tags, in text order
  std::vector<LineInfo> lines;        // one per line

  std::int64_t length() const { return static_cast<std::int64_t>(text.size()); }
  // The line holding a text offset (a newline belongs to the line before it);
  // nothing when there are no lines or the offset lies outside 0...length.
  std::optional<std::int64_t> lineIndex(std::int64_t position) const;

  // Takes compare by range and id only.
  bool operator==(const RenderedTranscript& other) const;
};

// The words a text range covers, in part or whole; nothing when it touches none.
std::optional<WordRange> wordIndices(TextRange range, const RenderedTranscript& rendered);

namespace TranscriptRenderer {

struct Delta {
  std::int64_t replaceFrom = 0;  // offset in the previous text from which it is replaced
  std::u16string text;           // replaces the previous text from replaceFrom to its end
  RenderedTranscript updated;    // the complete new rendering
};

RenderedTranscript render(const SessionData& data);

// `previous` must be this renderer's output (the caller's last rendering); pass
// it with std::move so its kept prefix is reused rather than copied. Edits to
// words of unchanged lines, and takes among them, are not detected: the caller
// renders in full for those.
Delta appendDelta(RenderedTranscript previous, const SessionData& data);

}  // namespace TranscriptRenderer
}  // namespace corvel::core
