/*
 * Keeps a live session's viewers in step by sending only what changed. LiveDiffer holds a copy of
 * what was last sent: full() sets it from a snapshot, and each update() compares the session with
 * it, moves it on and returns a numbered LiveUpdate, or nothing. Words travel as a tail from the
 * first difference, notes as single changes where their order allows, and the other lists whole.
 * On the receiving side LiveFollower checks the numbering and apply() merges an update into the
 * SessionData.
 */
#include "src/core/link/live_differ.h"

#include <algorithm>
#include <unordered_map>

namespace corvel::core {
namespace {

// Exact equality: the room must see every change of a word, even one between
// canonically equal spellings.
bool sameWord(const Word& a, const Word& b) {
  return a.start == b.start && a.end == b.end && a.speakerID == b.speakerID && a.text == b.text;
}

// Records `now` as sent when it differs; reports whether it did.
template <class T>
bool record(T& sent, const T& now) {
  if (sent == now) return false;
  sent = now;
  return true;
}

}  // namespace

// Starts a new baseline and must come before the updates that build on it. Everything update()
// compares against is overwritten or cleared here, so nothing from an earlier snapshot leaks into
// the next difference.
Full LiveDiffer::full(const SessionData& data, const std::string& folder, const StripLooks& strips,
                      std::optional<Session::NotesMark> notes) {
  seq_ = 0;
  sentWords_ = data.words;
  // With no version known, the first update after a snapshot cannot count as edited; it finds word
  // changes by comparing.
  sentEditVersion_.reset();
  sentSpeakers_ = data.speakers;
  sentNoteIDs_.clear();
  for (const auto& note : data.notes) sentNoteIDs_.insert(note.id);
  notesMark_ = notes;
  // With a mark, the session can later say which notes changed. Without one the list itself is
  // kept, for a single comparison at the next update.
  if (notes) {
    notesAtFull_.reset();
  } else {
    notesAtFull_ = data.notes;
  }
  sentCuts_ = data.cuts;
  sentTakes_ = data.takes;
  sentHighlights_ = data.highlights;
  sentCitations_ = data.citations;
  sentVolatile_.clear();
  sentDuration_ = data.duration;
  sentCurrentSpeaker_ =
      data.words.empty() ? std::nullopt : std::optional<base::Uuid>(data.words.back().speakerID);
  sentVideoSync_ = data.videoSync;
  sentStrips_ = strips;
  // No mark yet, so the next update compares the words from the start.
  sentMark_.reset();
  return Full{folder, data, strips};
}

// Gives the index of the first word that differs, or the shorter length if none does. The caller
// has to compare the lengths itself to notice words added or dropped at the end.
std::size_t LiveDiffer::firstChangedWord(const Session& session) const {
  const std::vector<Word>& words = session.words().get();
  const std::size_t n = std::min(words.size(), sentWords_.size());
  std::size_t i = 0;
  if (sentMark_) {
    // The mark lets the scan skip words the session reports as untouched since it was taken; no
    // answer counts as no change.
    const std::optional<std::size_t> from = session.wordsChangedSince(*sentMark_);
    if (!from) return n;
    i = std::min(*from, n);
  }
  while (i < n && sameWord(words[i], sentWords_[i])) ++i;
  return i;
}

std::optional<LiveUpdate> LiveDiffer::update(const Session& session, const StripLooks& strips) {
  const std::vector<Word>& words = session.words().get();
  const std::int64_t editVersion = session.editVersion().get();
  const bool edited = sentEditVersion_ && *sentEditVersion_ != editVersion;
  // A new edit version resends all words, even those that compare equal.
  const std::size_t fromWord = edited ? 0 : firstChangedWord(session);
  // The size check catches a shortened list: with 5 words sent and the first 3 left, fromWord is 3
  // and no word lies beyond it.
  const bool wordsChanged = fromWord < words.size() || words.size() != sentWords_.size();

  // Each list is recorded only when it changed; the update carries them all.
  bool listsChanged = record(sentSpeakers_, session.speakers().get());
  LiveUpdate u;
  // The call stands left of the || here and below. The other way round, an earlier change would
  // skip it and leave its sent copy out of date.
  listsChanged = notesChanged(session, u) || listsChanged;
  listsChanged = record(sentCuts_, session.cuts().get()) || listsChanged;
  listsChanged = record(sentTakes_, session.takes().get()) || listsChanged;
  listsChanged = record(sentHighlights_, session.highlights().get()) || listsChanged;
  listsChanged = record(sentCitations_, session.citations().get()) || listsChanged;
  const bool stripsChanged = record(sentStrips_, strips);
  bool othersChanged = record(sentVolatile_, session.volatileText().get());
  othersChanged = record(sentDuration_, session.duration().get()) || othersChanged;
  othersChanged = record(sentCurrentSpeaker_, session.currentSpeakerID().get()) || othersChanged;
  othersChanged = record(sentVideoSync_, session.videoSync().get()) || othersChanged;
  sentEditVersion_ = editVersion;

  if (!edited && !wordsChanged && !listsChanged && !stripsChanged && !othersChanged) {
    // The sent words were just found equal to the session's.
    sentMark_ = session.wordsMark();
    return std::nullopt;
  }

  const auto tail = words.begin() + static_cast<std::ptrdiff_t>(fromWord);
  // With 10 words sent, fromWord 8 and 11 words now, this keeps 8 and appends 3.
  sentWords_.resize(fromWord);
  sentWords_.insert(sentWords_.end(), tail, words.end());
  sentMark_ = session.wordsMark();
  // Raised only when an update goes out, so quiet calls leave no gap. The first update after a
  // snapshot is 1.
  seq_ += 1;

  u.seq = seq_;
  u.fromWord = static_cast<std::int64_t>(fromWord);
  u.words.assign(tail, words.end());
  u.volatileText = sentVolatile_;
  u.duration = sentDuration_;
  u.currentSpeakerID = sentCurrentSpeaker_;
  u.speakers = sentSpeakers_;
  u.cuts = sentCuts_;
  u.takes = sentTakes_;
  u.highlights = sentHighlights_;
  u.citations = sentCitations_;
  u.editVersion = editVersion;
  u.videoSync = sentVideoSync_;
  // Left absent when unchanged, unlike the lists above.
  if (stripsChanged) u.strips = sentStrips_;
  return u;
}

// Reports whether the notes changed and fills u in one of two ways: the whole list in notes, or
// the difference in notesRemoved and noteChanges. sentNoteIDs_ is kept equal to the ids the
// viewers hold afterwards.
bool LiveDiffer::notesChanged(const Session& session, LiveUpdate& u) {
  const std::vector<Note>& notes = session.notes().get();
  // Has to be asked before the next line replaces the mark.
  const auto changed = notesMark_ ? session.notesChangedSince(*notesMark_) : std::nullopt;
  notesMark_ = session.notesMark();
  if (!changed) {
    // With neither a usable mark nor the snapshot's list there is nothing to compare with, so the
    // notes count as changed.
    const bool differ = notesAtFull_ ? notesChangedSinceFull(notes, u) : true;
    notesAtFull_.reset();
    // Returns if nothing differs or the difference is already in u. A true with both lists empty
    // falls through to sending everything.
    if (!differ || !u.notesRemoved.empty() || !u.noteChanges.empty()) return differ;
    // The list as a whole: it goes whole.
    u.notes = notes;
    sentNoteIDs_.clear();
    for (const auto& note : notes) sentNoteIDs_.insert(note.id);
    return true;
  }
  notesAtFull_.reset();
  if (changed->ids.empty()) return false;
  // Where each changed note stands now, if it is there.
  const std::unordered_set<base::Uuid> ids(changed->ids.begin(), changed->ids.end());
  std::vector<std::size_t> present;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (ids.contains(notes[i].id)) present.push_back(i);
  }
  std::unordered_set<base::Uuid> there;
  for (const auto i : present) there.insert(notes[i].id);
  // A note new to the viewers, or removed and added again, is appended by
  // them: it must stand among the last here, or the list goes whole.
  std::size_t appended = 0;
  for (const auto i : present) {
    if (!sentNoteIDs_.contains(notes[i].id) || changed->removed.contains(notes[i].id)) ++appended;
  }
  for (const auto i : present) {
    const bool isAppended = !sentNoteIDs_.contains(notes[i].id) || changed->removed.contains(notes[i].id);
    // With 5 notes of which 2 are appended, those two must stand at 3 and 4; one at 1 would end up
    // in a different place for the viewers.
    if (isAppended && i < notes.size() - appended) {
      u.notes = notes;
      sentNoteIDs_.clear();
      for (const auto& note : notes) sentNoteIDs_.insert(note.id);
      return true;
    }
  }
  for (const auto& id : changed->ids) {
    const bool gone = !there.contains(id);
    // A note removed and added again is listed here and in noteChanges, so the old one goes before
    // the new one is appended. A note the viewers never had is not reported as removed.
    if ((gone || changed->removed.contains(id)) && sentNoteIDs_.contains(id)) u.notesRemoved.push_back(id);
    if (gone) sentNoteIDs_.erase(id);
  }
  for (const auto i : present) {
    u.noteChanges.push_back(notes[i]);
    sentNoteIDs_.insert(notes[i].id);
  }
  // False when a note came and went between two updates.
  return !u.notesRemoved.empty() || !u.noteChanges.empty();
}

// Needs notesAtFull_ to be set. Returning true with u untouched tells notesChanged that the
// difference cannot be expressed and the list must go whole.
bool LiveDiffer::notesChangedSinceFull(const std::vector<Note>& notes, LiveUpdate& u) {
  const std::vector<Note>& before = *notesAtFull_;
  if (before.size() == notes.size() && before == notes) return false;
  // The notes of the snapshot kept in their order, then the new ones: the
  // change is what was removed, changed and appended; any other order goes whole.
  std::unordered_map<base::Uuid, const Note*> now;
  for (const auto& note : notes) now.emplace(note.id, &note);
  std::vector<base::Uuid> removed;
  std::size_t kept = 0;
  for (const auto& note : before) {
    if (now.contains(note.id)) {
      // From A, B to B, A the first kept note should be A but is B, so the order has changed.
      if (kept >= notes.size() || notes[kept].id != note.id) return true;
      ++kept;
    } else {
      removed.push_back(note.id);
    }
  }
  std::unordered_set<base::Uuid> was;
  for (const auto& note : before) was.insert(note.id);
  for (std::size_t i = kept; i < notes.size(); ++i) {
    // All snapshot notes still present were matched above, so one found here has an id that occurs
    // twice.
    if (was.contains(notes[i].id)) return true;
  }
  // b walks the snapshot and skips removed notes. From A, B, C to A, C, D, kept is 2: C is
  // compared with the snapshot's C at index 2, and D is sent as new.
  std::size_t b = 0;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (i < kept) {
      while (!now.contains(before[b].id)) ++b;
      if (!(before[b] == notes[i])) u.noteChanges.push_back(notes[i]);
      ++b;
    } else {
      u.noteChanges.push_back(notes[i]);
    }
  }
  u.notesRemoved = std::move(removed);
  for (const auto& id : u.notesRemoved) sentNoteIDs_.erase(id);
  for (const auto& note : u.noteChanges) sentNoteIDs_.insert(note.id);
  return true;
}

bool LiveFollower::accept(const LiveUpdate& update) {
  // A repeated or skipped number is refused and leaves expected_ as it was, so later updates are
  // refused too until the expected one arrives.
  if (update.seq != expected_) return false;
  expected_ += 1;
  return true;
}

void apply(SessionData& data, const LiveUpdate& update) {
  // Clamped to the words held: -1 becomes 0, and 12 with 10 words held becomes 10, which appends.
  const std::size_t from =
      std::min(static_cast<std::size_t>(std::max<std::int64_t>(update.fromWord, 0)), data.words.size());
  data.words.resize(from);
  data.words.insert(data.words.end(), update.words.begin(), update.words.end());
  data.speakers = update.speakers;
  // Notes are merged, not replaced like the lists around them, since an update may carry only
  // their changes.
  applyNotes(data.notes, update);
  data.cuts = update.cuts;
  data.takes = update.takes;
  data.highlights = update.highlights;
  data.citations = update.citations;
  data.duration = update.duration;
  data.videoSync = update.videoSync;
}

}  // namespace corvel::core
