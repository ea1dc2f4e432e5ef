// The rules for viewers' notes on a stored session document. A viewer's note
// carries the viewer's roster name as author and its viewer id as authorID;
// the host's own notes have no authorID. A viewer can change or remove only
// its own notes.
//
// The recording machine applies these on its session-files queue when a
// viewer's note request names a stored session, and merges when it saves its
// own version of a session that viewers may have written notes into. Pure
// functions over values; never throw.
#pragma once

#include "src/base/date.h"
#include "src/base/uuid.h"
#include "src/core/link/link_records.h"
#include "src/core/session/session_data.h"

namespace corvel::core {

// Appends the viewer's note, anchored at the request's time (0 when negative
// or not a number) and at the last word starting at or before it. Refused
// (false, nothing changed) for a blank text or an id already present.
bool addViewerNote(SessionData& data, const NoteRequest& request, const std::string& author,
                   const base::Uuid& authorID, base::Date now = base::Date::now());
// Replaces the text of the viewer's own note with that id; the anchor stays.
bool editViewerNote(SessionData& data, const NoteRequest& request, const base::Uuid& authorID);
// Removes the viewer's own note with that id.
bool deleteViewerNote(SessionData& data, const base::Uuid& id, const base::Uuid& authorID);
// `data` saved over `stored`: the host's notes as `data` has them, viewers'
// notes as `stored` has them (their edits and deletions win), in `data`'s
// order, followed by viewers' notes that only `stored` has.
SessionData mergingViewerNotes(const SessionData& data, const SessionData& stored);

}  // namespace corvel::core
