/*
 * Checks SignalSeal: its per-role keys, the canonical bytes it writes, its sequence rule and its
 * refusal of altered signals. Three of the tests seal on one side and open on the other, with
 * seals built from one fixed key or, in the last test, from keys a real exchange yields. Seals
 * carry state: sealing advances the number given out, and a successful open advances seen(), so
 * the order of calls inside a test matters.
 */
#include "src/link_crypto/signal_seal.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace corvel::crypto {
namespace {

using core::Signal;

const base::Uuid kSealViewer = *base::Uuid::parse("8C1E2B4A-1111-4222-8333-444455556666");
const base::Uuid kHost = *base::Uuid::parse("0F0E0D0C-0B0A-4908-8706-050403020100");

SessionKey sampleKey() {
  SessionKey key;
  Bytes isk(64);
  // The value wraps at 256: index 36 gives 253 and index 37 gives 260, stored as 4. The Python
  // script below repeats this formula, so the two must change together.
  for (std::size_t i = 0; i < isk.size(); ++i) isk[i] = static_cast<std::uint8_t>(i * 7 + 1);
  key.isk = SecretBytes(isk);
  key.sid = Bytes(16, 9);
  return key;
}

Signal offer() {
  Signal s{Signal::Kind::offer, kHost, kSealViewer};
  s.sdp = "v=0\r\na=fingerprint:sha-256 AA\r\n";
  return s;
}

Signal candidate() {
  Signal s{Signal::Kind::candidate, kSealViewer, kHost};
  s.candidate = core::IceCandidate{"candidate:1", std::string("0"), 0};
  return s;
}

TEST(SignalSealTest, DirectionKeysAreHmacOfTheRoleUnderTheIsk) {
  // hmac(isk, "corvel-signal-host"), computed with Python's hmac module.
  const std::string dir = ::testing::TempDir();
  // The process id keeps test processes running at the same time from overwriting each other's
  // files.
  const std::string stem = dir + "/seal_keys_" + std::to_string(::getpid());
  const std::string script = stem + ".py";
  // The stream is a temporary, destroyed at the end of this statement; that flushes and closes the
  // script before Python reads it.
  std::ofstream(script) << "import hmac,hashlib\n"
                           "isk=bytes((i*7+1)%256 for i in range(64))\n"
                           "for r in (b'host',b'viewer'):\n"
                           "  print(hmac.new(isk,b'corvel-signal-'+r,hashlib.sha512).hexdigest())\n";
  const std::string out = stem + ".txt";
  ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " > " + out).c_str()), 0);
  std::ifstream in(out);
  std::string host;
  std::string viewer;
  in >> host >> viewer;
  std::filesystem::remove(script);
  std::filesystem::remove(out);
  auto hex = [](const SecretBytes& b) { return core::hexOf(b.view()); };
  EXPECT_EQ(hex(SignalSeal::directionKey(sampleKey(), SignalRole::host)), host);
  EXPECT_EQ(hex(SignalSeal::directionKey(sampleKey(), SignalRole::viewer)), viewer);
}

TEST(SignalSealTest, SequenceNumbersAndReplays) {
  SignalSeal host(sampleKey(), SignalRole::host);
  SignalSeal viewer(sampleKey(), SignalRole::viewer);
  auto s1 = host.seal(offer());
  auto s2 = host.seal(offer());
  auto s3 = host.seal(candidate());
  ASSERT_TRUE(s1 && s2 && s3);
  EXPECT_EQ(s1->seq, 1);
  EXPECT_EQ(s2->seq, 2);
  // The "mac cut to 31" case in the next test relies on this length.
  EXPECT_EQ(s1->mac->size(), 32u);
  EXPECT_TRUE(viewer.open(*s1));
  EXPECT_FALSE(viewer.open(*s1));  // replay
  EXPECT_TRUE(viewer.open(*s3));   // a gap is fine
  EXPECT_FALSE(viewer.open(*s3));
  EXPECT_FALSE(viewer.open(*s2));  // older than the newest accepted
  // The three refused opens left the counter at the highest accepted number.
  EXPECT_EQ(viewer.seen(), 3);
  // Sealing replaces whatever seq and mac the input carried.
  EXPECT_EQ(host.seal(*s1)->seq, 4);
}

TEST(SignalSealTest, TamperedSignalsDoNotOpen) {
  SignalSeal host(sampleKey(), SignalRole::host);
  const Signal sealed = *host.seal(candidate());
  // Works on a copy, so each case differs from the valid signal in one field only. The base is a
  // sealed candidate because several changes reach into its candidate and mac, which must be
  // present.
  auto changed = [&](auto change) {
    Signal s = sealed;
    change(s);
    return s;
  };
  struct Case {
    const char* name;
    Signal signal;
  };
  const std::vector<Case> cases = {
      {"sdp", changed([](Signal& s) { s.sdp = "x"; })},
      {"to", changed([](Signal& s) { s.to = kSealViewer; })},
      {"to removed", changed([](Signal& s) { s.to.reset(); })},
      {"seq", changed([](Signal& s) { s.seq = 2; })},
      {"seq missing", changed([](Signal& s) { s.seq.reset(); })},
      {"candidate sdp", changed([](Signal& s) { s.candidate->sdp += " "; })},
      {"candidate mid", changed([](Signal& s) { s.candidate->sdpMid = "1"; })},
      {"candidate index", changed([](Signal& s) { s.candidate->sdpMLineIndex = 1; })},
      {"kind", changed([](Signal& s) { s.kind = Signal::Kind::bye; })},
      {"v", changed([](Signal& s) { s.v = 7; })},
      {"reason", changed([](Signal& s) { s.reason = core::RefuseReason::full; })},
      {"mac cut to 31", changed([](Signal& s) { s.mac->pop_back(); })},
      {"mac missing", changed([](Signal& s) { s.mac.reset(); })},
      {"mac empty", changed([](Signal& s) { s.mac->clear(); })},
  };
  for (const Case& c : cases) {
    // A new seal for each case: a refusal cannot then come from a number seen earlier. The counter
    // must stay at 0, or a forged signal with a high seq would block the genuine ones after it.
    SignalSeal viewer(sampleKey(), SignalRole::viewer);
    EXPECT_FALSE(viewer.open(c.signal)) << c.name;
    EXPECT_EQ(viewer.seen(), 0) << c.name;
  }
  // The unchanged signal opens, which shows that the refusals above come from the changes and not
  // from the setup.
  SignalSeal viewer(sampleKey(), SignalRole::viewer);
  EXPECT_TRUE(viewer.open(sealed));
  // The sender's own seal has the other key for incoming signals.
  SignalSeal otherHost(sampleKey(), SignalRole::host);
  EXPECT_FALSE(otherHost.open(sealed));
  // Another session key does not open it either.
  SessionKey other = sampleKey();
  // The first key byte is 1, so this makes it 0; a single different bit must be enough.
  other.isk.data()[0] ^= 1;
  EXPECT_FALSE(SignalSeal(other, SignalRole::viewer).open(sealed));
}

TEST(SignalSealTest, CanonicalForm) {
  Signal noCandidate{Signal::Kind::candidate, kSealViewer};
  Signal emptyCandidate = noCandidate;
  emptyCandidate.candidate = core::IceCandidate{"", std::nullopt, 0};
  const Bytes a = SignalSeal::canonical(noCandidate);
  const Bytes b = SignalSeal::canonical(emptyCandidate);
  ASSERT_EQ(a.size() + 1, b.size());  // item 10: "" against "0"
  // Without a candidate the bytes end in two empty items, 00 00; with one they end in 01 '0' 00.
  // Cutting 2 and 3 bytes leaves the items before them, which must match.
  EXPECT_EQ(Bytes(a.begin(), a.end() - 2), Bytes(b.begin(), b.end() - 3));
  EXPECT_EQ((Bytes(b.end() - 3, b.end())), (Bytes{0x01, '0', 0x00}));
  Signal emptyMid = emptyCandidate;
  emptyMid.candidate->sdpMid = "";
  // An absent mid and an empty one give the same bytes.
  EXPECT_EQ(SignalSeal::canonical(emptyMid), b);
  Signal otherVersion = noCandidate;
  otherVersion.v = 7;
  const Bytes c = SignalSeal::canonical(otherVersion);
  // Hex 10 is 16, the length of the label, so the prefix is 17 bytes. The literal is split because
  // "c" is a hex digit and would otherwise be read as part of the escape.
  const std::string prefix = "\x10" "corvel-signal-v4";
  EXPECT_EQ(std::string(c.begin(), c.begin() + 17), prefix);
  EXPECT_NE(c, a);
  // Layout of a knock: 11 items, the absent ones a single zero byte each.
  Bytes want;
  // One length byte, then the text. That is enough here, where the longest item is the
  // 36-character id.
  auto item = [&](std::string_view s) {
    want.push_back(static_cast<std::uint8_t>(s.size()));
    want.insert(want.end(), s.begin(), s.end());
  };
  for (std::string_view s : {std::string_view("corvel-signal-v4"), std::string_view("knock"),
                             std::string_view("8C1E2B4A-1111-4222-8333-444455556666"), std::string_view(""),
                             std::string_view("6"), std::string_view(""), std::string_view(""), std::string_view(""),
                             std::string_view(""), std::string_view(""), std::string_view("")}) {
    item(s);
  }
  EXPECT_EQ(SignalSeal::canonical(Signal{Signal::Kind::knock, kSealViewer}), want);
}

TEST(SignalSealTest, WholeExchangeKeysBothSeals) {
  ViewerExchange viewerSide("123456", "ROOM", core::ChannelBinding{"webrtc", "sha-256 A", "sha-256 B"});
  auto answer = HostExchange::answer(viewerSide.start(), "123456", core::ChannelBinding{"webrtc", "sha-256 A", "sha-256 B"});
  ASSERT_TRUE(answer);
  auto finish = viewerSide.finish(answer->reply);
  ASSERT_TRUE(finish);
  SignalSeal host(answer->key, SignalRole::host);
  SignalSeal viewer(finish->key, SignalRole::viewer);
  // Opening in both directions shows that each side seals with its own role's key and opens with
  // the other's.
  EXPECT_TRUE(viewer.open(*host.seal(offer())));
  EXPECT_TRUE(host.open(*viewer.seal(candidate())));
}

}  // namespace
}  // namespace corvel::crypto
