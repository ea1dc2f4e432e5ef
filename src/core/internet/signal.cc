/*
 * Converts signals and ICE candidates to and from JSON, decides whether a signal is meant for a
 * given party, and limits how often a version mismatch is answered. toJson and fromJson use the
 * same keys and must change together. fromJson reports bad input by throwing, and decode turns the
 * JSON errors it catches into nullopt.
 */
#include "src/core/internet/signal.h"

#include <array>
#include <limits>

namespace corvel::core {
namespace {

// Indexed by the numeric value of Signal::Kind, so the order must match the enum. The same table
// serves both directions, and toString does not check bounds.
constexpr std::array<std::string_view, 8> kSignalKinds = {"knock", "offer",   "answer",    "candidate",
                                                          "bye",   "refused", "challenge", "proof"};

}  // namespace

std::string_view toString(Signal::Kind kind) { return kSignalKinds[static_cast<std::size_t>(kind)]; }

std::optional<Signal::Kind> signalKindFromString(std::string_view text) {
  return linkjson::fromNames<Signal::Kind>(kSignalKinds, text);
}

Json IceCandidate::toJson() const {
  Json o = {{"sdp", sdp}, {"sdpMLineIndex", sdpMLineIndex}};
  linkjson::putOptional(o, "sdpMid", sdpMid);
  return o;
}

IceCandidate IceCandidate::fromJson(const Json& o) {
  linkjson::object(o, "candidate");
  const std::int64_t index = linkjson::getInt(o, "sdpMLineIndex");
  // Checked while still 64 bits wide, because 2147483648 would no longer fit after the cast below.
  if (index < std::numeric_limits<std::int32_t>::min() || index > std::numeric_limits<std::int32_t>::max()) {
    throw LinkDecodeError("integer out of range for key \"sdpMLineIndex\"");
  }
  return IceCandidate{linkjson::getString(o, "sdp"), linkjson::optString(o, "sdpMid"),
                      static_cast<std::int32_t>(index)};
}

Json Signal::toJson() const {
  Json o = {{"kind", std::string(toString(kind))}, {"from", linkjson::uuid(from)}, {"v", v}};
  // An unset recipient is left out of the JSON, and isFor reads that absence as addressed to the
  // host.
  if (to) o["to"] = linkjson::uuid(*to);
  linkjson::putOptional(o, "sdp", sdp);
  if (candidate) o["candidate"] = candidate->toJson();
  if (reason) o["reason"] = std::string(toString(*reason));
  linkjson::putOptional(o, "seq", seq);
  if (mac) o["mac"] = linkjson::bytes(*mac);
  if (key) o["key"] = linkjson::bytes(*key);
  if (sig) o["sig"] = linkjson::bytes(*sig);
  if (ttl) o["ttl"] = *ttl;
  if (share) o["share"] = linkjson::bytes(*share);
  if (sid) o["sid"] = linkjson::bytes(*sid);
  if (tag) o["tag"] = linkjson::bytes(*tag);
  return o;
}

Signal Signal::fromJson(const Json& o) {
  linkjson::object(o, "signal");
  Signal s;
  const std::string kindText = linkjson::getString(o, "kind");
  const auto kind = signalKindFromString(kindText);
  if (!kind) throw LinkDecodeError("unknown signal kind \"" + kindText + "\"");
  s.kind = *kind;
  s.from = linkjson::getUuid(o, "from");
  s.to = linkjson::optUuid(o, "to");
  s.v = linkjson::getInt(o, "v");
  s.sdp = linkjson::optString(o, "sdp");
  // A candidate that fails to parse rejects the whole signal, since its exception is not caught
  // here.
  if (const Json* c = linkjson::find(o, "candidate")) s.candidate = IceCandidate::fromJson(*c);
  if (const Json* r = linkjson::find(o, "reason")) s.reason = readRefuseReason(*r, "reason");
  s.seq = linkjson::optInt(o, "seq");
  s.mac = linkjson::optBytes(o, "mac");
  s.key = linkjson::optBytes(o, "key");
  s.sig = linkjson::optBytes(o, "sig");
  s.ttl = linkjson::optDouble(o, "ttl");
  s.share = linkjson::optBytes(o, "share");
  s.sid = linkjson::optBytes(o, "sid");
  s.tag = linkjson::optBytes(o, "tag");
  return s;
}

Bytes Signal::encoded() const {
  const std::string text = linkjson::dump(toJson());
  return Bytes(text.begin(), text.end());
}

// Two exception families are caught: base::JsonError and the Json type's own. Anything else
// reaches the caller.
std::optional<Signal> Signal::decode(ByteView json) {
  try {
    const auto* begin = reinterpret_cast<const char*>(json.data());
    return fromJson(linkjson::parse(begin, begin + json.size()));
  } catch (const base::JsonError&) {
    return std::nullopt;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// The sender's own signals are dropped first, even when they name no recipient. A signal without
// `to` is for the host alone; everyone else needs to be named.
bool Signal::isFor(const base::Uuid& me, bool meIsHost) const {
  if (from == me) return false;
  if (meIsHost) return !to || *to == me;
  return to && *to == me;
}

// Returns a refusal only for a knock with a different version, and at most once per interval for
// each sender. `now` must use the unit of `interval` and should not run backwards, or entries
// expire late.
std::optional<Signal> VersionRefusals::answer(const Signal& knock, const base::Uuid& host, double now) {
  if (knock.kind != Signal::Kind::knock || knock.v == Signal::version) return std::nullopt;
  // Forget refusals old enough not to matter, so the map stays as small as the
  // knocks of the last minute.
  std::erase_if(refusedAt_, [&](const auto& entry) { return now - entry.second >= interval; });
  // Expired entries must be gone by now, or try_emplace would find the old one and suppress a due
  // answer. A refusal at time t blocks others until t + interval; knocks in between leave the
  // stored time alone, so they do not extend the wait.
  auto [it, inserted] = refusedAt_.try_emplace(knock.from, now);
  if (!inserted) return std::nullopt;
  // Sent back to the knocking side with the host as sender and this side's version in `v`.
  return Signal(Signal::Kind::refused, host, knock.from, Signal::version, std::nullopt, std::nullopt,
                RefuseReason::protocolMismatch);
}

}  // namespace corvel::core
