/*
 * Checks that a Session gives back the data it was built from, and that each way of changing it
 * touches only what it should. The tests mostly start from sample(), which fills a SessionData
 * with a value in almost every part, then change the session and read it through its observables.
 * Counter tells how often an observable notified, so a test can tell a real change from an equal
 * assignment. The edit version shows which operations count as edits: restoring, replacing and
 * dropping words do, appending does not.
 */
#include "src/core/session/session.h"

#include <gtest/gtest.h>

#include "src/core/testing/test_words.h"

namespace corvel::core {
namespace {

using base::Uuid;

// Counts notifications of one observable.
template <class T>
struct Counter {
  // The lambda holds this, so a Counter must stay where it was built; a copy's subscription would
  // still raise the first one's count. count comes before sub, so it is set to 0 before the
  // subscription is made.
  explicit Counter(const base::Observable<T>& o) : sub(o.subscribe([this] { ++count; })) {}
  int count = 0;
  base::Subscription sub;
};

// The ids are random, so two calls never compare equal. A test that compares must keep the value
// it passed in.
SessionData sample(int wordCount) {
  SessionData d;
  const Uuid a = Uuid::random(), b = Uuid::random();
  d.title = "Sample";
  d.createdAt = base::Date{1000};
  d.isCompleted = true;
  d.duration = 42;
  // Speakers alternate by index, a for even and b for odd: sample(4) ends with word 3, spoken by
  // b, and sample(3) ends with word 2, spoken by a.
  for (int i = 0; i < wordCount; ++i) d.words.push_back(Word{"w" + std::to_string(i), double(i), i + 0.5, i % 2 ? b : a});
  d.speakers = {{a, 1, std::nullopt, std::nullopt}, {b, 2, "Bo", 1}};
  d.highlights = {{Uuid::random(), {0, 1}, HighlightColor::green}};
  d.notes = {{Uuid::random(), "n", 1, 1, base::Date{5}, std::nullopt, std::nullopt, std::nullopt}};
  d.cuts = {{Uuid::random(), {2, 2}}};
  d.takes = {{Uuid::random(), TakeMark::Kind::stop, 3}};
  d.usesMics = true;
  // The citation points at the note by its id, so the notes have to be filled in before this line.
  d.citations = {Citation(Uuid::random(), Citation::Kind::source, d.notes[0].id, 1, a, "x", Citation::Status::found)};
  d.videoOffset = 0.5;
  d.timecode = TimecodeClock{10, 25, false};
  d.videoTiles = std::vector<VideoTile>{{0, VideoRegion::full, a, 540}};
  d.videoSync = VideoSync(SyncMap{{{0, 5}}}, 5.1, std::nullopt, 0);
  return d;
}

// What is not set here stays at its default, and apply() takes an absent optional value as a
// reason to clear the session's own.
LiveUpdate updateFrom(std::int64_t fromWord, std::vector<Word> words) {
  LiveUpdate u;
  u.fromWord = fromWord;
  u.words = std::move(words);
  return u;
}

TEST(Session, InitFromDataAndSnapshotRoundTrip) {
  const SessionData d = sample(4);
  Session s(d);
  EXPECT_EQ(s.snapshot(), d);
  // The current speaker is derived from the last word; the empty session below has no words and so
  // no speaker.
  EXPECT_EQ(*s.currentSpeakerID(), d.words.back().speakerID);
  EXPECT_EQ(*s.editVersion(), 0);
  EXPECT_EQ(*s.volatileText(), "");
  Session again(s.snapshot());
  EXPECT_EQ(again.snapshot(), d);

  Session empty(SessionData{});
  EXPECT_FALSE(*empty.currentSpeakerID());
  EXPECT_GT(Session().createdAt()->sinceReferenceDate, 700000000);  // made now
}

TEST(Session, SnapshotIsIndependent) {
  Session s(sample(2));
  const SessionData snap = s.snapshot();
  s.appendFinal({{"more", 9, 9.5}});
  s.setTitle("Other");
  EXPECT_EQ(snap.words.size(), 2u);
  EXPECT_EQ(snap.title, "Sample");
}

TEST(Session, RestoreTouchesOnlyTheTranscriptPart) {
  Session s(sample(3));
  const SessionData before = s.snapshot();
  s.appendFinal({{"x", 10, 10.2}, {"y", 11, 11.2}});
  s.setDuration(99);
  s.setTitle("Renamed");
  s.setVolatile("vol");
  const auto current = *s.currentSpeakerID();
  // The words go from five back to three, and this is the one counted edit, since the append
  // before it was not counted.
  s.restore(before);
  EXPECT_EQ(s.words()->size(), 3u);
  EXPECT_EQ(*s.duration(), 99);
  EXPECT_EQ(*s.title(), "Renamed");
  EXPECT_EQ(*s.volatileText(), "vol");
  EXPECT_EQ(*s.currentSpeakerID(), current);
  EXPECT_EQ(*s.editVersion(), 1);
}

TEST(Session, ReplaceTakesEverythingClearsVolatileAndKeepsStripBindings) {
  Session s;
  const Uuid stripSpeaker = s.speakerForStrip(2, "Host", std::nullopt);
  s.setVolatile("half a sente");
  SessionData d = sample(2);
  // The new data lists the strip's speaker under the id handed out earlier, so the binding still
  // leads to a speaker that exists.
  d.speakers.push_back(Speaker{stripSpeaker, 3, "Host", std::nullopt});
  s.replace(d);
  EXPECT_EQ(s.snapshot(), d);
  EXPECT_EQ(*s.volatileText(), "");
  EXPECT_EQ(*s.currentSpeakerID(), d.words.back().speakerID);
  EXPECT_EQ(*s.editVersion(), 1);
  // The strip number alone finds the speaker: a different label and count still give the same id.
  EXPECT_EQ(s.speakerForStrip(2, "Other label", 4), stripSpeaker);
}

TEST(Session, ApplyLiveUpdates) {
  const Uuid a = Uuid::random();
  struct Case {
    const char* what;
    std::int64_t fromWord;
    int updateWords;
    std::size_t wordsAfter;
    std::int64_t counted;
  };
  // Each session starts with ten words, and an update replaces those from fromWord on. From 4 with
  // no words leaves 4; from 25 is taken as 10, so two more make 12. Only cases that drop existing
  // words raise the edit version.
  const std::vector<Case> cases = {
      {"append two", 10, 2, 12, 0}, {"replace all", 0, 10, 10, 1}, {"negative is 0", -3, 10, 10, 1},
      {"beyond appends", 25, 2, 12, 0}, {"drop six", 4, 0, 4, 1},
  };
  for (const Case& c : cases) {
    Session s(sample(10));
    std::vector<Word> incoming;
    for (int i = 0; i < c.updateWords; ++i) incoming.push_back(Word{"u", 20.0 + i, 20.5 + i, a});
    s.apply(updateFrom(c.fromWord, incoming));
    EXPECT_EQ(s.words()->size(), c.wordsAfter) << c.what;
    EXPECT_EQ(*s.editVersion(), c.counted) << c.what;
    if (c.updateWords > 0) {
      // a is a fresh id that no sample word has, so the last word must come from the update.
      EXPECT_EQ(s.words()->back().speakerID, a) << c.what;
    }
  }
}

TEST(Session, ApplyReplacesListsSilentlyWhenEqualAndClearsAbsentValues) {
  const SessionData d = sample(3);
  Session s(d);
  // Three is the word count, so the empty word list neither drops nor adds anything.
  LiveUpdate u = updateFrom(3, {});
  u.speakers = d.speakers;
  u.notes = d.notes;
  u.cuts = d.cuts;
  u.takes = d.takes;
  u.highlights = d.highlights;
  u.citations = d.citations;
  u.volatileText = "live";
  u.duration = 50;
  Counter speakers(s.speakers());
  Counter notes(s.notes());
  Counter cuts(s.cuts());
  Counter takes(s.takes());
  Counter highlights(s.highlights());
  Counter citations(s.citations());
  Counter volatileText(s.volatileText());
  s.apply(u);
  // Counts only go up, so a sum of 0 proves that none of the six lists notified.
  EXPECT_EQ(speakers.count + notes.count + cuts.count + takes.count + highlights.count + citations.count, 0);
  EXPECT_EQ(volatileText.count, 1);
  // The session had both a speaker and a video sync; the update names neither, so both are
  // cleared.
  EXPECT_FALSE(*s.currentSpeakerID());
  EXPECT_FALSE(*s.videoSync());
  EXPECT_EQ(*s.duration(), 50);
  EXPECT_EQ(*s.videoOffset(), 0.5);  // not part of an update
  EXPECT_EQ(*s.title(), "Sample");
}

TEST(Session, EqualAssignmentIsSilentInPlaceChangesNotify) {
  Session s(sample(1));
  Counter title(s.title());
  Counter words(s.words());
  Counter edit(s.editVersion());
  s.setTitle("Sample");
  EXPECT_EQ(title.count, 0);
  s.setTitle("New");
  EXPECT_EQ(title.count, 1);
  s.appendFinal({{"hi", 5, 5.2}});
  EXPECT_EQ(words.count, 1);
  EXPECT_EQ(edit.count, 0);  // appending is not a counted edit
}

TEST(Session, SettersRefuseNonFiniteValues) {
  Session s(sample(1));
  s.setDuration(std::nan(""));
  s.setVideoOffset(INFINITY);
  // The bad number sits deep inside the value, yet the whole sync is refused and the old one, with
  // 5.1, stays.
  VideoSync bad(SyncMap{{{0, NAN}}}, 1, std::nullopt, 0);
  s.setVideoSync(bad);
  s.setTimecode(TimecodeClock{NAN, 25, false});
  s.setVideoTiles(std::vector<VideoTile>{{0, VideoRegion{NAN, 0, 1, 1}, std::nullopt, std::nullopt}});
  EXPECT_EQ(*s.duration(), 42);
  EXPECT_EQ(*s.videoOffset(), 0.5);
  EXPECT_EQ(s.videoSync()->value().firstFrameHost, 5.1);
  EXPECT_EQ(s.timecode()->value().startSeconds, 10);
  EXPECT_EQ(s.videoTiles()->value()[0].strip, 0);
  EXPECT_NO_THROW(encodeSessionDocument(s.snapshot()));
}

}  // namespace
}  // namespace corvel::core
