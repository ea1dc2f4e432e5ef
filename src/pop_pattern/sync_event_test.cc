/*
 * Checks that events written by `line` come back unchanged from `take`, and pins the exact bytes
 * where names hold invalid UTF-8. The reader tests then feed `take` partial, oversized and
 * malformed input, and check both the events returned and what stays in the buffer.
 */
#include "src/pop_pattern/sync_event.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace corvel::pop {
namespace {

// Parsing both sides makes the comparison independent of key order, yet an extra key such as an
// empty "name" would still fail it.
TEST(SyncEvent, LinesAreCompactJsonWithOnlyTheKeysThatApply) {
  const auto line = SyncEvent::listening({"Ann", "Bo"}).line();
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(nlohmann::json::parse(line), nlohmann::json::parse(R"({"event":"listening","cameras":["Ann","Bo"]})"));
  EXPECT_EQ(nlohmann::json::parse(SyncEvent::done().line()), nlohmann::json::parse(R"({"event":"done"})"));
  EXPECT_EQ(nlohmann::json::parse(SyncEvent::camera("Mic 2").line()),
            nlohmann::json::parse(R"({"event":"camera","name":"Mic 2"})"));
  EXPECT_EQ(SyncEvent::serviceType, "_corvelsync._tcp");
}

// The name with a line break matters most: it must be escaped inside the JSON, because a raw line
// feed would make the reader split one event into two.
TEST(SyncEvent, EveryEventRoundTripsThroughTheReader) {
  const std::vector<SyncEvent> events = {
      SyncEvent::listening({"A \"quoted\" cam", "back\\slash", "line\nbreak", "Zoë 東京"}),
      SyncEvent::listening({}),
      SyncEvent::heard(),
      SyncEvent::camera("Mic 1"),
      SyncEvent::camera("tab\there"),
      SyncEvent::done(),
      SyncEvent::stopped(),
  };
  std::string buffer;
  for (const auto& e : events) buffer += e.line();
  EXPECT_EQ(SyncEvent::take(buffer), events);
  EXPECT_TRUE(buffer.empty());
}

TEST(SyncEvent, NamesThatAreNotUtf8AreWrittenWithReplacementCharacters) {
  // A lone continuation byte, a truncated sequence and an overlong form.
  const std::string bad = std::string("Cam \x80 ") + "\xE6\x9D" + " \xC0\xAF";
  const std::string camera = SyncEvent::camera(bad).line();
  const std::string listening = SyncEvent::listening({"ok", bad}).line();
  // Each of the five bad bytes gets its own U+FFFD, so the truncated two-byte sequence gives two
  // and not one.
  EXPECT_EQ(camera, "{\"event\":\"camera\",\"name\":\"Cam \uFFFD \uFFFD\uFFFD \uFFFD\uFFFD\"}\n");
  EXPECT_EQ(listening, "{\"cameras\":[\"ok\",\"Cam \uFFFD \uFFFD\uFFFD \uFFFD\uFFFD\"],\"event\":\"listening\"}\n");
  std::string buffer = camera + listening;
  const auto read = SyncEvent::take(buffer);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].name, "Cam \uFFFD \uFFFD\uFFFD \uFFFD\uFFFD");
  EXPECT_EQ(read[1].cameras, (std::vector<std::string>{"ok", "Cam \uFFFD \uFFFD\uFFFD \uFFFD\uFFFD"}));
}

TEST(SyncEvent, ReaderKeepsHalfLinesAndSkipsBadOnes) {
  std::string buffer = SyncEvent::heard().line() + SyncEvent::done().line() + R"({"event":"sto)";
  EXPECT_EQ(SyncEvent::take(buffer), (std::vector<SyncEvent>{SyncEvent::heard(), SyncEvent::done()}));
  EXPECT_EQ(buffer, R"({"event":"sto)");
  // Completing the kept fragment yields the event, so a caller can simply append each received
  // chunk to the same buffer.
  buffer += "pped\"}\n";
  EXPECT_EQ(SyncEvent::take(buffer), std::vector<SyncEvent>{SyncEvent::stopped()});

  std::string noLineFeed(100000, 'x');
  const std::string copy = noLineFeed;
  EXPECT_TRUE(SyncEvent::take(noLineFeed).empty());
  EXPECT_EQ(noLineFeed, copy);

  std::string mixed =
      "{\"event\":\"camera\"}\n"                       // camera without name
      "{\"event\":\"listening\"}\n"                    // listening without cameras
      "{\"event\":\"Done\"}\n"                         // wrong case
      "{\"event\":\"bogus\"}\n"
      "\n"                                             // empty line
      "not json\n"
      "[1,2]\n"
      "{\"event\":3}\n"
      "{\"event\":\"listening\",\"cameras\":[1]}\n"    // wrong element type
      "{\"event\":\"listening\",\"cameras\":null}\n"
      "{\"event\":\"done\",\"name\":\"extra\",\"x\":1}\n"
      "{\"event\":\"camera\",\"name\":\"B\"}\n";
  // Four of the twelve lines survive. Missing or null cameras read as an empty list, while a
  // camera without a name is dropped; unknown extra keys are ignored.
  EXPECT_EQ(SyncEvent::take(mixed),
            (std::vector<SyncEvent>{SyncEvent::listening({}), SyncEvent::listening({}), SyncEvent::done(),
                                    SyncEvent::camera("B")}));
  EXPECT_TRUE(mixed.empty());
}

}  // namespace
}  // namespace corvel::pop
