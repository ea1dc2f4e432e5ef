/*
 * Turns a passcode into a group generator, multiplies it by each side's scalar to get the shares
 * and the shared point, then hashes these into the session key and the confirmation tags. Both
 * sides must feed the same passcode, channel identifier and session id, and the shares in the same
 * order, to arrive at the same key.
 */
#include "src/link_crypto/cpace.h"

#include <sodium.h>

#include "src/core/link/digest.h"

namespace corvel::crypto {
namespace {

// Writes each length seven bits at a time, lowest first, with the top bit set while more follow:
// 200 becomes 0xC8 0x01. The loop body runs at least once, so an empty item still leaves a 0x00.
Bytes lvCatRange(const ByteView* begin, const ByteView* end) {
  Bytes out;
  std::size_t total = 0;
  // A 64-bit length takes at most 10 bytes. Reserving that much up front keeps the buffer from
  // growing, which would leave copies of its contents in freed memory.
  for (auto* it = begin; it != end; ++it) total += it->size() + 10;
  out.reserve(total);
  for (auto* it = begin; it != end; ++it) {
    std::size_t n = it->size();
    do {
      std::uint8_t byte = n & 0x7F;
      n >>= 7;
      if (n > 0) byte |= 0x80;
      out.push_back(byte);
    } while (n > 0);
    out.insert(out.end(), it->begin(), it->end());
  }
  return out;
}

}  // namespace

bool CPace::ready() {
  // A function-local static is initialised exactly once; concurrent first
  // callers wait for it.
  static const bool initialised = sodium_init() >= 0;
  return initialised;
}

Bytes CPace::lv(ByteView x) { return lvCatRange(&x, &x + 1); }

Bytes CPace::lvCat(std::initializer_list<ByteView> items) { return lvCatRange(items.begin(), items.end()); }

Bytes CPace::lvCat(const std::vector<ByteView>& items) {
  return lvCatRange(items.data(), items.data() + items.size());
}

Bytes CPace::sha512(ByteView x) {
  const auto d = core::sha512(x);
  return Bytes(d.begin(), d.end());
}

SecretBytes CPace::generatorString(ByteView prs, ByteView ci, ByteView sid) {
  // The final 1 is the length byte of the padding itself. A six-digit passcode uses 7 + 18 + 1 =
  // 26 bytes, so 102 zeros fill the block of 128.
  const std::size_t used = lv(prs).size() + lv(core::bytesOf(dsi)).size() + 1;
  // The sizes are unsigned, so a long passcode is caught before the subtraction could wrap around.
  const std::size_t z = used > generatorBlock ? 0 : generatorBlock - used;
  const Bytes zeros(z, 0);
  Bytes s = lvCat({core::bytesOf(dsi), prs, zeros, ci, sid});
  SecretBytes out(s);
  sodium_memzero(s.data(), s.size());
  return out;
}

Bytes CPace::generator(ByteView prs, ByteView ci, ByteView sid) {
  ready();
  const SecretBytes s = generatorString(prs, ci, sid);
  auto digest = core::sha512(s.view());
  Bytes g(crypto_core_ristretto255_BYTES);
  crypto_core_ristretto255_from_hash(g.data(), digest.data());
  sodium_memzero(digest.data(), digest.size());
  return g;
}

SecretBytes CPace::randomScalar() {
  ready();
  SecretBytes scalar(crypto_core_ristretto255_SCALARBYTES);
  crypto_core_ristretto255_scalar_random(scalar.data());
  return scalar;
}

std::optional<SecretBytes> CPace::multiply(ByteView scalar, ByteView point) {
  if (scalar.size() != crypto_scalarmult_ristretto255_SCALARBYTES ||
      point.size() != crypto_scalarmult_ristretto255_BYTES || !ready()) {
    return std::nullopt;
  }
  SecretBytes out(crypto_scalarmult_ristretto255_BYTES);
  // libsodium also reports failure when the product is the identity, so a peer cannot force a
  // shared point that is known beforehand.
  if (crypto_scalarmult_ristretto255(out.data(), scalar.data(), point.data()) != 0) return std::nullopt;
  return out;
}

std::optional<Bytes> CPace::share(ByteView scalar, ByteView generator) {
  auto point = multiply(scalar, generator);
  if (!point) return std::nullopt;
  // A share is sent to the peer, so it leaves the wiped storage as plain bytes.
  return Bytes(point->view().begin(), point->view().end());
}

std::optional<SecretBytes> CPace::secret(ByteView scalar, ByteView peerShare) { return multiply(scalar, peerShare); }

SecretBytes CPace::isk(ByteView sid, ByteView k, ByteView ya, ByteView yb) {
  const ByteView empty;
  Bytes prefix = lvCat({core::bytesOf(dsiISK), sid, k});
  // The empty item stands after each share as a field of its own: a 32-byte share becomes 0x20,
  // the share, then 0x00.
  const Bytes a = lvCat({ya, empty});
  const Bytes b = lvCat({yb, empty});
  auto digest = core::sha512({prefix, a, b});
  sodium_memzero(prefix.data(), prefix.size());
  SecretBytes out(ByteView(digest.data(), digest.size()));
  sodium_memzero(digest.data(), digest.size());
  return out;
}

Bytes CPace::confirmTag(ByteView isk, ByteView sid, ByteView share) {
  // The tag is keyed by a hash of the session key and covers one share. The two sides tag
  // different shares, so a tag sent back to its maker does not match.
  auto key = core::sha512({core::bytesOf(macPrefix), sid, isk});
  const ByteView empty;
  const auto tag = core::hmacSha512(key, lvCat({share, empty}));
  sodium_memzero(key.data(), key.size());
  return Bytes(tag.begin(), tag.end());
}

bool CPace::equal(ByteView a, ByteView b) {
  // Refusing empty input keeps two absent tags from counting as a match.
  if (a.size() != b.size() || a.empty() || !ready()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace corvel::crypto
