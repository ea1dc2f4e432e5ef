// The saved form of one recording session and its element records.
//
// SessionData is a plain value: the transcript (words with times and
// speakers), the speakers, the operator's highlights, cuts and take marks,
// notes, citations, and the video-sync and timecode values gathered while
// recording. The live Session makes one with snapshot(); the session store
// writes it as session.json with encodeSessionDocument() and reads it back
// with decodeSessionDocument(), which also reads the older form of the file
// (take marks stored as "restarts") and identifiers in lower case.
//
// Times are seconds on the session clock (0 = start of recording). A word is
// addressed by its index in `words`; word ranges are closed index ranges.
// Records are equal when every field is equal, texts compared under canonical
// equivalence. Nothing here checks indices against the word list or speaker
// ids against the speaker list: readable but inconsistent documents are
// accepted as they are, and the queries tolerate them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/closed_range.h"
#include "src/base/date.h"
#include "src/base/json.h"
#include "src/base/uuid.h"
#include "src/core/session/citation.h"
#include "src/core/timing/timecode_clock.h"
#include "src/core/timing/video_sync.h"
#include "src/core/timing/video_tile.h"

namespace corvel::core {

using WordRange = base::IndexRange;

struct Word {
  std::string text;  // as recognised, punctuation attached, or a lone mark
  double start = 0;
  double end = 0;
  base::Uuid speakerID;
  // Heard live over a stretch whose audio never reached the session's files
  // (the disk refused or dropped it): the word has no sound to play or check.
  // Written as "overUnsavedAudio" only when true.
  bool overUnsavedAudio = false;

  // A moment inside the word: 0.15 s before its end for words longer than
  // 0.3 s, its middle for shorter ones, never before its start.
  double speechPoint() const;

  friend bool operator==(const Word& a, const Word& b);
};

// The number after `highest`, held at the largest int rather than overflowing
// (a damaged file may carry any number).
inline int nextSpeakerNumber(int highest) { return highest < 2147483647 ? highest + 1 : highest; }

struct Speaker {
  base::Uuid id;
  int number = 0;
  std::optional<std::string> name;
  std::optional<int> colorIndex;  // into the five-colour speaker palette

  // `name` when stored (even empty), else "PERSON " and the number.
  std::string displayName() const;

  friend bool operator==(const Speaker& a, const Speaker& b);
};

enum class HighlightColor { yellow, green, blue, pink, orange };
inline constexpr std::array<HighlightColor, 5> allHighlightColors{
    HighlightColor::yellow, HighlightColor::green, HighlightColor::blue, HighlightColor::pink,
    HighlightColor::orange};

struct Highlight {
  base::Uuid id;
  WordRange words;
  HighlightColor color = HighlightColor::yellow;

  friend bool operator==(const Highlight&, const Highlight&) = default;
};

struct CutMark {
  base::Uuid id;
  WordRange words;

  friend bool operator==(const CutMark&, const CutMark&) = default;
};

struct TakeMark {
  // `new_` is the mark where a new take starts ("new" in documents).
  enum class Kind { stop, new_ };

  base::Uuid id;
  Kind kind = Kind::stop;
  double time = 0;

  // "STOP TAKE 1:05" / "NEW TAKE 1:02:05".
  std::string tag() const;

  friend bool operator==(const TakeMark&, const TakeMark&) = default;
};

struct Note {
  base::Uuid id;
  std::string text;
  double anchorTime = 0;
  std::optional<std::int64_t> anchorWord;
  base::Date createdAt;
  std::optional<WordRange> context;
  std::optional<std::string> author;      // a viewer's name; absent for the host's notes
  std::optional<base::Uuid> authorID;

  friend bool operator==(const Note& a, const Note& b);
};

// A stretch of the session a medium file does not hold: the disk refused
// it (written as silence, or left out of the picture, once the disk took
// writes again) or, when it runs to the session's end, the file stopped
// there. Times in session seconds.
struct MediaGap {
  std::string file;  // "audio.m4a", "mic-1.m4a", "video.mov"
  double start = 0;
  double end = 0;

  friend bool operator==(const MediaGap&, const MediaGap&) = default;
};

// How far a recording's end got, for the next start: stopped, its files
// still to be read back (the next start finishes that read quietly), or
// stopped and read back, `isCompleted` then saying whether they are whole.
// Absent while recording, for a recording cut off before its Stop (which
// the next start offers to restore), and in files written before this was
// kept. Written as "recordingEnd": "stopped" or "checked".
enum class RecordingEnd { stopped, checked };

struct SessionData {
  std::string title;
  base::Date createdAt;
  bool isCompleted = false;
  double duration = 0;
  std::vector<Word> words;
  std::vector<Speaker> speakers;
  std::vector<Highlight> highlights;
  std::vector<Note> notes;
  std::vector<CutMark> cuts;
  std::vector<TakeMark> takes;
  bool usesMics = false;
  std::vector<Citation> citations;
  std::optional<double> videoOffset;
  std::optional<TimecodeClock> timecode;
  std::optional<std::vector<VideoTile>> videoTiles;
  std::optional<VideoSync> videoSync;
  std::optional<std::vector<MediaGap>> mediaGaps;
  std::optional<RecordingEnd> recordingEnd;

  // Display name of a speaker id: its displayName(), or "PERSON ?" when no
  // speaker has the id.
  std::string speakerName(const base::Uuid& id) const;
  // Whether some cut's range holds the word index.
  bool isCut(std::int64_t index) const;

  friend bool operator==(const SessionData& a, const SessionData& b);
};

std::string_view rawValue(HighlightColor color);
std::string_view rawValue(TakeMark::Kind kind);
std::string_view rawValue(RecordingEnd end);
template <>
std::optional<HighlightColor> fromRawValue<HighlightColor>(std::string_view text);
template <>
std::optional<TakeMark::Kind> fromRawValue<TakeMark::Kind>(std::string_view text);
template <>
std::optional<RecordingEnd> fromRawValue<RecordingEnd>(std::string_view text);

void to_json(base::Json& out, const MediaGap& value);
void from_json(const base::Json& in, MediaGap& value);
void to_json(base::Json& out, const Word& value);
void from_json(const base::Json& in, Word& value);
void to_json(base::Json& out, const Speaker& value);
void from_json(const base::Json& in, Speaker& value);
void to_json(base::Json& out, HighlightColor value);
void from_json(const base::Json& in, HighlightColor& value);
void to_json(base::Json& out, const Highlight& value);
void from_json(const base::Json& in, Highlight& value);
void to_json(base::Json& out, const CutMark& value);
void from_json(const base::Json& in, CutMark& value);
void to_json(base::Json& out, TakeMark::Kind value);
void from_json(const base::Json& in, TakeMark::Kind& value);
void to_json(base::Json& out, const TakeMark& value);
void from_json(const base::Json& in, TakeMark& value);
void to_json(base::Json& out, const Note& value);
void from_json(const base::Json& in, Note& value);
void to_json(base::Json& out, const SessionData& value);
void from_json(const base::Json& in, SessionData& value);

// The session writer: pretty-printed, keys of every object sorted. Throws
// base::JsonError when the document holds a number that is not finite.
std::string encodeSessionDocument(const SessionData& data);
// The session reader: compact or pretty text. Throws base::JsonError for
// malformed text, a missing required key, a wrong type, a bad UUID, an
// unknown enumeration text or a reversed word range; nothing partial is
// returned. A 32-bit integer of a speaker or a video tile that lies outside
// its range (a damaged file) is read as the nearest end of the range, and a
// camera delay keyed by such a strip number is left out; the second form
// appends one line per such mend to `mends`, for the caller to log.
SessionData decodeSessionDocument(std::string_view text);
SessionData decodeSessionDocument(std::string_view text, std::vector<std::string>& mends);

}  // namespace corvel::core
