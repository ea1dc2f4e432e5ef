/*
 * Pins down the JSON form of the passcode exchange records, the base64 coding beneath them and the
 * channel binding made from session descriptions. The record tests write, inspect and read back,
 * then damage one field at a time. The base64 and fingerprint tests run tables of accepted and
 * refused input.
 */
#include "src/core/link/pake_messages.h"

#include <gtest/gtest.h>

#include "src/core/link/channel_binding.h"

namespace corvel::core {
namespace {

TEST(PakeMessagesTest, StartJsonForm) {
  PakeStart start{4, "ROOM", Bytes(16, 1), Bytes(32, 2), true};
  Json o;
  start.writeTo(o);
  EXPECT_EQ(o["blank"], true);
  // Base64 turns every started group of 3 bytes into 4 characters: 16 bytes make 6 groups and 24
  // characters, 32 bytes make 11 groups and 44.
  EXPECT_EQ(o["sid"].get<std::string>().size(), 24u);
  EXPECT_EQ(o["share"].get<std::string>().size(), 44u);
  EXPECT_EQ(PakeStart::readFrom(o), start);
  start.blank.reset();
  Json noBlank;
  start.writeTo(noBlank);
  EXPECT_FALSE(noBlank.contains("blank"));
  // Position 1 is just after the opening brace. The keys come out sorted by name, not in the order
  // writeTo sets them, so share precedes sid.
  EXPECT_EQ(noBlank.dump().find("\"protocolVersion\":4,\"room\":\"ROOM\",\"share\""), 1u);
  EXPECT_EQ(PakeStart::readFrom(noBlank), start);
}

TEST(PakeMessagesTest, ReadingFailsOnMissingOrMalformedFields) {
  // The empty share is accepted here, since reading checks the encoding and not the length.
  const Json good = Json::parse(R"({"protocolVersion":4,"room":"r","sid":"AAAAAAAAAAAAAAAAAAAAAA==","share":""})");
  EXPECT_NO_THROW(PakeStart::readFrom(good));
  for (const char* key : {"protocolVersion", "room", "sid", "share"}) {
    Json j = good;
    j.erase(key);
    EXPECT_THROW(PakeStart::readFrom(j), LinkDecodeError) << key;
  }
  Json badBase64 = good;
  badBase64["sid"] = "AAAA*AAA";
  EXPECT_THROW(PakeStart::readFrom(badBase64), LinkDecodeError);
  Json wrongType = good;
  wrongType["protocolVersion"] = "4";
  EXPECT_THROW(PakeStart::readFrom(wrongType), LinkDecodeError);
  EXPECT_THROW(PakeReply::readFrom(Json::parse(R"({"share":"AA=="})")), LinkDecodeError);
}

TEST(Base64Test, StrictStandardForm) {
  EXPECT_EQ(linkjson::base64Encode(Bytes{}), "");
  EXPECT_EQ(linkjson::base64Encode(Bytes{'f'}), "Zg==");
  EXPECT_EQ(linkjson::base64Encode(Bytes{'f', 'o'}), "Zm8=");
  EXPECT_EQ(linkjson::base64Encode(Bytes{'f', 'o', 'o'}), "Zm9v");
  // These bytes reach the last two characters of the alphabet, + and /, which the URL-safe form
  // replaces with - and _.
  EXPECT_EQ(linkjson::base64Encode(Bytes{0xFB, 0xFF}), "+/8=");
  for (const char* good : {"", "Zg==", "Zm8=", "Zm9v", "+/8="}) {
    auto decoded = linkjson::base64Decode(good);
    ASSERT_TRUE(decoded) << good;
    EXPECT_EQ(linkjson::base64Encode(*decoded), good);
  }
  // Refused are missing, short or surplus padding, padding before the end, whitespace, a second
  // text after the padding, and the URL-safe alphabet.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm 9", "=Zm9", "Zg==Zg==", "Zm-_", "Zm9v="}) {
    EXPECT_FALSE(linkjson::base64Decode(bad)) << bad;
  }
}

TEST(ChannelBindingTest, FingerprintOfASessionDescription) {
  const std::string value = "ab:CD:0f";
  struct Case {
    const char* name;
    std::string sdp;
    std::optional<std::string> want;
  };
  // The attribute and hash names match in any case and the value comes back in upper case. Only
  // the first fingerprint line counts, so a sha-1 line ahead of a sha-256 one gives none. The
  // literals are split before "a=" because a hex escape would otherwise take in the letter a as
  // another digit.
  const std::vector<Case> cases = {
      {"crlf, indented, mixed case", "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\n  A=FingerPrint:SHA-256 " + value + "\r\nm=x\r\n",
       "sha-256 AB:CD:0F"},
      {"two spaces between", "a=fingerprint:sha-256  " + value, "sha-256 AB:CD:0F"},
      {"hash name alone", "a=fingerprint:sha-256\n", std::nullopt},
      {"third word", "a=fingerprint:sha-256 " + value + " extra", std::nullopt},
      {"no fingerprint line", "v=0\nm=audio\n", std::nullopt},
      {"first line decides", "a=fingerprint:sha-1 11:22\na=fingerprint:sha-256 " + value, std::nullopt},
      {"line separator U+2028", "v=0\xE2\x80\xA8" "a=fingerprint:sha-256 " + value, "sha-256 AB:CD:0F"},
      {"next line U+0085 and no-break space", "v=0\xC2\x85\xC2\xA0" "a=fingerprint:sha-256 " + value + "\t",
       "sha-256 AB:CD:0F"},
      {"tab inside is not a separator", "a=fingerprint:sha-256\t" + value, std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ChannelBinding::fingerprint(c.sdp), c.want) << c.name;
  EXPECT_EQ(ChannelBinding::fingerprint("a=fingerprint:sha-256 aa:bb"), ChannelBinding::fingerprint("a=fingerprint:sha-256 AA:BB"));
}

TEST(ChannelBindingTest, LanAndJson) {
  EXPECT_EQ(ChannelBinding::lan(), (ChannelBinding{"lan", "", ""}));
  const ChannelBinding b{"webrtc", "sha-256 AA", "sha-256 BB"};
  // The expected text has its keys in alphabetical order, so answerFingerprint stands before
  // offerFingerprint.
  EXPECT_EQ(b.toJson().dump(), R"({"answerFingerprint":"sha-256 BB","offerFingerprint":"sha-256 AA","transport":"webrtc"})");
  EXPECT_EQ(ChannelBinding::fromJson(b.toJson()), b);
  // A LAN binding has empty fingerprints, yet both keys must be present: leaving out
  // answerFingerprint is a decode error.
  EXPECT_THROW(ChannelBinding::fromJson(Json::parse(R"({"transport":"lan","offerFingerprint":""})")), LinkDecodeError);
}

}  // namespace
}  // namespace corvel::core
