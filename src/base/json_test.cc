/*
 * Pins the tree-based JSON helpers: encoding, parsing, strict conversion to C++ types and the
 * paths that errors carry. Documents are built in place or come from parse(), then go through an
 * encoder, a read function or required() and optional(). Values of the wrong type or range have to
 * surface as JsonError, not as a default or a truncated number.
 */
#include "src/base/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvel::base {
namespace {

using ::testing::HasSubstr;

TEST(Json, EncodersRefuseNonFiniteNumbersAndNameWhere) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    // Only the second element is bad, so the path has to carry index 1 and not just the name of
    // the array.
    Json doc = {{"words", Json::array({Json{{"start", 1.0}}, Json{{"start", bad}}})}};
    try {
      encodePretty(doc);
      FAIL() << "wrote a non-finite number";
    } catch (const JsonError& e) {
      EXPECT_EQ(e.path(), "words[1].start");
    }
    EXPECT_THROW(encodeCompact(doc), JsonError);
  }
}

TEST(Json, PrettyOutputSortsKeysOneMemberPerLine) {
  // The keys are inserted out of order at both levels, so the expected text shows that sorting
  // reaches nested objects too.
  Json doc = {{"zeta", 1}, {"alpha", Json{{"b", 2}, {"a", 0.5}}}};
  EXPECT_EQ(encodePretty(doc), "{\n  \"alpha\": {\n    \"a\": 0.5,\n    \"b\": 2\n  },\n  \"zeta\": 1\n}");
  EXPECT_EQ(encodeCompact(doc), "{\"alpha\":{\"a\":0.5,\"b\":2},\"zeta\":1}");
}

TEST(Json, DoublesReadBackExactly) {
  for (double v : {0.1, 1.0 / 3.0, 123456.789012345, 5e-324, 1.7976931348623157e308, -0.0}) {
    const double back = readDouble(parse(encodeCompact(Json{{"v", v}}))["v"]);
    // -0.0 == 0.0 holds, so the equality below would not notice a lost sign; signbit does.
    EXPECT_EQ(std::signbit(back), std::signbit(v));
    EXPECT_EQ(back, v);
  }
}

TEST(Json, MalformedOrTruncatedTextIsAnError) {
  // 1e999 is well-formed JSON but overflows a double, and it must fail rather than become
  // infinity.
  for (const char* text : {"", "{", "{\"a\": 1", "[1, 2", "nul", "{\"a\": 1e999}"}) {
    EXPECT_THROW(parse(text), JsonError) << text;
  }
}

TEST(Json, StrictIntegers) {
  EXPECT_EQ(readInt64(parse("12")), 12);
  EXPECT_EQ(readInt64(parse("-7")), -7);
  // A zero fraction still counts as an integer; 3.5 below does not.
  EXPECT_EQ(readInt64(parse("3.0")), 3);
  EXPECT_THROW(readInt64(parse("3.5")), JsonError);
  EXPECT_THROW(readInt64(parse("\"3\"")), JsonError);
  EXPECT_THROW(readInt64(parse("true")), JsonError);
  // This is 2^64 - 1, which fits an unsigned 64-bit integer but not a signed one; a plain cast
  // would turn it into -1.
  EXPECT_THROW(readInt64(parse("18446744073709551615")), JsonError);
  // 2^32 fits int64 but not int; narrowing it without a check would give 0.
  EXPECT_THROW(readInt(parse("4294967296")), JsonError);
  EXPECT_EQ(readUInt32(parse("4294967295")), 4294967295u);
  EXPECT_THROW(readUInt32(parse("4294967296")), JsonError);
  EXPECT_THROW(readUInt32(parse("-1")), JsonError);
}

TEST(Json, OptionalKeysAbsentOrNullReadAsAbsentRequiredOnesAreErrors) {
  const Json doc = parse(R"({"a": null, "b": 2.5, "extra": {"x": 1}})");
  // A null and a missing key both read as absent here, while required() below refuses both.
  EXPECT_FALSE(optional<double>(doc, "a"));
  EXPECT_FALSE(optional<double>(doc, "missing"));
  EXPECT_EQ(optional<double>(doc, "b"), 2.5);
  EXPECT_THROW(required<double>(doc, "a"), JsonError);
  try {
    required<double>(doc, "missing");
    FAIL();
  } catch (const JsonError& e) {
    // The message must name the key, since there is no value to point at.
    EXPECT_THAT(e.what(), HasSubstr("missing"));
  }
  EXPECT_THROW(required<std::string>(doc, "b"), JsonError);
}

TEST(Json, SharedValueTypes) {
  const Uuid id = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  Json doc;
  doc["id"] = id;
  doc["at"] = Date{12.5};
  doc["range"] = IndexRange{3, 7};
  EXPECT_EQ(encodeCompact(doc), R"({"at":12.5,"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","range":[3,7]})");
  // The lower-case UUID must equal the upper-case one above, and [3,3], with equal bounds, is a
  // valid range.
  const Json back = parse(R"({"at":12.5,"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","range":[3,3]})");
  EXPECT_EQ(required<Uuid>(back, "id"), id);
  EXPECT_EQ(required<Date>(back, "at"), Date{12.5});
  EXPECT_EQ(required<IndexRange>(back, "range"), (IndexRange{3, 3}));
}

TEST(Json, BadSharedValuesAreErrors) {
  // In turn: reversed bounds, too few, too many, a fractional bound, and a string in place of an
  // array.
  for (const char* text : {R"({"r":[7,3]})", R"({"r":[1]})", R"({"r":[1,2,3]})", R"({"r":[1.5,2]})",
                           R"({"r":"1,2"})"}) {
    EXPECT_THROW(required<IndexRange>(parse(text), "r"), JsonError) << text;
  }
  EXPECT_THROW(required<Uuid>(parse(R"({"u":"not-a-uuid"})"), "u"), JsonError);
  EXPECT_THROW(required<Uuid>(parse(R"({"u":5})"), "u"), JsonError);
}

TEST(Json, ErrorsCarryThePathIntoArrays) {
  try {
    // The element reader knows only the index and the lookup only the key; the reported path must
    // join them as list[1].
    required<std::vector<double>>(parse(R"({"list": [1, "x"]})"), "list");
    FAIL();
  } catch (const JsonError& e) {
    EXPECT_EQ(e.path(), "list[1]");
  }
}

TEST(Json, IntegerKeyedMaps) {
  const std::map<int, double> map{{2, 0.12}, {10, -1.0}};
  const Json written = writeIntKeyedMap(map);
  // Keys become strings and sort as text, so "10" comes before "2" although the map holds 2 first.
  EXPECT_EQ(encodeCompact(written), R"({"10":-1.0,"2":0.12})");
  EXPECT_EQ(readIntKeyedMap<double>(written), map);
  EXPECT_THROW(readIntKeyedMap<double>(parse(R"({"two": 1.0})")), JsonError);
  // The whole key has to be a number; reading just the leading 2 would accept a damaged key.
  EXPECT_THROW(readIntKeyedMap<double>(parse(R"({"2x": 1.0})")), JsonError);
}

TEST(Json, InvalidUtf8IsReplacedNotFatal) {
  Json doc = {{"text", std::string("ok\xff")}};
  // The lone byte \xff becomes U+FFFD, three bytes in UTF-8, and the rest of the string survives.
  EXPECT_EQ(encodeCompact(doc), "{\"text\":\"ok\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace corvel::base
