/*
 * Pins down the JSON form of signals and two rules built on them: who takes a signal, and when a
 * knock of another version is refused. The first two tests go through encoded() and decode(), one
 * for valid signals, the other mostly for texts that must read as none. The last two work on
 * Signal values directly; the refusal test feeds one VersionRefusals a series of times, so its
 * steps depend on the refusals recorded before them.
 */
#include "src/core/internet/signal.h"

#include <gtest/gtest.h>

namespace corvel::core {
namespace signal_test {

const base::Uuid kViewer = *base::Uuid::parse("8C1E2B4A-1111-4222-8333-444455556666");
const base::Uuid kHost = *base::Uuid::parse("0F0E0D0C-0B0A-4908-8706-050403020100");

std::string signalText(const Bytes& b) { return std::string(b.begin(), b.end()); }
std::optional<Signal> decodeSignal(std::string_view s) { return Signal::decode(Bytes(s.begin(), s.end())); }

TEST(SignalTest, EncodedForms) {
  Signal knock{Signal::Kind::knock, kViewer};
  // Expects the exact text: keys sorted, the id in upper case, and no entry for the unset "to" or
  // the other empty optionals.
  EXPECT_EQ(signalText(knock.encoded()), R"({"from":"8C1E2B4A-1111-4222-8333-444455556666","kind":"knock","v":6})");
  Signal candidate{Signal::Kind::candidate, kHost, kViewer};
  candidate.candidate = IceCandidate{"candidate:1 1 udp 1 127.0.0.1 9 typ host", std::nullopt, 0};
  candidate.seq = 12;
  candidate.mac = Bytes(32, 0xAB);
  const Json j = Json::parse(signalText(candidate.encoded()));
  std::vector<std::string> keys;
  for (const auto& [k, _] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"candidate", "from", "kind", "mac", "seq", "to", "v"}));
  EXPECT_FALSE(j["candidate"].contains("sdpMid"));
  EXPECT_EQ(j["seq"], 12);
  // Padded base64 writes 4 characters per started group of 3 bytes: 32 bytes make 11 groups, so 44
  // characters.
  EXPECT_EQ(j["mac"].get<std::string>().size(), 44u);
  EXPECT_EQ(Signal::decode(candidate.encoded()), candidate);
  Signal refused{Signal::Kind::refused, kHost, kViewer};
  refused.reason = RefuseReason::protocolMismatch;
  EXPECT_EQ(Signal::decode(refused.encoded()), refused);
  // A knock that opens a passcode exchange, the host's challenge and the
  // viewer's proof: their bytes as base64, read back whole.
  Signal proving{Signal::Kind::knock, kViewer};
  proving.key = Bytes(32, 1);
  proving.share = Bytes(32, 2);
  proving.sid = Bytes(16, 3);
  Signal challenge{Signal::Kind::challenge, kHost, kViewer};
  challenge.share = Bytes(32, 4);
  Signal proof{Signal::Kind::proof, kViewer, kHost};
  proof.tag = Bytes(64, 5);
  for (const Signal& s : {proving, challenge, proof}) EXPECT_EQ(Signal::decode(s.encoded()), s);
  const Json p = Json::parse(signalText(proving.encoded()));
  EXPECT_EQ(p["sid"].get<std::string>().size(), 24u);
  EXPECT_EQ(p["share"].get<std::string>().size(), 44u);
  EXPECT_EQ(Json::parse(signalText(proof.encoded()))["kind"], "proof");
  EXPECT_EQ(Json::parse(signalText(challenge.encoded()))["kind"], "challenge");
}

TEST(SignalTest, Reading) {
  // Lower case here, while kViewer is parsed from upper case, so the comparison with kViewer below
  // also shows that letter case doesn't matter in an id.
  const std::string from = R"("from":"8c1e2b4a-1111-4222-8333-444455556666")";
  // Another version still decodes, because VersionRefusals has to read such a knock before it can
  // answer with a refusal.
  EXPECT_EQ(decodeSignal("{\"kind\":\"knock\"," + from + ",\"v\":3}")->v, 3);
  // A null "to" reads as absent and the unknown key "x" is ignored, so the result equals a plain
  // knock.
  EXPECT_EQ(decodeSignal("{\"kind\":\"knock\"," + from + ",\"v\":6,\"to\":null,\"x\":1}"), (Signal{Signal::Kind::knock, kViewer}));
  const auto cand = decodeSignal("{\"kind\":\"candidate\"," + from + R"(,"v":4,"candidate":{"sdp":"c","sdpMLineIndex":2}})");
  ASSERT_TRUE(cand);
  EXPECT_EQ(cand->candidate, (IceCandidate{"c", std::nullopt, 2}));
  // Each text breaks one thing: v missing, from missing, an unknown kind, an id that doesn't
  // parse, v as a string, an unknown reason, no sdpMLineIndex, an index of 2^32 that doesn't fit
  // its 32-bit field, a mac that isn't base64, an array, and text that isn't JSON. All must give
  // none, with no exception reaching the caller.
  for (const std::string& bad : std::vector<std::string>{
           "{\"kind\":\"knock\"," + from + "}",
           "{\"kind\":\"knock\",\"v\":4}",
           "{\"kind\":\"wave\"," + from + ",\"v\":4}",
           "{\"kind\":\"knock\",\"from\":\"nope\",\"v\":4}",
           "{\"kind\":\"knock\"," + from + ",\"v\":\"4\"}",
           "{\"kind\":\"refused\"," + from + ",\"v\":4,\"reason\":\"busy\"}",
           "{\"kind\":\"candidate\"," + from + R"(,"v":4,"candidate":{"sdp":"c"}})",
           "{\"kind\":\"candidate\"," + from + R"(,"v":4,"candidate":{"sdp":"c","sdpMLineIndex":4294967296}})",
           "{\"kind\":\"offer\"," + from + R"(,"v":4,"mac":"%%%"})",
           std::string("[]"),
           std::string("not json"),
       }) {
    EXPECT_FALSE(decodeSignal(bad)) << bad;
  }
}

}  // namespace signal_test
}  // namespace corvel::core

namespace corvel::core {
namespace signal_test {

TEST(SignalRulesTest, Addressing) {
  const base::Uuid me = base::Uuid::random();
  const base::Uuid other = base::Uuid::random();
  struct Case {
    const char* name;
    Signal signal;
    bool host;
    bool viewer;
  };
  // The two flags are the expected answers for me as host and as viewer. Only the unaddressed
  // knock splits the roles; the last case shows that being the sender outweighs being the
  // addressee.
  const std::vector<Case> cases = {
      {"to nobody", Signal(Signal::Kind::knock, other), true, false},
      {"to me", Signal(Signal::Kind::offer, other, me), true, true},
      {"to someone else", Signal(Signal::Kind::offer, other, base::Uuid::random()), false, false},
      {"my own", Signal(Signal::Kind::bye, me), false, false},
      {"my own to me", Signal(Signal::Kind::bye, me, me), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.signal.isFor(me, true), c.host) << c.name;
    EXPECT_EQ(c.signal.isFor(me, false), c.viewer) << c.name;
  }
}

TEST(SignalRulesTest, OtherVersionsGetOneBareRefusalAMinute) {
  const base::Uuid host = base::Uuid::random();
  const base::Uuid viewer = base::Uuid::random();
  VersionRefusals refusals;
  Signal old(Signal::Kind::knock, viewer);
  old.v = 3;
  auto first = refusals.answer(old, host, 100.0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, Signal::Kind::refused);
  EXPECT_EQ(first->from, host);
  EXPECT_EQ(first->to, viewer);
  EXPECT_EQ(first->reason, RefuseReason::protocolMismatch);
  EXPECT_FALSE(first->seq || first->mac);
  EXPECT_TRUE(first->meansOtherVersion());
  // 59.9 seconds after the refusal at 100.0, so still silent; at 160.0 below, exactly 60 seconds
  // have passed and the viewer is refused again.
  EXPECT_FALSE(refusals.answer(old, host, 159.9));
  Signal another = old;
  another.from = base::Uuid::random();
  EXPECT_TRUE(refusals.answer(another, host, 130.0));
  EXPECT_TRUE(refusals.answer(old, host, 160.0));
  // 340 seconds after this viewer's last refusal, so the silence comes from the matching version
  // and not from the interval.
  EXPECT_FALSE(refusals.answer(Signal(Signal::Kind::knock, viewer), host, 500.0));  // this version: no refusal
  // A viewer of the last version (5), whose knock proves nothing, is told
  // at its knock, before a connection is set up for it.
  Signal last(Signal::Kind::knock, base::Uuid::random());
  last.v = 5;
  const auto toLast = refusals.answer(last, host, 500.0);
  ASSERT_TRUE(toLast);
  EXPECT_EQ(toLast->reason, RefuseReason::protocolMismatch);
  Signal offer(Signal::Kind::offer, viewer, host);
  offer.v = 3;
  // The viewer's interval has long run out by 900.0, so only the kind can explain the silence.
  EXPECT_FALSE(refusals.answer(offer, host, 900.0));  // other kinds are ignored, not refused
  Signal full(Signal::Kind::refused, host, viewer);
  full.reason = RefuseReason::full;
  EXPECT_FALSE(full.meansOtherVersion());
  EXPECT_TRUE(Signal(Signal::Kind::refused, host, viewer).meansOtherVersion());
}

}  // namespace signal_test
}  // namespace corvel::core
