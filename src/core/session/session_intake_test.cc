#include <gtest/gtest.h>

#include <cmath>

#include "src/core/session/session.h"

namespace corvel::core {
namespace {

using base::Uuid;
using Final = Session::FinalWord;

std::vector<base::Uuid> speakersOf(const Session& s) {
  std::vector<base::Uuid> out;
  for (const Word& w : *s.words()) out.push_back(w.speakerID);
  return out;
}

TEST(SessionIntake, WordsBeforeAnySpanGoToOneNewSpeaker) {
  Session s;
  s.setVolatile("hel");
  s.appendFinal({{"Hello", 0, 0.4}, {"there", 0.5, 0.9}});
  ASSERT_EQ(s.speakers()->size(), 1u);
  const Uuid first = s.speakers()->front().id;
  EXPECT_EQ(s.speakers()->front().number, 1);
  EXPECT_EQ(*s.currentSpeakerID(), first);
  EXPECT_EQ(speakersOf(s), (std::vector<Uuid>{first, first}));
  EXPECT_EQ(s.speakerName(first), "PERSON 1");
  EXPECT_EQ(*s.volatileText(), "");

  // The first diarizer slot takes over that speaker; the next slot makes speaker 2.
  EXPECT_EQ(s.speakerForDiarizerSlot(4), first);
  EXPECT_EQ(s.speakers()->size(), 1u);
  const Uuid second = s.speakerForDiarizerSlot(7);
  EXPECT_NE(second, first);
  EXPECT_EQ(s.speakers()->back().number, 2);
  EXPECT_EQ(s.speakerForDiarizerSlot(7), second);

  s.setVolatile("x");
  s.appendFinal({});
  EXPECT_EQ(*s.volatileText(), "");
  EXPECT_EQ(s.words()->size(), 2u);
  EXPECT_EQ(*s.editVersion(), 0);
}

TEST(SessionIntake, WordsTakeTheSpeakerOfTheLatestSpanHoldingTheirProbeTime) {
  Session s;
  const Uuid a = s.newSpeaker(), b = s.newSpeaker();
  s.assignSpeaker(a, 9, 11);
  s.assignSpeaker(b, 10.5, 12);
  // Probe times: 10.1 (a only), 10.85 (both: b came later), 11.5 (b).
  s.appendFinal({{"one", 10.0, 10.2}, {"two", 10.0, 11.0}, {"three", 11.4, 11.6}, {"", 30, 30}});
  EXPECT_EQ(speakersOf(s), (std::vector<Uuid>{a, b, b, b}));  // the last: current speaker b
  EXPECT_EQ(s.words()->back().text, "");
}

TEST(SessionIntake, LateSpansReachBackTenSecondsOnly) {
  Session s;
  const Uuid a = s.newSpeaker(), b = s.newSpeaker();
  s.assignSpeaker(a, 0, 1);
  s.appendFinal({{"old", 38, 38.2}, {"recent", 45, 45.2}, {"newest", 50, 50.2}});
  s.assignSpeaker(b, 30, 51);
  // 38 is 12 s before the newest start: it keeps its speaker.
  EXPECT_EQ(speakersOf(s), (std::vector<Uuid>{a, b, b}));
  EXPECT_EQ(*s.currentSpeakerID(), b);
}

TEST(SessionIntake, SpansEndingLongBeforeTheNewestWordAreDroppedButStillMakeTheirSpeakerCurrent) {
  Session s;
  const Uuid a = s.newSpeaker(), b = s.newSpeaker();
  s.assignSpeaker(a, 0, 100);
  s.appendFinal({{"x", 40, 40.2}});
  s.assignSpeaker(b, 0, 9);  // ends 31 s before the newest start
  EXPECT_EQ(*s.currentSpeakerID(), b);
  EXPECT_EQ(speakersOf(s), (std::vector<Uuid>{a}));
  // It is forgotten: a later word inside it is not given to b by it.
  s.assignSpeaker(a, 39, 41);
  s.appendFinal({{"early", 5, 5.2}});
  EXPECT_EQ(s.words()->back().speakerID, a);  // the current speaker, not the dropped span
}

TEST(SessionIntake, SpeakersAreRenumberedInTheOrderTheyFirstSpeak) {
  Session s;
  const Uuid one = s.speakerForDiarizerSlot(0);
  s.appendFinal({{"a", 0, 0.2}});  // gives speaker 1 a word
  const Uuid two = s.speakerForDiarizerSlot(1);
  const Uuid three = s.speakerForDiarizerSlot(2);
  s.assignSpeaker(three, 1, 2);
  s.appendFinal({{"b", 1, 1.2}});
  s.assignSpeaker(two, 2, 3);
  s.appendFinal({{"c", 2, 2.2}});
  const auto number = [&](const Uuid& id) {
    for (const Speaker& sp : *s.speakers()) {
      if (sp.id == id) return sp.number;
    }
    return -1;
  };
  EXPECT_EQ(number(one), 1);
  EXPECT_EQ(number(three), 2);
  EXPECT_EQ(number(two), 3);
}

TEST(SessionIntake, StripSpeakers) {
  Session s;
  const Uuid host = s.speakerForStrip(0, "  Host \n", 2);
  EXPECT_EQ(s.speakers()->back().name, "Host");
  EXPECT_EQ(s.speakers()->back().colorIndex, 2);
  EXPECT_EQ(s.speakerForStrip(0, "Renamed", 4), host);
  EXPECT_EQ(s.speakers()->back().name, "Host");
  const Uuid blank = s.speakerForStrip(1, "   ", std::nullopt);
  EXPECT_FALSE(s.speakers()->back().name);
  EXPECT_EQ(s.speakerName(blank), "PERSON 2");
  EXPECT_EQ(s.stripForSpeaker(host), 0);
  EXPECT_FALSE(s.stripForSpeaker(Uuid::random()));

  // A strip whose speaker was removed gets a new one on its next use.
  s.merge(host, blank);
  EXPECT_FALSE(s.existingSpeakerForStrip(5));
  EXPECT_EQ(s.existingSpeakerForStrip(0), blank);  // the merge re-pointed the strip
  SessionData d = s.snapshot();
  d.speakers.clear();
  s.restore(d);
  EXPECT_FALSE(s.existingSpeakerForStrip(1));
  const Uuid fresh = s.speakerForStrip(1, "Guest", std::nullopt);
  EXPECT_NE(fresh, blank);
  EXPECT_EQ(s.existingSpeakerForStrip(1), fresh);
}

TEST(SessionIntake, NamesAndActiveSpeakers) {
  Session s;
  const Uuid named = s.addSpeaker("Ann", std::nullopt);
  const Uuid empty = s.addSpeaker("", std::nullopt);
  const Uuid silent = s.newSpeaker();
  const Uuid talker = s.newSpeaker();
  s.assignSpeaker(silent, 0, 1);
  s.appendFinal({{"x", 0.1, 0.3}});
  s.assignSpeaker(talker, 0, 1);  // moves the only word of `silent`
  EXPECT_EQ(s.speakerName(empty), "");
  EXPECT_EQ(s.speakerName(Uuid::random()), "PERSON ?");
  std::vector<Uuid> active;
  for (const Speaker& sp : s.activeSpeakers()) active.push_back(sp.id);
  EXPECT_EQ(active, (std::vector<Uuid>{named, empty, talker}));
  // A named speaker keeps its number when it first speaks.
  s.assignSpeaker(named, 0, 1);
  EXPECT_EQ(s.speakers()->front().number, 1);
}

TEST(SessionIntake, SpeakerNumbersFromADamagedFileDoNotOverflow) {
  SessionData d;
  d.speakers = {{Uuid::random(), 2147483647, std::nullopt, std::nullopt}};
  Session s(d);
  s.newSpeaker();
  EXPECT_EQ(s.speakers()->back().number, 2147483647);
  s.appendFinal({{"x", 0, 1}});
}

TEST(SessionIntake, NonFiniteTimesNeverEnterTheTranscript) {
  Session s;
  s.appendFinal({{"ok", 5, 5.5}, {"nan start", NAN, 6}, {"inf end", 7, INFINITY}, {"both", -INFINITY, NAN}});
  const auto& w = *s.words();
  ASSERT_EQ(w.size(), 4u);  // no text is lost
  EXPECT_EQ(w[1].start, 5);
  EXPECT_EQ(w[1].end, 6);
  EXPECT_EQ(w[2].end, 7);
  EXPECT_EQ(w[3].start, 7);
  EXPECT_EQ(w[3].end, 7);
  const Uuid other = s.newSpeaker();
  const auto before = *s.currentSpeakerID();
  s.assignSpeaker(other, NAN, 100);
  s.assignSpeaker(other, 0, INFINITY);
  EXPECT_EQ(*s.currentSpeakerID(), before);  // refused whole
  EXPECT_NO_THROW(encodeSessionDocument(s.snapshot()));
}

}  // namespace
}  // namespace corvel::core
