// The one-time signing key of one connection attempt over the internet.
// Anyone on a room's signalling channel sees every knock and every offer, and
// until a viewer and a host have proven the passcode to each other nothing
// else tells their signals from a stranger's. So each end makes a key for the
// attempt and announces its public half where the attempt begins (the viewer
// in its knock, the host in its offer); from then until their seal takes
// over, each signs what it sends the other, and each takes from the other
// only what checks against the key the other announced. A stranger can still
// knock and be offered to under its own key, but it cannot answer an offer in
// a knocker's name, nor say bye in the host's. What a viewer signs names the
// offer it answers, so an answer posted again answers no other offer.
//
// Ed25519 (libsodium). A plain value, not shared between threads; the secret
// half is wiped with it. Never throws.
#pragma once

#include <optional>

#include "src/core/internet/signal.h"
#include "src/link_crypto/secret_bytes.h"

namespace corvel::crypto {

class AttemptKey {
 public:
  static constexpr std::size_t publicSize = 32;
  static constexpr std::size_t signatureSize = 64;

  // A fresh random key.
  AttemptKey();

  const Bytes& publicKey() const { return public_; }
  // A copy of the signal with "sig" over its signed form. `offer`: the key
  // the offer this signal answers announced (a viewer's answer, candidates
  // and bye), which names that offer; empty for a signal that answers none.
  core::Signal sign(const core::Signal& signal, ByteView offer = {}) const;
  // True only when the signal carries a signature of its signed form, for
  // that offer, under `publicKey`; a key or signature of the wrong length
  // does not check.
  static bool verify(const core::Signal& signal, ByteView publicKey, ByteView offer = {});
  // What the signature covers: the sealing's canonical form (kind, from, to,
  // version, sequence, descriptions, candidate, reason) under a label of its
  // own, so a signature never stands in for a MAC or the reverse, the key of
  // the offer it answers, and a knock's or a proof's passcode exchange. Each offer's key is made for it alone, so
  // an answer recorded off the channel answers no later offer.
  static Bytes signedForm(const core::Signal& signal, ByteView offer = {});

 private:
  SecretBytes secret_;
  Bytes public_;
};

}  // namespace corvel::crypto
