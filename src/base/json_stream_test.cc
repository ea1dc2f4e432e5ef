/*
 * Exercises the streaming JSON writer and the pull reader, the writer first. Writer output is
 * compared with exact text or read back with parse() or JsonReader, so both the form and the
 * meaning are held. The reader tests walk literal documents step by step; each call consumes text,
 * so the order of the calls has to mirror the document. Refused input must surface as JsonError.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "src/base/json_reader.h"
#include "src/base/json_writer.h"

namespace corvel::base {
namespace {

TEST(JsonWriter, PrettyAndCompactForms) {
  for (const bool pretty : {true, false}) {
    JsonWriter w(pretty);
    w.beginObject();
    w.key("a").beginArray();
    w.value(1);
    w.value(0.5);
    w.endArray();
    // Empty containers close on the same line even in pretty mode, and the range below stays on
    // one line as [3, 7].
    w.key("b").beginObject();
    w.endObject();
    w.key("c").beginArray();
    w.endArray();
    w.key("r").value(IndexRange{3, 7});
    // An empty optional must leave neither a key nor a stray comma: "u" directly follows "r" in
    // the expected text.
    w.optionalMember("skip", std::optional<int>());
    w.key("u").value(*Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    w.endObject();
    const std::string expected =
        pretty ? "{\n  \"a\": [\n    1,\n    0.5\n  ],\n  \"b\": {},\n  \"c\": [],\n  \"r\": [3, 7],\n"
                 "  \"u\": \"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\"\n}"
               : R"({"a":[1,0.5],"b":{},"c":[],"r":[3,7],"u":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})";
    EXPECT_EQ(w.text(), expected);
    EXPECT_EQ(parse(w.text()), parse(expected));
  }
}

TEST(JsonWriter, StringsAreEscapedAndInvalidUtf8Replaced) {
  std::string out;
  appendJsonString(out, "q\"b\\n\n\t\x01 \xC3\xA9 \xF0\x9F\x8E\x99 bad\xFF\xC3 end");
  EXPECT_EQ(out, "\"q\\\"b\\\\n\\n\\t\\u0001 \xC3\xA9 \xF0\x9F\x8E\x99 bad\xEF\xBF\xBD\xEF\xBF\xBD end\"");
  EXPECT_EQ(parse(out).get<std::string>(), "q\"b\\n\n\t\x01 \xC3\xA9 \xF0\x9F\x8E\x99 bad\xEF\xBF\xBD\xEF\xBF\xBD end");
}

TEST(JsonWriter, NonFiniteNumbersFailWithTheirPath) {
  JsonWriter w(false);
  w.beginObject();
  w.key("words").beginArray();
  w.beginObject();
  w.key("end").value(1.0);
  w.endObject();
  // This opens the second element, so the failing value below must be reported under index 1, not
  // 0.
  w.beginObject();
  try {
    w.key("end").value(NAN);
    FAIL();
  } catch (const JsonError& e) {
    EXPECT_EQ(e.path(), "words[1].end");
  }
}

TEST(JsonWriter, DoublesUseTheShortestExactForm) {
  // The values include the smallest subnormal, 5e-324, and 2.0, which is written without a
  // fraction and must still read as a double.
  for (double v : {0.1, 1.0 / 3.0, 1e300, -2.5e-300, 5e-324, 123456789.125, 2.0}) {
    JsonWriter w(false);
    w.value(v);
    JsonReader r(w.text());
    EXPECT_EQ(r.readDouble(), v) << w.text();
  }
}

TEST(JsonReader, ReadsWhatItIsGiven) {
  JsonReader r(R"( { "a" : [1, -2.5e3, true, null, "x\u00e9\ud83c\udf99\n"], "b\"k": {"n": 3.0}, "z": [] } )");
  r.beginObject();
  std::string_view key;
  ASSERT_TRUE(r.nextMember(key));
  EXPECT_EQ(key, "a");
  r.beginArray();
  ASSERT_TRUE(r.nextElement());
  EXPECT_EQ(r.readInt64(), 1);
  ASSERT_TRUE(r.nextElement());
  EXPECT_EQ(r.readDouble(), -2500);
  ASSERT_TRUE(r.nextElement());
  EXPECT_TRUE(r.readBool());
  ASSERT_TRUE(r.nextElement());
  EXPECT_TRUE(r.skipNull());
  ASSERT_TRUE(r.nextElement());
  EXPECT_EQ(r.readString(), "x\xC3\xA9\xF0\x9F\x8E\x99\n");
  EXPECT_FALSE(r.nextElement());
  ASSERT_TRUE(r.nextMember(key));
  EXPECT_EQ(key, "b\"k");
  r.beginObject();
  ASSERT_TRUE(r.nextMember(key));
  // The text is 3.0: an integer read accepts a fraction of zero.
  EXPECT_EQ(r.readInt(), 3);
  EXPECT_FALSE(r.nextMember(key));
  ASSERT_TRUE(r.nextMember(key));
  // The value has to be consumed, even unread, before nextMember() can go on.
  r.skipValue();
  EXPECT_FALSE(r.nextMember(key));
  r.finish();
}

TEST(JsonReader, RefusesWhatIsNotJson) {
  // Each text is skipped as one value; all must fail.
  for (const char* text : {"", "{", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "[1 2]", "01", "1.", "-", "+1", ".5", "1e",
                           "NaN", "Infinity", "1e999", "tru", "nul", "\"abc", "\"\\x\"", "\"\\u12\"", "\"\\ud800\"",
                           "\"\\udc00\"", "\"a\x01\"", "\"\xFF\"", "\"\xC3\"", "\"\xED\xA0\x80\"", "[1] x", "{} {}",
                           "'a'", "[", "{\"a\":}"}) {
    // finish() is part of the check: "[1] x" and "{} {}" begin with a complete value, so
    // skipValue() alone would accept them.
    EXPECT_THROW(
        {
          JsonReader r(text);
          r.skipValue();
          r.finish();
        },
        JsonError)
        << text;
  }
}

TEST(JsonReader, DeepNestingIsRefusedNotRecursedInto) {
  // The limit is pinned only loosely: 100 levels must pass and 100,000 must fail with an exception
  // instead of exhausting the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  JsonReader r(deep);
  EXPECT_THROW(r.skipValue(), JsonError);
  const std::string fine = std::string(100, '[') + std::string(100, ']');
  JsonReader ok(fine);
  ok.skipValue();
  ok.finish();
}

TEST(JsonReader, StrictValues) {
  // The literals have static storage, so the view inside the returned reader stays valid. The
  // large numbers lie one past the limit of their type: 2^63 for int64 and 2^32 for uint32.
  const auto reader = [](const char* text) { return JsonReader(text); };
  { auto r = reader("3.5"); EXPECT_THROW(r.readInt64(), JsonError); }
  { auto r = reader("9223372036854775808"); EXPECT_THROW(r.readInt64(), JsonError); }
  { auto r = reader("4294967296"); EXPECT_THROW(r.readUInt32(), JsonError); }
  { auto r = reader("-1"); EXPECT_THROW(r.readUInt32(), JsonError); }
  { auto r = reader("\"1\""); EXPECT_THROW(r.readDouble(), JsonError); }
  { auto r = reader("1"); EXPECT_THROW(r.readBool(), JsonError); }
  { auto r = reader("[7, 3]"); EXPECT_THROW(r.readIndexRange(), JsonError); }
  { auto r = reader("[1, 2, 3]"); EXPECT_THROW(r.readIndexRange(), JsonError); }
  { auto r = reader("\"e621e1f8-c36c-495a-93fc-0c247a3e6e5\""); EXPECT_THROW(r.readUuid(), JsonError); }
  { auto r = reader("[3,3]"); EXPECT_EQ(r.readIndexRange(), (IndexRange{3, 3})); }
  { auto r = reader("1e2"); EXPECT_EQ(r.readInt64(), 100); }
}

}  // namespace
}  // namespace corvel::base
