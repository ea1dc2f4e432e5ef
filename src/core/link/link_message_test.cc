/*
 * Tests the JSON form of link messages and of some records inside them: round trips, exact texts,
 * what reading accepts and refuses, and agreement between the two readers. Most cases use the
 * local encode and decode helpers, which go through toJson and fromJson; the tests of words and
 * file chunks also call LinkMessage::decode, the simdjson reader, and compare or pin its results.
 * The larger tests walk tables of cases and print the text at fault. The fixed ids and sample
 * records are built afresh or only read, so the tests do not depend on their order.
 */
#include "src/core/link/link_message.h"

#include <cmath>

#include <gtest/gtest.h>

#include "src/core/link/link_frame.h"

namespace corvel::core {
namespace link_message_test {

using M = LinkMessage;

// Given in lower case, while the expected texts below hold it in upper case: parsing takes either,
// writing gives upper. The optional is dereferenced unchecked, so the literal must be a valid
// UUID.
const base::Uuid kViewer = *base::Uuid::parse("8c1e2b4a-1111-4222-8333-444455556666");
const base::Uuid kNote = *base::Uuid::parse("0F0E0D0C-0B0A-4908-8706-050403020100");

std::string encode(const M& m) { return linkjson::dump(m.toJson()); }
// Reads through the JSON tree and fromJson, not through LinkMessage::decode; a test of the fast
// reader has to call that one by name.
M decode(std::string_view json) { return M::fromJson(linkjson::parse(json)); }

// Gives the error's text, or "" when the message was accepted. Only LinkDecodeError is caught, so
// an exception of another type escapes and fails the test that called this.
std::string decodeError(std::string_view json) {
  try {
    decode(json);
  } catch (const LinkDecodeError& e) {
    return e.what();
  }
  return "";
}

// Two words by one speaker. NonFiniteNumbersMakeAMessageUnsendable changes words[1], so at least
// two must remain.
SessionData sampleSession() {
  SessionData d;
  d.title = "Pilot";
  d.createdAt = base::Date{700000000.5};
  d.duration = 12.5;
  const base::Uuid speaker = *base::Uuid::parse("11111111-2222-4333-8444-555555555555");
  d.speakers.push_back(Speaker{speaker, 1, std::string("Ana"), 2});
  d.words.push_back(Word{"hello", 0.5, 0.9, speaker});
  d.words.push_back(Word{"there", 1.0, 1.3, speaker});
  return d;
}

// One message of every kind, as a table; each must survive encoding and decoding.
std::vector<M> everyKind() {
  // One line without the optional id and one with it, so that the history below covers both shapes
  // in a single list.
  const ChatMessage chat{kNote, "Host", std::nullopt, "hi", base::Date{1.5}};
  const ChatMessage viewerChat{kViewer, "Ben", kViewer, "yo", base::Date{2.25}};
  const Full full{"2026-01-02 1030", sampleSession(), {StripLook{"Ana", 1, Bytes{1, 2, 3}, VideoRegion{0, 0, 0.5, 0.5}, 0.25}}};
  LiveUpdate update;
  update.seq = 3;
  update.fromWord = 1;
  update.words = sampleSession().words;
  update.volatileText = "and so";
  update.duration = 14;
  update.currentSpeakerID = kViewer;
  update.editVersion = 9;
  // Present but empty, which is not the same as absent; the round trip fails if the empty list is
  // dropped on the way.
  update.strips = std::vector<StripLook>{};
  // The order must be that of Kind, since the round-trip test compares each position with kind().
  // The byte fields of the pairing and proof messages are filled with different values, 1 to 8, so
  // that two exchanged fields would compare unequal.
  return {
      M{PakeStart{4, "ROOM", Bytes(16, 1), Bytes(32, 2), true}},
      M{PakeReply{Bytes(32, 3), Bytes(64, 4)}},
      M{M::PakeConfirm{Bytes(64, 5)}},
      M{Hello{kViewer, "Ben", "Ben's Mac", Channel::session, 4, std::string("ROOM"), std::nullopt, true}},
      M{M::PairRequired{true}},
      M{M::Pair{"1234"}},
      M{M::Refused{RefuseReason::tooManyTries}},
      M{M::Welcome{"Studio", std::string("Shoot"), true}},
      M{M::Rename{"Benjamin"}},
      M{M::Status{ViewerActivity{ViewerActivity::Downloading{"2026-01-02 1030", 40}}}},
      M{M::Sessions{std::string("Shoot"), {SessionEntry{"f", "t", 3.5, false, {FileInfo{"audio.m4a", 10, base::Date{5}}}}}, std::nullopt}},
      M{M::LiveFull{full}},
      M{M::Update{update}},
      M{M::Resync{}},
      M{M::SessionComplete{"f"}},
      M{M::Watch{std::string("f")}},
      M{M::File{"f", "audio.m4a", 1048576}},
      M{Chunk{"f", "audio.m4a", 0, 3, Bytes{9, 8, 7}}},
      M{M::AddNote{NoteRequest{kNote, "look", 3.0, std::nullopt}}},
      M{M::EditNote{NoteRequest{kNote, "look again", 3.0, std::string("f")}}},
      M{M::DeleteNote{kNote, std::nullopt}},
      M{M::ChatSend{"hello"}},
      M{M::Chat{viewerChat}},
      M{M::ChatHistory{{chat, viewerChat}}},
      M{M::PlayOpen{"f", PastAudioFormat::pcm}},
      M{PlayControl{2, 10.0, true, 1.5}},
      M{M::PlayClose{}},
      M{M::PastSession{full}},
      M{PlayState{"f", 2, 10.0, true, 1.5, 60, false, PicturePace::held}},
      M{M::PlayStopped{"f", PlayStop::idle}},
      M{M::Challenge{Bytes(32, 6), Bytes(16, 7)}},
      M{M::Proof{Bytes(32, 8)}},
      M{M::NoteRefused{kNote, NoteRefusal::roomFull, std::string("f")}},
  };
}

// A queued viewer's place is one more key: left out when absent, so an older
// viewer reads the same message as before, and read back when present.
TEST(LinkMessageTest, APairingPlaceTravelsOnlyWhenGiven) {
  EXPECT_FALSE(M{M::PairRequired{false}}.toJson().contains("place"));
  // The second value is the place: three viewers stand ahead.
  const M placed{M::PairRequired{false, 3}};
  EXPECT_EQ(placed.toJson()["place"], 3);
  EXPECT_EQ(decode(encode(placed)), placed);
}

TEST(LinkMessageTest, EveryKindRoundTripsWithItsTypeName) {
  const auto messages = everyKind();
  // The count is written out, so a new kind fails here until everyKind has a message for it.
  // ASSERT ends the test, because the positions checked in the loop would mean nothing with a
  // message missing.
  ASSERT_EQ(messages.size(), 33u);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const M& m = messages[i];
    // Ties the list to the variant's order: message 0 must be pakeStart, message 32 noteRefused.
    EXPECT_EQ(static_cast<std::size_t>(m.kind()), i);
    const Json j = m.toJson();
    EXPECT_EQ(j["type"], std::string(toString(m.kind())));
    EXPECT_EQ(decode(encode(m)), m) << encode(m);
    // Through a frame as well.
    FrameDecoder d;
    // A fresh decoder for each message, fed one whole frame, must hand back exactly one message at
    // once. The size is asserted first because out[0] would be out of range on an empty result.
    const auto out = d.feed(Framing::encode(m));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], m) << toString(m.kind());
  }
}

TEST(LinkMessageTest, ChatSendCarriesTheSendersLineId) {
  const M withId{M::ChatSend{"hello", kNote}};
  EXPECT_EQ(withId.toJson()["id"], kNote.string());
  EXPECT_EQ(decode(encode(withId)), withId);
  // A sender that gives no id (or an older one) is still understood.
  EXPECT_FALSE(M{M::ChatSend{"hello"}}.toJson().contains("id"));
  // Reading must leave the id empty here rather than make one up, or the two messages would
  // differ.
  EXPECT_EQ(decode(R"({"type":"chatSend","text":"hi"})"), M{M::ChatSend{"hi"}});
}

// Pins the text byte for byte. Keys come out in alphabetical order whatever order Writer sets them
// in, which is why "hostName" stands before "type" although both are set in separate steps.
TEST(LinkMessageTest, ExactTextsOfSmallMessages) {
  struct Case {
    M message;
    const char* json;
  };
  // Byte fields are base64 with padding: the bytes 1, 2 have the bits 000000 010000 0010, filled
  // up to 001000, which gives "AQI=". An empty field of PakeStart is still written, as "". The two
  // Welcome cases with false and true show that only true leaves a key.
  const std::vector<Case> cases = {
      {M{M::Resync{}}, R"({"type":"resync"})"},
      {M{M::PlayClose{}}, R"({"type":"playClose"})"},
      {M{M::Watch{}}, R"({"type":"watch"})"},
      {M{M::Welcome{"Studio", std::nullopt, false}}, R"({"hostName":"Studio","type":"welcome"})"},
      {M{M::Welcome{"Studio", std::nullopt, true}}, R"({"canStreamPast":true,"hostName":"Studio","type":"welcome"})"},
      // The key agreement of a pairing rides on "pair" and "welcome" when present.
      {M{M::Pair{"0042", Bytes{1, 2}}}, R"({"code":"0042","key":"AQI=","type":"pair"})"},
      {M{M::Welcome{"S", std::nullopt, std::nullopt, Bytes{3}, Bytes{4}}},
       R"({"hostName":"S","key":"Aw==","keyID":"BA==","type":"welcome"})"},
      // The token a same-network viewer's video hello presents.
      {M{M::Welcome{"S", std::nullopt, std::nullopt, std::nullopt, std::nullopt, Bytes{5, 6}}},
       R"({"hostName":"S","type":"welcome","videoToken":"BQY="})"},
      {M{M::ChatHistory{}}, R"({"messages":[],"type":"chatHistory"})"},
      {M{M::DeleteNote{kViewer, std::string("f")}},
       R"({"folder":"f","id":"8C1E2B4A-1111-4222-8333-444455556666","type":"deleteNote"})"},
      {M{M::AddNote{NoteRequest{kNote, "x", 0.5, std::nullopt}}},
       R"({"anchorTime":0.5,"id":"0F0E0D0C-0B0A-4908-8706-050403020100","text":"x","type":"addNote"})"},
      {M{PakeReply{Bytes{1}, Bytes{2}}}, R"({"share":"AQ==","tag":"Ag==","type":"pakeReply"})"},
      {M{PakeStart{4, "R", Bytes{}, Bytes{}, true}},
       R"({"blank":true,"protocolVersion":4,"room":"R","share":"","sid":"","type":"pakeStart"})"},
      {M{M::Status{ViewerActivity{ViewerActivity::Idle{}}}}, R"({"activity":{"idle":{}},"type":"status"})"},
      // A note the host did not take, and why; the folder as the request had it.
      {M{M::NoteRefused{kNote, NoteRefusal::share, std::nullopt}},
       R"({"id":"0F0E0D0C-0B0A-4908-8706-050403020100","reason":"share","type":"noteRefused"})"},
      {M{M::NoteRefused{kNote, NoteRefusal::tooFast, std::string("f")}},
       R"({"folder":"f","id":"0F0E0D0C-0B0A-4908-8706-050403020100","reason":"tooFast","type":"noteRefused"})"},
  };
  // Checks writing only. A Welcome holding false could not pass a round trip, as its flag is not
  // in the text.
  for (const Case& c : cases) EXPECT_EQ(encode(c.message), c.json);
}

TEST(LinkMessageTest, TheViewersSessionHello) {
  const M hello{Hello{kViewer, "Ben", "Mac", Channel::session, 4, std::nullopt, std::nullopt, true}};
  // The version key is "protocol" here but "protocolVersion" in pakeStart. The absent room and
  // video token leave no key at all.
  EXPECT_EQ(encode(hello), R"({"canStreamPast":true,"channel":"session","computer":"Mac","name":"Ben","protocol":4,)"
                           R"("type":"hello","viewerID":"8C1E2B4A-1111-4222-8333-444455556666"})");
}

TEST(LinkMessageTest, ReadingRules) {
  // The keys shared by the hello cases, without braces, "type" or "protocol", so that each case
  // can add its own version or leave it out.
  const std::string hello =
      R"("viewerID":"8c1e2b4a-1111-4222-8333-444455556666","name":"B","computer":"M","channel":"session")";
  struct Accept {
    std::string json;
    M want;
  };
  // The rules shown: null counts as absent for an optional, unknown keys are skipped however deep
  // they go, an integer such as 1 serves as a time, and an explicit false is read as false. A
  // hello with protocol 3 decodes as well, so reading does not judge the version; that is left to
  // whoever receives the message.
  const std::vector<Accept> accepts = {
      {R"({"type":"watch","folder":null})", M{M::Watch{}}},
      {R"({"type":"welcome","hostName":"H","canStreamPast":false})", M{M::Welcome{"H", std::nullopt, false}}},
      {R"({"type":"refused","reason":"tooManyTries"})", M{M::Refused{RefuseReason::tooManyTries}}},
      {R"({"type":"resync","extra":{"deep":[1,2]}})", M{M::Resync{}}},
      {"{\"type\":\"hello\"," + hello + R"(,"protocol":4,"room":null})",
       M{Hello{kViewer, "B", "M", Channel::session, 4, std::nullopt, std::nullopt, std::nullopt}}},
      {"{\"type\":\"hello\"," + hello + R"(,"protocol":3})",
       M{Hello{kViewer, "B", "M", Channel::session, 3, std::nullopt, std::nullopt, std::nullopt}}},
      {"{\"type\":\"hello\"," + hello + R"(,"protocol":4,"videoToken":"BQY="})",
       [] {
         // The token is assigned after construction, and the lambda makes that a single expression
         // which can stand in the table.
         Hello h{kViewer, "B", "M", Channel::session, 4};
         h.videoToken = Bytes{5, 6};
         return M{h};
       }()},
      {R"({"type":"addNote","id":"0F0E0D0C-0B0A-4908-8706-050403020100","text":"x","anchorTime":1,"folder":null})",
       M{M::AddNote{NoteRequest{kNote, "x", 1.0, std::nullopt}}}},
      {R"({"type":"status","activity":{"idle":{"extra":1},"bogus":{}}})", M{M::Status{ViewerActivity{}}}},
  };
  for (const Accept& a : accepts) EXPECT_EQ(decode(a.json), a.want) << a.json;

  // Each text breaks one rule: no "type", a name in the wrong case, a required key missing, a
  // value of the wrong type, or a word not in its list. The hello with "channel":"audio" repeats a
  // key already in the shared part, and the last one counts, so "audio" is what gets judged. The
  // offset 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit integer. Some refused
  // reasons are close to words of other kinds: "full" refuses a viewer, while a note has roomFull.
  const std::vector<std::string> refusals = {
      R"({"hostName":"H"})",
      R"({"type":"Resync"})",
      R"({"type":"nope"})",
      R"({"type":7})",
      R"([{"type":"resync"}])",
      R"({"type":"pairRequired"})",
      R"({"type":"pairRequired","waitingForRecording":"yes"})",
      R"({"type":"refused","reason":"busy"})",
      "{\"type\":\"hello\"," + hello + R"(,"protocolVersion":4})",
      R"({"type":"hello","hello":{)" + hello + R"(,"protocol":4}})",
      "{\"type\":\"hello\"," + hello + R"(,"protocol":4,"channel":"audio"})",
      "{\"type\":\"hello\"," + hello + R"(,"protocol":4.5})",
      "{\"type\":\"hello\"," + hello + R"(,"protocol":4,"videoToken":"not base64!"})",
      R"({"type":"welcome","hostName":"H","videoToken":7})",
      R"({"type":"chunk","folder":"f","name":"n","offset":0,"total":1,"bytes":"not base64!"})",
      R"({"type":"deleteNote","id":"not-a-uuid"})",
      R"({"type":"file","folder":"f","name":"n","offset":18446744073709551615})",
      R"({"type":"playOpen","folder":"f","audio":"mp3"})",
      R"({"type":"playStopped","folder":"f","reason":"gone"})",
      R"({"type":"sessions","entries":{}})",
      R"({"type":"noteRefused","id":"0F0E0D0C-0B0A-4908-8706-050403020100","reason":"full"})",
      R"({"type":"noteRefused","id":"0F0E0D0C-0B0A-4908-8706-050403020100"})",
  };
  // Any non-empty text will do; the wording of the errors is not pinned.
  for (const std::string& r : refusals) EXPECT_NE(decodeError(r), "") << r;
}

// JSON has no form for NaN or infinity, and the JSON library would print them as null, so encoding
// has to throw instead of sending a message the other end cannot read.
TEST(LinkMessageTest, NonFiniteNumbersMakeAMessageUnsendable) {
  M control{PlayControl{1, std::nan(""), true, 1.0}};
  EXPECT_THROW(Framing::encode(control), LinkEncodeError);
  LiveUpdate u;
  u.duration = INFINITY;
  EXPECT_THROW(Framing::encode(M{M::Update{u}}), LinkEncodeError);
  Full full{"f", sampleSession(), {}};
  full.data.words[1].end = -INFINITY;
  // Accepts an exception of any type, unlike the two checks above, which demand LinkEncodeError.
  EXPECT_ANY_THROW(Framing::encode(M{M::LiveFull{full}}));
}

// An activity is an object with exactly one known key, whose value is an object as well. Unknown
// keys are not counted: {"idle","nope"} has one known key and is read, {"nope"} has none and is
// refused, {"idle","viewing"} has two and is refused.
TEST(ViewerActivityTest, DecodingShapes) {
  using A = ViewerActivity;
  struct Case {
    const char* json;
    // Empty means that reading must throw.
    std::optional<A> want;
  };
  const std::vector<Case> cases = {
      {R"({"idle":{}})", A{A::Idle{}}},
      {R"({"watchingLive":{}})", A{A::WatchingLive{}}},
      {R"({"idle":{"x":1},"nope":{}})", A{A::Idle{}}},
      {R"({"viewing":{"session":"f"}})", A{A::Viewing{"f"}}},
      {R"({"downloading":{"session":"f","percent":0}})", A{A::Downloading{"f", 0}}},
      {R"({})", std::nullopt},
      {R"({"nope":{}})", std::nullopt},
      {R"({"idle":{},"viewing":{"session":"f"}})", std::nullopt},
      {R"({"viewing":{}})", std::nullopt},
      {R"({"idle":[]})", std::nullopt},
      {R"({"downloading":{"session":"f"}})", std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.want) {
      EXPECT_EQ(A::fromJson(Json::parse(c.json)), *c.want) << c.json;
    } else {
      EXPECT_THROW(A::fromJson(Json::parse(c.json)), LinkDecodeError) << c.json;
    }
  }
  try {
    // The same text is in the table above, which already demands the throw; this block pins the
    // wording.
    A::fromJson(Json::parse(R"({"idle":{},"viewing":{"session":"f"}})"));
  } catch (const LinkDecodeError& e) {
    EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
  }
}

TEST(ViewerActivityTest, StatusLines) {
  using A = ViewerActivity;
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // comma before 0 would split the macro's arguments. Zero percent is still spelled out.
  EXPECT_EQ((A{A::Downloading{"2026-01-02 1030", 0}}.text()), "Downloading 2026-01-02 1030 \u2014 0 %");
  EXPECT_EQ((A{A::Viewing{"x"}}.text()), "Viewing x");
  EXPECT_EQ(A{A::WatchingLive{}}.text(), "Watching live");
  EXPECT_EQ(A{A::Idle{}}.text(), "Connected");
}

TEST(LiveUpdateTest, AbsentOptionalsMeanWhatTheyMean) {
  LiveUpdate u;
  u.seq = 1;
  // Starts as null and becomes an object when writeTo sets the first key.
  Json o;
  u.writeTo(o);
  for (const char* key : {"strips", "videoSync", "currentSpeakerID"}) EXPECT_FALSE(o.contains(key)) << key;
  EXPECT_FALSE(LiveUpdate::readFrom(o).strips.has_value());
  // An empty list and no list are two different statements, and the reader must keep them apart:
  // the key with [] gives a present, empty vector, a missing key gives none.
  o["strips"] = Json::array();
  const auto withEmpty = LiveUpdate::readFrom(o);
  ASSERT_TRUE(withEmpty.strips.has_value());
  EXPECT_TRUE(withEmpty.strips->empty());
  // "speakers" is not optional, so without it the whole update is refused.
  o.erase("speakers");
  EXPECT_ANY_THROW(LiveUpdate::readFrom(o));
}

TEST(StripLookTest, OnlyALabelIsOneKeyAndPhotosCountForEquality) {
  EXPECT_EQ(StripLook{"Ana"}.toJson().dump(), R"({"label":"Ana"})");
  const Full a{"f", sampleSession(), {StripLook{"Ana", std::nullopt, Bytes{1, 2}}}};
  Full b = a;
  // Only the last photo byte differs, 2 against 3, and that alone must make the two snapshots
  // unequal.
  b.strips[0].photoJPEG = Bytes{1, 3};
  EXPECT_NE(a, b);
}

}  // namespace link_message_test
}  // namespace corvel::core

namespace corvel::core {
namespace link_message_test {

// The words of snapshots and updates are read on a faster road than the rest;
// both roads must take and refuse exactly the same texts.
TEST(LinkMessageTest, WordsReadTheSameOnBothRoads) {
  const std::string id = R"("speakerID":"11111111-2222-4333-8444-555555555555")";
  const std::string good = R"({"text":"hi","start":1,"end":1.5,)" + id + "}";
  // Good and bad lists together; the test does not say which is which, only that both readers
  // agree. The repeated "text" keys come in both orders: with null last the word has no text, with
  // "hi" last it is complete. The entries {}, null and 7 replace the list itself.
  const std::vector<std::string> wordLists = {
      "[" + good + "," + good + "]",
      "[]",
      R"([{"text":"hi","start":1,"end":1.5,"speakerID":"11111111-2222-4333-8444-555555555555","extra":[1]}])",
      R"([{"text":"hi","start":1,"end":1.5,"speakerID":"11111111-2222-4333-8444-555555555555","start":2}])",
      R"([{"start":1,"end":1.5,)" + id + "}]",
      R"([{"text":"hi","start":1,"end":1.5,"text":null,)" + id + "}]",
      R"([{"text":null,"start":1,"end":1.5,"text":"hi",)" + id + "}]",
      R"([{"text":null,"start":1,"end":1.5,)" + id + "}]",
      R"([{"text":"hi","start":"1","end":1.5,)" + id + "}]",
      R"([{"text":"hi","start":1,"end":true,)" + id + "}]",
      R"([{"text":"hi","start":1,"end":1.5,"speakerID":"nope"}])",
      R"([{"text":"hi","start":1,"end":1.5,"speakerID":7}])",
      R"([{"text":"hi","start":1,"end":1.5}])",
      "[" + good + ",3]",
      "{}",
      "null",
      "7",
  };
  // Stops right after "words":, so each case supplies the value and the closing braces.
  const std::string data =
      R"({"title":"t","createdAt":1,"isCompleted":false,"duration":2,"speakers":[],"highlights":[],"notes":[],"words":)";
  const std::string update =
      R"({"type":"update","seq":1,"fromWord":0,"volatileText":"","duration":1,"speakers":[],"notes":[],"cuts":[],"takes":[],"highlights":[],"citations":[],"editVersion":0,"words":)";
  for (const std::string& words : wordLists) {
    // Each list goes into six texts, which makes 17 * 6 = 102 comparisons. In the first text with
    // two "data" keys the list is in the one that is overridden, so even a bad list must do no
    // harm; in the second it is in the one that counts.
    for (const std::string& text : {R"({"type":"full","folder":"f","strips":[],"data":)" + data + words + "}}",
                                    R"({"type":"pastSession","folder":"f","strips":[],"data":)" + data + words + "}}",
                                    update + words + "}",
                                    // Of repeated keys the last one counts, on both roads.
                                    R"({"type":"full","folder":"f","strips":[],"data":)" + data + words + R"(},"data":)" + data + "[]}}",
                                    R"({"type":"full","folder":"f","strips":[],"data":)" + data + "[]},\"data\":" + data + words + "}}",
                                    // A kind that has no words ignores the key, whatever it holds.
                                    R"({"type":"resync","words":)" + words + "}"}) {
      // Empty stands for refused, so the comparison at the end passes when both readers refuse or
      // when both give equal messages, and fails when only one refuses.
      std::optional<M> fast;
      std::optional<M> tree;
      try {
        fast = M::decode(bytesOf(text));
      } catch (const LinkDecodeError&) {
      }
      try {
        tree = M::fromJson(linkjson::parse(text));
      } catch (const base::JsonError&) {
      }
      EXPECT_EQ(fast, tree) << text;
    }
  }
}

}  // namespace link_message_test
}  // namespace corvel::core

namespace corvel::core {
namespace link_message_test {

TEST(NoteRequestTest, LiveSessionNotesHaveNoFolder) {
  const NoteRequest live(base::Uuid::random(), "look", 2.5);
  Json o;
  live.writeTo(o);
  EXPECT_FALSE(o.contains("folder"));
  // An explicit null must read the same as no key.
  o["folder"] = nullptr;
  EXPECT_EQ(NoteRequest::readFrom(o), live);
}

TEST(HelloTest, AbsentOptionalsAreLeftOut) {
  const Hello video(base::Uuid::random(), "Ben", "Mac", Channel::video, 4);
  Json o;
  video.writeTo(o);
  // The five are viewerID, name, computer, channel and protocol. "type" is not among them, because
  // toJson adds it and writeTo does not.
  EXPECT_EQ(o.size(), 5u);
  EXPECT_EQ(o["channel"], "video");
  EXPECT_EQ(Hello::readFrom(o), video);
}

}  // namespace link_message_test
}  // namespace corvel::core

namespace corvel::core {
namespace link_message_test {

// File chunks take a shorter road both ways; it must give what the general
// writer and reader give, errors included.
TEST(LinkMessageTest, FileChunksReadAndWriteAsEveryOtherMessage) {
  // The quotes in the folder name must be escaped by the shorter writer too, and five bytes leave
  // a remainder that needs base64 padding.
  const Chunk chunk{"2026-01-02 \"1030\"", "audio.m4a", 1048576, 5000000, Bytes{0, 1, 2, 250, 251}};
  const LinkMessage m{chunk};
  // Compares whole frames byte for byte, so the shorter writer has to match the general one in key
  // order, escaping and length.
  EXPECT_EQ(Framing::encode(m), Framing::frame(linkjson::dump(m.toJson())));
  EXPECT_EQ(LinkMessage::decode(bytesOf(linkjson::dump(m.toJson()))), m);
  const std::string last =
      R"({"type":"chunk","folder":"a","name":"b","offset":1,"total":9,"bytes":"AA==","offset":2,"x":[1]})";
  // The second "offset" replaces the first, giving 2, and the unknown "x" is skipped although it
  // holds an array. "AA==" is the single byte 0.
  EXPECT_EQ(LinkMessage::decode(bytesOf(last)), (LinkMessage{Chunk{"a", "b", 2, 9, Bytes{0}}}));
  // Each of these makes the fast chunk reader give up: an offset that is no integer, a space
  // inside the base64, no "total", a null folder. The text then goes to the general reader, whose
  // LinkDecodeError is the one seen here.
  for (const std::string bad : {R"({"type":"chunk","folder":"a","name":"b","offset":1.5,"total":9,"bytes":"AA=="})",
                                R"({"type":"chunk","folder":"a","name":"b","offset":1,"total":9,"bytes":"A A="})",
                                R"({"type":"chunk","folder":"a","name":"b","offset":1,"bytes":"AA=="})",
                                R"({"type":"chunk","folder":null,"name":"b","offset":1,"total":9,"bytes":"AA=="})"}) {
    EXPECT_THROW(LinkMessage::decode(bytesOf(bad)), LinkDecodeError) << bad;
  }
}

}  // namespace link_message_test
}  // namespace corvel::core
