#include "src/core/link/room_lines.h"

namespace corvel::core {

std::optional<std::string> RoomLines::pastStopText(PlayStop reason) {
  switch (reason) {
    case PlayStop::busy: return std::string(pastBusyText);
    case PlayStop::notFound: return std::string(pastNotFoundText);
    case PlayStop::unavailable: return std::string(pastUnavailableText);
    case PlayStop::idle: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace corvel::core
