// One frame of the hosted realtime channel (Phoenix channels, JSON serializer
// "1.0.0") as the signal socket sees it: the kinds it sends (join, broadcast,
// heartbeat), the kinds it acts on (reply, broadcast, channel closed), and
// everything else folded into Other. Decoding never fails: whatever cannot be
// read is Other, which the socket ignores. Pure; any thread.
#pragma once

#include <string>
#include <variant>

#include "src/core/link/bytes.h"

namespace corvel::core {

struct PhoenixFrame {
  struct Join {
    std::string topic;
    std::string ref;
    bool operator==(const Join&) const = default;
  };
  struct Broadcast {
    std::string topic;
    std::string ref;
    std::string event;
    Bytes payload;  // the JSON text of one object
    bool operator==(const Broadcast&) const = default;
  };
  struct Heartbeat {
    std::string ref;
    bool operator==(const Heartbeat&) const = default;
  };
  struct Reply {
    std::string topic;
    std::string ref;
    bool ok = false;
    bool operator==(const Reply&) const = default;
  };
  struct ChannelClosed {
    std::string topic;
    bool operator==(const ChannelClosed&) const = default;
  };
  struct Other {
    bool operator==(const Other&) const = default;
  };

  std::variant<Join, Broadcast, Heartbeat, Reply, ChannelClosed, Other> value;

  bool operator==(const PhoenixFrame&) const = default;

  // The frame's JSON text, sorted keys at every level. Throws LinkEncodeError:
  // "nothing to encode" for ChannelClosed and Other, "payload is not a JSON
  // object" for a broadcast whose payload is an array, or the parser's message
  // when the payload is not JSON.
  Bytes encoded() const;
  static PhoenixFrame decode(ByteView text);
};

}  // namespace corvel::core
