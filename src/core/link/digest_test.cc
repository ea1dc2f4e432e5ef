/*
 * Compares the digest functions with published answers, written as lower-case hex through hexOf.
 * The first test covers both SHA functions on "abc" and the overload that takes pieces; the second
 * runs HMAC-SHA-512 over a table of keys and messages.
 */
#include "src/core/link/digest.h"

#include <string>

#include <gtest/gtest.h>

namespace corvel::core {
namespace digest_test {

Bytes repeat(std::uint8_t byte, std::size_t n) { return Bytes(n, byte); }

TEST(DigestTest, Sha256AndSha512KnownAnswers) {
  EXPECT_EQ(hexOf(sha256(bytesOf("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hexOf(sha512(bytesOf("abc"))),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423"
            "643ce80e2a9ac94fa54ca49f");
  // Cutting "abc" into pieces, one of them empty, must not change the digest: only the joined
  // bytes count, not where they are cut.
  EXPECT_EQ(sha512({bytesOf("a"), bytesOf(""), bytesOf("bc")}), sha512(bytesOf("abc")));
}

// HMAC-SHA-512 test cases of RFC 4231, whose keys are shorter and longer than 32
// bytes: the one-shot libsodium call would get all but none of them right.
TEST(DigestTest, HmacSha512Rfc4231) {
  struct Case {
    Bytes key;
    std::string data;
    std::string mac;
  };
  // Keys of 20, 4, 20 and 131 bytes. HMAC pads short keys with zeros to SHA-512's 128-byte block
  // and hashes longer ones first, which the last case exercises.
  const std::vector<Case> cases = {
      {repeat(0x0b, 20), "Hi There",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1"
       "702e696c203a126854"},
      {Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b"
       "4b636e070a38bce737"},
      {repeat(0xaa, 20), std::string(50, '\xdd'),
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee89"
       "42674278859e13292fb"},
      {repeat(0xaa, 131), "Test Using Larger Than Block-Size Key - Hash Key First",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0a"
       "ec8b915a985d786598"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hexOf(hmacSha512(c.key, bytesOf(c.data))), c.mac) << c.data;
  }
}

}  // namespace digest_test
}  // namespace corvel::core
