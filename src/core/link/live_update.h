// The live delta the recording Mac sends to viewers at every publishing turn:
// the words from `fromWord` to the end, the whole current small lists, the
// notes that changed, the volatile text, duration, current speaker and video
// sync. A viewer applies it with Session::apply(). Its keys stand flat in the
// "update" link message.
//
// The notes are the one list viewers add to, thousands of notes in a busy
// room: an update carries the notes that changed ("noteChanges", and the ids
// of those removed, "notesRemoved") rather than the whole list, so what one
// change costs every viewer does not grow with the session. The whole list
// ("notes", as before) comes only where changes cannot say it: after the
// list was put back or replaced as a whole. A full snapshot always has it.
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/base/uuid.h"
#include "src/core/session/citation.h"
#include "src/core/link/link_json.h"
#include "src/core/link/strip_look.h"
#include "src/core/session/session_data.h"
#include "src/core/timing/video_sync.h"

namespace corvel::core {

struct LiveUpdate {
  std::int64_t seq = 0;       // 1 for the first update after the last full snapshot
  std::int64_t fromWord = 0;  // first word of the receiver's list that this update replaces
  std::vector<Word> words;    // the sender's words from `fromWord` to the end
  std::string volatileText;
  double duration = 0;
  std::optional<base::Uuid> currentSpeakerID;
  std::vector<Speaker> speakers;
  // Present: the complete current notes. Absent: the receiver's notes
  // change, first by `notesRemoved` (every note with one of these ids goes),
  // then by `noteChanges` (each takes the place of the note with its id,
  // or is appended when there is none).
  std::optional<std::vector<Note>> notes;
  std::vector<base::Uuid> notesRemoved;
  std::vector<Note> noteChanges;
  std::vector<CutMark> cuts;
  std::vector<TakeMark> takes;
  std::vector<Highlight> highlights;
  std::vector<Citation> citations;
  std::int64_t editVersion = 0;
  std::optional<VideoSync> videoSync;
  // The host's strip looks, present only when they changed; absent means the
  // receiver keeps the looks it has.
  std::optional<std::vector<StripLook>> strips;

  bool operator==(const LiveUpdate&) const = default;

  // Throws LinkEncodeError / base::JsonError for a non-finite number.
  void writeTo(Json& object) const;
  // Throws LinkDecodeError or base::JsonError.
  static LiveUpdate readFrom(const Json& object);

  // Whether the update changes the notes at all.
  bool changesNotes() const { return notes || !notesRemoved.empty() || !noteChanges.empty(); }
  // The notes it brings: the whole list, or the changed ones.
  const std::vector<Note>& notesBrought() const { return notes ? *notes : noteChanges; }
};

// The update's notes applied to a list of notes (see LiveUpdate::notes).
void applyNotes(std::vector<Note>& notes, const LiveUpdate& update);

}  // namespace corvel::core
