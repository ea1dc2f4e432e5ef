// The records that carry the passcode exchange over the link: the viewer's
// opening PakeStart and the host's PakeReply. Their keys stand flat in the
// "pakeStart" and "pakeReply" link messages. Lengths of sid, share and tag are
// not checked here; the exchange itself refuses wrong ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "src/core/link/bytes.h"
#include "src/core/link/link_json.h"

namespace corvel::core {

struct PakeStart {
  std::int64_t protocolVersion = linkProtocolVersion;
  std::string room;
  Bytes sid;
  Bytes share;
  // True when the viewer has no passcode; never written as false.
  std::optional<bool> blank;

  bool operator==(const PakeStart&) const = default;

  // Writes the record's keys into an existing object (flat in its message).
  void writeTo(Json& object) const;
  static PakeStart readFrom(const Json& object);
};

struct PakeReply {
  Bytes share;
  Bytes tag;

  bool operator==(const PakeReply&) const = default;

  void writeTo(Json& object) const;
  static PakeReply readFrom(const Json& object);
};

}  // namespace corvel::core
