// The primitives of the passcode key exchange: CPace over ristretto255 with
// SHA-512 (the CFRG construction), plus its key-confirmation tags and a
// constant-time comparison. The roles of the exchange (passcode_exchange.h)
// and the signal seals (signal_seal.h) are built from these.
//
// Static, stateless apart from a once-per-process libsodium initialisation;
// every operation is a pure function, safe on any thread, and never throws: an
// unusable input gives none. Results that are secrets (the shared point) come
// back as SecretBytes. Nothing here logs.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "src/link_crypto/secret_bytes.h"

namespace corvel::crypto {

class CPace {
 public:
  CPace() = delete;

  static constexpr std::string_view dsi = "CPaceRistretto255";
  static constexpr std::string_view dsiISK = "CPaceRistretto255_ISK";
  static constexpr std::string_view macPrefix = "CPaceMac";
  static constexpr std::size_t generatorBlock = 128;

  // Length (unsigned LEB128) then the bytes.
  static Bytes lv(ByteView x);
  static Bytes lvCat(std::initializer_list<ByteView> items);
  static Bytes lvCat(const std::vector<ByteView>& items);
  static Bytes sha512(ByteView x);

  // The password-derived generator: SHA-512 of the length-value string
  // dsi, prs, zero padding to the hash block, ci, sid; mapped to the group.
  static Bytes generator(ByteView prs, ByteView ci, ByteView sid);
  // The generator string before hashing (it holds the passcode: callers wipe).
  static SecretBytes generatorString(ByteView prs, ByteView ci, ByteView sid);
  static SecretBytes randomScalar();
  // scalar × point; none for a wrong length, a non-canonical point, or the identity.
  static std::optional<SecretBytes> multiply(ByteView scalar, ByteView point);
  static std::optional<Bytes> share(ByteView scalar, ByteView generator);
  static std::optional<SecretBytes> secret(ByteView scalar, ByteView peerShare);
  // Ya is always the viewer's share and Yb the host's, on both sides.
  static SecretBytes isk(ByteView sid, ByteView k, ByteView ya, ByteView yb);
  static Bytes confirmTag(ByteView isk, ByteView sid, ByteView share);
  // Constant time; false for different lengths and for two empty strings.
  static bool equal(ByteView a, ByteView b);

  // True once libsodium is initialised; the first call initialises it.
  static bool ready();
};

}  // namespace corvel::crypto
