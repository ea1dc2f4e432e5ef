/*
 * Pins the wire text of PhoenixFrame and its reading rules: exact JSON for the encodable kinds,
 * errors for frames that cannot be encoded, a table of inputs with the frame each must give, round
 * trips, and extreme nesting. Small helpers convert between strings and Bytes so that cases can be
 * written as literals.
 */
#include "src/core/internet/phoenix_frame.h"

#include <gtest/gtest.h>

#include "src/core/link/link_json.h"

namespace corvel::core {
namespace phoenix_frame_test {

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
// The temporary Bytes lasts until the call has returned, which is long enough because the frame
// holds its own strings and Bytes.
PhoenixFrame decode(std::string_view s) { return PhoenixFrame::decode(bytes(s)); }

// An empty result means that encoding succeeded, so comparing with EXPECT_NE against "" asserts
// that some LinkEncodeError was thrown, whatever its text. Another exception type would escape and
// fail the test.
std::string encodeError(const PhoenixFrame& f) {
  try {
    f.encoded();
  } catch (const LinkEncodeError& e) {
    return e.what();
  }
  return "";
}

// Whole strings are compared, so a change in key order or spacing fails here even if the JSON
// means the same.
TEST(PhoenixFrameTest, EncodesTheFramesItSends) {
  EXPECT_EQ(text(PhoenixFrame{PhoenixFrame::Join{"realtime:cv-1", "1"}}.encoded()),
            R"({"event":"phx_join","join_ref":"1","payload":{"config":{"broadcast":{"ack":false,"self":false},)"
            R"("presence":{"key":""},"private":false}},"ref":"1","topic":"realtime:cv-1"})");
  EXPECT_EQ(text(PhoenixFrame{PhoenixFrame::Heartbeat{"12"}}.encoded()),
            R"({"event":"heartbeat","payload":{},"ref":"12","topic":"phoenix"})");
  // The payload goes in with b before a and d before c, and must come out sorted at both levels.
  EXPECT_EQ(text(PhoenixFrame{PhoenixFrame::Broadcast{"t", "3", "signal", bytes(R"({"b":1,"a":{"d":2,"c":3}})")}}.encoded()),
            R"({"event":"broadcast","payload":{"event":"signal","payload":{"a":{"c":3,"d":2},"b":1},"type":"broadcast"},)"
            R"("ref":"3","topic":"t"})");
  EXPECT_EQ(text(PhoenixFrame{PhoenixFrame::Reply{"t", "4", false}}.encoded()),
            R"({"event":"phx_reply","payload":{"response":{},"status":"error"},"ref":"4","topic":"t"})");
}

TEST(PhoenixFrameTest, EncodingFailures) {
  EXPECT_EQ(encodeError({PhoenixFrame::ChannelClosed{"t"}}), "nothing to encode");
  EXPECT_EQ(encodeError({PhoenixFrame::Other{}}), "nothing to encode");
  EXPECT_EQ(encodeError({PhoenixFrame::Broadcast{"t", "1", "signal", bytes("[1,2]")}}), "payload is not a JSON object");
  // From here on only the presence of an error is checked; for malformed JSON the text comes from
  // the parser.
  EXPECT_NE(encodeError({PhoenixFrame::Broadcast{"t", "1", "signal", bytes("{nope")}}), "");
  EXPECT_NE(encodeError({PhoenixFrame::Broadcast{"t", "1", "signal", bytes("42")}}), "");
  // 200 levels exceed the limit of 64, so parsing is cut short before the object check is reached.
  EXPECT_NE(encodeError({PhoenixFrame::Broadcast{"t", "1", "signal", bytes(std::string(200, '[') + std::string(200, ']'))}}), "");
}

// The rows come in near pairs that mark each boundary: ref 7 and "7" give the same reply, a
// payload of [] turns a reply into Other, and a payload of 3 does not stop a phx_close.
TEST(PhoenixFrameTest, DecodesWhatItActsOnAndFoldsTheRest) {
  using F = PhoenixFrame;
  struct Case {
    const char* json;
    PhoenixFrame want;
  };
  const std::vector<Case> cases = {
      {R"({"topic":"phoenix","event":"phx_reply","ref":7,"payload":{"status":"ok","response":{}}})", {F::Reply{"phoenix", "7", true}}},
      {R"({"topic":"phoenix","event":"phx_reply","ref":"7","payload":{"status":"error"}})", {F::Reply{"phoenix", "7", false}}},
      {R"({"topic":"x","event":"phx_reply","ref":"7","payload":{"status":1}})", {F::Reply{"x", "7", false}}},
      {R"({"topic":"phoenix","event":"phx_reply","ref":"7"})", {F::Other{}}},
      {R"({"topic":"phoenix","event":"phx_reply","ref":"7","payload":[]})", {F::Other{}}},
      {R"({"topic":"x","event":"phx_reply","ref":null,"payload":{}})", {F::Reply{"x", "", false}}},
      {R"({"topic":"x","event":"heartbeat","ref":"1"})", {F::Other{}}},
      {R"({"topic":"phoenix","event":"heartbeat"})", {F::Heartbeat{""}}},
      {R"({"topic":"t","event":"broadcast","ref":"2","payload":{"event":"signal","payload":{"z":1,"a":2}}})",
       {F::Broadcast{"t", "2", "signal", bytes(R"({"a":2,"z":1})")}}},
      {R"({"topic":"t","event":"broadcast","payload":{"event":"signal","payload":[1]}})", {F::Other{}}},
      {R"({"topic":"t","event":"broadcast","payload":{"payload":{}}})", {F::Other{}}},
      {R"({"topic":"t","event":"phx_close","payload":3})", {F::ChannelClosed{"t"}}},
      {R"({"topic":"t","event":"phx_error"})", {F::ChannelClosed{"t"}}},
      {R"({"topic":"t","event":"phx_join","ref":"1","payload":{}})", {F::Other{}}},
      {R"({"topic":"t","event":"presence_state","payload":{}})", {F::Other{}}},
      {R"({"event":"phx_reply","payload":{}})", {F::Other{}}},
      {R"({"topic":1,"event":"phx_reply","payload":{}})", {F::Other{}}},
      {R"([1,2])", {F::Other{}}},
      {R"(not json)", {F::Other{}}},
      {"", {F::Other{}}},
  };
  // Prints the input on failure, since the loop would otherwise not show which row broke.
  for (const Case& c : cases) EXPECT_EQ(decode(c.json), c.want) << c.json;
}

// Equality holds only for kinds that decode() recognizes, and for a broadcast only if its payload
// is already compact with sorted keys, because decoding stores the dumped text.
TEST(PhoenixFrameTest, RoundTripsItsOwnFrames) {
  for (const PhoenixFrame& f : {PhoenixFrame{PhoenixFrame::Heartbeat{"9"}}, PhoenixFrame{PhoenixFrame::Reply{"t", "2", true}},
                                PhoenixFrame{PhoenixFrame::Broadcast{"t", "3", "signal", bytes(R"({"a":[1,{"b":null}]})")}}}) {
    EXPECT_EQ(PhoenixFrame::decode(f.encoded()), f);
  }
}

// The text is valid JSON in the shape of a proper broadcast, so only the depth limit can make it
// Other. Recursing once per level through 100,000 arrays could exhaust the stack.
TEST(PhoenixFrameTest, DeepNestingIsFoldedNotWalked) {
  const std::string deep = R"({"topic":"t","event":"broadcast","payload":{"event":"signal","payload":{"a":)" +
                           std::string(100000, '[') + std::string(100000, ']') + "}}}";
  EXPECT_EQ(decode(deep), PhoenixFrame{PhoenixFrame::Other{}});
}

}  // namespace phoenix_frame_test
}  // namespace corvel::core
