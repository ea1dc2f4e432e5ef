#include "src/core/link/link_message.h"

#include <array>

namespace corvel::core {
namespace {

using namespace linkjson;

constexpr std::array<std::string_view, 32> kKinds = {
    "pakeStart",   "pakeReply", "pakeConfirm", "hello",      "pairRequired", "pair",
    "refused",     "welcome",   "rename",      "status",     "sessions",     "full",
    "update",      "resync",    "sessionComplete", "watch",  "file",         "chunk",
    "addNote",     "editNote",  "deleteNote",  "chatSend",   "chat",         "chatHistory",
    "playOpen",    "playControl", "playClose", "pastSession", "playState",   "playStopped",
    "challenge",   "proof"};

static_assert(std::variant_size_v<LinkMessage::Value> == kKinds.size());

using M = LinkMessage;

struct Writer {
  Json& o;
  void operator()(const PakeStart& v) const { v.writeTo(o); }
  void operator()(const PakeReply& v) const { v.writeTo(o); }
  void operator()(const M::PakeConfirm& v) const { o["tag"] = bytes(v.tag); }
  void operator()(const Hello& v) const { v.writeTo(o); }
  void operator()(const M::PairRequired& v) const {
    o["waitingForRecording"] = v.waitingForRecording;
    if (v.place) o["place"] = *v.place;
  }
  void operator()(const M::Pair& v) const {
    o["code"] = v.code;
    if (v.key) o["key"] = bytes(*v.key);
  }
  void operator()(const M::Refused& v) const { o["reason"] = std::string(toString(v.reason)); }
  void operator()(const M::Welcome& v) const {
    o["hostName"] = v.hostName;
    putOptional(o, "shootName", v.shootName);
    if (v.canStreamPast.value_or(false)) o["canStreamPast"] = true;
    if (v.key) o["key"] = bytes(*v.key);
    if (v.keyID) o["keyID"] = bytes(*v.keyID);
    if (v.videoToken) o["videoToken"] = bytes(*v.videoToken);
  }
  void operator()(const M::Rename& v) const { o["name"] = v.name; }
  void operator()(const M::Status& v) const { o["activity"] = v.activity.toJson(); }
  void operator()(const M::Sessions& v) const {
    putOptional(o, "shootName", v.shootName);
    Json list = Json::array();
    for (const SessionEntry& e : v.entries) list.push_back(e.toJson());
    o["entries"] = std::move(list);
    putOptional(o, "openFolder", v.openFolder);
  }
  void operator()(const M::LiveFull& v) const { v.full.writeTo(o); }
  void operator()(const M::Update& v) const { v.update.writeTo(o); }
  void operator()(const M::Resync&) const {}
  void operator()(const M::SessionComplete& v) const { o["folder"] = v.folder; }
  void operator()(const M::Watch& v) const { putOptional(o, "folder", v.folder); }
  void operator()(const M::File& v) const {
    o["folder"] = v.folder;
    o["name"] = v.name;
    o["offset"] = v.offset;
  }
  void operator()(const Chunk& v) const { v.writeTo(o); }
  void operator()(const M::AddNote& v) const { v.note.writeTo(o); }
  void operator()(const M::EditNote& v) const { v.note.writeTo(o); }
  void operator()(const M::DeleteNote& v) const {
    o["id"] = uuid(v.id);
    putOptional(o, "folder", v.folder);
  }
  void operator()(const M::ChatSend& v) const {
    o["text"] = v.text;
    if (v.id) o["id"] = uuid(*v.id);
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
    o["nonce"] = bytes(v.nonce);
    o["keyID"] = bytes(v.keyID);
  }
  void operator()(const M::Proof& v) const { o["mac"] = bytes(v.mac); }
};

M::Value readValue(M::Kind kind, const Json& o) {
  switch (kind) {
    case M::Kind::pakeStart:
      return PakeStart::readFrom(o);
    case M::Kind::pakeReply:
      return PakeReply::readFrom(o);
    case M::Kind::pakeConfirm:
      return M::PakeConfirm{getBytes(o, "tag")};
    case M::Kind::hello:
      return Hello::readFrom(o);
    case M::Kind::pairRequired:
      return M::PairRequired{getBool(o, "waitingForRecording"), optInt(o, "place")};
    case M::Kind::pair:
      return M::Pair{getString(o, "code"), optBytes(o, "key")};
    case M::Kind::refused:
      return M::Refused{readRefuseReason(require(o, "reason"), "reason")};
    case M::Kind::welcome:
      return M::Welcome{getString(o, "hostName"), optString(o, "shootName"), optBool(o, "canStreamPast"),
                        optBytes(o, "key"), optBytes(o, "keyID"), optBytes(o, "videoToken")};
    case M::Kind::rename:
      return M::Rename{getString(o, "name")};
    case M::Kind::status:
      return M::Status{ViewerActivity::fromJson(require(o, "activity"))};
    case M::Kind::sessions: {
      M::Sessions s{optString(o, "shootName"), {}, optString(o, "openFolder")};
      const Json& list = array(require(o, "entries"), "entries");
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
      return M::SessionComplete{getString(o, "folder")};
    case M::Kind::watch:
      return M::Watch{optString(o, "folder")};
    case M::Kind::file:
      return M::File{getString(o, "folder"), getString(o, "name"), getInt(o, "offset")};
    case M::Kind::chunk:
      return Chunk::readFrom(o);
    case M::Kind::addNote:
      return M::AddNote{NoteRequest::readFrom(o)};
    case M::Kind::editNote:
      return M::EditNote{NoteRequest::readFrom(o)};
    case M::Kind::deleteNote:
      return M::DeleteNote{getUuid(o, "id"), optString(o, "folder")};
    case M::Kind::chatSend:
      return M::ChatSend{getString(o, "text"), optUuid(o, "id")};
    case M::Kind::chat:
      return M::Chat{ChatMessage::fromJson(require(o, "message"))};
    case M::Kind::chatHistory: {
      M::ChatHistory h;
      const Json& list = array(require(o, "messages"), "messages");
      h.messages.reserve(list.size());
      for (const Json& m : list) h.messages.push_back(ChatMessage::fromJson(m));
      return h;
    }
    case M::Kind::playOpen:
      return M::PlayOpen{getString(o, "folder"), readPastAudioFormat(require(o, "audio"), "audio")};
    case M::Kind::playControl:
      return PlayControl::readFrom(o);
    case M::Kind::playClose:
      return M::PlayClose{};
    case M::Kind::pastSession:
      return M::PastSession{Full::readFrom(o)};
    case M::Kind::playState:
      return PlayState::readFrom(o);
    case M::Kind::playStopped:
      return M::PlayStopped{getString(o, "folder"), readPlayStop(require(o, "reason"), "reason")};
    case M::Kind::challenge:
      return M::Challenge{getBytes(o, "nonce"), getBytes(o, "keyID")};
    case M::Kind::proof:
      return M::Proof{getBytes(o, "mac")};
  }
  throw LinkDecodeError("unknown message kind");
}

}  // namespace

std::string_view toString(LinkMessage::Kind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

std::optional<LinkMessage::Kind> linkMessageKindFromString(std::string_view text) {
  return fromNames<LinkMessage::Kind>(kKinds, text);
}

Json LinkMessage::toJson() const {
  Json o = Json::object();
  std::visit(Writer{o}, value);
  o["type"] = std::string(toString(kind()));
  return o;
}

LinkMessage LinkMessage::fromJson(const Json& o) {
  object(o, "message");
  const std::string type = getString(o, "type");
  const auto kind = linkMessageKindFromString(type);
  if (!kind) throw LinkDecodeError("unknown message type \"" + type + "\"");
  try {
    return LinkMessage{readValue(*kind, o)};
  } catch (const LinkDecodeError&) {
    throw;
  } catch (const base::JsonError& e) {
    // The session document's records report their own path; keep it.
    throw LinkDecodeError(e.what());
  } catch (const Json::exception& e) {
    throw LinkDecodeError(e.what());
  }
}

}  // namespace corvel::core
