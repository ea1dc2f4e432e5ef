// The shoot's text chat. The recording machine keeps the one authoritative
// ChatLog and gives every message its id, author and time; viewers only send
// text ("chatSend") and receive messages ("chat", "chatHistory"). The log keeps
// the newest 200 messages and lives as long as the host's link server, on its
// queue. Plain values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/date.h"
#include "src/base/uuid.h"
#include "src/core/link/link_json.h"

namespace corvel::core {

struct ChatMessage {
  base::Uuid id;
  std::string author;
  std::optional<base::Uuid> authorID;  // absent for the host's own messages
  std::string text;
  base::Date sentAt;

  bool operator==(const ChatMessage&) const = default;

  Json toJson() const;
  static ChatMessage fromJson(const Json& value);
};

class ChatLog {
 public:
  static constexpr std::size_t limit = 200;
  // In user-perceived characters.
  static constexpr std::size_t maxLength = 500;

  // Trimmed of white space and line breaks at both ends; none when nothing is
  // left or more than maxLength characters remain (never shortened).
  static std::optional<std::string> clean(std::string_view text);

  // Appends a message; none (and no change) when clean refuses. The message
  // takes the sender's `id` when one is given and no logged message has it,
  // else a new one.
  std::optional<ChatMessage> post(std::string_view text, std::string author, std::optional<base::Uuid> authorID,
                                  base::Date at, std::optional<base::Uuid> id = std::nullopt);

  const std::vector<ChatMessage>& messages() const { return messages_; }

 private:
  std::vector<ChatMessage> messages_;
};

}  // namespace corvel::core
