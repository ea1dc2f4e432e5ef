// Sealing of the signals between one viewer and one host once their passcode
// exchange has succeeded: every signal sent carries the next sequence number
// and a MAC keyed for its direction; every signal received must carry a higher
// sequence number than any accepted before and a MAC that checks, or it is
// dropped. The two directions have their own keys (derived from the exchange's
// intermediate key), so a signal never opens on its sender's own seal and a
// replayed or reflected one fails.
//
// A plain value with no lock: the host keeps it under its per-viewer lock, the
// viewer's join on its serial queue. Never throws for well-formed values.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "src/core/internet/signal.h"
#include "src/link_crypto/passcode_exchange.h"
#include "src/link_crypto/secret_bytes.h"

namespace corvel::crypto {

enum class SignalRole { host, viewer };
std::string_view toString(SignalRole role);

class SignalSeal {
 public:
  SignalSeal(const SessionKey& key, SignalRole me);

  // A copy of the signal with the next sequence number and its MAC (any seq and
  // mac it carried are replaced). None once the counter has reached its
  // largest value: the seal never wraps, so the pair must exchange again.
  std::optional<core::Signal> seal(const core::Signal& signal);
  // True, and the sequence number remembered, only for a new signal whose MAC
  // checks under the peer's key; otherwise false and nothing changes.
  bool open(const core::Signal& signal);

  std::int64_t sent() const { return sent_; }
  std::int64_t seen() const { return seen_; }

  // The bytes the MAC covers: eleven length-value items (see the .cc).
  static Bytes canonical(const core::Signal& signal);
  // The first 32 bytes of HMAC-SHA-512 over the canonical form.
  static Bytes mac(const core::Signal& signal, ByteView key);
  // HMAC-SHA-512 of "corvel-signal-" + role under the exchange's ISK.
  static SecretBytes directionKey(const SessionKey& key, SignalRole role);

 private:
  SecretBytes mine_;
  SecretBytes theirs_;
  std::int64_t sent_ = 0;
  std::int64_t seen_ = 0;
};

}  // namespace corvel::crypto
