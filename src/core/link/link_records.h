// The small payload records of the link messages: the viewer's Hello with its
// Channel, the host's RefuseReason, the viewer's ViewerActivity, a viewer's
// NoteRequest, the host's SessionEntry list with each FileInfo, and one Chunk of
// a session file. Snapshots (Full, StripLook) and live updates have files of
// their own. Plain values with the link's JSON form (link_json.h); reading
// throws LinkDecodeError and fails the whole message. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "src/base/date.h"
#include "src/base/uuid.h"
#include "src/core/link/bytes.h"
#include "src/core/link/link_json.h"

namespace corvel::core {

// Why the host turns a viewer away. Travels as the case name.
enum class RefuseReason {
  full,
  wrongCode,
  removed,
  cancelled,
  protocolMismatch,
  wrongLink,
  passcodeRequired,
  wrongPasscode,
  linkChanged,
  tooManyTries,
};
std::string_view toString(RefuseReason reason);
std::optional<RefuseReason> refuseReasonFromString(std::string_view text);
RefuseReason readRefuseReason(const Json& value, std::string_view key);

// Why the host did not take a viewer's note (an add, or an edit that makes
// it longer): the viewer holds its share of the room's notes already, the
// room's notes are full whoever wrote them, it came faster than anyone
// writes, or what is left is kept for the viewers who were in the room
// before it. Travels as the case name.
enum class NoteRefusal { share, roomFull, tooFast, keptForOthers };
std::string_view toString(NoteRefusal reason);
NoteRefusal readNoteRefusal(const Json& value, std::string_view key);

// Which connection a hello opens.
enum class Channel { session, video };
std::string_view toString(Channel channel);
std::optional<Channel> channelFromString(std::string_view text);

struct Hello {
  // Memberwise; room, inBrowser and canStreamPast default to absent.
  Hello(base::Uuid viewerID = {}, std::string name = {}, std::string computer = {}, Channel channel = Channel::session,
        std::int64_t protocolVersion = linkProtocolVersion, std::optional<std::string> room = std::nullopt,
        std::optional<bool> inBrowser = std::nullopt, std::optional<bool> canStreamPast = std::nullopt)
      : viewerID(viewerID), name(std::move(name)), computer(std::move(computer)), channel(channel),
        protocolVersion(protocolVersion), room(std::move(room)), inBrowser(inBrowser), canStreamPast(canStreamPast) {}

  base::Uuid viewerID;
  std::string name;
  std::string computer;
  Channel channel = Channel::session;
  std::int64_t protocolVersion = linkProtocolVersion;  // JSON key "protocol"
  std::optional<std::string> room;
  std::optional<bool> inBrowser;      // absent counts as false
  std::optional<bool> canStreamPast;  // absent counts as false
  // A video hello's proof that it comes from the admitted session connection:
  // the token that connection's "welcome" carried. Absent on session hellos.
  std::optional<Bytes> videoToken;

  bool operator==(const Hello&) const = default;

  void writeTo(Json& object) const;
  static Hello readFrom(const Json& object);
};

// What a viewer is doing, shown on the host. JSON: an object with exactly one
// case-name key whose value is an object holding the associated values.
struct ViewerActivity {
  struct WatchingLive {
    bool operator==(const WatchingLive&) const = default;
  };
  struct Downloading {
    std::string session;
    std::int64_t percent = 0;
    bool operator==(const Downloading&) const = default;
  };
  struct Viewing {
    std::string session;
    bool operator==(const Viewing&) const = default;
  };
  struct Idle {
    bool operator==(const Idle&) const = default;
  };

  std::variant<WatchingLive, Downloading, Viewing, Idle> value = Idle{};

  bool operator==(const ViewerActivity&) const = default;

  // The viewer's own status line ("Watching live", "Downloading x — 5 %", …).
  std::string text() const;

  Json toJson() const;
  // Throws LinkDecodeError; "Invalid number of keys found, expected one." when
  // not exactly one case name is among the keys.
  static ViewerActivity fromJson(const Json& value);
};

struct NoteRequest {
  // Memberwise; folder defaults to absent (the live session).
  NoteRequest(base::Uuid id = {}, std::string text = {}, double anchorTime = 0,
              std::optional<std::string> folder = std::nullopt)
      : id(id), text(std::move(text)), anchorTime(anchorTime), folder(std::move(folder)) {}

  base::Uuid id;
  std::string text;
  double anchorTime = 0;
  std::optional<std::string> folder;  // absent: the live session

  bool operator==(const NoteRequest&) const = default;

  void writeTo(Json& object) const;
  static NoteRequest readFrom(const Json& object);
};

struct FileInfo {
  std::string name;
  std::int64_t size = 0;
  base::Date modified;

  bool operator==(const FileInfo&) const = default;

  Json toJson() const;
  static FileInfo fromJson(const Json& value);
};

struct SessionEntry {
  std::string folder;
  std::string title;
  double duration = 0;
  bool isRecording = false;
  std::vector<FileInfo> files;

  bool operator==(const SessionEntry&) const = default;

  Json toJson() const;
  static SessionEntry fromJson(const Json& value);
};

struct Chunk {
  std::string folder;
  std::string name;
  std::int64_t offset = 0;
  std::int64_t total = 0;
  Bytes bytes;

  bool operator==(const Chunk&) const = default;

  void writeTo(Json& object) const;
  static Chunk readFrom(const Json& object);
};

}  // namespace corvel::core
