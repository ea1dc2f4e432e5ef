#include "src/core/link/live_update.h"

namespace corvel::core {

using namespace linkjson;

void LiveUpdate::writeTo(Json& o) const {
  o["seq"] = seq;
  o["fromWord"] = fromWord;
  o["words"] = words;
  o["volatileText"] = volatileText;
  o["duration"] = number(duration, "duration");
  if (currentSpeakerID) o["currentSpeakerID"] = uuid(*currentSpeakerID);
  o["speakers"] = speakers;
  o["notes"] = notes;
  o["cuts"] = cuts;
  o["takes"] = takes;
  o["highlights"] = highlights;
  o["citations"] = citations;
  o["editVersion"] = editVersion;
  if (videoSync) o["videoSync"] = *videoSync;
  if (strips) o["strips"] = stripLooksToJson(*strips);
}

LiveUpdate LiveUpdate::readFrom(const Json& o) {
  object(o, "update");
  LiveUpdate u;
  u.seq = getInt(o, "seq");
  u.fromWord = getInt(o, "fromWord");
  u.words = record<std::vector<Word>>(o, "words");
  u.volatileText = getString(o, "volatileText");
  u.duration = getDouble(o, "duration");
  u.currentSpeakerID = optUuid(o, "currentSpeakerID");
  u.speakers = record<std::vector<Speaker>>(o, "speakers");
  u.notes = record<std::vector<Note>>(o, "notes");
  u.cuts = record<std::vector<CutMark>>(o, "cuts");
  u.takes = record<std::vector<TakeMark>>(o, "takes");
  u.highlights = record<std::vector<Highlight>>(o, "highlights");
  u.citations = record<std::vector<Citation>>(o, "citations");
  u.editVersion = getInt(o, "editVersion");
  u.videoSync = optRecord<VideoSync>(o, "videoSync");
  if (const Json* strips = find(o, "strips")) u.strips = stripLooksFromJson(*strips, "strips");
  return u;
}

}  // namespace corvel::core
