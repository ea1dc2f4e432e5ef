// The key that lets a paired viewer back into the room without a code.
//
// An id travels in clear on the same network, so it proves nothing. When a
// viewer pairs, each end adds an ephemeral X25519 key to the messages it
// sends anyway ("pair" from the viewer, "welcome" from the host); both derive
// one 32-byte key from the shared secret, bound to the viewer id, the key id
// the host chose and the pairing code. The key itself never crosses the
// network. On a later visit the host sends a fresh nonce ("challenge") and
// the viewer answers with a MAC of it ("proof"); only a matching MAC admits
// the viewer as remembered.
//
// What a passive eavesdropper learns: the public keys, the key id, nonces
// and MACs, none of which yields the key. A party that sits in the middle of
// the very first pairing (and so also sees the code typed there) could still
// pair in the viewer's place; that is the pairing's own exposure.
//
// Pure functions over libsodium; any thread; nothing throws: unusable input
// gives none or false.
#pragma once

#include <optional>

#include "src/base/uuid.h"
#include "src/link_crypto/secret_bytes.h"

namespace corvel::crypto {

class RememberKey {
 public:
  RememberKey() = delete;

  static constexpr std::size_t keyLength = 32;
  static constexpr std::size_t keyIDLength = 16;
  static constexpr std::size_t nonceLength = 32;

  struct KeyPair {
    Bytes publicKey;
    SecretBytes secretKey;
  };
  static KeyPair ephemeral();
  static Bytes randomKeyID();
  static Bytes randomNonce();

  // Both ends compute the same key from their own secret and the other's
  // public key; none for a public key of the wrong size or a degenerate one.
  static std::optional<SecretBytes> derive(const SecretBytes& mySecret, ByteView theirPublic,
                                           const base::Uuid& viewer, ByteView keyID, std::string_view code);
  static Bytes proof(const SecretBytes& key, ByteView nonce, const base::Uuid& viewer, ByteView keyID);
  // Constant time; an empty MAC never verifies.
  static bool verifies(const SecretBytes& key, ByteView nonce, const base::Uuid& viewer, ByteView keyID,
                       ByteView mac);
};

}  // namespace corvel::crypto
