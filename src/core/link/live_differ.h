// Live diffs of the session being recorded, and the viewer's check of their
// numbering.
//
// LiveDiffer is the recording machine's memory of what it last sent to the
// room. full() starts over from a snapshot; update() reads the live Session
// every publishing turn (0.5 s, main thread) and returns what changed since
// the last call: the words from the first changed one to the end, and the
// complete small lists. A change of the session's editVersion (an operator's
// edit) resends every word.
//
// Cost: update() must not grow with the transcript. The words are followed
// through the session's WordsMark, so a turn with no new words compares no
// word, a turn after words were appended compares none of the old ones, and a
// speaker reassigned to recent words compares only from there; the sent words
// are kept current by cutting and appending the changed tail, never by
// copying the list. Only the first update after full() may compare the whole
// shared prefix once.
//
// The notes, which viewers add to by the thousand, are followed through the
// session's NotesMark the same way: a turn finds the notes that changed since
// the last without comparing or copying the list, and the update carries
// only those (and the ids of those removed). The differ keeps the ids it has
// sent, not the notes; the whole list goes only after it was put back or
// replaced as a whole.
//
// LiveFollower is the viewer's sequence check: reset at every full, then each
// update must carry the next number or the viewer asks for a resync.
//
// Plain values without locks; the differ lives on the main thread with the
// session, the follower on the link client's queue. Nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "src/core/link/full.h"
#include "src/core/link/live_update.h"
#include "src/core/link/strip_look.h"
#include "src/core/session/session.h"
#include "src/core/session/session_data.h"

namespace corvel::core {

using StripLooks = std::vector<StripLook>;

class LiveDiffer {
 public:
  LiveDiffer() = default;

  // Starts over from `data` (a snapshot of the live session), as a viewer
  // holds it once rebuilt from the returned full: the data's lists, no
  // volatile text, the last word's speaker as current speaker. Numbering
  // restarts at 1. `folder`: the live session's folder name ("" without one).
  // `notes`: the mark of the session's notes when `data` was taken from it,
  // so the differ follows them from there without keeping a copy of them.
  Full full(const SessionData& data, const std::string& folder, const StripLooks& strips,
            std::optional<Session::NotesMark> notes = std::nullopt);
  // What changed since the last call; none when nothing did.
  std::optional<LiveUpdate> update(const Session& session, const StripLooks& strips);

  std::int64_t seq() const { return seq_; }
  const std::vector<Word>& sentWords() const { return sentWords_; }
  std::optional<std::int64_t> sentEditVersion() const { return sentEditVersion_; }

 private:
  // The first word index at which the session's words differ from the sent
  // ones (or the shorter count when they agree throughout).
  std::size_t firstChangedWord(const Session& session) const;
  // Puts into `u` how the session's notes differ from those sent, and
  // records them as sent; false when they do not.
  bool notesChanged(const Session& session, LiveUpdate& u);
  // The same by comparing against the notes of the last full snapshot.
  bool notesChangedSinceFull(const std::vector<Note>& notes, LiveUpdate& u);

  std::int64_t seq_ = 0;
  std::vector<Word> sentWords_;
  std::optional<std::int64_t> sentEditVersion_;
  std::vector<Speaker> sentSpeakers_;
  // The ids of the notes as last sent; the notes themselves only from a full
  // snapshot until the first update after it.
  std::unordered_set<base::Uuid> sentNoteIDs_;
  std::optional<std::vector<Note>> notesAtFull_;
  std::optional<Session::NotesMark> notesMark_;
  std::vector<CutMark> sentCuts_;
  std::vector<TakeMark> sentTakes_;
  std::vector<Highlight> sentHighlights_;
  std::vector<Citation> sentCitations_;
  std::string sentVolatile_;
  double sentDuration_ = 0;
  std::optional<base::Uuid> sentCurrentSpeaker_;
  std::optional<VideoSync> sentVideoSync_;
  StripLooks sentStrips_;
  // The session's word list as sentWords_ last matched it; none after full().
  std::optional<Session::WordsMark> sentMark_;
};

class LiveFollower {
 public:
  // Whether the update is the next in sequence; only then is it counted.
  bool accept(const LiveUpdate& update);
  void reset() { expected_ = 1; }
  std::int64_t expected() const { return expected_; }

 private:
  std::int64_t expected_ = 1;
};

// Applies an update to a stored session document: words from `fromWord` (0
// when negative, at most the word count) are replaced by the update's, the
// six lists, the duration and the video sync are taken over.
void apply(SessionData& data, const LiveUpdate& update);

}  // namespace corvel::core
