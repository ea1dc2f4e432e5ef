// The chat operations of the application model: sending a line, taking in a
// line the client room delivered, telling own lines from others', and what
// leaving the room clears. The road between the machines is the client
// room's: a viewer's line goes to the recording machine, which logs it and
// sends it to every admitted viewer, the writer included; the recording
// machine's own line takes the same road from the logging on.
//
// ChatLink is what this needs of the current link (the link host on the
// recording machine, the link client on a viewer); the client-room side sets
// it when a link starts and clears it when it ends. A viewer's own line stays
// pending until its echo comes back, matched by the id the line was sent
// with, never by its text. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/notes/chat_state.h"

namespace corvel::app {

class ChatLink {
 public:
  virtual ~ChatLink() = default;
  // Hands a cleaned line to the link; true when the link took it.
  virtual bool sendChat(const std::string& text, const base::Uuid& lineID) = 0;
};

class ChatRoom final {
 public:
  // `viewerID` is this viewer's id on a viewer, none on the recording machine.
  // `showRoomStatus` shows the recording machine's client-room status line.
  ChatRoom(ChatState& chat, std::optional<base::Uuid> viewerID, std::function<void(const std::string&)> showRoomStatus);

  // The current link, or null while there is none.
  void setLink(ChatLink* link) { link_ = link; }
  // Whether the link can take a line now (a viewer's link is connected; the
  // recording machine's link host exists). Kept by the client-room side.
  const base::Observable<bool>& canChat() const { return canChat_; }
  void setCanChat(bool value) { canChat_.set(value); }

  // Sends the text as typed; true when a line went out. Text that cleans to
  // nothing or is too long, no link, or a link that refuses: false, and
  // nothing is recorded, so the caller keeps what the user typed.
  bool sendChat(std::string_view text);
  // One line the current link delivered (own echoes included).
  void receivedChat(const core::ChatMessage& message);
  // The host's log as it came at admission; pending and unread stay.
  void receivedHistory(std::vector<core::ChatMessage> messages);
  // A viewer leaving the client room forgets the chat.
  void leave();
  bool isOwn(const core::ChatMessage& message) const { return message.authorID == viewerID_; }
  bool isViewer() const { return viewerID_.has_value(); }

 private:
  ChatState& chat_;
  std::optional<base::Uuid> viewerID_;
  std::function<void(const std::string&)> showRoomStatus_;
  ChatLink* link_ = nullptr;
  base::Observable<bool> canChat_{false};
};

// The recording machine's status line for someone else's line: the author,
// ": " and the first 60 characters of the text.
std::string chatStatusLine(const core::ChatMessage& message);

}  // namespace corvel::app
