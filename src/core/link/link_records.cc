/*
 * Turns the link's payload records into JSON and back. Enums travel as strings, looked up by enum
 * value in the tables below. A record's writeTo fills an object the caller supplies, while toJson
 * returns a new one. The reading side first checks that it was given an object and then pulls the
 * keys out one by one, so a bad value ends the read with an exception instead of a half-filled
 * record. SessionEntry hands each of its files to FileInfo in both directions.
 */
#include "src/core/link/link_records.h"

#include <array>

namespace corvel::core {
namespace {

// The order must match the declaration of RefuseReason, because toString uses the enum value as
// the index: wrongLink is 5 and entry 5 is "wrongLink". A reason inserted in only one of the two
// lists would shift the name of each later one.
constexpr std::array<std::string_view, 10> kReasons = {
    "full",      "wrongCode",        "removed",       "cancelled",   "protocolMismatch",
    "wrongLink", "passcodeRequired", "wrongPasscode", "linkChanged", "tooManyTries"};
// Same order as Channel, for the same reason.
constexpr std::array<std::string_view, 2> kChannels = {"session", "video"};
constexpr std::array<std::string_view, 4> kNoteRefusals = {"share", "roomFull", "tooFast", "keptForOthers"};

}  // namespace

// The index is not checked, so r must be one of the declared reasons.
std::string_view toString(RefuseReason r) { return kReasons[static_cast<std::size_t>(r)]; }
// Gives nullopt for an unknown name; readRefuseReason turns that into an exception.
std::optional<RefuseReason> refuseReasonFromString(std::string_view t) {
  return linkjson::fromNames<RefuseReason>(kReasons, t);
}
RefuseReason readRefuseReason(const Json& value, std::string_view key) {
  auto r = refuseReasonFromString(linkjson::asString(value, key));
  if (!r) throw LinkDecodeError("unknown refusal reason for key \"" + std::string(key) + "\"");
  return *r;
}

std::string_view toString(NoteRefusal r) { return kNoteRefusals[static_cast<std::size_t>(r)]; }
NoteRefusal readNoteRefusal(const Json& value, std::string_view key) {
  auto r = linkjson::fromNames<NoteRefusal>(kNoteRefusals, linkjson::asString(value, key));
  if (!r) throw LinkDecodeError("unknown note refusal for key \"" + std::string(key) + "\"");
  return *r;
}

std::string_view toString(Channel c) { return kChannels[static_cast<std::size_t>(c)]; }
std::optional<Channel> channelFromString(std::string_view t) { return linkjson::fromNames<Channel>(kChannels, t); }

void Hello::writeTo(Json& o) const {
  o["viewerID"] = linkjson::uuid(viewerID);
  o["name"] = name;
  o["computer"] = computer;
  o["channel"] = std::string(toString(channel));
  o["protocol"] = protocolVersion;
  linkjson::putOptional(o, "room", room);
  linkjson::putOptional(o, "inBrowser", inBrowser);
  linkjson::putOptional(o, "canStreamPast", canStreamPast);
  // The key is left out altogether when there is no token.
  if (videoToken) o["videoToken"] = linkjson::bytes(*videoToken);
}

// Fields are set one at a time because the constructor has no parameter for videoToken. The
// protocol number is only read here, not compared, so a hello of another version still decodes if
// its keys are in order.
Hello Hello::readFrom(const Json& o) {
  linkjson::object(o, "hello");
  Hello h;
  h.viewerID = linkjson::getUuid(o, "viewerID");
  h.name = linkjson::getString(o, "name");
  h.computer = linkjson::getString(o, "computer");
  auto channel = channelFromString(linkjson::getString(o, "channel"));
  // An unknown channel fails the hello; without this check there would be no value to take, and
  // the default of session must not stand in for it.
  if (!channel) throw LinkDecodeError("unknown channel for key \"channel\"");
  h.channel = *channel;
  h.protocolVersion = linkjson::getInt(o, "protocol");
  h.room = linkjson::optString(o, "room");
  h.inBrowser = linkjson::optBool(o, "inBrowser");
  h.canStreamPast = linkjson::optBool(o, "canStreamPast");
  h.videoToken = linkjson::optBytes(o, "videoToken");
  return h;
}

std::string ViewerActivity::text() const {
  // One overload for each alternative: std::visit does not compile if a new activity is added
  // without one here.
  struct Visitor {
    std::string operator()(const WatchingLive&) const { return "Watching live"; }
    std::string operator()(const Downloading& d) const {
      return "Downloading " + d.session + " \u2014 " + std::to_string(d.percent) + " %";
    }
    std::string operator()(const Viewing& v) const { return "Viewing " + v.session; }
    std::string operator()(const Idle&) const { return "Connected"; }
  };
  return std::visit(Visitor{}, value);
}

Json ViewerActivity::toJson() const {
  struct Visitor {
    // Activities without values still write an empty object, since fromJson puts the inner value
    // through linkjson::object in each case. Downloading with session "a" and percent 5 gives
    // {"downloading":{"session":"a","percent":5}}.
    Json operator()(const WatchingLive&) const { return {{"watchingLive", Json::object()}}; }
    Json operator()(const Downloading& d) const {
      return {{"downloading", {{"session", d.session}, {"percent", d.percent}}}};
    }
    Json operator()(const Viewing& v) const { return {{"viewing", {{"session", v.session}}}}; }
    Json operator()(const Idle&) const { return {{"idle", Json::object()}}; }
  };
  return std::visit(Visitor{}, value);
}

ViewerActivity ViewerActivity::fromJson(const Json& value) {
  linkjson::object(value, "activity");
  // The position in this list is the number the switch below goes by, so both must change
  // together.
  constexpr std::array<std::string_view, 4> cases = {"watchingLive", "downloading", "viewing", "idle"};
  const Json* found = nullptr;
  std::size_t which = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto it = value.find(cases[i]);
    // Only known case names are counted. An object with "idle" and some unknown key still reads as
    // Idle, while "idle" together with "viewing" counts two and is refused.
    if (it == value.end()) continue;
    ++count;
    found = &*it;
    which = i;
  }
  // Must come before found is used: with a count of 0 it is still null.
  if (count != 1) throw LinkDecodeError("Invalid number of keys found, expected one.");
  const Json& inner = linkjson::object(*found, cases[which]);
  switch (which) {
    case 0:
      return {WatchingLive{}};
    case 1:
      return {Downloading{linkjson::getString(inner, "session"), linkjson::getInt(inner, "percent")}};
    case 2:
      return {Viewing{linkjson::getString(inner, "session")}};
    // Only index 3, "idle", gets here.
    default:
      return {Idle{}};
  }
}

void NoteRequest::writeTo(Json& o) const {
  o["id"] = linkjson::uuid(id);
  o["text"] = text;
  o["anchorTime"] = linkjson::number(anchorTime, "anchorTime");
  linkjson::putOptional(o, "folder", folder);
}

NoteRequest NoteRequest::readFrom(const Json& o) {
  linkjson::object(o, "note");
  // Braces evaluate their arguments from left to right, so when several keys are bad the first in
  // this order is the one reported.
  return NoteRequest{linkjson::getUuid(o, "id"), linkjson::getString(o, "text"), linkjson::getDouble(o, "anchorTime"),
                     linkjson::optString(o, "folder")};
}

Json FileInfo::toJson() const { return {{"name", name}, {"size", size}, {"modified", linkjson::date(modified)}}; }

FileInfo FileInfo::fromJson(const Json& o) {
  linkjson::object(o, "file");
  return FileInfo{linkjson::getString(o, "name"), linkjson::getInt(o, "size"), linkjson::getDate(o, "modified")};
}

Json SessionEntry::toJson() const {
  Json list = Json::array();
  for (const FileInfo& f : files) list.push_back(f.toJson());
  return {{"folder", folder},
          {"title", title},
          {"duration", linkjson::number(duration, "duration")},
          {"isRecording", isRecording},
          {"files", std::move(list)}};
}

SessionEntry SessionEntry::fromJson(const Json& o) {
  linkjson::object(o, "session entry");
  // The files start empty and are filled below, once the plain keys have been read.
  SessionEntry e{linkjson::getString(o, "folder"),
                 linkjson::getString(o, "title"),
                 linkjson::getDouble(o, "duration"),
                 linkjson::getBool(o, "isRecording"),
                 {}};
  const Json& list = linkjson::array(linkjson::require(o, "files"), "files");
  e.files.reserve(list.size());
  // Keeps the order of the array. One bad file throws out of the loop and the whole entry is lost.
  for (const Json& f : list) e.files.push_back(FileInfo::fromJson(f));
  return e;
}

void Chunk::writeTo(Json& o) const {
  o["folder"] = folder;
  o["name"] = name;
  o["offset"] = offset;
  o["total"] = total;
  o["bytes"] = linkjson::bytes(bytes);
}

Chunk Chunk::readFrom(const Json& o) {
  linkjson::object(o, "chunk");
  return Chunk{linkjson::getString(o, "folder"), linkjson::getString(o, "name"), linkjson::getInt(o, "offset"),
               linkjson::getInt(o, "total"), linkjson::getBytes(o, "bytes")};
}

}  // namespace corvel::core
