/*
 * Gives the saved session its value semantics and its JSON form. The equality operators compare
 * records field by field, with user-visible text going through sameText, and the raw-value
 * functions tie each enumeration to the strings stored in documents. The to_json and from_json
 * overloads build on one another, from single marks up to SessionData, so a change to a record's
 * keys changes each document that holds it. Reading also accepts documents that lack the later
 * keys or hold take marks in an older form.
 */
#include "src/core/session/session_data.h"

#include <algorithm>

#include "src/core/session/text_equality.h"
#include "src/core/export/time_format.h"

namespace corvel::core {

using base::Json;
using base::JsonError;

// ---- Values ----------------------------------------------------------------

double Word::speechPoint() const {
  // The point lies 0.15 s before the end, or at the middle when the word is shorter than 0.3 s. A
  // word from 2.0 to 3.0 gives 2.85, one from 1.0 to 1.2 gives 1.1. If the end lies before the
  // start, the result is the start.
  const double half = (end - start) * 0.5;
  return std::max(start, end - std::min(half, 0.15));
}

// Times are compared exactly, without a tolerance. Session's observables stay silent on an equal
// value, so a field missing from this comparison could change without observers hearing of it.
bool operator==(const Word& a, const Word& b) {
  return a.start == b.start && a.end == b.end && a.speakerID == b.speakerID &&
         a.overUnsavedAudio == b.overUnsavedAudio && sameText(a.text, b.text);
}

// Only an absent name falls back to the number; an empty string would be shown as it is. Session
// stores blank names as absent when renaming.
std::string Speaker::displayName() const { return name ? *name : "PERSON " + std::to_string(number); }

bool operator==(const Speaker& a, const Speaker& b) {
  return a.id == b.id && a.number == b.number && a.colorIndex == b.colorIndex && sameText(a.name, b.name);
}

std::string TakeMark::tag() const {
  return (kind == Kind::stop ? "STOP TAKE " : "NEW TAKE ") + formatElapsed(time);
}

bool operator==(const Note& a, const Note& b) {
  return a.id == b.id && a.anchorTime == b.anchorTime && a.anchorWord == b.anchorWord &&
         a.createdAt == b.createdAt && a.context == b.context && a.authorID == b.authorID &&
         sameText(a.text, b.text) && sameText(a.author, b.author);
}

// Returns a placeholder for an id that is not in the list, so callers need not check first.
std::string SessionData::speakerName(const base::Uuid& id) const {
  for (const Speaker& s : speakers) {
    if (s.id == id) return s.displayName();
  }
  return "PERSON ?";
}

// Cut marks may overlap; one that holds the index is enough.
bool SessionData::isCut(std::int64_t index) const {
  return std::any_of(cuts.begin(), cuts.end(), [&](const CutMark& c) { return c.words.contains(index); });
}

// A new field of SessionData has to be added here as well as to to_json and from_json, or two
// sessions that differ only in it compare equal.
bool operator==(const SessionData& a, const SessionData& b) {
  return sameText(a.title, b.title) && a.createdAt == b.createdAt && a.isCompleted == b.isCompleted &&
         a.duration == b.duration && a.words == b.words && a.speakers == b.speakers &&
         a.highlights == b.highlights && a.notes == b.notes && a.cuts == b.cuts && a.takes == b.takes &&
         a.usesMics == b.usesMics && a.citations == b.citations && a.videoOffset == b.videoOffset &&
         a.timecode == b.timecode && a.videoTiles == b.videoTiles && a.videoSync == b.videoSync && a.mediaGaps == b.mediaGaps &&
         a.recordingEnd == b.recordingEnd;
}

// ---- Enumerations --------------------------------------------------------

std::string_view rawValue(HighlightColor color) {
  switch (color) {
    case HighlightColor::yellow: return "yellow";
    case HighlightColor::green: return "green";
    case HighlightColor::blue: return "blue";
    case HighlightColor::pink: return "pink";
    case HighlightColor::orange: return "orange";
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets a
  // compiler warn when a new colour is not handled.
  return "yellow";
}

template <>
std::optional<HighlightColor> fromRawValue<HighlightColor>(std::string_view text) {
  // Searching through rawValue keeps both directions in step, but a new colour can be read back
  // only once it is in allHighlightColors. The match is exact, including case.
  for (HighlightColor c : allHighlightColors) {
    if (rawValue(c) == text) return c;
  }
  return std::nullopt;
}

// These strings are stored in documents, so changing one would make existing take marks
// unreadable; fromRawValue below has to match.
std::string_view rawValue(TakeMark::Kind kind) { return kind == TakeMark::Kind::stop ? "stop" : "new"; }

template <>
std::optional<TakeMark::Kind> fromRawValue<TakeMark::Kind>(std::string_view text) {
  if (text == "stop") return TakeMark::Kind::stop;
  if (text == "new") return TakeMark::Kind::new_;
  return std::nullopt;
}

std::string_view rawValue(RecordingEnd end) { return end == RecordingEnd::stopped ? "stopped" : "checked"; }

template <>
std::optional<RecordingEnd> fromRawValue<RecordingEnd>(std::string_view text) {
  if (text == "stopped") return RecordingEnd::stopped;
  if (text == "checked") return RecordingEnd::checked;
  return std::nullopt;
}

namespace {

template <class T>
Json array(const std::vector<T>& values) {
  // Starting from Json::array() makes an empty list come out as [] and not as null.
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(values.size());
  for (const T& v : values) out.push_back(v);
  return out;
}

// An older document's take marks: each restart began a new take.
struct LegacyRestart {
  // Holds just what a take mark needs besides its kind, which is the same for each restart.
  base::Uuid id;
  double time = 0;
};

void from_json(const Json& in, LegacyRestart& v) {
  v.id = base::required<base::Uuid>(in, "id");
  v.time = base::required<double>(in, "time");
}

}  // namespace

void to_json(Json& out, HighlightColor v) { out = rawValue(v); }
void from_json(const Json& in, HighlightColor& v) { v = requiredRawValue<HighlightColor>(base::readString(in)); }
void to_json(Json& out, TakeMark::Kind v) { out = rawValue(v); }
void from_json(const Json& in, TakeMark::Kind& v) { v = requiredRawValue<TakeMark::Kind>(base::readString(in)); }

// ---- Records -------------------------------------------------------------

void to_json(Json& out, const Word& v) {
  out = Json{{"text", v.text}, {"start", v.start}, {"end", v.end}, {"speakerID", v.speakerID}};
  // Absent when false, so readers that never heard of it read the word as ever.
  if (v.overUnsavedAudio) out["overUnsavedAudio"] = true;
}

void from_json(const Json& in, Word& v) {
  v.text = base::required<std::string>(in, "text");
  v.start = base::required<double>(in, "start");
  v.end = base::required<double>(in, "end");
  v.speakerID = base::required<base::Uuid>(in, "speakerID");
  // A missing key means false, matching the writer, which leaves the key out in that case.
  v.overUnsavedAudio = base::optional<bool>(in, "overUnsavedAudio").value_or(false);
}

void to_json(Json& out, const Speaker& v) {
  out = Json{{"id", v.id}, {"number", v.number}};
  base::putOptional(out, "name", v.name);
  base::putOptional(out, "colorIndex", v.colorIndex);
}

void from_json(const Json& in, Speaker& v) {
  v.id = base::required<base::Uuid>(in, "id");
  v.number = base::required<int>(in, "number");
  v.name = base::optional<std::string>(in, "name");
  v.colorIndex = base::optional<int>(in, "colorIndex");
}

void to_json(Json& out, const Highlight& v) {
  out = Json{{"id", v.id}, {"words", v.words}, {"color", v.color}};
}

void from_json(const Json& in, Highlight& v) {
  v.id = base::required<base::Uuid>(in, "id");
  v.words = base::required<WordRange>(in, "words");
  v.color = base::required<HighlightColor>(in, "color");
}

void to_json(Json& out, const CutMark& v) { out = Json{{"id", v.id}, {"words", v.words}}; }

void from_json(const Json& in, CutMark& v) {
  v.id = base::required<base::Uuid>(in, "id");
  v.words = base::required<WordRange>(in, "words");
}

void to_json(Json& out, const TakeMark& v) { out = Json{{"id", v.id}, {"kind", v.kind}, {"time", v.time}}; }

void from_json(const Json& in, TakeMark& v) {
  v.id = base::required<base::Uuid>(in, "id");
  v.kind = base::required<TakeMark::Kind>(in, "kind");
  v.time = base::required<double>(in, "time");
}

void to_json(Json& out, const Note& v) {
  out = Json{{"id", v.id}, {"text", v.text}, {"anchorTime", v.anchorTime}, {"createdAt", v.createdAt}};
  base::putOptional(out, "anchorWord", v.anchorWord);
  base::putOptional(out, "context", v.context);
  base::putOptional(out, "author", v.author);
  base::putOptional(out, "authorID", v.authorID);
}

void from_json(const Json& in, Note& v) {
  v.id = base::required<base::Uuid>(in, "id");
  v.text = base::required<std::string>(in, "text");
  v.anchorTime = base::required<double>(in, "anchorTime");
  v.createdAt = base::required<base::Date>(in, "createdAt");
  v.anchorWord = base::optional<std::int64_t>(in, "anchorWord");
  v.context = base::optional<WordRange>(in, "context");
  v.author = base::optional<std::string>(in, "author");
  v.authorID = base::optional<base::Uuid>(in, "authorID");
}

void to_json(Json& out, const MediaGap& v) {
  out = Json::object();
  out["file"] = v.file;
  out["start"] = v.start;
  out["end"] = v.end;
}

void from_json(const Json& in, MediaGap& v) {
  v.file = base::required<std::string>(in, "file");
  v.start = base::required<double>(in, "start");
  v.end = base::required<double>(in, "end");
}

void to_json(Json& out, const SessionData& v) {
  out = Json::object();
  out["title"] = v.title;
  out["createdAt"] = v.createdAt;
  out["isCompleted"] = v.isCompleted;
  out["duration"] = v.duration;
  out["words"] = array(v.words);
  out["speakers"] = array(v.speakers);
  out["highlights"] = array(v.highlights);
  out["notes"] = array(v.notes);
  out["cuts"] = array(v.cuts);
  out["takes"] = array(v.takes);
  out["usesMics"] = v.usesMics;
  out["citations"] = array(v.citations);
  base::putOptional(out, "videoOffset", v.videoOffset);
  base::putOptional(out, "timecode", v.timecode);
  // Tests whether the list is present, not whether it has elements: an empty list is written as []
  // and stays distinct from no list. The media gaps below work the same way.
  if (v.videoTiles) out["videoTiles"] = array(*v.videoTiles);
  base::putOptional(out, "videoSync", v.videoSync);
  if (v.mediaGaps) out["mediaGaps"] = array(*v.mediaGaps);
  if (v.recordingEnd) out["recordingEnd"] = rawValue(*v.recordingEnd);
}

void from_json(const Json& in, SessionData& v) {
  base::requireObject(in);
  // Fills a local value and moves it into v at the end, so an exception thrown part way leaves v
  // as it was.
  SessionData d;
  d.title = base::required<std::string>(in, "title");
  d.createdAt = base::required<base::Date>(in, "createdAt");
  d.isCompleted = base::required<bool>(in, "isCompleted");
  d.duration = base::required<double>(in, "duration");
  d.words = base::required<std::vector<Word>>(in, "words");
  d.speakers = base::required<std::vector<Speaker>>(in, "speakers");
  d.highlights = base::required<std::vector<Highlight>>(in, "highlights");
  d.notes = base::required<std::vector<Note>>(in, "notes");
  // Cuts and the fields below may be absent from a document, and then read as empty, false or
  // none; the fields above are required.
  d.cuts = base::optional<std::vector<CutMark>>(in, "cuts").value_or(std::vector<CutMark>{});
  const auto restarts = base::optional<std::vector<LegacyRestart>>(in, "restarts");
  // When both keys are present, takes wins, even if it is an empty list; restarts serve only
  // documents without it.
  if (auto takes = base::optional<std::vector<TakeMark>>(in, "takes")) {
    d.takes = std::move(*takes);
  } else if (restarts) {
    d.takes.reserve(restarts->size());
    // The id and time carry over: a restart at 12.5 becomes a new-take mark at 12.5 with the same
    // id. Saving writes it under takes, so the old key is not written again.
    for (const LegacyRestart& r : *restarts) d.takes.push_back(TakeMark{r.id, TakeMark::Kind::new_, r.time});
  }
  d.usesMics = base::optional<bool>(in, "usesMics").value_or(false);
  d.citations = base::optional<std::vector<Citation>>(in, "citations").value_or(std::vector<Citation>{});
  d.videoOffset = base::optional<double>(in, "videoOffset");
  d.timecode = base::optional<TimecodeClock>(in, "timecode");
  d.videoTiles = base::optional<std::vector<VideoTile>>(in, "videoTiles");
  d.videoSync = base::optional<VideoSync>(in, "videoSync");
  d.mediaGaps = base::optional<std::vector<MediaGap>>(in, "mediaGaps");
  // A stage this build does not know reads as none: the session is then
  // offered as one cut off, rather than not read at all.
  if (const auto end = base::optional<std::string>(in, "recordingEnd")) d.recordingEnd = fromRawValue<RecordingEnd>(*end);
  v = std::move(d);
}


}  // namespace corvel::core
