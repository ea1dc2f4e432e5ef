#include "src/app/notes/chat_room.h"

#include <algorithm>

#include "src/base/unicode.h"

namespace corvel::app {

ChatRoom::ChatRoom(ChatState& chat, std::optional<base::Uuid> viewerID,
                   std::function<void(const std::string&)> showRoomStatus)
    : chat_(chat), viewerID_(viewerID), showRoomStatus_(std::move(showRoomStatus)) {}

bool ChatRoom::sendChat(std::string_view text) {
  auto cleaned = core::ChatLog::clean(text);
  if (!cleaned || link_ == nullptr) return false;
  const base::Uuid lineID = base::Uuid::random();
  if (!link_->sendChat(*cleaned, lineID)) return false;
  // The recording machine's own line shows when the log hands it back.
  if (isViewer()) chat_.pending.modify([&](auto& list) { list.push_back({lineID, *cleaned, base::Date::now()}); });
  return true;
}

void ChatRoom::receivedChat(const core::ChatMessage& message) {
  chat_.messages.modify([&](auto& list) {
    list.push_back(message);
    if (list.size() > core::ChatLog::limit) list.erase(list.begin(), list.end() - core::ChatLog::limit);
  });
  if (isOwn(message)) {
    const auto& pending = chat_.pending.get();
    auto it = std::find_if(pending.begin(), pending.end(), [&](const auto& p) { return p.id == message.id; });
    if (it != pending.end()) {
      const auto index = it - pending.begin();
      chat_.pending.modify([&](auto& list) { list.erase(list.begin() + index); });
    }
    return;
  }
  if (chat_.isOpen().get()) return;
  chat_.unread.set(chat_.unread.get() + 1);
  if (!isViewer() && showRoomStatus_) showRoomStatus_(chatStatusLine(message));
}

void ChatRoom::receivedHistory(std::vector<core::ChatMessage> messages) { chat_.messages.set(std::move(messages)); }

void ChatRoom::leave() {
  chat_.messages.set({});
  chat_.pending.set({});
  chat_.unread.set(0);
}

std::string chatStatusLine(const core::ChatMessage& message) {
  std::string cut;
  int count = 0;
  for (auto g : base::unicode::graphemes(message.text)) {
    if (count++ == 60) break;
    cut += g;
  }
  return message.author + ": " + cut;
}

}  // namespace corvel::app
