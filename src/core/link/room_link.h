// Room ids, passcodes and join links of the client room.
//
// A room is named by a random id of 12 to 32 letters and digits; a six-digit
// passcode may guard it. Viewers reach it by a join link in one of two forms,
// both with the passcode optional after "#p=":
//   corvel://join/<room>                (opened by the application)
//   https://<webHost>/j/<room>          (on the rendezvous server)
// On the local network the recording machine advertises only a short hash of
// the room id (advertisedHash), never the id itself.
//
// parse() reads any pasted or opened text; it is fed text from the outside
// world and gives nothing for anything that is not a join link, never
// throwing. Everything here is pure apart from the random draws (libsodium's
// generator), and safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "src/core/link/link_json.h"

namespace corvel::core {

// The room id and optional passcode of a join link.
struct RoomAccess {
  std::string room;
  std::optional<std::string> passcode;

  friend bool operator==(const RoomAccess&, const RoomAccess&) = default;

  // {"room": ..., "passcode": ...}, the passcode left out when absent.
  Json toJson() const;
  // Throws LinkDecodeError when "room" is missing or a value has the wrong type.
  static RoomAccess fromJson(const Json& value);
};

class RoomLink {
 public:
  RoomLink() = delete;

  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // The rendezvous server's host name (lower case), under which web links live.
  static constexpr std::string_view webHost = "corvel.app";
  static constexpr std::size_t newRoomLength = 16;
  static constexpr std::size_t minRoomLength = 12;
  static constexpr std::size_t maxRoomLength = 32;

  // 16 characters drawn uniformly from the alphabet.
  static std::string newRoom();
  // Six decimal digits, leading zeros kept.
  static std::string newPasscode();
  // 12 to 32 characters, every one from the alphabet (case-sensitive).
  static bool isValidRoom(std::string_view room);
  // The first 8 bytes of SHA-256 of the room id, as 16 lower-case hex digits.
  static std::string advertisedHash(std::string_view room);
  // "https://" webHost "/j/" room, and "#p=" passcode when asked for and present.
  static std::string web(const RoomAccess& access, bool includePasscode);
  // "corvel://join/" room, and "#p=" passcode when given.
  static std::string app(std::string_view room, const std::optional<std::string>& passcode);
  // The room and passcode of a join link of either form; none when the text
  // is not one or its room is not valid. A passcode that is not exactly six
  // ASCII digits is dropped, leaving a link without a passcode.
  static std::optional<RoomAccess> parse(std::string_view text);
};

}  // namespace corvel::core
