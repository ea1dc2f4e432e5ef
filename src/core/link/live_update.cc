#include "src/core/link/live_update.h"

namespace corvel::core {

void LiveUpdate::writeTo(Json& o) const {
  o["seq"] = seq;
  o["fromWord"] = fromWord;
  o["words"] = words;
  o["volatileText"] = volatileText;
  o["duration"] = linkjson::number(duration, "duration");
  if (currentSpeakerID) o["currentSpeakerID"] = linkjson::uuid(*currentSpeakerID);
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
  linkjson::object(o, "update");
  LiveUpdate u;
  u.seq = linkjson::getInt(o, "seq");
  u.fromWord = linkjson::getInt(o, "fromWord");
  u.words = linkjson::record<std::vector<Word>>(o, "words");
  u.volatileText = linkjson::getString(o, "volatileText");
  u.duration = linkjson::getDouble(o, "duration");
  u.currentSpeakerID = linkjson::optUuid(o, "currentSpeakerID");
  u.speakers = linkjson::record<std::vector<Speaker>>(o, "speakers");
  u.notes = linkjson::record<std::vector<Note>>(o, "notes");
  u.cuts = linkjson::record<std::vector<CutMark>>(o, "cuts");
  u.takes = linkjson::record<std::vector<TakeMark>>(o, "takes");
  u.highlights = linkjson::record<std::vector<Highlight>>(o, "highlights");
  u.citations = linkjson::record<std::vector<Citation>>(o, "citations");
  u.editVersion = linkjson::getInt(o, "editVersion");
  u.videoSync = linkjson::optRecord<VideoSync>(o, "videoSync");
  if (const Json* strips = linkjson::find(o, "strips")) u.strips = stripLooksFromJson(*strips, "strips");
  return u;
}

}  // namespace corvel::core
