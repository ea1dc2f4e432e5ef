// The signalling messages of the internet path: a viewer knocks on a room, a
// host offers, the viewer answers, both trickle ICE candidates, either says
// bye, and a host that speaks another version refuses. They travel as JSON
// objects broadcast on the room's realtime channel (signal_topic.h). After the
// passcode exchange a pair seals every signal with "seq" and "mac"
// (signal_seal.h); before it, and for knocks and refusals, signals are bare.
// Until then the two ends bind their signals to the attempt instead: a knock
// carries the viewer's one-time public key and an offer the host's, and
// what each sends the other before the seal is signed ("sig") with its own
// (attempt_key.h). An offer also says how long it waits for its answer.
// A viewer that holds the room's passcode proves it before the host spends
// a connection on it: its knock carries the first share of a passcode
// exchange ("share", "sid"), the host answers with a challenge carrying its
// own share, and the viewer's proof carries its confirmation tag ("tag").
// Absent optionals are left out; reading needs "kind", "from" and "v" and
// throws LinkDecodeError otherwise. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "src/base/uuid.h"
#include "src/core/link/bytes.h"
#include "src/core/link/link_json.h"
#include "src/core/link/link_records.h"

namespace corvel::core {

struct IceCandidate {
  std::string sdp;
  std::optional<std::string> sdpMid;
  std::int32_t sdpMLineIndex = 0;

  bool operator==(const IceCandidate&) const = default;

  Json toJson() const;
  static IceCandidate fromJson(const Json& value);
};

struct Signal {
  enum class Kind { knock, offer, answer, candidate, bye, refused, challenge, proof };

  // The signalling version every signal of this system carries. It moves
  // with the link protocol's, so a viewer that would misread the link is
  // turned away at its knock before a connection is set up for it, and on
  // its own when only the signals change (a knock that proves the passcode):
  // a viewer of the last version is refused at its knock rather than left
  // knocking without the proof a host now asks for.
  static constexpr std::int64_t version = 6;
  static_assert(version > linkProtocolVersion);

  // Memberwise; senders leave seq and mac out (sealing fills them in).
  explicit Signal(Kind kind = Kind::knock, base::Uuid from = {}, std::optional<base::Uuid> to = std::nullopt,
                  std::int64_t v = version, std::optional<std::string> sdp = std::nullopt,
                  std::optional<IceCandidate> candidate = std::nullopt,
                  std::optional<RefuseReason> reason = std::nullopt, std::optional<std::int64_t> seq = std::nullopt,
                  std::optional<Bytes> mac = std::nullopt)
      : kind(kind), from(from), to(to), v(v), sdp(std::move(sdp)), candidate(std::move(candidate)), reason(reason),
        seq(seq), mac(std::move(mac)) {}

  Kind kind = Kind::knock;
  base::Uuid from;
  std::optional<base::Uuid> to;
  std::int64_t v = version;
  std::optional<std::string> sdp;
  std::optional<IceCandidate> candidate;
  std::optional<RefuseReason> reason;
  std::optional<std::int64_t> seq;  // set only by sealing
  std::optional<Bytes> mac;         // set only by sealing
  std::optional<Bytes> key;         // the sender's one-time public key: knocks and offers
  std::optional<Bytes> sig;         // set only by signing with that key
  std::optional<double> ttl;        // seconds an offer waits for its answer
  std::optional<Bytes> share;       // a passcode exchange's share: knocks and challenges
  std::optional<Bytes> sid;         // the exchange's session id: knocks
  std::optional<Bytes> tag;         // the viewer's confirmation: proofs

  bool operator==(const Signal&) const = default;

  Json toJson() const;
  static Signal fromJson(const Json& value);
  // The compact JSON text with sorted keys, as broadcast.
  Bytes encoded() const;
  // None for anything that is not a signal (the receiver drops it silently).
  static std::optional<Signal> decode(ByteView json);

  // Addressing: nobody takes its own signals; a host takes those addressed to
  // it or to nobody, a viewer only those addressed to it.
  bool isFor(const base::Uuid& me, bool meIsHost) const;
  // A refusal a viewer reads as "this host speaks another version".
  bool meansOtherVersion() const {
    return kind == Kind::refused && (!reason || *reason == RefuseReason::protocolMismatch);
  }
};

// The host's answer to knocks of another signalling version: one bare refusal
// (reason protocolMismatch) per viewer id in any 60 seconds, so a viewer that
// keeps knocking cannot make the host flood the channel. Owned by the host's
// signalling queue; times are seconds on a monotonic clock.
class VersionRefusals {
 public:
  static constexpr double interval = 60;

  // The refusal to send for a knock whose v is not this system's, or none (any
  // other signal, or that viewer was refused less than `interval` ago).
  std::optional<Signal> answer(const Signal& knock, const base::Uuid& host, double now);

 private:
  std::unordered_map<base::Uuid, double> refusedAt_;
};

std::string_view toString(Signal::Kind kind);
std::optional<Signal::Kind> signalKindFromString(std::string_view text);

}  // namespace corvel::core
