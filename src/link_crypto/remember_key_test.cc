/*
 * Checks that two ends with swapped key pairs derive one key, and that a proof made with it holds
 * only for the nonce, viewer id and key id it was made for. The second test covers public keys
 * that must give no key at all.
 */
#include "src/link_crypto/remember_key.h"

#include <gtest/gtest.h>

namespace corvel::crypto {
namespace {

// The two ids differ only in their last byte, FF against 00, so the whole id has to count.
const base::Uuid kViewer = *base::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
const base::Uuid kOther = *base::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC96400");

// Both ends agree on the key; anything that differs (the code, the id, the
// key id, the nonce) breaks the proof, and the MAC itself is never enough
// with another nonce.
TEST(RememberKey, BothEndsDeriveOneKeyThatProvesOnlyItsOwnChallenge) {
  const auto viewer = RememberKey::ephemeral();
  const auto host = RememberKey::ephemeral();
  const Bytes keyID = RememberKey::randomKeyID();
  const auto a = RememberKey::derive(viewer.secretKey, host.publicKey, kViewer, keyID, "0042");
  const auto b = RememberKey::derive(host.secretKey, viewer.publicKey, kViewer, keyID, "0042");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->size(), RememberKey::keyLength);
  // One end's inputs are repeated with a single change each time, first the code and then the
  // viewer id.
  EXPECT_NE(*a, *RememberKey::derive(host.secretKey, viewer.publicKey, kViewer, keyID, "0043"));
  EXPECT_NE(*a, *RememberKey::derive(host.secretKey, viewer.publicKey, kOther, keyID, "0042"));

  const Bytes nonce = RememberKey::randomNonce();
  const Bytes mac = RememberKey::proof(*a, nonce, kViewer, keyID);
  // The proof is made with one end's key and checked with the other's, as in real use.
  EXPECT_TRUE(RememberKey::verifies(*b, nonce, kViewer, keyID, mac));
  EXPECT_FALSE(RememberKey::verifies(*b, RememberKey::randomNonce(), kViewer, keyID, mac));  // replayed
  EXPECT_FALSE(RememberKey::verifies(*b, nonce, kOther, keyID, mac));
  EXPECT_FALSE(RememberKey::verifies(*b, nonce, kViewer, RememberKey::randomKeyID(), mac));
  EXPECT_FALSE(RememberKey::verifies(*b, nonce, kViewer, keyID, Bytes{}));
  Bytes flipped = mac;
  // A single flipped bit in a MAC of the right length must be enough to fail.
  flipped[0] ^= 1;
  EXPECT_FALSE(RememberKey::verifies(*b, nonce, kViewer, keyID, flipped));
}

TEST(RememberKey, UnusablePublicKeysGiveNoKey) {
  const auto host = RememberKey::ephemeral();
  // 31 bytes stop at the size check; the 32 zero bytes below pass it and fail in the scalar
  // multiplication.
  EXPECT_FALSE(RememberKey::derive(host.secretKey, Bytes(31, 9), kViewer, Bytes(16), "1"));
  EXPECT_FALSE(RememberKey::derive(host.secretKey, Bytes(32, 0), kViewer, Bytes(16), "1"));  // low order
}

}  // namespace
}  // namespace corvel::crypto
