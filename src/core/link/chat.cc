/*
 * Converts chat messages to and from JSON and keeps the log. post() runs the text through clean()
 * first, so a refused text leaves the log untouched, then settles the id, appends the message and
 * trims the log to its limit. What it returns is a copy of the stored message.
 */
#include "src/core/link/chat.h"

#include <algorithm>

#include "src/base/unicode.h"

namespace corvel::core {

Json ChatMessage::toJson() const {
  Json o = {{"id", linkjson::uuid(id)}, {"author", author}, {"text", text}, {"sentAt", linkjson::date(sentAt)}};
  if (authorID) o["authorID"] = linkjson::uuid(*authorID);
  return o;
}

ChatMessage ChatMessage::fromJson(const Json& o) {
  linkjson::object(o, "chat message");
  return ChatMessage{linkjson::getUuid(o, "id"), linkjson::getString(o, "author"), linkjson::optUuid(o, "authorID"),
                     linkjson::getString(o, "text"), linkjson::getDate(o, "sentAt")};
}

std::optional<std::string> ChatLog::clean(std::string_view text) {
  std::string trimmed = base::unicode::trimmed(text);
  if (trimmed.empty()) return std::nullopt;
  // A text of at most maxLength bytes cannot hold more characters than that.
  if (trimmed.size() > maxLength && base::unicode::graphemeCount(trimmed) > maxLength) return std::nullopt;
  return trimmed;
}

std::optional<ChatMessage> ChatLog::post(std::string_view text, std::string author,
                                         std::optional<base::Uuid> authorID, base::Date at,
                                         std::optional<base::Uuid> id) {
  auto cleaned = clean(text);
  if (!cleaned) return std::nullopt;
  // Searches only the messages still logged, so an id whose message has been dropped can be used
  // again.
  const bool taken = id && std::any_of(messages_.begin(), messages_.end(),
                                       [&](const ChatMessage& m) { return m.id == *id; });
  ChatMessage message{id && !taken ? *id : base::Uuid::random(), std::move(author), authorID, std::move(*cleaned), at};
  messages_.push_back(message);
  // Drops from the front, where the oldest are: with 201 messages the first one goes and 200 stay.
  if (messages_.size() > limit) messages_.erase(messages_.begin(), messages_.end() - static_cast<long>(limit));
  return message;
}

}  // namespace corvel::core
