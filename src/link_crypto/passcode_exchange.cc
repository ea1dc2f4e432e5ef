/*
 * Runs both ends of a CPace exchange. Each end derives a generator from the passcode, the channel
 * identifier and the viewer's sid, and makes its share from that with its own scalar. The scalar
 * and the peer's share then give a secret, which goes with the sid and both shares into the isk
 * that keys the two tags. The viewer object must live until the reply arrives, because it holds
 * the scalar; the host does all its work in one call and needs only the expected tag and the key
 * afterwards.
 */
#include "src/link_crypto/passcode_exchange.h"

#include <sodium.h>

#include "src/link_crypto/cpace.h"

namespace corvel::crypto {

using core::bytesOf;

// Both ends must build identical bytes. Each item carries its length, so room "ab" with offer
// fingerprint "c" differs from room "a" with "bc".
Bytes PasscodeCheck::channelIdentifier(std::string_view room, const core::ChannelBinding& binding) {
  return CPace::lvCat({bytesOf(label), bytesOf(binding.transport), bytesOf(room), bytesOf(binding.offerFingerprint),
                       bytesOf(binding.answerFingerprint)});
}

Bytes PasscodeCheck::randomSid() {
  CPace::ready();
  Bytes sid(sidLength);
  randombytes_buf(sid.data(), sid.size());
  return sid;
}

core::ChannelBinding PasscodeCheck::knockBinding(ByteView knockKey) {
  return core::ChannelBinding{"knock", core::hexOf(knockKey), ""};
}

ViewerExchange::ViewerExchange(std::string_view passcode, std::string_view room, const core::ChannelBinding& binding,
                               std::optional<Bytes> sid, std::optional<SecretBytes> scalar)
    : scalar_(scalar ? std::move(*scalar) : CPace::randomScalar()) {
  start_.protocolVersion = PasscodeCheck::protocolVersion;
  start_.room = std::string(room);
  start_.sid = sid ? std::move(*sid) : PasscodeCheck::randomSid();
  const Bytes g = CPace::generator(bytesOf(passcode), PasscodeCheck::channelIdentifier(room, binding), start_.sid);
  // A constructor has no none result, so a failed share is left empty, and the host refuses a
  // start like that.
  start_.share = CPace::share(scalar_, g).value_or(Bytes{});
  if (passcode.empty()) start_.blank = true;
}

std::optional<ViewerExchange::Finish> ViewerExchange::finish(const core::PakeReply& reply) const {
  auto k = CPace::secret(scalar_, reply.share);
  if (!k) return std::nullopt;
  SecretBytes isk = CPace::isk(start_.sid, *k, start_.share, reply.share);
  const Bytes hostTag = CPace::confirmTag(isk, start_.sid, reply.share);
  if (!CPace::equal(hostTag, reply.tag)) return std::nullopt;
  // Braced initialisers run left to right, so the confirm tag reads isk before the key takes it
  // over.
  Finish out{CPace::confirmTag(isk, start_.sid, start_.share), SessionKey{std::move(isk), start_.sid}};
  return out;
}

std::optional<Bytes> ViewerExchange::proveFirst(ByteView hostShare) const {
  auto k = CPace::secret(scalar_, hostShare);
  if (!k) return std::nullopt;
  const SecretBytes isk = CPace::isk(start_.sid, *k, start_.share, hostShare);
  return CPace::confirmTag(isk, start_.sid, start_.share);
}

std::optional<HostExchange::Answer> HostExchange::answer(const core::PakeStart& start, std::string_view passcode,
                                                         const core::ChannelBinding& binding,
                                                         std::optional<SecretBytes> scalar) {
  if (start.sid.size() != PasscodeCheck::sidLength) return std::nullopt;
  const SecretBytes y = scalar ? std::move(*scalar) : CPace::randomScalar();
  const Bytes g =
      CPace::generator(bytesOf(passcode), PasscodeCheck::channelIdentifier(start.room, binding), start.sid);
  auto yb = CPace::share(y, g);
  if (!yb) return std::nullopt;
  auto k = CPace::secret(y, start.share);
  if (!k) return std::nullopt;
  // The viewer's share comes before the host's, as in finish, so both ends give isk the same
  // arguments.
  SecretBytes isk = CPace::isk(start.sid, *k, start.share, *yb);
  Answer out;
  out.reply.tag = CPace::confirmTag(isk, start.sid, *yb);
  // The share may move only now that the tag over it is computed; isk moves last, after both tags.
  out.reply.share = std::move(*yb);
  out.expected = CPace::confirmTag(isk, start.sid, start.share);
  out.key = SessionKey{std::move(isk), start.sid};
  return out;
}

bool HostExchange::confirms(ByteView tag, ByteView expected) { return CPace::equal(tag, expected); }

}  // namespace corvel::crypto
