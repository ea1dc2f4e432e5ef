/*
 * Numbers and authenticates signals in each direction of a finished exchange. The constructor
 * derives one key per role from the isk; seal uses this end's key and open uses the peer's, so the
 * two ends must be built with opposite roles. Both reduce a signal to the same canonical bytes
 * before the MAC, and each end keeps its own sent and seen counters.
 */
#include "src/link_crypto/signal_seal.h"

#include <limits>
#include <string>

#include <sodium.h>

#include "src/core/link/digest.h"
#include "src/link_crypto/cpace.h"

namespace corvel::crypto {

using core::bytesOf;

std::string_view toString(SignalRole role) { return role == SignalRole::host ? "host" : "viewer"; }

SecretBytes SignalSeal::directionKey(const SessionKey& key, SignalRole role) {
  // The role names the sender, so the host's sending key is the one the viewer checks with.
  const std::string label = "corvel-signal-" + std::string(toString(role));
  auto digest = core::hmacSha512(key.isk, bytesOf(label));
  SecretBytes out(ByteView(digest.data(), digest.size()));
  // The digest array is a plain copy of the key and would otherwise stay on the stack.
  sodium_memzero(digest.data(), digest.size());
  return out;
}

SignalSeal::SignalSeal(const SessionKey& key, SignalRole me)
    : mine_(directionKey(key, me)),
      theirs_(directionKey(key, me == SignalRole::host ? SignalRole::viewer : SignalRole::host)) {}

Bytes SignalSeal::canonical(const core::Signal& s) {
  // An absent member and an empty text give the same item; mac is not covered.
  const std::string kind(core::toString(s.kind));
  const std::string from = s.from.string();
  const std::string to = s.to ? s.to->string() : "";
  const std::string v = std::to_string(s.v);
  const std::string seq = s.seq ? std::to_string(*s.seq) : "";
  const std::string sdp = s.sdp.value_or("");
  const std::string cSdp = s.candidate ? s.candidate->sdp : "";
  const std::string cMid = s.candidate ? s.candidate->sdpMid.value_or("") : "";
  const std::string cIndex = s.candidate ? std::to_string(s.candidate->sdpMLineIndex) : "";
  const std::string reason = s.reason ? std::string(core::toString(*s.reason)) : "";
  // The order and number of items are fixed, and absent members keep their place as empty items. A
  // sequence number is written as decimal text, so 12 becomes "12".
  return CPace::lvCat({bytesOf("corvel-signal-v4"), bytesOf(kind), bytesOf(from), bytesOf(to), bytesOf(v),
                       bytesOf(seq), bytesOf(sdp), bytesOf(cSdp), bytesOf(cMid), bytesOf(cIndex), bytesOf(reason)});
}

Bytes SignalSeal::mac(const core::Signal& signal, ByteView key) {
  const auto full = core::hmacSha512(key, canonical(signal));
  return Bytes(full.begin(), full.begin() + 32);
}

std::optional<core::Signal> SignalSeal::seal(const core::Signal& signal) {
  if (sent_ == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
  core::Signal out = signal;
  // Counts up before use, so the first signal carries 1, which is above the peer's initial seen
  // value of 0. The number must be set before the MAC, which covers it.
  out.seq = ++sent_;
  out.mac.reset();
  out.mac = mac(out, mine_);
  return out;
}

bool SignalSeal::open(const core::Signal& signal) {
  // Gaps are allowed but going back is not: after 5, a signal numbered 8 may open, and then 7 is
  // refused.
  if (!signal.seq || *signal.seq <= seen_ || !signal.mac) return false;
  if (!CPace::equal(mac(signal, theirs_), *signal.mac)) return false;
  // Stored only after the MAC checks; otherwise a forged high number would shut out the genuine
  // signals that follow.
  seen_ = *signal.seq;
  return true;
}

}  // namespace corvel::crypto
