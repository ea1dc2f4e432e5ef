// The session document's fast path: session.json written and read straight
// from and into the records, without a JSON tree in between. The output is
// the same document the tree form (to_json) gives: keys sorted, absent
// optionals left out. Autosave and the session listing run through here.
#include <algorithm>
#include <map>

#include "src/base/json_reader.h"
#include "src/base/json_writer.h"
#include "src/core/session/session_data.h"

namespace corvel::core {

using base::JsonError;
using base::JsonReader;
using base::JsonWriter;

namespace {

// ---- Writing (members in ascending key order) ----------------------------

void write(JsonWriter& w, const Word& v) {
  // The text follows the order of these calls, so a new member has to be placed by its name, not
  // added at the end.
  w.beginObject();
  w.key("end").value(v.end);
  // Absent when false, so readers that never heard of it read the word as ever.
  if (v.overUnsavedAudio) w.key("overUnsavedAudio").value(true);
  w.key("speakerID").value(v.speakerID);
  w.key("start").value(v.start);
  w.key("text").value(v.text);
  w.endObject();
}

// A speaker with neither name nor colour comes out with two members, `id` and `number`.
void write(JsonWriter& w, const Speaker& v) {
  w.beginObject();
  w.optionalMember("colorIndex", v.colorIndex);
  w.key("id").value(v.id);
  w.optionalMember("name", v.name);
  w.key("number").value(v.number);
  w.endObject();
}

// The colour goes out as its text, not as the number of the enumerator, so reordering the
// enumeration leaves saved files readable.
void write(JsonWriter& w, const Highlight& v) {
  w.beginObject();
  w.key("color").value(rawValue(v.color));
  w.key("id").value(v.id);
  w.key("words").value(v.words);
  w.endObject();
}

void write(JsonWriter& w, const CutMark& v) {
  w.beginObject();
  w.key("id").value(v.id);
  w.key("words").value(v.words);
  w.endObject();
}

void write(JsonWriter& w, const MediaGap& v) {
  w.beginObject();
  w.key("end").value(v.end);
  w.key("file").value(v.file);
  w.key("start").value(v.start);
  w.endObject();
}

// `kind` is written as "stop" or "new". Older "restarts" entries have no such member; they were
// turned into takes on reading and leave through here.
void write(JsonWriter& w, const TakeMark& v) {
  w.beginObject();
  w.key("id").value(v.id);
  w.key("kind").value(rawValue(v.kind));
  w.key("time").value(v.time);
  w.endObject();
}

// Four members are written for each note: `anchorTime`, `createdAt`, `id` and `text`. A name that
// begins another sorts first, hence `author` before `authorID`.
void write(JsonWriter& w, const Note& v) {
  w.beginObject();
  w.key("anchorTime").value(v.anchorTime);
  w.optionalMember("anchorWord", v.anchorWord);
  w.optionalMember("author", v.author);
  w.optionalMember("authorID", v.authorID);
  w.optionalMember("context", v.context);
  w.key("createdAt").value(v.createdAt);
  w.key("id").value(v.id);
  w.key("text").value(v.text);
  w.endObject();
}

// The plain `key` calls are the six members readCitation demands. Moving one of them to
// `optionalMember` without changing the reader would make a citation that cannot be read back.
void write(JsonWriter& w, const Citation& v) {
  w.beginObject();
  w.optionalMember("claim", v.claim);
  w.key("excerpt").value(v.excerpt);
  w.key("id").value(v.id);
  w.key("kind").value(rawValue(v.kind));
  w.optionalMember("note", v.note);
  w.key("noteID").value(v.noteID);
  w.optionalMember("passage", v.passage);
  w.optionalMember("publisher", v.publisher);
  w.optionalMember("reference", v.reference);
  w.optionalMember("speakerID", v.speakerID);
  w.key("status").value(rawValue(v.status));
  w.key("time").value(v.time);
  w.optionalMember("title", v.title);
  w.optionalMember("translation", v.translation);
  w.optionalMember("url", v.url);
  w.optionalMember("verseText", v.verseText);
  w.optionalMember("year", v.year);
  w.endObject();
}

// The three values stand or fall together: readTimecode refuses a clock that lacks one of them.
void write(JsonWriter& w, const TimecodeClock& v) {
  w.beginObject();
  w.key("dropFrame").value(v.dropFrame);
  w.key("rate").value(v.rate);
  w.key("startSeconds").value(v.startSeconds);
  w.endObject();
}

void write(JsonWriter& w, const VideoRegion& v) {
  w.beginObject();
  w.key("height").value(v.height);
  w.key("width").value(v.width);
  w.key("x").value(v.x);
  w.key("y").value(v.y);
  w.endObject();
}

void write(JsonWriter& w, const VideoTile& v) {
  w.beginObject();
  // A key must be followed directly by its value. Here that value is the object the region
  // overload writes, so nothing may come between the two calls.
  w.key("region");
  write(w, v.region);
  w.optionalMember("speaker", v.speaker);
  w.key("strip").value(v.strip);
  w.optionalMember("tileHeight", v.tileHeight);
  w.endObject();
}

void write(JsonWriter& w, const VideoSync& v) {
  w.beginObject();
  // An empty map still writes an empty object and is read back as an empty map; only an unset
  // optional leaves the key out.
  if (v.cameraDelays) {
    // Member names are decimal numbers, sorted as text like every other key.
    std::map<std::string, double> byName;
    // The source map runs 2, 10, but as text "10" comes first. Different ints give different
    // names, so emplace never drops an entry.
    for (const auto& [strip, delay] : *v.cameraDelays) byName.emplace(std::to_string(strip), delay);
    w.key("cameraDelays").beginObject();
    for (const auto& [name, delay] : byName) w.key(name).value(delay);
    w.endObject();
  }
  if (v.cook) {
    w.key("cook").beginObject();
    w.key("pop0").value(v.cook->pop0);
    w.key("upsi").value(v.cook->upsi);
    w.endObject();
  }
  w.key("firstFrameHost").value(v.firstFrameHost);
  w.key("map").beginObject();
  w.key("anchors").beginArray();
  // Anchors keep the order they have in memory. Sorting applies to member names, not to list
  // elements.
  for (const auto& a : v.map.anchors) {
    w.beginObject();
    w.key("host").value(a.host);
    w.key("session").value(a.session);
    w.endObject();
  }
  w.endArray();
  w.endObject();
  w.optionalMember("measuredDelay", v.measuredDelay);
  w.key("trim").value(v.trim);
  w.endObject();
}

// Picks the `write` overload by element type. Those overloads sit in the unnamed namespace, where
// argument-dependent lookup does not find them, so a new record's `write` has to be declared above
// this template. An empty list gives an empty array.
template <class T>
void writeList(JsonWriter& w, const char* key, const std::vector<T>& list) {
  w.key(key).beginArray();
  for (const T& v : list) write(w, v);
  w.endArray();
}

// ---- Reading --------------------------------------------------------------

// Calls `member(key)` for each member; it returns false for keys it does not
// know, which are skipped. Errors get the member's key on their path.
template <class F>
void readObject(JsonReader& r, F&& member) {
  r.beginObject();
  std::string_view view;
  while (r.nextMember(view)) {
    // Copied because the key is needed again after the value has been read, when the reader may no
    // longer keep the view valid.
    const std::string key(view);
    try {
      // The callback must either read the whole value and return true, or read nothing and return
      // false. Anything else leaves the reader in the middle of a value.
      if (!member(key)) r.skipValue();
    } catch (const JsonError& e) {
      // Paths grow from the inside out. A bad id starts with an empty path, becomes "speakerID"
      // here, "[0].speakerID" in readList and "words[0].speakerID" in the outer object.
      throw e.within(key);
    }
  }
}

// Called after the object has been read, since members may come in any order. The key is given as
// the path here because the loop that would have added it is over.
void required(bool seen, const char* key) {
  if (!seen) throw JsonError(key, "required key is missing");
}

// A required member's value: null counts as missing.
JsonReader& present(JsonReader& r) {
  // The path is left empty because this runs inside a member callback, where readObject adds the
  // key. Naming it here would put it on the path twice.
  if (r.skipNull()) throw JsonError("", "required key is missing");
  return r;
}

template <class T, class F>
std::vector<T> readList(JsonReader& r, F&& element) {
  std::vector<T> out;
  // Tested first so that a wrong kind gives a plain message; the caller's readObject supplies the
  // member name.
  if (r.peek() != JsonReader::Kind::array) throw JsonError("", "expected an array");
  r.beginArray();
  while (r.nextElement()) {
    try {
      out.push_back(element(r));
    } catch (const JsonError& e) {
      // The count of finished elements is the index of the failing one: if the third fails, two
      // are stored and the path gets [2].
      throw e.within("[" + std::to_string(out.size()) + "]");
    }
  }
  return out;
}

// Null is consumed and reads the same as a missing member. A value of the wrong type is still an
// error, not an absent value.
template <class F>
auto readOptional(JsonReader& r, F&& value) -> std::optional<decltype(value(r))> {
  if (r.skipNull()) return std::nullopt;
  return value(r);
}

// The record readers below share this pattern: one flag per required member, tested once the
// object has ended. Optional members have no flag and keep their default when missing.
Word readWord(JsonReader& r) {
  Word v;
  bool text = false, start = false, end = false, speaker = false;
  readObject(r, [&](const std::string& k) {
    // The comma operator finishes the read before it sets the flag, so a flag stands only for a
    // value that was stored.
    if (k == "text") v.text = present(r).readString(), text = true;
    else if (k == "start") v.start = present(r).readDouble(), start = true;
    else if (k == "end") v.end = present(r).readDouble(), end = true;
    else if (k == "speakerID") v.speakerID = present(r).readUuid(), speaker = true;
    else if (k == "overUnsavedAudio") v.overUnsavedAudio = readOptional(r, [](JsonReader& x) { return x.readBool(); }).value_or(false);
    else return false;
    return true;
  });
  // When several members are missing, the first one in this order is reported.
  required(text, "text");
  required(start, "start");
  required(end, "end");
  required(speaker, "speakerID");
  return v;
}

// What a damaged but readable document needed mending, one line each.
using Mends = std::vector<std::string>;

// A saved 32-bit integer. Any integer reads: one out of range is held to the
// nearest end of the range, and the mend is noted, rather than failing the
// whole document for one number.
int readClampedInt(JsonReader& r, const std::string& path, Mends& mends) {
  // `path` has to be complete already, because a note is not an exception that gathers its path on
  // the way out. `v.text` keeps the number as the file had it, such as 3000000000, beside the
  // 2147483647 it became.
  const JsonReader::ClampedInt v = r.readIntClamped();
  if (v.clamped) mends.push_back(path + " " + v.text + " is out of range; read as " + std::to_string(v.value));
  return v.value;
}

// `path` is that of the element, such as "speakers[1]", and serves only the notes; errors build
// their own path through readObject.
Speaker readSpeaker(JsonReader& r, const std::string& path, Mends& mends) {
  Speaker v;
  bool id = false, number = false;
  readObject(r, [&](const std::string& k) {
    if (k == "id") v.id = present(r).readUuid(), id = true;
    else if (k == "number") v.number = readClampedInt(present(r), path + ".number", mends), number = true;
    else if (k == "name") v.name = readOptional(r, [](JsonReader& x) { return x.readString(); });
    else if (k == "colorIndex")
      v.colorIndex = readOptional(r, [&](JsonReader& x) { return readClampedInt(x, path + ".colorIndex", mends); });
    else return false;
    return true;
  });
  required(id, "id");
  required(number, "number");
  return v;
}

// An unknown colour or a reversed range fails the whole document. No highlight is skipped on its
// own, so a caller never gets a shorter list than the file held.
Highlight readHighlight(JsonReader& r) {
  Highlight v;
  bool id = false, words = false, color = false;
  readObject(r, [&](const std::string& k) {
    if (k == "id") v.id = present(r).readUuid(), id = true;
    else if (k == "words") v.words = present(r).readIndexRange(), words = true;
    else if (k == "color") v.color = requiredRawValue<HighlightColor>(present(r).readString()), color = true;
    else return false;
    return true;
  });
  required(id, "id");
  required(words, "words");
  required(color, "color");
  return v;
}

// All three members are required, but `start` and `end` are not compared with each other.
MediaGap readMediaGap(JsonReader& r) {
  MediaGap v;
  bool file = false, start = false, end = false;
  readObject(r, [&](const std::string& k) {
    if (k == "file") v.file = present(r).readString(), file = true;
    else if (k == "start") v.start = present(r).readDouble(), start = true;
    else if (k == "end") v.end = present(r).readDouble(), end = true;
    else return false;
    return true;
  });
  required(file, "file");
  required(start, "start");
  required(end, "end");
  return v;
}

// A cut of one word has equal ends, such as [2, 2].
CutMark readCut(JsonReader& r) {
  CutMark v;
  bool id = false, words = false;
  readObject(r, [&](const std::string& k) {
    if (k == "id") v.id = present(r).readUuid(), id = true;
    else if (k == "words") v.words = present(r).readIndexRange(), words = true;
    else return false;
    return true;
  });
  required(id, "id");
  required(words, "words");
  return v;
}

// An unknown `kind` is an error, since without it the mark could not be told apart as a stop or a
// new take.
TakeMark readTake(JsonReader& r) {
  TakeMark v;
  bool id = false, kind = false, time = false;
  readObject(r, [&](const std::string& k) {
    if (k == "id") v.id = present(r).readUuid(), id = true;
    else if (k == "kind") v.kind = requiredRawValue<TakeMark::Kind>(present(r).readString()), kind = true;
    else if (k == "time") v.time = present(r).readDouble(), time = true;
    else return false;
    return true;
  });
  required(id, "id");
  required(kind, "kind");
  required(time, "time");
  return v;
}

TakeMark readRestart(JsonReader& r) {
  TakeMark v;
  // Set by hand because the older form has no `kind` and a TakeMark starts out as a stop.
  v.kind = TakeMark::Kind::new_;
  bool id = false, time = false;
  readObject(r, [&](const std::string& k) {
    if (k == "id") v.id = present(r).readUuid(), id = true;
    else if (k == "time") v.time = present(r).readDouble(), time = true;
    else return false;
    return true;
  });
  required(id, "id");
  required(time, "time");
  return v;
}

// `anchorWord` is read as a 64-bit integer, so it does not pass through readClampedInt and never
// causes a note.
Note readNote(JsonReader& r) {
  Note v;
  bool id = false, text = false, anchorTime = false, createdAt = false;
  readObject(r, [&](const std::string& k) {
    if (k == "id") v.id = present(r).readUuid(), id = true;
    else if (k == "text") v.text = present(r).readString(), text = true;
    else if (k == "anchorTime") v.anchorTime = present(r).readDouble(), anchorTime = true;
    else if (k == "createdAt") v.createdAt = present(r).readDate(), createdAt = true;
    else if (k == "anchorWord") v.anchorWord = readOptional(r, [](JsonReader& x) { return x.readInt64(); });
    else if (k == "context") v.context = readOptional(r, [](JsonReader& x) { return x.readIndexRange(); });
    else if (k == "author") v.author = readOptional(r, [](JsonReader& x) { return x.readString(); });
    else if (k == "authorID") v.authorID = readOptional(r, [](JsonReader& x) { return x.readUuid(); });
    else return false;
    return true;
  });
  required(id, "id");
  required(text, "text");
  required(anchorTime, "anchorTime");
  required(createdAt, "createdAt");
  return v;
}

Citation readCitation(JsonReader& r) {
  Citation v;
  bool id = false, kind = false, noteID = false, time = false, excerpt = false, status = false;
  // Shared by the ten optional texts. `year` is one of them, so it must be a JSON string; a bare
  // number is refused.
  const auto text = [](JsonReader& x) { return x.readString(); };
  readObject(r, [&](const std::string& k) {
    if (k == "id") v.id = present(r).readUuid(), id = true;
    else if (k == "kind") v.kind = requiredRawValue<Citation::Kind>(present(r).readString()), kind = true;
    else if (k == "noteID") v.noteID = present(r).readUuid(), noteID = true;
    else if (k == "time") v.time = present(r).readDouble(), time = true;
    else if (k == "excerpt") v.excerpt = present(r).readString(), excerpt = true;
    else if (k == "status") v.status = requiredRawValue<Citation::Status>(present(r).readString()), status = true;
    else if (k == "speakerID") v.speakerID = readOptional(r, [](JsonReader& x) { return x.readUuid(); });
    else if (k == "claim") v.claim = readOptional(r, text);
    else if (k == "title") v.title = readOptional(r, text);
    else if (k == "publisher") v.publisher = readOptional(r, text);
    else if (k == "year") v.year = readOptional(r, text);
    else if (k == "url") v.url = readOptional(r, text);
    else if (k == "passage") v.passage = readOptional(r, text);
    else if (k == "reference") v.reference = readOptional(r, text);
    else if (k == "translation") v.translation = readOptional(r, text);
    else if (k == "verseText") v.verseText = readOptional(r, text);
    else if (k == "note") v.note = readOptional(r, text);
    else return false;
    return true;
  });
  // The same six members are demanded for each kind of citation, and the optional ones are not
  // checked against the kind: a verse may carry a url.
  required(id, "id");
  required(kind, "kind");
  required(noteID, "noteID");
  required(time, "time");
  required(excerpt, "excerpt");
  required(status, "status");
  return v;
}

// The clock as a whole may be absent from a session, but one that is present must be complete.
TimecodeClock readTimecode(JsonReader& r) {
  TimecodeClock v;
  bool start = false, rate = false, drop = false;
  readObject(r, [&](const std::string& k) {
    if (k == "startSeconds") v.startSeconds = present(r).readDouble(), start = true;
    else if (k == "rate") v.rate = present(r).readDouble(), rate = true;
    else if (k == "dropFrame") v.dropFrame = present(r).readBool(), drop = true;
    else return false;
    return true;
  });
  required(start, "startSeconds");
  required(rate, "rate");
  required(drop, "dropFrame");
  return v;
}

// A partly given region is refused rather than filled up from defaults, which would place the
// picture wrongly without a word.
VideoRegion readRegion(JsonReader& r) {
  VideoRegion v;
  bool x = false, y = false, width = false, height = false;
  readObject(r, [&](const std::string& k) {
    if (k == "x") v.x = present(r).readDouble(), x = true;
    else if (k == "y") v.y = present(r).readDouble(), y = true;
    else if (k == "width") v.width = present(r).readDouble(), width = true;
    else if (k == "height") v.height = present(r).readDouble(), height = true;
    else return false;
    return true;
  });
  required(x, "x");
  required(y, "y");
  required(width, "width");
  required(height, "height");
  return v;
}

// A `tileHeight` of null stays unset and causes no note; only a number outside the int range is
// mended.
VideoTile readTile(JsonReader& r, const std::string& path, Mends& mends) {
  VideoTile v;
  bool strip = false, region = false;
  readObject(r, [&](const std::string& k) {
    if (k == "strip") v.strip = readClampedInt(present(r), path + ".strip", mends), strip = true;
    else if (k == "region") v.region = readRegion(present(r)), region = true;
    else if (k == "speaker") v.speaker = readOptional(r, [](JsonReader& x) { return x.readUuid(); });
    else if (k == "tileHeight")
      v.tileHeight = readOptional(r, [&](JsonReader& x) { return readClampedInt(x, path + ".tileHeight", mends); });
    else return false;
    return true;
  });
  required(strip, "strip");
  required(region, "region");
  return v;
}

SyncMap readSyncMap(JsonReader& r) {
  SyncMap v;
  bool anchors = false;
  readObject(r, [&](const std::string& k) {
    if (k != "anchors") return false;
    // The list is required but may be empty. `x` in the callback is the same reader as `r`, moved
    // on to the element, so the inner readObject consumes exactly one anchor.
    v.anchors = readList<SyncMap::Anchor>(present(r), [](JsonReader& x) {
      SyncMap::Anchor a;
      bool session = false, host = false;
      readObject(x, [&](const std::string& key) {
        if (key == "session") a.session = present(x).readDouble(), session = true;
        else if (key == "host") a.host = present(x).readDouble(), host = true;
        else return false;
        return true;
      });
      required(session, "session");
      required(host, "host");
      return a;
    });
    // Reached only when the whole list was read; an error in an anchor leaves by exception before
    // this.
    anchors = true;
    return true;
  });
  required(anchors, "anchors");
  return v;
}

// Notes from here use the fixed prefix "videoSync.", as a session has just one such record, so no
// path is passed in.
VideoSync readVideoSync(JsonReader& r, Mends& mends) {
  VideoSync v;
  bool map = false, first = false, trim = false;
  readObject(r, [&](const std::string& k) {
    if (k == "map") v.map = readSyncMap(present(r)), map = true;
    else if (k == "firstFrameHost") v.firstFrameHost = present(r).readDouble(), first = true;
    else if (k == "trim") v.trim = present(r).readDouble(), trim = true;
    else if (k == "measuredDelay") v.measuredDelay = readOptional(r, [](JsonReader& x) { return x.readDouble(); });
    else if (k == "cameraDelays") {
      v.cameraDelays = readOptional(r, [&](JsonReader& x) {
        // Checked before readObject starts, so that an array here gives this message under the
        // path "videoSync.cameraDelays".
        if (x.peek() != JsonReader::Kind::object) throw JsonError("", "expected an object");
        std::map<int, double> delays;
        readObject(x, [&](const std::string& name) {
          const auto strip = base::decimalKey(name);
          // A name that is no number fails the document, while a number out of range only loses
          // its entry. readObject adds the name, which gives "videoSync.cameraDelays.x".
          if (!strip) throw JsonError("", "member name is not a decimal integer");
          // Read before the range test, so the reader is past the value even when the entry is
          // dropped. Skipping the read would make the next member start at the wrong place.
          const double delay = x.readDouble();
          // No strip has such a number: the delay belongs to no camera.
          if (*strip < INT32_MIN || *strip > INT32_MAX) {
            mends.push_back("videoSync.cameraDelays strip " + name + " is out of range; its delay is left out");
          } else {
            // The test above makes this cast exact.
            delays[static_cast<int>(*strip)] = delay;
          }
          return true;
        });
        return delays;
      });
    } else if (k == "cook") {
      v.cook = readOptional(r, [](JsonReader& x) {
        CookMark c;
        bool upsi = false, pop0 = false;
        readObject(x, [&](const std::string& key) {
          // readUInt32 refuses a value it cannot hold, so no clamped number and no note can come
          // from this member.
          if (key == "upsi") c.upsi = present(x).readUInt32(), upsi = true;
          else if (key == "pop0") c.pop0 = present(x).readDouble(), pop0 = true;
          else return false;
          return true;
        });
        required(upsi, "upsi");
        required(pop0, "pop0");
        return c;
      });
    } else {
      return false;
    }
    return true;
  });
  required(map, "map");
  required(first, "firstFrameHost");
  required(trim, "trim");
  return v;
}

}  // namespace

// Members are put in key order by hand, including those that are written conditionally. A new one
// needs its place here and its counterpart in to_json, since the tests compare both forms. An
// error leaves by exception, so a caller never gets part of a document.
std::string encodeSessionDocument(const SessionData& d) {
  // The second argument grows with the document: 1,000 words and 10 notes give 256 + 160,000 +
  // 3,000 = 163,256.
  JsonWriter w(true, 256 + d.words.size() * 160 + d.notes.size() * 300);
  w.beginObject();
  writeList(w, "citations", d.citations);
  w.key("createdAt").value(d.createdAt);
  writeList(w, "cuts", d.cuts);
  w.key("duration").value(d.duration);
  writeList(w, "highlights", d.highlights);
  w.key("isCompleted").value(d.isCompleted);
  // Unset and empty differ: an unset list leaves the key out, while an empty one writes an empty
  // array and is read back as a list that is present.
  if (d.mediaGaps) writeList(w, "mediaGaps", *d.mediaGaps);
  writeList(w, "notes", d.notes);
  if (d.recordingEnd) w.key("recordingEnd").value(rawValue(*d.recordingEnd));
  writeList(w, "speakers", d.speakers);
  writeList(w, "takes", d.takes);
  if (d.timecode) {
    w.key("timecode");
    write(w, *d.timecode);
  }
  w.key("title").value(d.title);
  w.key("usesMics").value(d.usesMics);
  w.optionalMember("videoOffset", d.videoOffset);
  if (d.videoSync) {
    w.key("videoSync");
    write(w, *d.videoSync);
  }
  if (d.videoTiles) writeList(w, "videoTiles", *d.videoTiles);
  writeList(w, "words", d.words);
  w.endObject();
  // The line end is added after the text has been taken from the writer, so it follows the closing
  // brace; the reader accepts it.
  std::string out = w.take();
  out.push_back('\n');
  return out;
}

// For callers that do not log: values are mended in the same way, and the notes are dropped on
// return.
SessionData decodeSessionDocument(std::string_view text) {
  std::vector<std::string> mends;
  return decodeSessionDocument(text, mends);
}

SessionData decodeSessionDocument(std::string_view text, std::vector<std::string>& mendsOut) {
  // Notes reach the caller only with a document.
  Mends mends;
  JsonReader r(text);
  // Complete JSON of another kind, such as [] or null, stops here.
  if (r.peek() != JsonReader::Kind::object) throw JsonError("", "expected an object");
  SessionData d;
  bool title = false, createdAt = false, isCompleted = false, duration = false, words = false, speakers = false,
       highlights = false, notes = false;
  // Both lists are held aside because either key may come first in the text; the choice is made
  // after the whole object has been read.
  std::optional<std::vector<TakeMark>> takes;
  std::optional<std::vector<TakeMark>> restarts;
  readObject(r, [&](const std::string& k) {
    if (k == "title") d.title = present(r).readString(), title = true;
    else if (k == "createdAt") d.createdAt = present(r).readDate(), createdAt = true;
    else if (k == "isCompleted") d.isCompleted = present(r).readBool(), isCompleted = true;
    else if (k == "duration") d.duration = present(r).readDouble(), duration = true;
    else if (k == "words") d.words = readList<Word>(present(r), readWord), words = true;
    else if (k == "speakers") {
      // readList knows the position but does not hand it to the callback, so it is counted again
      // here for the notes. Both counts start at 0 and move together.
      std::size_t index = 0;
      d.speakers = readList<Speaker>(present(r), [&](JsonReader& x) {
        return readSpeaker(x, "speakers[" + std::to_string(index++) + "]", mends);
      });
      speakers = true;
    }
    else if (k == "highlights") d.highlights = readList<Highlight>(present(r), readHighlight), highlights = true;
    else if (k == "notes") d.notes = readList<Note>(present(r), readNote), notes = true;
    else if (k == "cuts") d.cuts = readOptional(r, [](JsonReader& x) { return readList<CutMark>(x, readCut); }).value_or(std::vector<CutMark>{});
    else if (k == "restarts") restarts = readOptional(r, [](JsonReader& x) { return readList<TakeMark>(x, readRestart); });
    else if (k == "takes") takes = readOptional(r, [](JsonReader& x) { return readList<TakeMark>(x, readTake); });
    else if (k == "usesMics") d.usesMics = readOptional(r, [](JsonReader& x) { return x.readBool(); }).value_or(false);
    else if (k == "citations") d.citations = readOptional(r, [](JsonReader& x) { return readList<Citation>(x, readCitation); }).value_or(std::vector<Citation>{});
    else if (k == "recordingEnd") {
      // A stage this build does not know reads as none (as the tree form reads it).
      const auto end = readOptional(r, [](JsonReader& x) { return x.readString(); });
      // Only an unknown text is forgiven. A value that is not text has already failed in
      // readString.
      d.recordingEnd = end ? fromRawValue<RecordingEnd>(*end) : std::nullopt;
    }
    else if (k == "mediaGaps") d.mediaGaps = readOptional(r, [](JsonReader& x) { return readList<MediaGap>(x, readMediaGap); });
    else if (k == "videoOffset") d.videoOffset = readOptional(r, [](JsonReader& x) { return x.readDouble(); });
    else if (k == "timecode") d.timecode = readOptional(r, readTimecode);
    else if (k == "videoTiles") {
      std::size_t index = 0;
      d.videoTiles = readOptional(r, [&](JsonReader& x) {
        return readList<VideoTile>(x, [&](JsonReader& y) {
          return readTile(y, "videoTiles[" + std::to_string(index++) + "]", mends);
        });
      });
    } else if (k == "videoSync") d.videoSync = readOptional(r, [&](JsonReader& x) { return readVideoSync(x, mends); });
    else return false;
    return true;
  });
  // Comes before the checks for missing keys, so an error in the text itself is reported ahead of
  // an absent member.
  r.finish();
  // These eight have no default. A missing `cuts`, `takes`, `usesMics` or `citations` is accepted
  // and leaves an empty list or false.
  required(title, "title");
  required(createdAt, "createdAt");
  required(isCompleted, "isCompleted");
  required(duration, "duration");
  required(words, "words");
  required(speakers, "speakers");
  required(highlights, "highlights");
  required(notes, "notes");
  // Presence decides, not content: an empty `takes` list still wins over filled `restarts`, while
  // a null one counts as absent and lets them through.
  if (takes) {
    d.takes = std::move(*takes);
  } else if (restarts) {
    d.takes = std::move(*restarts);
  }
  // Appended behind whatever the caller's list already holds, after the last check that can refuse
  // the document.
  mendsOut.insert(mendsOut.end(), mends.begin(), mends.end());
  return d;
}

}  // namespace corvel::core
