/*
 * Signs signals and checks them with Ed25519 over one byte string, which signedForm builds for
 * both directions. Signer and checker must therefore pass the same offer key, or the signature
 * does not check.
 */
#include "src/link_crypto/attempt_key.h"

#include <cstdlib>

#include <sodium.h>

#include "src/link_crypto/cpace.h"
#include "src/link_crypto/signal_seal.h"

namespace corvel::crypto {

static_assert(AttemptKey::publicSize == crypto_sign_PUBLICKEYBYTES);
static_assert(AttemptKey::signatureSize == crypto_sign_BYTES);

AttemptKey::AttemptKey() : secret_(crypto_sign_SECRETKEYBYTES), public_(crypto_sign_PUBLICKEYBYTES) {
  // sodium_init gives 1 when already initialised, so only a negative result is a failure.
  if (sodium_init() < 0) std::abort();
  crypto_sign_keypair(public_.data(), secret_.data());
}

Bytes AttemptKey::signedForm(const core::Signal& signal, ByteView offer) {
  // The passcode exchange a knock opens, or a proof finishes, is signed with
  // it: nobody can put a viewer's share or tag under a key of its own.
  static const Bytes none;
  // Each field goes in behind its length, so bytes cannot slide from one field into the next. An
  // absent share, sid or tag signs the same as an empty one.
  return CPace::lvCat({core::bytesOf("corvel-attempt-v3"), SignalSeal::canonical(signal), offer,
                       signal.share.value_or(none), signal.sid.value_or(none), signal.tag.value_or(none)});
}

core::Signal AttemptKey::sign(const core::Signal& signal, ByteView offer) const {
  core::Signal out = signal;
  out.sig.reset();
  const Bytes form = signedForm(out, offer);
  Bytes sig(crypto_sign_BYTES);
  crypto_sign_detached(sig.data(), nullptr, form.data(), form.size(), secret_.data());
  out.sig = std::move(sig);
  return out;
}

bool AttemptKey::verify(const core::Signal& signal, ByteView publicKey, ByteView offer) {
  // The lengths come first because libsodium reads fixed sizes through these bare pointers.
  if (!signal.sig || signal.sig->size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES) {
    return false;
  }
  if (sodium_init() < 0) return false;
  const Bytes form = signedForm(signal, offer);
  return crypto_sign_verify_detached(signal.sig->data(), form.data(), form.size(), publicKey.data()) == 0;
}

}  // namespace corvel::crypto
