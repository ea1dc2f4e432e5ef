#include "src/link_crypto/attempt_key.h"

#include <gtest/gtest.h>

#include <functional>

namespace corvel::crypto {
namespace {

using core::Signal;

const base::Uuid kKnocker = *base::Uuid::parse("3B0D6C1E-5A2F-4C33-9D44-0123456789AB");
const base::Uuid kOfferer = *base::Uuid::parse("A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D");

Signal answer() {
  Signal s{Signal::Kind::answer, kKnocker, kOfferer};
  s.sdp = "v=0\r\na=ice-ufrag:abcd\r\na=fingerprint:sha-256 AA:BB\r\n";
  return s;
}

// An answer names the offer it answers by that offer's key: it checks for
// that offer only, not for a later offer to the same knock nor as one that
// answers nothing, and one that answers nothing checks for no offer.
TEST(AttemptKeyTest, AnAnswerChecksOnlyForTheOfferItAnswers) {
  const AttemptKey knocker;
  const AttemptKey offer;
  const AttemptKey later;
  const Signal signedAnswer = knocker.sign(answer(), offer.publicKey());
  EXPECT_TRUE(AttemptKey::verify(signedAnswer, knocker.publicKey(), offer.publicKey()));
  EXPECT_FALSE(AttemptKey::verify(signedAnswer, knocker.publicKey(), later.publicKey()));
  EXPECT_FALSE(AttemptKey::verify(signedAnswer, knocker.publicKey()));
  EXPECT_FALSE(AttemptKey::verify(knocker.sign(answer()), knocker.publicKey(), offer.publicKey()));
  EXPECT_TRUE(AttemptKey::verify(knocker.sign(answer()), knocker.publicKey()));
}

TEST(AttemptKeyTest, OnlyTheKnockersKeyAnswersInItsName) {
  const AttemptKey knocker;
  const AttemptKey stranger;
  const Signal signedAnswer = knocker.sign(answer());
  ASSERT_TRUE(signedAnswer.sig);
  EXPECT_EQ(signedAnswer.sig->size(), AttemptKey::signatureSize);
  EXPECT_EQ(knocker.publicKey().size(), AttemptKey::publicSize);
  EXPECT_TRUE(AttemptKey::verify(signedAnswer, knocker.publicKey()));
  // What a stranger on the channel can make of it: its own signature, the
  // knocker's signature on other contents, or none.
  struct Case {
    const char* what;
    std::function<Signal()> make;
  };
  const std::vector<Case> cases{
      {"signed by another key", [&] { return stranger.sign(answer()); }},
      {"unsigned", [] { return answer(); }},
      {"another description under the knocker's signature",
       [&] {
         Signal s = signedAnswer;
         s.sdp = "v=0\r\na=ice-ufrag:evil\r\n";
         return s;
       }},
      {"addressed to another host",
       [&] {
         Signal s = signedAnswer;
         s.to = base::Uuid::random();
         return s;
       }},
      {"turned into a bye",
       [&] {
         Signal s = signedAnswer;
         s.kind = Signal::Kind::bye;
         return s;
       }},
      {"a candidate under the answer's signature",
       [&] {
         Signal s = signedAnswer;
         s.kind = Signal::Kind::candidate;
         s.sdp.reset();
         s.candidate = core::IceCandidate{"candidate:1 1 udp 1 10.0.0.9 9 typ host", "0", 0};
         return s;
       }},
      {"a signature cut short",
       [&] {
         Signal s = signedAnswer;
         s.sig->pop_back();
         return s;
       }},
      {"an empty signature",
       [&] {
         Signal s = signedAnswer;
         s.sig = core::Bytes{};
         return s;
       }},
  };
  for (const auto& c : cases) EXPECT_FALSE(AttemptKey::verify(c.make(), knocker.publicKey())) << c.what;
  EXPECT_FALSE(AttemptKey::verify(signedAnswer, core::Bytes(AttemptKey::publicSize, 0))) << "a zero key";
  EXPECT_FALSE(AttemptKey::verify(signedAnswer, core::Bytes(knocker.publicKey().begin(), knocker.publicKey().end() - 1)))
      << "a key cut short";
}

// The signature travels in the signal's JSON and still checks after the
// round trip; the key and the offer's lifetime travel beside it.
TEST(AttemptKeyTest, SignedSignalsCheckAfterTheirJsonRoundTrip) {
  const AttemptKey key;
  Signal knock{Signal::Kind::knock, kKnocker};
  knock.key = key.publicKey();
  const auto readKnock = Signal::decode(knock.encoded());
  ASSERT_TRUE(readKnock);
  EXPECT_EQ(readKnock->key, key.publicKey());

  Signal offer{Signal::Kind::offer, kOfferer, kKnocker};
  offer.sdp = "v=0\r\n";
  offer.ttl = 2.5;
  const auto readOffer = Signal::decode(offer.encoded());
  ASSERT_TRUE(readOffer);
  EXPECT_EQ(readOffer->ttl, 2.5);

  const auto readAnswer = Signal::decode(key.sign(answer()).encoded());
  ASSERT_TRUE(readAnswer);
  EXPECT_TRUE(AttemptKey::verify(*readAnswer, key.publicKey()));
}

// Two keys made one after the other are unrelated: each attempt is its own.
TEST(AttemptKeyTest, EachAttemptHasAKeyOfItsOwn) {
  const AttemptKey a;
  const AttemptKey b;
  EXPECT_NE(a.publicKey(), b.publicKey());
  EXPECT_FALSE(AttemptKey::verify(a.sign(answer()), b.publicKey()));
}

}  // namespace
}  // namespace corvel::crypto
