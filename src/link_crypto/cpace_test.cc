/*
 * Checks the key exchange primitives against hand-computed encodings, against a separate Python
 * model and against the viewer and host roles built on them. Fixed scalars and session ids make
 * the model comparison repeatable. The other tests cover refused inputs, the order of shares and
 * the handling of secrets. The model runs as a child process, so python3 must be present at the
 * path given below.
 */
#include "src/link_crypto/cpace.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/link_crypto/passcode_exchange.h"
#include "build_paths.h"

namespace corvel::crypto {
namespace {

// Reads two digits a byte, so "0a1b" gives 0x0A and 0x1B; a single digit left at the end is
// ignored.
Bytes hex(std::string_view h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Runs the independent Python model of the exchange on the given inputs.
nlohmann::json oracle(ByteView prs, ByteView ci, ByteView sid, ByteView x, ByteView y) {
  // Names of this process's own: other test processes run the oracle at the same time.
  static int calls = 0;
  // The process id separates test processes and the counter separates calls within one, so no two
  // runs share a file.
  const std::string stem = ::testing::TempDir() + "/cpace_oracle_" + std::to_string(::getpid()) + "_" +
                           std::to_string(++calls);
  const std::string in = stem + "_in.json";
  const std::string out = stem + "_out.json";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the command below opens the file.
  std::ofstream(in) << nlohmann::json{{"prs", core::hexOf(prs)}, {"ci", core::hexOf(ci)},
                                      {"sid", core::hexOf(sid)}, {"x", core::hexOf(x)},
                                      {"y", core::hexOf(y)}}
                           .dump();
  const std::string cmd = std::string("/usr/bin/python3 ") + CORVEL_SOURCE_DIR +
                          "/src/link_crypto/testdata/cpace_oracle.py < " + in + " > " + out;
  // This function returns a value, which rules out ASSERT. After a failed run the test goes on to
  // the parse, which throws if the output is not valid JSON.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream result(out);
  const nlohmann::json answer = nlohmann::json::parse(result);
  std::remove(in.c_str());
  std::remove(out.c_str());
  return answer;
}

TEST(CPaceTest, LengthValueEncoding) {
  struct Case {
    std::size_t length;
    Bytes prefix;
  };
  // The lengths sit on the edges of the encoding: 127 is the last to fit one byte, and 128 has
  // seven zero low bits, hence 0x80 then 0x01. 16384 is 2 to the 14th, the first to need three
  // bytes.
  for (const Case& c : {Case{0, {0x00}}, Case{32, {0x20}}, Case{127, {0x7F}}, Case{128, {0x80, 0x01}},
                        Case{200, {0xC8, 0x01}}, Case{16384, {0x80, 0x80, 0x01}}}) {
    const Bytes x(c.length, 0xAB);
    const Bytes got = CPace::lv(x);
    // The size must hold before the prefix is cut out, or the iterators below could run past the
    // end.
    ASSERT_EQ(got.size(), c.prefix.size() + c.length) << c.length;
    EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<long>(c.prefix.size())), c.prefix) << c.length;
  }
  // No items give no bytes, while two empty items give two length bytes, so the number of items
  // shows in the result.
  EXPECT_TRUE(CPace::lvCat(std::vector<ByteView>{}).empty());
  EXPECT_EQ(CPace::lvCat({ByteView{}, ByteView{}}), (Bytes{0x00, 0x00}));
  EXPECT_EQ(CPace::lvCat({text("ab"), text("c")}), (Bytes{0x02, 'a', 'b', 0x01, 'c'}));
}

TEST(CPaceTest, GeneratorStringPadsThePasscodeToOneHashBlock) {
  const Bytes sid(16, 0x5A);
  const Bytes ci = text("ci");
  struct Case {
    std::size_t prsLength;
    std::size_t zeros;
  };
  // The passcode, its length byte, the 18 bytes of the label and the padding's own length byte
  // share the block of 128. A passcode of 107 uses 1 + 107 + 18 + 1 = 127 and gets one zero; 108
  // fills the block, and from there on the padding is empty but its length byte stays.
  for (const Case& c : {Case{6, 102}, Case{0, 108}, Case{107, 1}, Case{108, 0}, Case{300, 0}}) {
    const Bytes prs(c.prsLength, '7');
    const SecretBytes s = CPace::generatorString(prs, ci, sid);
    const Bytes expected = CPace::lvCat({core::bytesOf(CPace::dsi), prs, Bytes(c.zeros, 0), ci, sid});
    EXPECT_EQ(Bytes(s.view().begin(), s.view().end()), expected) << c.prsLength;
    if (c.prsLength < 108) {
      // dsi, prs and the padding fill exactly the first 128 bytes.
      EXPECT_EQ(s.size(), 128 + CPace::lv(ci).size() + CPace::lv(sid).size()) << c.prsLength;
    }
  }
  const SecretBytes six = CPace::generatorString(text("123456"), ci, sid);
  // 0x11 is the label's length of 17. The passcode's length of 6 follows at 1 + 17 = 18, and the
  // padding's length at 18 + 7 = 25, where 0x66 is 102.
  EXPECT_EQ(six.data()[0], 0x11);
  EXPECT_EQ(six.data()[18], 0x06);
  EXPECT_EQ(six.data()[25], 0x66);
}

// Generator, shares, shared secret, ISK and tags against an independent model
// (Python integers for the group, hashlib for the hashes).
TEST(CPaceTest, AgreesWithIndependentModel) {
  struct Case {
    std::string passcode;
    std::string room;
    core::ChannelBinding binding;
    std::string x;
    std::string y;
  };
  const core::ChannelBinding webrtc{"webrtc", "sha-256 AA:BB", "sha-256 CC:DD"};
  // The passcodes are of ordinary length, empty, and long enough to overflow the padded block: 121
  // + 18 + 1 = 140 bytes, so no zeros. Scalars are written lowest byte first, so the first pair is
  // 5 and 7. The last byte of each is at most 0x0f, which keeps them below the group order of a
  // little over 2 to the 252nd.
  const std::vector<Case> cases = {
      {"123456", "ROOMROOMROOMROOM", core::ChannelBinding::lan(),
       "0500000000000000000000000000000000000000000000000000000000000000",
       "0700000000000000000000000000000000000000000000000000000000000000"},
      {"", "r", webrtc, "1f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a7908",
       "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f00"},
      {std::string(120, '9'), "room-with-a-long-name", webrtc,
       "ed0000000000000000000000000000000000000000000000000000000000000f",
       "0102030405060708090a0b0c0d0e0f100102030405060708090a0b0c0d0e0f01"},
  };
  for (const Case& c : cases) {
    // A failure in this loop is reported with the passcode's length, 6, 0 or 120, which tells the
    // cases apart.
    SCOPED_TRACE(c.passcode.size());
    const Bytes sid = hex("000102030405060708090a0b0c0d0e0f");
    const Bytes x = hex(c.x);
    const Bytes y = hex(c.y);
    const Bytes prs = text(c.passcode);
    const Bytes ci = PasscodeCheck::channelIdentifier(c.room, c.binding);
    const auto want = oracle(prs, ci, sid, x, y);

    const Bytes g = CPace::generator(prs, ci, sid);
    EXPECT_EQ(core::hexOf(g), want["generator"]);
    const auto ya = CPace::share(x, g);
    const auto yb = CPace::share(y, g);
    // Both are dereferenced below, so the test has to stop here if either is absent.
    ASSERT_TRUE(ya && yb);
    EXPECT_EQ(core::hexOf(*ya), want["ya"]);
    EXPECT_EQ(core::hexOf(*yb), want["yb"]);
    // Each side multiplies the other's share by its own scalar. x times yb and y times ya are both
    // x times y times the generator, so one expected value serves for the two.
    const auto kViewer = CPace::secret(x, *yb);
    const auto kHost = CPace::secret(y, *ya);
    ASSERT_TRUE(kViewer && kHost);
    EXPECT_EQ(core::hexOf(*kViewer), want["k"]);
    EXPECT_EQ(core::hexOf(*kHost), want["k"]);
    const SecretBytes isk = CPace::isk(sid, *kViewer, *ya, *yb);
    EXPECT_EQ(core::hexOf(isk), want["isk"]);
    // The host's tag covers its own share yb and the viewer's covers ya; exchanging them would
    // still give well-formed tags, but not the ones the peer waits for.
    EXPECT_EQ(core::hexOf(CPace::confirmTag(isk, sid, *yb)), want["tagHost"]);
    EXPECT_EQ(core::hexOf(CPace::confirmTag(isk, sid, *ya)), want["tagViewer"]);

    // The roles reach the same values through their own paths.
    ViewerExchange viewer(c.passcode, c.room, c.binding, sid, SecretBytes(x));
    EXPECT_EQ(core::hexOf(viewer.start().share), want["ya"]);
    // The host gets the same y as above in place of a random scalar, without which its share and
    // tags could not be compared with the model.
    auto answer = HostExchange::answer(viewer.start(), c.passcode, c.binding, SecretBytes(y));
    ASSERT_TRUE(answer);
    EXPECT_EQ(core::hexOf(answer->reply.share), want["yb"]);
    EXPECT_EQ(core::hexOf(answer->reply.tag), want["tagHost"]);
    // The host works out the viewer's tag in advance. It equals the confirm value that the viewer
    // produces below, once it has the reply.
    EXPECT_EQ(core::hexOf(answer->expected), want["tagViewer"]);
    auto finish = viewer.finish(answer->reply);
    ASSERT_TRUE(finish);
    EXPECT_EQ(core::hexOf(finish->confirm), want["tagViewer"]);
    EXPECT_EQ(core::hexOf(finish->key.isk), want["isk"]);
  }
}

// Changes one input at a time against a fixed base, a single bit of the channel identifier or the
// session id, or the last digit of the passcode. The repeat with equal inputs shows that the
// differences do not come from chance.
TEST(CPaceTest, GeneratorDependsOnEveryInput) {
  const Bytes prs = text("123456");
  const Bytes ci = text("channel");
  const Bytes sid(16, 1);
  const Bytes g = CPace::generator(prs, ci, sid);
  EXPECT_EQ(CPace::generator(prs, ci, sid), g);
  Bytes ci2 = ci;
  ci2[3] ^= 1;
  Bytes sid2 = sid;
  sid2[15] ^= 0x80;
  EXPECT_NE(CPace::generator(prs, ci2, sid), g);
  EXPECT_NE(CPace::generator(prs, ci, sid2), g);
  EXPECT_NE(CPace::generator(text("123457"), ci, sid), g);
}

TEST(CPaceTest, MultiplyRefusesUnusableInput) {
  const SecretBytes scalar = CPace::randomScalar();
  const Bytes g = CPace::generator(text("1"), text("2"), Bytes(16, 3));
  // The untouched pair has to work first; otherwise the refusals below would prove nothing about
  // the one thing each case alters.
  ASSERT_TRUE(CPace::multiply(scalar, g));
  // A value of all ones is above the field prime, 2 to the 255th minus 19, so it is no canonical
  // encoding.
  const Bytes nonCanonical(32, 0xFF);
  Bytes negative = g;  // an odd s is not a canonical encoding
  negative[0] |= 1;
  struct Case {
    const char* name;
    Bytes scalar;
    Bytes point;
  };
  const Bytes s(scalar.view().begin(), scalar.view().end());
  // The first four cases fail on length alone, before libsodium is called. The rest have the right
  // sizes and are refused by the multiplication itself: a zero scalar, for one, sends every point
  // to the identity.
  for (const Case& c : {Case{"short scalar", Bytes(31, 1), g}, Case{"long scalar", Bytes(33, 1), g},
                        Case{"short point", s, Bytes(g.begin(), g.end() - 1)},
                        Case{"long point", s, [&] { Bytes b = g; b.push_back(0); return b; }()},
                        Case{"not canonical", s, nonCanonical}, Case{"negative", s, negative},
                        Case{"identity", s, Bytes(32, 0)}, Case{"zero scalar", Bytes(32, 0), g}}) {
    EXPECT_FALSE(CPace::multiply(c.scalar, c.point)) << c.name;
    // share goes through multiply, so it has to refuse the same inputs.
    EXPECT_FALSE(CPace::share(c.scalar, c.point)) << c.name;
  }
}

TEST(CPaceTest, IskTakesSharesInViewerHostOrder) {
  const Bytes sid(16, 9);
  const Bytes k(32, 1);
  const Bytes ya(32, 2);
  const Bytes yb(32, 3);
  // The order is part of the key: a host that put its own share first would derive another key
  // than its viewer.
  EXPECT_NE(CPace::isk(sid, k, ya, yb), CPace::isk(sid, k, yb, ya));
  EXPECT_EQ(CPace::isk(sid, k, ya, yb).size(), 64u);
}

TEST(CPaceTest, EqualIsStrictAboutLengthAndEmptiness) {
  const Bytes a(64, 0x42);
  EXPECT_TRUE(CPace::equal(a, a));
  EXPECT_FALSE(CPace::equal(Bytes{}, Bytes{}));
  EXPECT_FALSE(CPace::equal(a, Bytes(63, 0x42)));
  // A step of 37 is odd, so the flips pass through all eight bit positions while they move along
  // the 64 bytes. Bit 37, for example, is mask 0x20 in byte 4.
  for (std::size_t bit = 0; bit < a.size() * 8; bit += 37) {
    Bytes b = a;
    b[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(CPace::equal(a, b)) << bit;
    EXPECT_FALSE(CPace::equal(b, a)) << bit;
  }
}

TEST(CPaceTest, RandomScalarsDiffer) {
  // Two equal draws from a group of this size are too unlikely to make the test unsteady.
  EXPECT_NE(CPace::randomScalar(), CPace::randomScalar());
  EXPECT_EQ(CPace::randomScalar().size(), 32u);
}

TEST(SecretBytesTest, WipeEmptiesAndMovesLeaveNothingBehind) {
  SecretBytes a(Bytes{1, 2, 3});
  SecretBytes b = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from holds nothing
  EXPECT_EQ(b.size(), 3u);
  // Wiping also brings the size to zero, so a wiped secret cannot pass for a key of zero bytes.
  b.wipe();
  EXPECT_TRUE(b.empty());
}

}  // namespace
}  // namespace corvel::crypto
