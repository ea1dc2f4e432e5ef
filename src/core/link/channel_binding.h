// What each end of a link knows about the channel a passcode exchange runs on.
// It enters the exchange's channel identifier, so a passcode proven on one
// channel cannot be replayed on another: on the same network the binding is
// fixed ("lan"), over the internet it names the DTLS fingerprints of the offer
// and the answer, which a relay in the middle cannot make both ends agree on.
// Each end computes its own; no message carries it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "src/core/link/link_json.h"

namespace corvel::core {

struct ChannelBinding {
  std::string transport;
  std::string offerFingerprint;
  std::string answerFingerprint;

  bool operator==(const ChannelBinding&) const = default;

  // Every same-network connection: transport "lan", no fingerprints.
  static ChannelBinding lan() { return ChannelBinding{"lan", "", ""}; }

  // The normalised sha-256 fingerprint of a session description ("sha-256 "
  // and the value in upper case), or none. Only the first fingerprint line
  // counts; one that is not sha-256 or not two words gives none.
  static std::optional<std::string> fingerprint(std::string_view sdp);

  Json toJson() const;
  static ChannelBinding fromJson(const Json& value);
};

}  // namespace corvel::core
