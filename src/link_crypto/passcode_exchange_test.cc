/*
 * Runs the viewer and host roles against each other in memory, with no network between them.
 * Matching ends must reach the same session key, while a difference in passcode or binding, a
 * malformed start or an altered reply must end in a none result. Further tests pin the byte layout
 * of the channel identifier, the repeatability of an exchange with fixed inputs, and the knock
 * order, in which the viewer's tag comes first.
 */
#include "src/link_crypto/passcode_exchange.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "src/link_crypto/cpace.h"

namespace corvel::crypto {
namespace {

using core::ChannelBinding;
using core::PakeReply;
using core::PakeStart;

const ChannelBinding kWebrtc{"webrtc", "sha-256 AB:CD:EF", "sha-256 01:23:45"};

// Both flags start false, so an exchange that stops early reports neither end as done.
struct Outcome {
  bool viewerFinished = false;
  bool hostConfirmed = false;
};

// Plays one full exchange in a fixed room. A host that refuses the start and a viewer that rejects
// the reply both give the default Outcome, so the caller cannot tell these two apart.
Outcome run(std::string_view viewerCode, const ChannelBinding& viewerBinding, std::string_view hostCode,
            const ChannelBinding& hostBinding) {
  ViewerExchange viewer(viewerCode, "ROOM0123456789AB", viewerBinding);
  auto answer = HostExchange::answer(viewer.start(), hostCode, hostBinding);
  if (!answer) return {};
  auto finish = viewer.finish(answer->reply);
  if (!finish) return {};
  return {true, HostExchange::confirms(finish->confirm, answer->expected)};
}

TEST(PasscodeExchangeTest, MatchingEndsAgreeOnTheSessionKey) {
  // The empty code stands for a room without a passcode and must work like any other.
  for (const std::string_view code : {"482915", ""}) {
    ViewerExchange viewer(code, "ROOM0123456789AB", kWebrtc);
    EXPECT_EQ(viewer.start().protocolVersion, 5);
    EXPECT_EQ(viewer.start().sid.size(), 16u);
    EXPECT_EQ(viewer.start().share.size(), 32u);
    // The flag is left unset for a real code, not set to false, so the comparison is with nullopt.
    EXPECT_EQ(viewer.start().blank, code.empty() ? std::optional<bool>(true) : std::nullopt);
    auto answer = HostExchange::answer(viewer.start(), code, kWebrtc);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->reply.tag.size(), 64u);
    auto finish = viewer.finish(answer->reply);
    ASSERT_TRUE(finish);
    EXPECT_TRUE(HostExchange::confirms(finish->confirm, answer->expected));
    // Compares isk and sid together through SessionKey's defaulted equality.
    EXPECT_EQ(finish->key, answer->key);
    EXPECT_EQ(finish->key.sid, viewer.start().sid);
    EXPECT_EQ(finish->key.isk.size(), 64u);
  }
}

TEST(PasscodeExchangeTest, AnyDifferenceBetweenTheEndsFailsAtTheViewer) {
  struct Case {
    const char* name;
    std::string viewerCode;
    ChannelBinding viewerBinding;
    std::string hostCode;
    ChannelBinding hostBinding;
  };
  // Each row changes one input and leaves the rest equal. ChannelBinding::lan() has empty
  // fingerprints, so the last row differs in its transport name alone.
  const std::vector<Case> cases = {
      {"one digit", "482915", kWebrtc, "482916", kWebrtc},
      {"code against none", "", kWebrtc, "482915", kWebrtc},
      {"offer fingerprint", "482915", kWebrtc, "482915", {"webrtc", "sha-256 AB:CD:EE", "sha-256 01:23:45"}},
      {"answer fingerprint", "482915", kWebrtc, "482915", {"webrtc", "sha-256 AB:CD:EF", "sha-256 01:23:46"}},
      {"transport", "482915", ChannelBinding::lan(), "482915", {"webrtc", "", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(run(c.viewerCode, c.viewerBinding, c.hostCode, c.hostBinding).viewerFinished) << c.name;
  }
  // The control: with equal codes and bindings the same helper gets through to the host's
  // confirmation, so the failures above come from the differences.
  EXPECT_TRUE(run("000000", ChannelBinding::lan(), "000000", ChannelBinding::lan()).hostConfirmed);
}

TEST(PasscodeExchangeTest, HostRefusesMalformedStarts) {
  ViewerExchange viewer("123456", "room", ChannelBinding::lan());
  struct Case {
    const char* name;
    PakeStart start;
  };
  // Copies the valid start and applies one change, so each row has a single defect.
  auto with = [&](auto change) {
    PakeStart s = viewer.start();
    change(s);
    return s;
  };
  // The sid rows stop at the length check, 15 and 17 against 16. The share rows keep a good sid
  // and get past it, so they are refused when the host computes the secret from the share.
  const std::vector<Case> cases = {
      {"15-byte sid", with([](PakeStart& s) { s.sid.pop_back(); })},
      {"17-byte sid", with([](PakeStart& s) { s.sid.push_back(0); })},
      {"empty share", with([](PakeStart& s) { s.share.clear(); })},
      {"identity share", with([](PakeStart& s) { s.share.assign(32, 0); })},
      {"undecodable share", with([](PakeStart& s) { s.share.assign(32, 0xFF); })},
  };
  for (const Case& c : cases) EXPECT_FALSE(HostExchange::answer(c.start, "123456", ChannelBinding::lan())) << c.name;
}

TEST(PasscodeExchangeTest, ViewerRefusesBadReplies) {
  ViewerExchange viewer("123456", "room", ChannelBinding::lan());
  auto answer = HostExchange::answer(viewer.start(), "123456", ChannelBinding::lan());
  ASSERT_TRUE(answer);
  // Alters a copy, so the genuine reply stays intact for the last check.
  auto with = [&](auto change) {
    PakeReply r = answer->reply;
    change(r);
    return r;
  };
  struct Case {
    const char* name;
    PakeReply reply;
  };
  // The viewer's own tag is a genuine 64-byte tag under the right isk, but it was made over the
  // viewer's share. The viewer expects one over the host's share, so a tag sent back to it fails.
  const std::vector<Case> cases = {
      {"empty tag", with([](PakeReply& r) { r.tag.clear(); })},
      {"63-byte tag", with([](PakeReply& r) { r.tag.pop_back(); })},
      {"one bit of the tag", with([](PakeReply& r) { r.tag[40] ^= 0x04; })},
      {"identity share", with([](PakeReply& r) { r.share.assign(32, 0); })},
      {"short share", with([](PakeReply& r) { r.share.pop_back(); })},
      {"viewer's own tag", with([&](PakeReply& r) { r.tag = answer->expected; })},
  };
  for (const Case& c : cases) EXPECT_FALSE(viewer.finish(c.reply)) << c.name;
  // finish is const and keeps no record of failures, so the genuine reply still succeeds after six
  // bad ones.
  EXPECT_TRUE(viewer.finish(answer->reply));
}

TEST(PasscodeExchangeTest, HostConfirmsOnlyTheViewersTag) {
  ViewerExchange viewer("123456", "room", ChannelBinding::lan());
  auto answer = HostExchange::answer(viewer.start(), "123456", ChannelBinding::lan());
  ASSERT_TRUE(answer);
  EXPECT_FALSE(HostExchange::confirms(Bytes{}, answer->expected));
  // The host's own tag shares the isk and sid with the expected one and differs only in the share
  // it covers.
  EXPECT_FALSE(HostExchange::confirms(answer->reply.tag, answer->expected));
  EXPECT_TRUE(HostExchange::confirms(viewer.finish(answer->reply)->confirm, answer->expected));
}

TEST(PasscodeExchangeTest, FixedSidAndScalarRepeatTheStart) {
  const Bytes sid(16, 0x33);
  const SecretBytes scalar = CPace::randomScalar();
  ViewerExchange a("654321", "room", kWebrtc, sid, scalar);
  ViewerExchange b("654321", "room", kWebrtc, sid, scalar);
  // With passcode, room, binding, sid and scalar all equal, the share must come out equal too.
  EXPECT_EQ(a.start(), b.start());
  ViewerExchange fresh("654321", "room", kWebrtc);
  // Without a given sid each exchange draws its own, so two viewers with the same passcode and
  // room still differ.
  EXPECT_NE(fresh.start().sid, ViewerExchange("654321", "room", kWebrtc).start().sid);
}

TEST(PasscodeExchangeTest, ChannelIdentifierLayout) {
  const std::string room = "ABCDEFGHIJKLMNOP";
  // Each item is one length byte and then its text: 0x09 for the nine characters of the label,
  // 0x03 for "lan", and 0x10 for the 16 characters of the room appended below.
  Bytes want{0x09, 'c', 'o', 'r', 'v', 'e', 'l', '-', 'v', '4', 0x03, 'l', 'a', 'n', 0x10};
  want.insert(want.end(), room.begin(), room.end());
  // The two empty fingerprints still take a zero length byte each; they are not left out.
  want.push_back(0x00);
  want.push_back(0x00);
  EXPECT_EQ(PasscodeCheck::channelIdentifier(room, ChannelBinding::lan()), want);
}

// A knock's exchange, the viewer's tag first: it proves the key the knock
// was bound to, with the room's passcode, and nothing else. Passcodes one
// digit off and other keys are drawn by this test's own generator.
TEST(PasscodeExchangeTest, AKnocksProofHoldsOnlyForItsPasscodeAndItsKey) {
  // The fixed seed repeats the same codes and keys in each run; the sids of the exchanges stay
  // random.
  std::mt19937 random(20261217);
  const auto bytes = [&](std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(random());
    return b;
  };
  for (int round = 0; round < 20; ++round) {
    std::string code;
    for (int d = 0; d < 6; ++d) code += static_cast<char>('0' + random() % 10);
    std::string offByOne = code;
    const std::size_t at = random() % 6;
    // Adds 1 to 9 modulo 10, so the digit always changes: 7 with a step of 4 becomes (7 + 4) % 10
    // = 1.
    offByOne[at] = static_cast<char>('0' + (offByOne[at] - '0' + 1 + random() % 9) % 10);
    const Bytes key = bytes(32);
    Bytes otherKey = key;
    // The mask is 1 to 255 and never zero, so one byte of the key is sure to change.
    otherKey[random() % 32] ^= static_cast<std::uint8_t>(1 + random() % 255);
    // The host uses the true code in each case; only the viewer's code or the host's key varies.
    struct Case {
      std::string viewerCode;
      Bytes viewerKey;
      Bytes hostKey;
      bool proves;
    };
    for (const Case& c : {Case{code, key, key, true}, Case{offByOne, key, key, false},
                          Case{code, key, otherKey, false}}) {
      ViewerExchange viewer(c.viewerCode, "ROOM0123456789AB", PasscodeCheck::knockBinding(c.viewerKey));
      auto answer = HostExchange::answer(viewer.start(), code, PasscodeCheck::knockBinding(c.hostKey));
      // The host answers even when the code or key differs, since nothing in the start shows it.
      // The mismatch appears only when the tags are compared.
      ASSERT_TRUE(answer);
      auto tag = viewer.proveFirst(answer->reply.share);
      ASSERT_TRUE(tag);
      EXPECT_EQ(HostExchange::confirms(*tag, answer->expected), c.proves) << code << " " << c.viewerCode;
      // The host's challenge is its share alone: the viewer's tag never is
      // the host's, which the challenge leaves out.
      EXPECT_NE(*tag, answer->reply.tag);
    }
    ViewerExchange viewer(code, "ROOM0123456789AB", PasscodeCheck::knockBinding(key));
    // An all-zero share has the right length but is unusable, and the 31-byte one is too short;
    // neither may yield a tag.
    EXPECT_FALSE(viewer.proveFirst(Bytes(32, 0)));
    EXPECT_FALSE(viewer.proveFirst(bytes(31)));
  }
}

}  // namespace
}  // namespace corvel::crypto
