// Where a TCP peer is: an IPv4 or IPv6 address in text form and a port. The
// Bonjour layer resolves services to these, so every connection above it
// speaks to a plain address. Plain value; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "src/core/link/bytes.h"

namespace corvel::platform {

struct NetEndpoint {
  std::string host;  // numeric address ("127.0.0.1") or a name the resolver knows
  std::uint16_t port = 0;

  friend bool operator==(const NetEndpoint&, const NetEndpoint&) = default;
  std::string text() const { return host + ":" + std::to_string(port); }
};

// Bytes handed to a connection once and possibly to many connections: a
// snapshot or a video packet framed once goes to every viewer unchanged.
using SharedBytes = std::shared_ptr<const core::Bytes>;

inline SharedBytes share(core::Bytes bytes) { return std::make_shared<const core::Bytes>(std::move(bytes)); }

}  // namespace corvel::platform
