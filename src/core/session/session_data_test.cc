/*
 * Checks the saved form of a session from both sides: records built in memory go through the
 * writer and back, and hand-made or damaged documents go through the reader. The tests start
 * mainly from one of two documents, a richly filled record or the smallest tree that still loads,
 * then change one thing and look at the result. Several tests also hold the streaming path against
 * the tree form, so a change made to only one of them shows up here. Refused documents are judged
 * by the path in the error as well as by the throw, which makes that path part of the contract.
 */
#include "src/core/session/session_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "build_paths.h"

namespace corvel::core {
namespace {

using base::Json;
using base::JsonError;
using base::Uuid;
using ::testing::HasSubstr;

// The parse result is dereferenced without a check, so pass only well-formed UUID text.
Uuid id(const char* text) { return *Uuid::parse(text); }

// Reads the whole file from the source tree. A file that cannot be opened gives an empty string,
// which then shows up as a JsonError from the reader rather than as a failure here.
std::string fixture(const char* name) {
  std::ifstream in(std::string(CORVEL_SOURCE_DIR) + "/src/core/session/testdata/" + name);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A document that exercises every record and every optional field.
SessionData fullDocument() {
  // The ids are fresh on each call, so a round trip has to be compared with the document that was
  // written, not with a second call. `recordingEnd` and `mediaGaps` stay unset; setting either
  // here would add a key to the list that the key-order test expects.
  const Uuid a = Uuid::random(), b = Uuid::random(), note = Uuid::random();
  SessionData d;
  d.title = "Full";
  d.createdAt = base::Date{700000000.123456};
  d.isCompleted = false;
  d.duration = 3600.25;
  // The last word is empty and has no length, which the format allows. The 0.4 of the first word
  // is also looked for as text by the key-order test.
  d.words = {{"Hello,", 0.1, 0.4, a}, {"world.", 0.5, 0.9, b}, {"", 1.0, 1.0, a}};
  d.speakers = {{a, 1, "Ann", 3}, {b, 2, std::nullopt, std::nullopt}};
  d.highlights = {{Uuid::random(), {0, 1}, HighlightColor::pink}};
  // The first note has each optional filled and the second has none, so both ways of writing an
  // optional are taken in one document.
  d.notes = {{note, "look", 0.7, 1, base::Date{700000001.5}, WordRange{0, 2}, "Viewer", Uuid::random()},
             {Uuid::random(), "mine", 0.2, std::nullopt, base::Date{1}, std::nullopt, std::nullopt, std::nullopt}};
  d.cuts = {{Uuid::random(), {2, 2}}};
  d.takes = {{Uuid::random(), TakeMark::Kind::stop, 0.3}, {Uuid::random(), TakeMark::Kind::new_, 0.8}};
  d.usesMics = true;
  Citation c(Uuid::random(), Citation::Kind::verse, note, 0.7, a, "said", Citation::Status::found);
  c.reference = "John 3:16";
  c.translation = "TN";
  d.citations = {c};
  d.videoOffset = -0.25;
  // The rate is about 29.97 and has no short decimal form, so it comes back equal only if the
  // writer prints enough digits.
  d.timecode = TimecodeClock{3600, 30000.0 / 1001, true};
  d.videoTiles = std::vector<VideoTile>{{0, VideoRegion::full, a, 540}, {1, {0.5, 0, 0.5, 1}, std::nullopt, std::nullopt}};
  VideoSync sync(SyncMap{{{0, 100.5}, {10, 110.5}}}, 100.4, 0.08, 0.02);
  // Strip 3 has to stay in this map: the test for numbers that are not finite reaches it with
  // at(3), which throws for a missing key.
  sync.cameraDelays = std::map<int, double>{{0, 0.1}, {3, 0.12}};
  // 4294967295 is the largest unsigned 32-bit value, so reading it through a signed int would fail
  // or change it.
  sync.cook = CookMark{4294967295u, 2.5};
  d.videoSync = sync;
  return d;
}

TEST(SessionData, EveryFieldSurvivesAWriteAndRead) {
  const SessionData d = fullDocument();
  const std::string text = encodeSessionDocument(d);
  EXPECT_EQ(decodeSessionDocument(text), d);
  // The reader takes compact text as well.
  EXPECT_EQ(decodeSessionDocument(base::encodeCompact(base::parse(text))), d);
}

// A word heard over audio that was not saved says so with a key of its
// own, written only when true: a file whose words carry none reads as ever,
// and a reader that never heard of the key still reads the word.
TEST(SessionData, AWordOverUnsavedAudioCarriesItsMarkOnlyWhenTrue) {
  // Only the second word is marked, so one write shows both the key and its absence.
  SessionData d = fullDocument();
  d.words[1].overUnsavedAudio = true;
  const auto json = base::parse(encodeSessionDocument(d));
  EXPECT_FALSE(json["words"][0].contains("overUnsavedAudio"));
  EXPECT_EQ(json["words"][1]["overUnsavedAudio"], true);
  const auto back = decodeSessionDocument(encodeSessionDocument(d));
  EXPECT_EQ(back, d);
  EXPECT_FALSE(back.words[0].overUnsavedAudio);
  EXPECT_TRUE(back.words[1].overUnsavedAudio);
  EXPECT_FALSE(back == fullDocument()) << "the mark is part of the word";
}

// How far the recording's end got is written only once it was stopped; both
// readers take it, and a stage they do not know reads as none rather than
// keeping the session from opening.
TEST(SessionData, TheRecordingsEndIsKeptAsItsStage) {
  // Each stage, and no stage at all, goes through four paths: the text writer, the text reader,
  // from_json and to_json. All of them must agree.
  for (const auto end : {std::optional<RecordingEnd>{}, std::optional(RecordingEnd::stopped),
                         std::optional(RecordingEnd::checked)}) {
    SessionData d = fullDocument();
    d.recordingEnd = end;
    const auto text = encodeSessionDocument(d);
    const auto json = base::parse(text);
    if (end) {
      EXPECT_EQ(json["recordingEnd"], end == RecordingEnd::stopped ? "stopped" : "checked");
    } else {
      EXPECT_FALSE(json.contains("recordingEnd"));
    }
    EXPECT_EQ(decodeSessionDocument(text), d);
    SessionData tree;
    from_json(json, tree);
    EXPECT_EQ(tree, d);
    base::Json out;
    to_json(out, d);
    EXPECT_EQ(out, json);
  }
  // No stage has the text "archived". Both readers must drop it without throwing, unlike an
  // unknown highlight colour, which fails the whole document.
  auto json = base::parse(encodeSessionDocument(fullDocument()));
  json["recordingEnd"] = "archived";
  EXPECT_EQ(decodeSessionDocument(json.dump()).recordingEnd, std::nullopt);
  SessionData tree;
  from_json(json, tree);
  EXPECT_EQ(tree.recordingEnd, std::nullopt);
}

TEST(SessionData, WriterSortsKeysAndPutsEachMemberOnItsOwnLine) {
  const std::string text = encodeSessionDocument(fullDocument());
  std::vector<std::string> topLevel;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Two spaces and then a quote match only members of the outermost object, since deeper lines
    // have a third space there. For `  "cuts": [` the closing quote is at 7, so substr(3, 4) gives
    // "cuts".
    if (line.rfind("  \"", 0) == 0) topLevel.push_back(line.substr(3, line.find('"', 3) - 3));
  }
  EXPECT_EQ(topLevel, (std::vector<std::string>{"citations", "createdAt", "cuts", "duration", "highlights",
                                                "isCompleted", "notes", "speakers", "takes", "timecode", "title",
                                                "usesMics", "videoOffset", "videoSync", "videoTiles", "words"}));
  // Six spaces are three levels of two: document, list, word. The line also pins 0.4 to its short
  // form instead of a long run of digits.
  EXPECT_THAT(text, HasSubstr("\n      \"end\": 0.4,\n"));
}

// Every object's keys in ascending order, at every level.
void expectSortedKeys(const nlohmann::ordered_json& j) {
  // ordered_json keeps members in the order of the text. The default nlohmann tree sorts them
  // itself, so a writer with a wrong order would pass unnoticed there.
  if (j.is_object()) {
    std::string previous;
    bool first = true;
    for (const auto& [key, value] : j.items()) {
      if (!first) {
        EXPECT_LT(previous, key);
      }
      previous = key;
      first = false;
      expectSortedKeys(value);
    }
  } else if (j.is_array()) {
    for (const auto& e : j) expectSortedKeys(e);
  }
}

TEST(SessionData, DocumentWriterAndReaderAgreeWithTheRecordsJsonForm) {
  SessionData d = fullDocument();
  // 2 and 10 stand in one order as numbers and in the other as text, so a writer that simply
  // walked the map would fail the check below.
  d.videoSync->cameraDelays = std::map<int, double>{{2, 0.1}, {10, 0.2}};
  const std::string text = encodeSessionDocument(d);
  EXPECT_EQ(base::parse(text), Json(d));
  expectSortedKeys(nlohmann::ordered_json::parse(text));
  // The older form goes through both readers too, since each has to turn restarts into takes by
  // its own code.
  const std::string older = fixture("older_session.json");
  EXPECT_EQ(decodeSessionDocument(older), base::read<SessionData>(base::parse(older)));
  EXPECT_EQ(base::read<SessionData>(base::parse(text)), d);
}

TEST(SessionData, NewDocumentWritesTwelveKeysAndLeavesAbsentOptionalsOut) {
  SessionData d;
  const Uuid a = Uuid::random();
  d.speakers = {{a, 1, std::nullopt, std::nullopt}};
  d.notes = {{Uuid::random(), "n", 1, std::nullopt, base::Date{}, std::nullopt, std::nullopt, std::nullopt}};
  const Json j = base::parse(encodeSessionDocument(d));
  // Eight of these keys are required by the reader. The other four, `cuts`, `takes`, `usesMics`
  // and `citations`, may be missing on reading but are written even when empty or false.
  EXPECT_EQ(j.size(), 12u);
  EXPECT_FALSE(j.contains("restarts"));
  EXPECT_EQ(j["cuts"], Json::array());
  EXPECT_EQ(j["speakers"][0].size(), 2u);  // no "name", no "colorIndex"
  EXPECT_EQ(j["notes"][0].size(), 4u);     // no author, authorID, anchorWord, context
}

TEST(SessionData, OlderFormReadsRestartsAsNewTakesAndIsRewrittenCurrent) {
  const SessionData d = decodeSessionDocument(fixture("older_session.json"));
  ASSERT_EQ(d.takes.size(), 2u);
  EXPECT_EQ(d.takes[0], (TakeMark{id("11111111-2222-4333-8444-555555555555"), TakeMark::Kind::new_, 12.5}));
  EXPECT_EQ(d.takes[1], (TakeMark{id("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"), TakeMark::Kind::new_, 40}));
  EXPECT_TRUE(d.cuts.empty());  // null reads as absent
  EXPECT_FALSE(d.usesMics);
  EXPECT_TRUE(d.citations.empty());
  EXPECT_FALSE(d.notes[0].author);
  EXPECT_EQ(d.words[0].speakerID, id("6F1C2A0E-3B4D-4E5F-8A9B-0C1D2E3F4A5B"));

  const std::string again = encodeSessionDocument(d);
  const Json j = base::parse(again);
  EXPECT_FALSE(j.contains("restarts"));
  // A member the reader does not know is stored nowhere in the records, so writing the document
  // again cannot bring it back.
  EXPECT_FALSE(j.contains("appVersion"));
  EXPECT_FALSE(j["speakers"][0].contains("mood"));
  EXPECT_EQ(j["takes"][1]["kind"], "new");
  EXPECT_EQ(j["words"][0]["speakerID"], "6F1C2A0E-3B4D-4E5F-8A9B-0C1D2E3F4A5B");
  // The search is case-sensitive: the id must come out in capitals wherever it is written.
  EXPECT_THAT(again, ::testing::Not(HasSubstr("6f1c2a0e")));
  EXPECT_EQ(decodeSessionDocument(again), d);
}

// Holds exactly the eight required keys. The failure cases below spoil one thing at a time, so
// this document must load as it stands.
Json minimal() {
  return base::parse(R"({"title":"t","createdAt":0,"isCompleted":false,"duration":0,
    "words":[],"speakers":[],"highlights":[],"notes":[]})");
}

TEST(SessionData, TakesWinOverRestartsButBadRestartsStillFail) {
  Json j = minimal();
  j["takes"] = Json::array({Json{{"id", Uuid::random()}, {"kind", "stop"}, {"time", 3.0}}});
  j["restarts"] = Json::array({Json{{"id", Uuid::random()}, {"time", 9.0}}});
  const SessionData d = decodeSessionDocument(j.dump());
  ASSERT_EQ(d.takes.size(), 1u);
  EXPECT_EQ(d.takes[0].kind, TakeMark::Kind::stop);

  // This restart has no time. Although `takes` is present and would win, the older list is still
  // read in full, so its error fails the document.
  j["restarts"] = Json::array({Json{{"id", Uuid::random()}}});
  EXPECT_THROW(decodeSessionDocument(j.dump()), JsonError);
  EXPECT_TRUE(decodeSessionDocument(minimal().dump()).takes.empty());
}

TEST(SessionData, BadDocumentsFailWithAClearError) {
  // `what` labels a failure, `spoil` damages a fresh minimal document, and `path` is the exact
  // error path both readers must report.
  struct Case {
    const char* what;
    std::function<void(Json&)> spoil;
    const char* path;
  };
  const std::vector<Case> cases = {
      {"missing title", [](Json& j) { j.erase("title"); }, "title"},
      {"null title", [](Json& j) { j["title"] = nullptr; }, "title"},
      {"missing notes", [](Json& j) { j.erase("notes"); }, "notes"},
      {"duration as text", [](Json& j) { j["duration"] = "12"; }, "duration"},
      {"isCompleted as number", [](Json& j) { j["isCompleted"] = 1; }, "isCompleted"},
      {"words not a list", [](Json& j) { j["words"] = Json::object(); }, "words"},
      {"bad speaker id", [](Json& j) {
         j["words"] = Json::array({Json{{"text", "a"}, {"start", 0}, {"end", 1}, {"speakerID", "1234"}}});
       }, "words[0].speakerID"},
      {"reversed range", [](Json& j) {
         // The range runs backwards here. The colour case below uses {3, 3}, a valid range of one
         // word, so that only the colour is wrong there.
         j["highlights"] = Json::array({Json{{"id", Uuid::random()}, {"words", {7, 3}}, {"color", "pink"}}});
       }, "highlights[0].words"},
      {"unknown colour", [](Json& j) {
         j["highlights"] = Json::array({Json{{"id", Uuid::random()}, {"words", {3, 3}}, {"color", "purple"}}});
       }, "highlights[0].color"},
      {"speaker number with fraction", [](Json& j) {
         // Only integers outside the range are mended; a number with a fraction is a wrong type
         // and is refused.
         j["speakers"] = Json::array({Json{{"id", Uuid::random()}, {"number", 1.5}}});
       }, "speakers[0].number"},
      {"unknown citation status", [](Json& j) {
         j["citations"] = Json::array({Json{{"id", Uuid::random()}, {"kind", "source"}, {"noteID", Uuid::random()},
                                            {"time", 1}, {"excerpt", ""}, {"status", "done"}}});
       }, "citations[0].status"},
      {"camera delay key", [](Json& j) {
         j["videoSync"] = base::parse(R"({"map":{"anchors":[]},"firstFrameHost":1,"trim":0,"cameraDelays":{"x":1}})");
       }, "videoSync.cameraDelays.x"},
      {"sync map without anchors", [](Json& j) {
         j["videoSync"] = base::parse(R"({"map":{},"firstFrameHost":1,"trim":0})");
       }, "videoSync.map.anchors"},
      {"negative upsi", [](Json& j) {
         // Unlike speaker and tile numbers, this unsigned value is not clamped, so -1 is an error
         // rather than 0.
         j["videoSync"] = base::parse(R"({"map":{"anchors":[]},"firstFrameHost":1,"trim":0,"cook":{"upsi":-1,"pop0":0}})");
       }, "videoSync.cook.upsi"},
  };
  for (const Case& c : cases) {
    Json j = minimal();
    c.spoil(j);
    try {
      decodeSessionDocument(j.dump(2));
      ADD_FAILURE() << c.what << " was read";
    } catch (const JsonError& e) {
      EXPECT_EQ(e.path(), c.path) << c.what << ": " << e.what();
    }
    // The tree form refuses it alike.
    try {
      base::read<SessionData>(j);
      ADD_FAILURE() << c.what << " was read from the tree";
    } catch (const JsonError& e) {
      EXPECT_EQ(e.path(), c.path) << c.what << ": " << e.what();
    }
  }
  // Covers empty text, objects cut short, and complete JSON whose outermost value is not an
  // object.
  for (const char* text : {"", "{", "[]", "null", "{\"title\": \"t\"", "\"session\""}) {
    EXPECT_THROW(decodeSessionDocument(text), JsonError) << text;
  }
}

// A damaged file may carry any integer where a 32-bit one belongs: it loads,
// with the value held to the range and a note of the mend.
TEST(SessionData, OutOfRangeIntegersLoadClampedWithANote) {
  const std::string a = "0F4B1B43-1C0B-4D8B-9A4E-2E7E2B7C6A11", b = "0F4B1B43-1C0B-4D8B-9A4E-2E7E2B7C6A12";
  // The values lie one past the limit, far beyond 64 bits, and in exponent form. The second tile's
  // strip of -2147483648 is the lowest int itself, so it must load without a note.
  const std::string text = R"({"title":"t","createdAt":0,"isCompleted":false,"duration":0,"words":[],
    "highlights":[],"notes":[],
    "speakers":[{"id":")" + a + R"(","number":1,"colorIndex":2},
                {"id":")" + b + R"(","number":2147483648,"colorIndex":-99999999999999999999999}],
    "videoTiles":[{"strip":3000000000,"region":{"x":0,"y":0,"width":1,"height":1},"tileHeight":1e300},
                  {"strip":-2147483648,"region":{"x":0,"y":0,"width":1,"height":1},"tileHeight":540}],
    "videoSync":{"map":{"anchors":[]},"firstFrameHost":1,"trim":0,"cameraDelays":{"2":0.5,"4294967296":0.7}}})";
  std::vector<std::string> mends;
  const SessionData d = decodeSessionDocument(text, mends);
  ASSERT_EQ(d.speakers.size(), 2u);
  EXPECT_EQ(d.speakers[0].number, 1);
  EXPECT_EQ(d.speakers[0].colorIndex, 2);
  EXPECT_EQ(d.speakers[1].number, 2147483647);
  // Spelled as a difference because 2147483648 does not fit an int, so negating it would give a
  // wider type.
  EXPECT_EQ(d.speakers[1].colorIndex, -2147483647 - 1);
  ASSERT_EQ(d.videoTiles->size(), 2u);
  EXPECT_EQ((*d.videoTiles)[0].strip, 2147483647);
  EXPECT_EQ((*d.videoTiles)[0].tileHeight, 2147483647);
  EXPECT_EQ((*d.videoTiles)[1].strip, -2147483647 - 1);
  EXPECT_EQ((*d.videoTiles)[1].tileHeight, 540);
  EXPECT_EQ(d.videoSync->cameraDelays, (std::map<int, double>{{2, 0.5}}));
  // Notes come in the order in which the reader meets the values, so this list follows the text
  // above.
  EXPECT_THAT(mends, ::testing::ElementsAre(
                         "speakers[1].number 2147483648 is out of range; read as 2147483647",
                         "speakers[1].colorIndex -99999999999999999999999 is out of range; read as -2147483648",
                         "videoTiles[0].strip 3000000000 is out of range; read as 2147483647",
                         "videoTiles[0].tileHeight 1e300 is out of range; read as 2147483647",
                         "videoSync.cameraDelays strip 4294967296 is out of range; its delay is left out"));
  // The mended document writes back as an ordinary one, and a failed read
  // leaves no notes behind.
  std::vector<std::string> again;
  // The clamped values now lie in range, so a second pass has nothing to mend.
  EXPECT_EQ(decodeSessionDocument(encodeSessionDocument(d), again), d);
  EXPECT_TRUE(again.empty());
  std::string broken = text;
  broken.replace(broken.find("\"title\":\"t\""), 11, "\"title\":1.5");
  EXPECT_THROW(decodeSessionDocument(broken, again), JsonError);
  EXPECT_TRUE(again.empty());
}

TEST(SessionData, ANonFiniteNumberFailsTheWholeWrite) {
  SessionData d = fullDocument();
  d.words[1].end = std::nan("");
  try {
    encodeSessionDocument(d);
    FAIL();
  } catch (const JsonError& e) {
    // The writer must name the failing number just as the reader does, index included.
    EXPECT_EQ(e.path(), "words[1].end");
  }
  d = fullDocument();
  d.videoSync->cameraDelays->at(3) = INFINITY;
  EXPECT_THROW(encodeSessionDocument(d), JsonError);
}

TEST(SessionData, EqualityComparesTextsUnderCanonicalEquivalence) {
  const Uuid a = Uuid::random();
  // The same letter is spelled once as a single code point and once as an e followed by a
  // combining accent.
  EXPECT_EQ((Word{"caf\xC3\xA9", 0, 1, a}), (Word{"cafe\xCC\x81", 0, 1, a}));
  EXPECT_NE((Word{"cafe", 0, 1, a}), (Word{"caf\xC3\xA9", 0, 1, a}));
  EXPECT_NE((Word{"a", 0, 1, a}), (Word{"a", 0, 1.5, a}));
  // An absent name and an empty one are different records: the first displays as "PERSON 1", the
  // second as nothing.
  EXPECT_NE((Speaker{a, 1, std::nullopt, std::nullopt}), (Speaker{a, 1, "", std::nullopt}));
}

TEST(SessionData, QueriesOnTheDocument) {
  SessionData d;
  const Uuid a = Uuid::random();
  d.speakers = {{a, 3, std::nullopt, std::nullopt}, {Uuid::random(), 4, "Bo", std::nullopt}};
  EXPECT_EQ(d.speakerName(a), "PERSON 3");
  EXPECT_EQ(d.speakerName(d.speakers[1].id), "Bo");
  EXPECT_EQ(d.speakerName(Uuid::random()), "PERSON ?");
  // Both ends belong to the cut, so 5 and 7 are inside while 4 and 8 are not.
  d.cuts = {{Uuid::random(), {5, 7}}};
  EXPECT_FALSE(d.isCut(4));
  EXPECT_TRUE(d.isCut(5));
  EXPECT_TRUE(d.isCut(7));
  EXPECT_FALSE(d.isCut(8));
  // The fraction of 65.4 is dropped. Below, 3725 is 3600 + 2 * 60 + 5, and the hours appear only
  // once there are some.
  EXPECT_EQ((TakeMark{a, TakeMark::Kind::stop, 65.4}).tag(), "STOP TAKE 1:05");
  EXPECT_EQ((TakeMark{a, TakeMark::Kind::new_, 3725}).tag(), "NEW TAKE 1:02:05");
  EXPECT_DOUBLE_EQ((Word{"x", 1.0, 1.1, a}).speechPoint(), 1.05);
  EXPECT_DOUBLE_EQ((Word{"x", 2.0, 3.0, a}).speechPoint(), 2.85);
  // The end lies before the start. The middle would be 1.5, so the result is held at the start,
  // 2.0.
  EXPECT_DOUBLE_EQ((Word{"x", 2.0, 1.0, a}).speechPoint(), 2.0);
}

}  // namespace
}  // namespace corvel::core
