/*
 * Adds, edits, deletes and merges viewers' notes in a session document. The first three change the
 * document in place and report through their result whether they did; the merge builds a new
 * document. Edits and deletions share one lookup that demands both the note's id and its author's
 * id, so a request for another person's note is refused just like one for an unknown id.
 */
#include "src/core/link/viewer_notes.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "src/base/unicode.h"

namespace corvel::core {
namespace {

// The pointer leads into data.notes, so it must not be used after notes are added or removed.
Note* viewerNote(SessionData& data, const base::Uuid& id, const base::Uuid& authorID) {
  const auto it = std::find_if(data.notes.begin(), data.notes.end(),
                               [&](const Note& n) { return n.id == id && n.authorID == authorID; });
  return it == data.notes.end() ? nullptr : &*it;
}

}  // namespace

bool addViewerNote(SessionData& data, const NoteRequest& request, const std::string& author,
                   const base::Uuid& authorID, base::Date now) {
  // Trimming comes before the blank test, so a text of only whitespace is refused too.
  std::string text = base::unicode::trimmed(request.text);
  if (text.empty()) return false;
  if (std::any_of(data.notes.begin(), data.notes.end(), [&](const Note& n) { return n.id == request.id; })) {
    return false;
  }
  // A number that is not finite would make the document unsavable.
  const double anchor = std::isfinite(request.anchorTime) ? std::max(request.anchorTime, 0.0) : 0.0;
  // Stays absent when there are no words or all of them start after the anchor.
  std::optional<std::int64_t> anchorWord;
  // Searching backwards makes the first hit the last matching word: with starts 1, 4 and 9, an
  // anchor of 5 gives index 1. The condition tests i before decrementing it, so the unsigned index
  // reaches 0 without wrapping inside the loop.
  for (std::size_t i = data.words.size(); i-- > 0;) {
    if (data.words[i].start <= anchor) {
      anchorWord = static_cast<std::int64_t>(i);
      break;
    }
  }
  data.notes.push_back(Note{request.id, std::move(text), anchor, anchorWord, now, std::nullopt, author, authorID});
  return true;
}

bool editViewerNote(SessionData& data, const NoteRequest& request, const base::Uuid& authorID) {
  // An edit cannot blank a note; removing one takes a delete request.
  std::string text = base::unicode::trimmed(request.text);
  if (text.empty()) return false;
  Note* note = viewerNote(data, request.id, authorID);
  if (!note) return false;
  note->text = std::move(text);
  return true;
}

bool deleteViewerNote(SessionData& data, const base::Uuid& id, const base::Uuid& authorID) {
  if (!viewerNote(data, id, authorID)) return false;
  std::erase_if(data.notes, [&](const Note& n) { return n.id == id; });
  return true;
}

// Everything but the notes comes from data. For example, if data holds host note H and viewer
// notes A and B, and stored holds an edited A and a new C, the result is H, the edited A, then C;
// B is gone because stored no longer has it.
SessionData mergingViewerNotes(const SessionData& data, const SessionData& stored) {
  SessionData out = data;
  out.notes.clear();
  std::unordered_set<base::Uuid> taken;
  const auto storedViewerNote = [&](const base::Uuid& id) -> const Note* {
    for (const Note& n : stored.notes) {
      if (n.id == id && n.authorID) return &n;
    }
    return nullptr;
  };
  for (const Note& n : data.notes) {
    if (!n.authorID) {
      out.notes.push_back(n);
    } else if (const Note* kept = storedViewerNote(n.id)) {
      out.notes.push_back(*kept);
    } else {
      continue;
    }
    // Records the ids already placed, so the second loop adds only viewers' notes that data did
    // not have.
    taken.insert(n.id);
  }
  for (const Note& n : stored.notes) {
    if (n.authorID && !taken.contains(n.id)) out.notes.push_back(n);
  }
  return out;
}

}  // namespace corvel::core
