/*
 * Turns a LiveUpdate into the flat keys of a JSON object and back, and applies its notes to a
 * receiver's list. Optional parts are written only when present, and reading gives a missing key
 * back as absent or empty. Keys added in writeTo must be matched in readFrom, or the value is lost
 * on the way.
 */
#include "src/core/link/live_update.h"

#include <unordered_map>
#include <unordered_set>

namespace corvel::core {

void LiveUpdate::writeTo(Json& o) const {
  o["seq"] = seq;
  o["fromWord"] = fromWord;
  o["words"] = words;
  o["volatileText"] = volatileText;
  o["duration"] = linkjson::number(duration, "duration");
  if (currentSpeakerID) o["currentSpeakerID"] = linkjson::uuid(*currentSpeakerID);
  o["speakers"] = speakers;
  // Presence itself has meaning: an empty list that is present is still written and clears the
  // receiver's notes.
  if (notes) o["notes"] = *notes;
  // Absent and empty mean the same here, so an empty list costs no key; readFrom restores it as
  // empty.
  if (!notesRemoved.empty()) {
    Json ids = Json::array();
    for (const auto& id : notesRemoved) ids.push_back(linkjson::uuid(id));
    o["notesRemoved"] = std::move(ids);
  }
  if (!noteChanges.empty()) o["noteChanges"] = noteChanges;
  o["cuts"] = cuts;
  o["takes"] = takes;
  o["highlights"] = highlights;
  o["citations"] = citations;
  o["editVersion"] = editVersion;
  if (videoSync) o["videoSync"] = *videoSync;
  if (strips) o["strips"] = stripLooksToJson(*strips);
}

LiveUpdate LiveUpdate::readFrom(const Json& o) {
  linkjson::object(o, "update");
  LiveUpdate u;
  u.seq = linkjson::getInt(o, "seq");
  u.fromWord = linkjson::getInt(o, "fromWord");
  u.words = linkjson::record<std::vector<Word>>(o, "words");
  u.volatileText = linkjson::getString(o, "volatileText");
  u.duration = linkjson::getDouble(o, "duration");
  u.currentSpeakerID = linkjson::optUuid(o, "currentSpeakerID");
  u.speakers = linkjson::record<std::vector<Speaker>>(o, "speakers");
  u.notes = linkjson::optRecord<std::vector<Note>>(o, "notes");
  u.notesRemoved = linkjson::optRecord<std::vector<base::Uuid>>(o, "notesRemoved").value_or(std::vector<base::Uuid>{});
  u.noteChanges = linkjson::optRecord<std::vector<Note>>(o, "noteChanges").value_or(std::vector<Note>{});
  u.cuts = linkjson::record<std::vector<CutMark>>(o, "cuts");
  u.takes = linkjson::record<std::vector<TakeMark>>(o, "takes");
  u.highlights = linkjson::record<std::vector<Highlight>>(o, "highlights");
  u.citations = linkjson::record<std::vector<Citation>>(o, "citations");
  u.editVersion = linkjson::getInt(o, "editVersion");
  u.videoSync = linkjson::optRecord<VideoSync>(o, "videoSync");
  // A present but empty list means no strips at all, which differs from a missing key.
  if (const Json* strips = linkjson::find(o, "strips")) u.strips = stripLooksFromJson(*strips, "strips");
  return u;
}

void applyNotes(std::vector<Note>& notes, const LiveUpdate& update) {
  if (update.notes) {
    notes = *update.notes;
    return;
  }
  if (!update.notesRemoved.empty()) {
    const std::unordered_set<base::Uuid> gone(update.notesRemoved.begin(), update.notesRemoved.end());
    std::erase_if(notes, [&](const Note& n) { return gone.contains(n.id); });
  }
  if (update.noteChanges.empty()) return;
  // Built after the removal, since erasing shifts positions. A note that is both removed and
  // changed is therefore appended at the end.
  std::unordered_map<base::Uuid, std::size_t> at;
  for (std::size_t i = 0; i < notes.size(); ++i) at.emplace(notes[i].id, i);
  for (const auto& note : update.noteChanges) {
    if (const auto it = at.find(note.id); it != at.end()) {
      notes[it->second] = note;
    } else {
      // Recorded before the push, while size() is still the new note's index. With three notes a
      // new one gets 3, and a second change with its id replaces it there.
      at.emplace(note.id, notes.size());
      notes.push_back(note);
    }
  }
}

}  // namespace corvel::core
