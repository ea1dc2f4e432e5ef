// The whole vocabulary of the link between the recording machine (host) and a
// viewer: one case per message kind, each carried as one JSON object in one
// link frame (framing.h). The object's "type" holds the kind's name; the
// payload records of the eleven flat kinds put their own keys beside it, the
// keyed kinds put their values under the message-level keys, and "resync" and
// "playClose" are "type" alone. Absent optionals are left out, "welcome"'s
// "canStreamPast" is written only when true. Reading fails (LinkDecodeError)
// on a missing or unknown "type", a missing required key or a value of the
// wrong type; unknown keys are ignored. Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/core/link/chat.h"
#include "src/core/link/full.h"
#include "src/core/link/link_json.h"
#include "src/core/link/link_records.h"
#include "src/core/link/live_update.h"
#include "src/core/link/pake_messages.h"
#include "src/core/link/past_playback.h"

namespace corvel::core {

struct LinkMessage {
  // The link protocol version; the host accepts exactly this one.
  static constexpr std::int64_t protocolVersion = linkProtocolVersion;

  enum class Kind {
    pakeStart,
    pakeReply,
    pakeConfirm,
    hello,
    pairRequired,
    pair,
    refused,
    welcome,
    rename,
    status,
    sessions,
    full,
    update,
    resync,
    sessionComplete,
    watch,
    file,
    chunk,
    addNote,
    editNote,
    deleteNote,
    chatSend,
    chat,
    chatHistory,
    playOpen,
    playControl,
    playClose,
    pastSession,
    playState,
    playStopped,
    // A remembered viewer's proof that it holds the key it was given when it
    // paired: the host's fresh nonce, and the viewer's MAC over it.
    challenge,
    proof,
    // The host did not take a viewer's note (its add or edit), and why.
    noteRefused,
  };

  struct PakeConfirm {
    Bytes tag;
    bool operator==(const PakeConfirm&) const = default;
  };
  struct PairRequired {
    bool waitingForRecording = false;
    // How many viewers stand ahead of it in the pairing line; absent while it
    // is the one asked for its code, or waits for a recording to end.
    std::optional<std::int64_t> place = std::nullopt;
    bool operator==(const PairRequired&) const = default;
  };
  struct Pair {
    std::string code;
    // The viewer's ephemeral X25519 public key, from which both ends derive
    // the key that lets the viewer back in without a code.
    std::optional<Bytes> key = std::nullopt;
    bool operator==(const Pair&) const = default;
  };
  struct Refused {
    RefuseReason reason = RefuseReason::full;
    bool operator==(const Refused&) const = default;
  };
  struct Welcome {
    std::string hostName;
    std::optional<std::string> shootName;
    std::optional<bool> canStreamPast;
    // After a pairing that sent a key: the host's ephemeral X25519 public key
    // and the id under which both ends keep the derived key.
    std::optional<Bytes> key = std::nullopt;
    std::optional<Bytes> keyID = std::nullopt;
    // To a same-network viewer: what its video hello must present, so that
    // live picture and sound go only to the connection that was admitted.
    std::optional<Bytes> videoToken = std::nullopt;
    bool operator==(const Welcome&) const = default;
  };
  struct Rename {
    std::string name;
    bool operator==(const Rename&) const = default;
  };
  struct Status {
    ViewerActivity activity;
    bool operator==(const Status&) const = default;
  };
  struct Sessions {
    std::optional<std::string> shootName;
    std::vector<SessionEntry> entries;
    std::optional<std::string> openFolder;
    bool operator==(const Sessions&) const = default;
  };
  struct LiveFull {
    Full full;
    bool operator==(const LiveFull&) const = default;
  };
  struct Update {
    LiveUpdate update;
    bool operator==(const Update&) const = default;
  };
  struct Resync {
    bool operator==(const Resync&) const = default;
  };
  struct SessionComplete {
    std::string folder;
    bool operator==(const SessionComplete&) const = default;
  };
  struct Watch {
    std::optional<std::string> folder;
    bool operator==(const Watch&) const = default;
  };
  struct File {
    std::string folder;
    std::string name;
    std::int64_t offset = 0;
    bool operator==(const File&) const = default;
  };
  struct AddNote {
    NoteRequest note;
    bool operator==(const AddNote&) const = default;
  };
  struct EditNote {
    NoteRequest note;
    bool operator==(const EditNote&) const = default;
  };
  struct DeleteNote {
    base::Uuid id;
    std::optional<std::string> folder;
    bool operator==(const DeleteNote&) const = default;
  };
  struct ChatSend {
    ChatSend(std::string text = {}, std::optional<base::Uuid> id = std::nullopt)
        : text(std::move(text)), id(id) {}
    std::string text;
    // The sender's id for the line, which the host gives the logged message
    // so that the sender knows its own echo; absent from older senders.
    std::optional<base::Uuid> id;
    bool operator==(const ChatSend&) const = default;
  };
  struct Chat {
    ChatMessage message;
    bool operator==(const Chat&) const = default;
  };
  struct ChatHistory {
    std::vector<ChatMessage> messages;
    bool operator==(const ChatHistory&) const = default;
  };
  struct PlayOpen {
    std::string folder;
    PastAudioFormat audio = PastAudioFormat::opus;
    bool operator==(const PlayOpen&) const = default;
  };
  struct PlayClose {
    bool operator==(const PlayClose&) const = default;
  };
  struct PastSession {
    Full full;
    bool operator==(const PastSession&) const = default;
  };
  struct PlayStopped {
    std::string folder;
    PlayStop reason = PlayStop::busy;
    bool operator==(const PlayStopped&) const = default;
  };
  struct Challenge {
    Bytes nonce;
    Bytes keyID;
    bool operator==(const Challenge&) const = default;
  };
  struct Proof {
    Bytes mac;  // empty: the viewer holds no key for this id
    bool operator==(const Proof&) const = default;
  };
  struct NoteRefused {
    base::Uuid id;  // the note's, as the viewer sent it
    NoteRefusal reason = NoteRefusal::share;
    std::optional<std::string> folder;  // as in the request: absent for the live session
    bool operator==(const NoteRefused&) const = default;
  };

  // Alternatives in the order of Kind.
  using Value = std::variant<PakeStart, PakeReply, PakeConfirm, Hello, PairRequired, Pair, Refused, Welcome, Rename,
                             Status, Sessions, LiveFull, Update, Resync, SessionComplete, Watch, File, Chunk, AddNote,
                             EditNote, DeleteNote, ChatSend, Chat, ChatHistory, PlayOpen, PlayControl, PlayClose,
                             PastSession, PlayState, PlayStopped, Challenge, Proof, NoteRefused>;

  Value value;

  bool operator==(const LinkMessage&) const = default;

  Kind kind() const { return static_cast<Kind>(value.index()); }

  // Throws LinkEncodeError for a non-finite number.
  Json toJson() const;
  static LinkMessage fromJson(const Json& object);
  // One JSON text (a link frame's body); throws LinkDecodeError. `padded`
  // promises LengthPrefixedReader::slack readable bytes after the text, which
  // lets a large frame be tokenized where it lies.
  static LinkMessage decode(ByteView json, bool padded = false);
  // How decode's error begins when the text is not JSON at all.
  static constexpr std::string_view kMalformed = "malformed JSON: ";
};

std::string_view toString(LinkMessage::Kind kind);
std::optional<LinkMessage::Kind> linkMessageKindFromString(std::string_view text);

}  // namespace corvel::core
