/*
 * Turns a room of any length into a channel name of fixed length by hashing it under a prefix.
 */
#include "src/core/internet/signal_topic.h"

#include "src/core/link/digest.h"

namespace corvel::core {

std::string SignalTopic::name(std::string_view room) {
  std::string text = "corvel-signal:";
  text += room;
  const auto digest = sha256(bytesOf(text));
  return "cv-" + hexOf(ByteView(digest).first(16));
}

}  // namespace corvel::core
