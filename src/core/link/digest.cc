/*
 * Wraps libsodium's hash calls so that they take byte views and return digests by value; the
 * functions that feed a state step by step wipe it before returning.
 */
#include "src/core/link/digest.h"

#include <sodium.h>

namespace corvel::core {

Sha256Digest sha256(ByteView data) {
  Sha256Digest out{};
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

// The braces pick the list overload; a plain sha512(data) would call itself without end.
Sha512Digest sha512(ByteView data) { return sha512({data}); }

Sha512Digest sha512(std::initializer_list<ByteView> pieces) {
  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  for (ByteView piece : pieces) crypto_hash_sha512_update(&state, piece.data(), piece.size());
  Sha512Digest out{};
  crypto_hash_sha512_final(&state, out.data());
  // A compiler may drop a plain memset on a state that is no longer read; sodium_memzero is made
  // to stay.
  sodium_memzero(&state, sizeof state);
  return out;
}

Sha512Digest hmacSha512(ByteView key, ByteView message) {
  crypto_auth_hmacsha512_state state;
  crypto_auth_hmacsha512_init(&state, key.data(), key.size());
  crypto_auth_hmacsha512_update(&state, message.data(), message.size());
  Sha512Digest out{};
  crypto_auth_hmacsha512_final(&state, out.data());
  sodium_memzero(&state, sizeof state);
  return out;
}

}  // namespace corvel::core
