// Events the sync beacon sends to the companion app while cameras are lined
// up, one compact JSON object per line, and the reader that splits a received
// byte stream back into events.
//
// Values and pure functions. `take` skips malformed lines silently and keeps
// an incomplete last line in the buffer; bounding the buffer is the caller's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvel::pop {

struct SyncEvent {
  enum class Kind { listening, heard, camera, done, stopped };

  Kind kind = Kind::heard;
  std::vector<std::string> cameras;  // listening only
  std::string name;                  // camera only

  static SyncEvent listening(std::vector<std::string> cameras);
  static SyncEvent heard();
  static SyncEvent camera(std::string name);
  static SyncEvent done();
  static SyncEvent stopped();

  static constexpr std::string_view serviceType = "_corvelsync._tcp";

  // The JSON bytes and a line feed, keys sorted; invalid UTF-8 in a camera
  // name is written as U+FFFD. Never throws.
  std::string line() const;
  // Events of the complete lines at the start of `buffer`, which loses them.
  static std::vector<SyncEvent> take(std::string& buffer);

  friend bool operator==(const SyncEvent&, const SyncEvent&) = default;
};

}  // namespace corvel::pop
