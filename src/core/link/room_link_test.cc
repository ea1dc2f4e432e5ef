/*
 * Checks the random makers by drawing many values, the link builders against fixed texts, and the
 * parser with tables of texts it must take or refuse. The round trip ties builders and parser
 * together, so a change to the link form has to reach both. RoomAccess is tested at the end
 * through its JSON text.
 */
#include "src/core/link/room_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace corvel::core {
namespace {

const std::string kRoom = "AbCdEfGhIjKlMnOp";
// Reads kRoom while being initialised, so it has to stay below it.
const std::string kWeb = "https://" + std::string(RoomLink::webHost) + "/j/" + kRoom;

// Wrapped in an optional so that it compares directly with what parse returns.
std::optional<RoomAccess> access(std::string room, std::optional<std::string> passcode = std::nullopt) {
  return RoomAccess{std::move(room), std::move(passcode)};
}

TEST(RoomLinkTest, NewRoomsAreValidAndDrawnFromTheWholeAlphabet) {
  std::set<char> seen;
  std::set<std::string> rooms;
  // 400 rooms of 16 characters make 6,400 draws, about 103 for each of the 62 characters, so the
  // coverage check below won't fail by bad luck.
  for (int i = 0; i < 400; ++i) {
    const std::string room = RoomLink::newRoom();
    ASSERT_EQ(room.size(), 16u);
    ASSERT_TRUE(RoomLink::isValidRoom(room)) << room;
    seen.insert(room.begin(), room.end());
    rooms.insert(room);
  }
  EXPECT_EQ(rooms.size(), 400u);
  EXPECT_EQ(seen.size(), 62u);  // 6,400 draws miss none of 62 characters
}

TEST(RoomLinkTest, NewPasscodesAreSixDigitsWithLeadingZeros) {
  bool sawLeadingZero = false;
  for (int i = 0; i < 3000; ++i) {
    const std::string code = RoomLink::newPasscode();
    ASSERT_THAT(code, ::testing::MatchesRegex("[0-9]{6}"));
    sawLeadingZero = sawLeadingZero || code[0] == '0';
  }
  EXPECT_TRUE(sawLeadingZero);  // a 10% event, missed 3,000 times in a row only by a broken maker
}

TEST(RoomLinkTest, RoomValidity) {
  // Lengths 11 and 33 lie just outside the limits, 12 and 32 on them. The three texts with a
  // foreign character are 16 bytes long, so they pass the length test and are refused by the
  // alphabet alone.
  const struct {
    std::string room;
    bool valid;
  } cases[] = {
      {std::string(11, 'a'), false},
      {std::string(12, 'a'), true},
      {std::string(32, 'Z'), true},
      {std::string(33, 'Z'), false},
      {"AbCdEfGh-jKlMnOp", false},
      {"AbCdEfGh\xC3\xA9jKlMnO", false},  // an accented letter
      {"AbCdEfGh jKlMnOp", false},
      {"0123456789abcdef", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(RoomLink::isValidRoom(c.room), c.valid) << c.room;
}

TEST(RoomLinkTest, AdvertisedHashIsTheDigestPrefixInLowerCaseHex) {
  // Fixes the hash for a known room. A different cut or letter case would give another text than
  // the one advertised before.
  EXPECT_EQ(RoomLink::advertisedHash(kRoom), "02e2a951f7a1ab48");
  EXPECT_EQ(RoomLink::advertisedHash(""), "e3b0c44298fc1c14");
}

TEST(RoomLinkTest, BuiltLinks) {
  const RoomAccess withCode{kRoom, "012345"};
  // The leading zero survives because a passcode is handled as text, never as a number.
  EXPECT_EQ(RoomLink::web(withCode, true), kWeb + "#p=012345");
  EXPECT_EQ(RoomLink::web(withCode, false), kWeb);
  // Asking for the passcode of a room that has none adds nothing, not even an empty "#p=".
  EXPECT_EQ(RoomLink::web(RoomAccess{kRoom, std::nullopt}, true), kWeb);
  EXPECT_EQ(RoomLink::app(kRoom, std::nullopt), "corvel://join/" + kRoom);
  EXPECT_EQ(RoomLink::app(kRoom, "999999"), "corvel://join/" + kRoom + "#p=999999");
}

// Room and passcode come back exactly, and a web link written without the passcode gives the room
// alone.
TEST(RoomLinkTest, BuiltLinksParseBack) {
  for (int i = 0; i < 20; ++i) {
    const RoomAccess a{RoomLink::newRoom(), RoomLink::newPasscode()};
    EXPECT_EQ(RoomLink::parse(RoomLink::web(a, true)), a);
    EXPECT_EQ(RoomLink::parse(RoomLink::app(a.room, a.passcode)), a);
    EXPECT_EQ(RoomLink::parse(RoomLink::web(a, false)), access(a.room));
  }
}

TEST(RoomLinkTest, ParseAcceptsJoinLinks) {
  const std::string host(RoomLink::webHost);
  // The first rows cover pasted surroundings: spaces, a closing full stop or slash, a missing
  // scheme, capitals in scheme and host. The later ones settle which passcode counts. One that is
  // too short, too long or has a letter is dropped and the link still works, but the full-width
  // digit is a character no URL may hold, so the whole link is refused.
  const struct {
    std::string text;
    std::optional<RoomAccess> expected;
  } cases[] = {
      {kWeb + "#p=123456", access(kRoom, "123456")},
      {kWeb + "#p=123456.", access(kRoom, "123456")},
      {kWeb + "#p=123456/", access(kRoom, "123456")},
      {"  " + kWeb + "#p=123456 \n", access(kRoom, "123456")},
      {host + "/j/" + kRoom + "#p=123456", access(kRoom, "123456")},
      {"http://" + host + "/j/" + kRoom, access(kRoom)},
      {kWeb + "/", access(kRoom)},
      {kWeb + "./..//", access(kRoom)},
      {"HTTPS://CORVEL.APP/j/" + kRoom, access(kRoom)},
      {"https://" + host + ":443/j/" + kRoom, access(kRoom)},
      {"corvel://join/" + kRoom, access(kRoom)},
      {"corvel://join/" + kRoom + "#p=000001", access(kRoom, "000001")},
      {"Corvel://JOIN/" + kRoom, access(kRoom)},
      {"corvel://join//" + kRoom + "//", access(kRoom)},
      // Where the passcode comes from.
      {kWeb + "#p=12345", access(kRoom)},
      {kWeb + "#p=1234567", access(kRoom)},
      {kWeb + "#p=12a456", access(kRoom)},
      {kWeb + "#p=\xEF\xBC\x91" "23456", std::nullopt},  // a full-width digit is not a URL character
      {kWeb + "#x=1&p=654321", access(kRoom, "654321")},
      {kWeb + "#p=12&p=654321", access(kRoom)},
      {kWeb + "?p=654321", access(kRoom, "654321")},
      {kWeb + "?a=1&p=654321#x=2", access(kRoom, "654321")},
      {kWeb + "?p=654321#p=12", access(kRoom)},
      {kWeb + "?p", access(kRoom)},
      {kWeb + "?p=%36%35%34%33%32%31", access(kRoom, "654321")},
  };
  for (const auto& c : cases) EXPECT_EQ(RoomLink::parse(c.text), c.expected) << c.text;
}

TEST(RoomLinkTest, ParseRejectsWhatIsNotAJoinLink) {
  const std::string host(RoomLink::webHost);
  const std::string cases[] = {
      "",
      "   ",
      "hello there",
      kWeb + "/extra",
      "https://" + host + "/J/" + kRoom,
      "https://" + host + "/x/" + kRoom,
      "https://" + host + "/" + kRoom,
      "https://example.com/j/" + kRoom,
      "https://" + host + ".evil.com/j/" + kRoom,
      "ftp://" + host + "/j/" + kRoom,
      "corvel://join/" + kRoom + "/more",
      "corvel://joins/" + kRoom,
      "corvel://join",
      "corvel:join/" + kRoom,
      "https://" + host + "/j/" + std::string(11, 'a'),
      "https://" + host + "/j/" + std::string(33, 'a'),
      "corvel://join/" + std::string(11, 'a'),
      "https://" + host + "/j/AbCdEfGh-jKlMnOp",
      "https://" + host + "/j/" + kRoom + " #p=123456",
      "https://" + host + ":port/j/" + kRoom,
      "https://" + host + "/j/%zz" + kRoom,
      "https:///j/" + kRoom,
      "://",
      "https://[::1/j/" + kRoom,
  };
  for (const auto& text : cases) EXPECT_EQ(RoomLink::parse(text), std::nullopt) << text;
}

TEST(RoomAccessTest, JsonLeavesAnAbsentPasscodeOut) {
  EXPECT_EQ(linkjson::dump(RoomAccess{kRoom, std::nullopt}.toJson()), R"({"room":")" + kRoom + R"("})");
  // The passcode comes first in the written text although toJson sets the room first.
  EXPECT_EQ(linkjson::dump(RoomAccess{kRoom, "123456"}.toJson()),
            R"({"passcode":"123456","room":")" + kRoom + R"("})");
  // A null passcode reads as absent. The short room "r" and passcode "1" pass because fromJson
  // doesn't check their form.
  EXPECT_EQ(RoomAccess::fromJson(linkjson::parse(R"({"room":"r","passcode":null})")), (RoomAccess{"r", std::nullopt}));
  EXPECT_EQ(RoomAccess::fromJson(linkjson::parse(R"({"room":"r","passcode":"1"})")), (RoomAccess{"r", "1"}));
  EXPECT_THROW(RoomAccess::fromJson(linkjson::parse(R"({"passcode":"1"})")), LinkDecodeError);
  EXPECT_THROW(RoomAccess::fromJson(linkjson::parse(R"({"room":5})")), LinkDecodeError);
}

}  // namespace
}  // namespace corvel::core
