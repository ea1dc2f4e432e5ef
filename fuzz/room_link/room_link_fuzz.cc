// Join links from the outside world: pasted text, opened application links and
// web links, with and without a passcode. parse() never crashes; whatever it
// accepts is a valid room with a six-digit passcode or none, and the links
// built from that result parse back to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/core/link/room_link.h"

using namespace corvel::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<RoomAccess> access = RoomLink::parse(text);
  if (!access) return 0;
  if (!RoomLink::isValidRoom(access->room)) std::abort();
  if (access->passcode) {
    if (access->passcode->size() != 6) std::abort();
    for (char c : *access->passcode) {
      if (c < '0' || c > '9') std::abort();
    }
  }
  if (RoomLink::parse(RoomLink::web(*access, true)) != access) std::abort();
  if (RoomLink::parse(RoomLink::app(access->room, access->passcode)) != access) std::abort();
  return 0;
}
