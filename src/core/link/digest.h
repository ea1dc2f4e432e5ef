// SHA-256, SHA-512 and HMAC-SHA-512 over libsodium, for the pairing crypto, the
// signal topic and the signal seals. HMAC takes keys of any length: the
// streaming init/update/final form is used because libsodium's one-shot call
// assumes a 32-byte key. Pure; any thread; hash states are wiped after use.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "src/core/link/bytes.h"

namespace corvel::core {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha512Digest = std::array<std::uint8_t, 64>;

Sha256Digest sha256(ByteView data);
Sha512Digest sha512(ByteView data);
// The digest of the pieces concatenated, without building the concatenation.
Sha512Digest sha512(std::initializer_list<ByteView> pieces);
Sha512Digest hmacSha512(ByteView key, ByteView message);

}  // namespace corvel::core
