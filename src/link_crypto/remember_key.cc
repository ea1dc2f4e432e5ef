/*
 * Derives a long-lived key from an X25519 exchange and uses it to answer challenges. Each end
 * passes its own secret key and the other's public key to derive, which hashes the shared point
 * with the viewer id, key id and code. Later the viewer computes proof over the host's nonce, and
 * the host recomputes it in verifies. No state is kept between calls, so the caller must hold the
 * key, the key id and the nonce.
 */
#include "src/link_crypto/remember_key.h"

#include <sodium.h>

#include "src/link_crypto/cpace.h"

namespace corvel::crypto {

using core::bytesOf;

namespace {

// Separate labels keep the input of the derivation apart from that of the proof. Changing either
// one breaks agreement with an end that uses the old text.
constexpr std::string_view kDeriveLabel = "corvel-remember-v1";
constexpr std::string_view kProofLabel = "corvel-remember-proof-v1";

// Takes the characters of the id's text form, not its raw 16 bytes, so both ends must produce the
// same text.
Bytes uuidBytes(const base::Uuid& id) {
  const std::string text = id.string();
  return Bytes(text.begin(), text.end());
}

}  // namespace

RememberKey::KeyPair RememberKey::ephemeral() {
  CPace::ready();
  KeyPair pair{Bytes(crypto_box_PUBLICKEYBYTES), SecretBytes(crypto_box_SECRETKEYBYTES)};
  crypto_box_keypair(pair.publicKey.data(), pair.secretKey.data());
  return pair;
}

Bytes RememberKey::randomKeyID() {
  CPace::ready();
  Bytes id(keyIDLength);
  randombytes_buf(id.data(), id.size());
  return id;
}

Bytes RememberKey::randomNonce() {
  CPace::ready();
  Bytes nonce(nonceLength);
  randombytes_buf(nonce.data(), nonce.size());
  return nonce;
}

std::optional<SecretBytes> RememberKey::derive(const SecretBytes& mySecret, ByteView theirPublic,
                                               const base::Uuid& viewer, ByteView keyID, std::string_view code) {
  CPace::ready();
  // crypto_scalarmult takes bare pointers and would read past a short buffer, so both sizes are
  // checked first.
  if (mySecret.size() != crypto_scalarmult_SCALARBYTES || theirPublic.size() != crypto_scalarmult_BYTES) {
    return std::nullopt;
  }
  SecretBytes shared(crypto_scalarmult_BYTES);
  // Fails for a low-order point, which would make the secret predictable.
  if (crypto_scalarmult(shared.data(), mySecret.data(), theirPublic.data()) != 0) return std::nullopt;
  const Bytes id = uuidBytes(viewer);
  const Bytes input = CPace::lvCat({bytesOf(kDeriveLabel), ByteView(id), keyID, bytesOf(code)});
  SecretBytes key(keyLength);
  // The shared point is the hash's key and the labelled fields are its message, so the fields
  // alone do not give the result.
  crypto_generichash(key.data(), key.size(), input.data(), input.size(), shared.data(), shared.size());
  return key;
}

Bytes RememberKey::proof(const SecretBytes& key, ByteView nonce, const base::Uuid& viewer, ByteView keyID) {
  CPace::ready();
  const Bytes id = uuidBytes(viewer);
  const Bytes input = CPace::lvCat({bytesOf(kProofLabel), nonce, ByteView(id), keyID});
  Bytes mac(crypto_auth_hmacsha256_BYTES);
  crypto_auth_hmacsha256_state state;
  // The init, update and final form accepts a key of any length, where the one-call form assumes
  // 32 bytes.
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  crypto_auth_hmacsha256_update(&state, input.data(), input.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  return mac;
}

bool RememberKey::verifies(const SecretBytes& key, ByteView nonce, const base::Uuid& viewer, ByteView keyID,
                           ByteView mac) {
  // A default, empty SecretBytes is refused here before any MAC is computed with it.
  if (key.size() != keyLength || mac.empty()) return false;
  return CPace::equal(mac, proof(key, nonce, viewer, keyID));
}

}  // namespace corvel::crypto
