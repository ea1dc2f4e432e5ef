#include "src/core/internet/signal_topic.h"

#include "src/core/link/digest.h"

namespace corvel::core {

std::string SignalTopic::name(std::string_view room) {
  std::string text = "corvel-signal:";
  text += room;
  const auto digest = sha256(bytesOf(text));
  static const char* digits = "0123456789abcdef";
  std::string out = "cv-";
  for (std::size_t i = 0; i < 16; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

}  // namespace corvel::core
