// Where the signals of a room meet: every host and viewer of one room joins the
// realtime channel "realtime:" + name(room) and broadcasts signals under the
// event "signal". The name hashes the room so the service never sees it.
#pragma once

#include <string>
#include <string_view>

namespace corvel::core {

class SignalTopic {
 public:
  SignalTopic() = delete;

  static constexpr std::string_view event = "signal";

  // "cv-" and the first 16 bytes of SHA-256("corvel-signal:" + room) in lower-case hex.
  static std::string name(std::string_view room);
};

}  // namespace corvel::core
