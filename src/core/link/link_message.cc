/*
 * Turns a link message into one JSON object and back. Writing visits the variant with Writer,
 * which puts the payload's keys into a fresh object, and then adds the kind's name under "type".
 * Reading takes that name, looks up its kind and lets readValue build the matching alternative
 * from the same object. Both directions rest on one name table indexed by Kind, and Kind is the
 * variant's index, so enum, table and variant must keep one order.
 */
#include "src/core/link/link_message.h"

#include <array>

namespace corvel::core {
namespace {

// An entry's position is the numeric value of its Kind: "welcome" is entry 7, Kind::welcome is 7
// and Welcome is alternative 7 of the variant. A new kind goes in at the same place in all three.
// The strings travel on the link, so a peer that holds a different spelling refuses the message.
constexpr std::array<std::string_view, 33> kMessageKinds = {
    "pakeStart",       "pakeReply",   "pakeConfirm", "hello",    "pairRequired", "pair",      "refused",
    "welcome",         "rename",      "status",      "sessions", "full",         "update",    "resync",
    "sessionComplete", "watch",       "file",        "chunk",    "addNote",      "editNote",  "deleteNote",
    "chatSend",        "chat",        "chatHistory", "playOpen", "playControl",  "playClose", "pastSession",
    "playState",       "playStopped", "challenge",   "proof",    "noteRefused"};

// Compares the counts only: a kind missing from the table stops the build, while two swapped names
// would still compile.
static_assert(std::variant_size_v<LinkMessage::Value> == kMessageKinds.size());

using M = LinkMessage;

// std::visit needs a call operator that fits each alternative, so a new payload type that no
// overload accepts stops the build. The operators can be const because they write through the
// reference into the caller's object.
struct Writer {
  Json& o;
  void operator()(const PakeStart& v) const { v.writeTo(o); }
  void operator()(const PakeReply& v) const { v.writeTo(o); }
  void operator()(const M::PakeConfirm& v) const { o["tag"] = linkjson::bytes(v.tag); }
  void operator()(const Hello& v) const { v.writeTo(o); }
  void operator()(const M::PairRequired& v) const {
    o["waitingForRecording"] = v.waitingForRecording;
    if (v.place) o["place"] = *v.place;
  }
  void operator()(const M::Pair& v) const {
    o["code"] = v.code;
    if (v.key) o["key"] = linkjson::bytes(*v.key);
  }
  void operator()(const M::Refused& v) const { o["reason"] = std::string(toString(v.reason)); }
  void operator()(const M::Welcome& v) const {
    o["hostName"] = v.hostName;
    linkjson::putOptional(o, "shootName", v.shootName);
    // False and absent are both written as no key, so the difference between them does not survive
    // the trip: a Welcome holding false arrives without the flag.
    if (v.canStreamPast.value_or(false)) o["canStreamPast"] = true;
    if (v.key) o["key"] = linkjson::bytes(*v.key);
    if (v.keyID) o["keyID"] = linkjson::bytes(*v.keyID);
    if (v.videoToken) o["videoToken"] = linkjson::bytes(*v.videoToken);
  }
  void operator()(const M::Rename& v) const { o["name"] = v.name; }
  void operator()(const M::Status& v) const { o["activity"] = v.activity.toJson(); }
  void operator()(const M::Sessions& v) const {
    linkjson::putOptional(o, "shootName", v.shootName);
    // Starting from an explicit array makes an empty list go out as []. A default Json is null,
    // which is not the array that readValue asks for.
    Json list = Json::array();
    for (const SessionEntry& e : v.entries) list.push_back(e.toJson());
    o["entries"] = std::move(list);
    linkjson::putOptional(o, "openFolder", v.openFolder);
  }
  // The kinds full and pastSession write the same record, so "type" alone tells them apart; the
  // same holds for addNote and editNote.
  void operator()(const M::LiveFull& v) const { v.full.writeTo(o); }
  void operator()(const M::Update& v) const { v.update.writeTo(o); }
  void operator()(const M::Resync&) const {}
  void operator()(const M::SessionComplete& v) const { o["folder"] = v.folder; }
  void operator()(const M::Watch& v) const { linkjson::putOptional(o, "folder", v.folder); }
  void operator()(const M::File& v) const {
    o["folder"] = v.folder;
    o["name"] = v.name;
    o["offset"] = v.offset;
  }
  void operator()(const Chunk& v) const { v.writeTo(o); }
  void operator()(const M::AddNote& v) const { v.note.writeTo(o); }
  void operator()(const M::EditNote& v) const { v.note.writeTo(o); }
  void operator()(const M::DeleteNote& v) const {
    o["id"] = linkjson::uuid(v.id);
    linkjson::putOptional(o, "folder", v.folder);
  }
  void operator()(const M::ChatSend& v) const {
    o["text"] = v.text;
    if (v.id) o["id"] = linkjson::uuid(*v.id);
  }
  void operator()(const M::Chat& v) const { o["message"] = v.message.toJson(); }
  void operator()(const M::ChatHistory& v) const {
    Json list = Json::array();
    for (const ChatMessage& m : v.messages) list.push_back(m.toJson());
    o["messages"] = std::move(list);
  }
  void operator()(const M::PlayOpen& v) const {
    o["folder"] = v.folder;
    o["audio"] = std::string(toString(v.audio));
  }
  void operator()(const PlayControl& v) const { v.writeTo(o); }
  void operator()(const M::PlayClose&) const {}
  void operator()(const M::PastSession& v) const { v.full.writeTo(o); }
  void operator()(const PlayState& v) const { v.writeTo(o); }
  void operator()(const M::PlayStopped& v) const {
    o["folder"] = v.folder;
    o["reason"] = std::string(toString(v.reason));
  }
  void operator()(const M::Challenge& v) const {
    o["nonce"] = linkjson::bytes(v.nonce);
    o["keyID"] = linkjson::bytes(v.keyID);
  }
  void operator()(const M::Proof& v) const { o["mac"] = linkjson::bytes(v.mac); }
  void operator()(const M::NoteRefused& v) const {
    o["id"] = linkjson::uuid(v.id);
    o["reason"] = std::string(toString(v.reason));
    linkjson::putOptional(o, "folder", v.folder);
  }
};

// The returned payload's type, not `kind`, picks the variant's alternative, so a case returning
// another payload would compile and yield a message whose kind() differs from its "type". Braced
// initializers run left to right: when several keys are bad, the first in member order is the one
// reported.
M::Value readValue(M::Kind kind, const Json& o) {
  switch (kind) {
    case M::Kind::pakeStart:
      return PakeStart::readFrom(o);
    case M::Kind::pakeReply:
      return PakeReply::readFrom(o);
    case M::Kind::pakeConfirm:
      return M::PakeConfirm{linkjson::getBytes(o, "tag")};
    case M::Kind::hello:
      return Hello::readFrom(o);
    case M::Kind::pairRequired:
      return M::PairRequired{linkjson::getBool(o, "waitingForRecording"), linkjson::optInt(o, "place")};
    case M::Kind::pair:
      return M::Pair{linkjson::getString(o, "code"), linkjson::optBytes(o, "key")};
    case M::Kind::refused:
      return M::Refused{readRefuseReason(linkjson::require(o, "reason"), "reason")};
    case M::Kind::welcome:
      // The values are matched to Welcome's members by position. The last three have the same
      // type, so exchanging two of them would compile and mix up the keys silently.
      return M::Welcome{linkjson::getString(o, "hostName"),    linkjson::optString(o, "shootName"),
                        linkjson::optBool(o, "canStreamPast"), linkjson::optBytes(o, "key"),
                        linkjson::optBytes(o, "keyID"),        linkjson::optBytes(o, "videoToken")};
    case M::Kind::rename:
      return M::Rename{linkjson::getString(o, "name")};
    case M::Kind::status:
      return M::Status{ViewerActivity::fromJson(linkjson::require(o, "activity"))};
    case M::Kind::sessions: {
      // The list starts empty and is filled below, so a bad "openFolder" is reported before a bad
      // entry.
      M::Sessions s{linkjson::optString(o, "shootName"), {}, linkjson::optString(o, "openFolder")};
      const Json& list = linkjson::array(linkjson::require(o, "entries"), "entries");
      s.entries.reserve(list.size());
      for (const Json& e : list) s.entries.push_back(SessionEntry::fromJson(e));
      return s;
    }
    case M::Kind::full:
      return M::LiveFull{Full::readFrom(o)};
    case M::Kind::update:
      return M::Update{LiveUpdate::readFrom(o)};
    case M::Kind::resync:
      return M::Resync{};
    case M::Kind::sessionComplete:
      return M::SessionComplete{linkjson::getString(o, "folder")};
    case M::Kind::watch:
      return M::Watch{linkjson::optString(o, "folder")};
    case M::Kind::file:
      return M::File{linkjson::getString(o, "folder"), linkjson::getString(o, "name"), linkjson::getInt(o, "offset")};
    case M::Kind::chunk:
      return Chunk::readFrom(o);
    case M::Kind::addNote:
      return M::AddNote{NoteRequest::readFrom(o)};
    case M::Kind::editNote:
      return M::EditNote{NoteRequest::readFrom(o)};
    case M::Kind::deleteNote:
      return M::DeleteNote{linkjson::getUuid(o, "id"), linkjson::optString(o, "folder")};
    case M::Kind::chatSend:
      return M::ChatSend{linkjson::getString(o, "text"), linkjson::optUuid(o, "id")};
    case M::Kind::chat:
      return M::Chat{ChatMessage::fromJson(linkjson::require(o, "message"))};
    case M::Kind::chatHistory: {
      M::ChatHistory h;
      const Json& list = linkjson::array(linkjson::require(o, "messages"), "messages");
      h.messages.reserve(list.size());
      for (const Json& m : list) h.messages.push_back(ChatMessage::fromJson(m));
      return h;
    }
    case M::Kind::playOpen:
      return M::PlayOpen{linkjson::getString(o, "folder"), readPastAudioFormat(linkjson::require(o, "audio"), "audio")};
    case M::Kind::playControl:
      return PlayControl::readFrom(o);
    case M::Kind::playClose:
      return M::PlayClose{};
    case M::Kind::pastSession:
      return M::PastSession{Full::readFrom(o)};
    case M::Kind::playState:
      return PlayState::readFrom(o);
    case M::Kind::playStopped:
      return M::PlayStopped{linkjson::getString(o, "folder"), readPlayStop(linkjson::require(o, "reason"), "reason")};
    case M::Kind::challenge:
      return M::Challenge{linkjson::getBytes(o, "nonce"), linkjson::getBytes(o, "keyID")};
    case M::Kind::proof:
      return M::Proof{linkjson::getBytes(o, "mac")};
    case M::Kind::noteRefused:
      return M::NoteRefused{linkjson::getUuid(o, "id"), readNoteRefusal(linkjson::require(o, "reason"), "reason"),
                            linkjson::optString(o, "folder")};
  }
  // The switch has no default, which lets a compiler warn about an enumerator without a case.
  // fromJson does not get here, because its kinds come from the name table.
  throw LinkDecodeError("unknown message kind");
}

}  // namespace

// The index is not checked, so `kind` must be one of the enumerators. The view points at a string
// literal and stays valid for the whole run.
std::string_view toString(LinkMessage::Kind kind) { return kMessageKinds[static_cast<std::size_t>(kind)]; }

// Empty for a name not in the table. Case counts: "resync" is found, "Resync" is not.
std::optional<LinkMessage::Kind> linkMessageKindFromString(std::string_view text) {
  return linkjson::fromNames<LinkMessage::Kind>(kMessageKinds, text);
}

Json LinkMessage::toJson() const {
  Json o = Json::object();
  std::visit(Writer{o}, value);
  // Set after the payload, so that no payload key can replace the kind's name.
  o["type"] = std::string(toString(kind()));
  return o;
}

LinkMessage LinkMessage::fromJson(const Json& o) {
  // An array or a bare number is turned away here, before any key is looked up in it.
  linkjson::object(o, "message");
  const std::string type = linkjson::getString(o, "type");
  const auto kind = linkMessageKindFromString(type);
  if (!kind) throw LinkDecodeError("unknown message type \"" + type + "\"");
  try {
    return LinkMessage{readValue(*kind, o)};
  } catch (const LinkDecodeError&) {
    // Handlers are tried in order; standing first, this one passes a link error on as it is
    // instead of letting a later one rebuild it from its text.
    throw;
  } catch (const base::JsonError& e) {
    // The session document's records report their own path; keep it.
    throw LinkDecodeError(e.what());
  } catch (const Json::exception& e) {
    // Errors of the JSON library itself become LinkDecodeError too, so a caller has one type to
    // catch for a bad payload.
    throw LinkDecodeError(e.what());
  }
}

}  // namespace corvel::core
