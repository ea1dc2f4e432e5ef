/*
 * Drives LiveDiffer with real Session objects and checks what its updates hold, then checks
 * LiveFollower, apply() and the session's WordsMark on their own. Sessions are mostly built from
 * ten fixed words. A differ is primed with full() and, where an edit has to count, with one more
 * update, because it learns the session's edit version from that first update. The long random run
 * holds the differ against a word-by-word search and against viewer copies kept by applying its
 * updates, one by one and merged in pairs.
 */
#include "src/core/link/live_differ.h"

#include <gtest/gtest.h>

#include <random>

#include "src/core/testing/ids.h"

namespace corvel::core {
namespace live_differ_test {

using corvel::core::testing::idOf;

const base::Uuid kAnna = idOf(1);
const base::Uuid kBen = idOf(2);

// Ten words "w0" … "w9" by Anna, one second apart, each half a second long.
SessionData tenWords() {
  SessionData d;
  d.title = "Interview";
  // Ben speaks none of the words, so giving him one is a real change. The colors, 0 for Anna and 1
  // for Ben, matter to the tests that call setColor.
  d.speakers = {Speaker{kAnna, 1, "Anna", 0}, Speaker{kBen, 2, std::nullopt, 1}};
  // Word 5 runs from 5.0 to 5.5, which is why a span of 5.3 to 5.4 can single it out.
  for (int i = 0; i < 10; ++i) d.words.push_back(Word{"w" + std::to_string(i), i * 1.0, i + 0.5, kAnna});
  d.duration = 10;
  return d;
}

StripLooks looks(const std::string& label) { return {StripLook(label)}; }

std::vector<Word> slice(const std::vector<Word>& w, std::size_t from) { return {w.begin() + from, w.end()}; }

// A differ that has published `data` and then one update of `session`, so the
// session's edit counter is known to it.
LiveDiffer following(const SessionData& data, const Session& session) {
  LiveDiffer d;
  d.full(data, "F", {});
  // The result is dropped because it has to be empty: the session equals `data`. Were anything
  // sent here, the tests that expect seq 1 next would fail.
  d.update(session, {});
  return d;
}

TEST(LiveDifferTest, NothingChangedGivesNothingAndKeepsTheNumber) {
  const SessionData data = tenWords();
  Session session(data);
  LiveDiffer d;
  d.full(data, "F", looks("A"));
  EXPECT_EQ(d.update(session, looks("A")), std::nullopt);
  EXPECT_EQ(d.update(session, looks("A")), std::nullopt);
  // Turns without news use up no number, so a viewer sees no gap.
  EXPECT_EQ(d.seq(), 0);
}

TEST(LiveDifferTest, AppendedWordsSendOnlyTheTail) {
  const SessionData data = tenWords();
  Session session(data);
  LiveDiffer d = following(data, session);
  session.appendFinal({{"new", 10, 10.4}, {"words", 11, 11.4}});
  const auto u = d.update(session, {});
  ASSERT_TRUE(u);
  EXPECT_EQ(u->seq, 1);
  // The old words have indexes 0 to 9, so the tail starts at 10.
  EXPECT_EQ(u->fromWord, 10);
  EXPECT_EQ(u->words, slice(session.words().get(), 10));
  EXPECT_EQ(u->volatileText, "");
  EXPECT_EQ(u->speakers, session.speakers().get());
  EXPECT_EQ(u->strips, std::nullopt);
  EXPECT_EQ(d.sentWords(), session.words().get());
  EXPECT_EQ(d.update(session, {}), std::nullopt);
}

TEST(LiveDifferTest, ASpeakerReassignedInsideTheTranscriptResendsFromThatWord) {
  const SessionData data = tenWords();
  Session session(data);
  LiveDiffer d = following(data, session);
  const std::int64_t version = session.editVersion().get();
  session.assignSpeaker(kBen, 5.3, 5.4);  // holds only word 5's speech point
  // A live speaker assignment is not an edit. If it moved the version, the update would start at
  // word 0 and the check for 5 would prove nothing.
  ASSERT_EQ(session.editVersion().get(), version);
  const auto u = d.update(session, {});
  ASSERT_TRUE(u);
  EXPECT_EQ(u->fromWord, 5);
  EXPECT_EQ(u->words, slice(session.words().get(), 5));
  EXPECT_EQ(u->words.front().speakerID, kBen);
  // The current speaker follows the assignment, although the last word is still Anna's.
  EXPECT_EQ(u->currentSpeakerID, kBen);
}

TEST(LiveDifferTest, ASpeakerSpanThatChangesNoWordResendsNoWord) {
  const SessionData data = tenWords();
  Session session(data);
  LiveDiffer d = following(data, session);
  session.assignSpeaker(kAnna, 5.3, 5.4);  // word 5 rewritten with the speaker it had
  EXPECT_EQ(d.update(session, {}), std::nullopt);
  // The rewrite touches word 5 again just before the append. The update must still start at 10, so
  // a touched word has to be compared with the sent one before it counts as changed.
  session.assignSpeaker(kAnna, 5.3, 5.4);
  session.appendFinal({{"more", 10, 10.4}});
  const auto u = d.update(session, {});
  ASSERT_TRUE(u);
  EXPECT_EQ(u->fromWord, 10);
  EXPECT_EQ(u->words.size(), 1u);
}

TEST(LiveDifferTest, AnEditResendsEveryWord) {
  const SessionData data = tenWords();
  Session session(data);
  LiveDiffer d = following(data, session);
  // No word changes here; the moved edit version alone makes the differ send all ten again.
  session.setColor(kAnna, 3);
  const auto u = d.update(session, {});
  ASSERT_TRUE(u);
  EXPECT_EQ(u->fromWord, 0);
  EXPECT_EQ(u->words, session.words().get());
  EXPECT_EQ(u->editVersion, session.editVersion().get());
  EXPECT_EQ(u->speakers[0].colorIndex, 3);
}

TEST(LiveDifferTest, TheFirstUpdateAfterAFullNeverCountsAnEdit) {
  const SessionData data = tenWords();
  Session session(data);
  // Anna already has color 0, so the speakers stay equal and just the counter moves.
  session.setColor(kAnna, 0);  // editVersion 1, nothing else differs
  LiveDiffer d;
  d.full(data, "F", {});
  EXPECT_EQ(d.update(session, {}), std::nullopt);
  // A full holds no edit version, so the first update takes over the session's version even when
  // it returns nothing.
  EXPECT_EQ(d.sentEditVersion(), session.editVersion().get());
}

TEST(LiveDifferTest, WordsRemovedFromTheEndCountAsAChange) {
  SessionData seven = tenWords();
  seven.words.resize(7);
  Session session(seven);
  LiveDiffer d;
  // The differ believes ten words were sent while the session holds seven. All seven agree, so the
  // change starts at the shorter count, 7, with an empty tail that makes the viewer cut its list
  // there.
  d.full(tenWords(), "F", {});
  const auto u = d.update(session, {});
  ASSERT_TRUE(u);
  EXPECT_EQ(u->fromWord, 7);
  EXPECT_TRUE(u->words.empty());
  SessionData viewer = tenWords();
  apply(viewer, *u);
  EXPECT_EQ(viewer.words, seven.words);
}

TEST(LiveDifferTest, FullStateMatchesWhatAViewerRebuilds) {
  // Volatile text after a full: only the volatile text is news.
  const SessionData data = tenWords();
  Session session(data);
  session.setVolatile("and then");
  LiveDiffer d;
  d.full(data, "F", {});
  auto u = d.update(session, {});
  ASSERT_TRUE(u);
  EXPECT_EQ(u->fromWord, 10);
  EXPECT_TRUE(u->words.empty());
  EXPECT_EQ(u->volatileText, "and then");

  // No words in the full: a current speaker of the session is news.
  SessionData empty;
  empty.speakers = data.speakers;
  Session quiet(empty);
  // Without words the full implies no current speaker, so Ben is news although the word list stays
  // empty.
  quiet.assignSpeaker(kBen, 0, 1);
  LiveDiffer e;
  e.full(empty, "F", {});
  u = e.update(quiet, {});
  ASSERT_TRUE(u);
  EXPECT_EQ(u->currentSpeakerID, kBen);
  EXPECT_EQ(u->fromWord, 0);
}

TEST(LiveDifferTest, StripsTravelOnlyWhenTheyChange) {
  const SessionData data = tenWords();
  Session session(data);
  LiveDiffer d;
  d.full(data, "F", looks("A"));
  auto u = d.update(session, looks("B"));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->strips, looks("B"));
  EXPECT_EQ(u->fromWord, 10);
  EXPECT_TRUE(u->words.empty());
  // Something else has to change, or there would be no update in which to see that the strips are
  // left out.
  session.setVolatile("x");
  u = d.update(session, looks("B"));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->strips, std::nullopt);
  u = d.update(session, {});
  ASSERT_TRUE(u);
  EXPECT_EQ(u->strips, StripLooks{});  // no strips at all is news too
}

TEST(LiveDifferTest, VideoSyncAndListsAreCompared) {
  const SessionData data = tenWords();
  Session session(data);
  LiveDiffer d = following(data, session);
  session.setVideoSync(std::nullopt);
  EXPECT_EQ(d.update(session, {}), std::nullopt);  // absent before and after
  session.setVideoSync(VideoSync{});
  auto u = d.update(session, {});
  ASSERT_TRUE(u);
  EXPECT_EQ(u->videoSync, VideoSync{});

  session.addNote("check this", 3, std::nullopt, std::nullopt, idOf(9));
  u = d.update(session, {});
  ASSERT_TRUE(u);
  ASSERT_EQ(u->noteChanges.size(), 1u);  // the note that changed, not the list
  EXPECT_EQ(u->videoSync, VideoSync{});  // unchanged fields still travel whole
  EXPECT_EQ(u->speakers, data.speakers);
  // The video sync was update 1. The turn that returned nothing before it took no number.
  EXPECT_EQ(u->seq, 2);
}

TEST(LiveDifferTest, AFullRestartsTheNumbering) {
  const SessionData data = tenWords();
  Session session(data);
  LiveDiffer d = following(data, session);
  session.setVolatile("a");
  EXPECT_EQ(d.update(session, {})->seq, 1);
  session.setVolatile("b");
  EXPECT_EQ(d.update(session, {})->seq, 2);
  const Full full = d.full(session.snapshot(), "2026-03-01 1000", looks("A"));
  EXPECT_EQ(full, (Full{"2026-03-01 1000", session.snapshot(), looks("A")}));
  EXPECT_EQ(d.seq(), 0);
  // "b" is still the session's volatile text, so there is an update to read the number from.
  EXPECT_EQ(d.update(session, looks("A"))->seq, 1);  // the full carries no volatile text
}

TEST(LiveDifferTest, ADifferentSessionObjectIsComparedInFull) {
  // The differ outlives sessions; a new session object with its own change
  // count must never be taken for the one it followed.
  const SessionData data = tenWords();
  Session first(data);
  LiveDiffer d = following(data, first);
  SessionData changed = data;
  changed.words[2].text = "other";
  Session second(changed);
  // Taken for the first session, the second would seem unchanged and word 2 would be missed.
  // Starting at 2 rather than 0 also shows that this does not count as an edit.
  const auto u = d.update(second, {});
  ASSERT_TRUE(u);
  EXPECT_EQ(u->fromWord, 2);
}

TEST(LiveFollowerTest, AcceptsOnlyTheNextNumber) {
  LiveFollower f;
  LiveUpdate u;
  u.seq = 1;
  EXPECT_TRUE(f.accept(u));
  EXPECT_EQ(f.expected(), 2);
  u.seq = 3;
  EXPECT_FALSE(f.accept(u));
  // A refused update leaves the expected number alone, so 2 is still accepted after 3 was turned
  // away.
  EXPECT_EQ(f.expected(), 2);
  u.seq = 2;
  EXPECT_TRUE(f.accept(u));
  f.reset();
  u.seq = 1;
  EXPECT_TRUE(f.accept(u));
}

TEST(SessionDataApplyTest, FromWordOutsideTheListIsClamped) {
  const std::vector<Word> extra = {Word{"x", 20, 21, kBen}};
  const struct {
    std::int64_t fromWord;
    // How many of the ten old words survive: -4 is treated as 0, and 25 as the word count, 10. The
    // one extra word then follows them.
    std::size_t kept;
  } cases[] = {{-4, 0}, {0, 0}, {3, 3}, {10, 10}, {25, 10}};
  for (const auto& c : cases) {
    SessionData data = tenWords();
    LiveUpdate u;
    u.fromWord = c.fromWord;
    u.words = extra;
    u.duration = 21;
    u.speakers = {Speaker{kBen, 1, std::nullopt, std::nullopt}};
    apply(data, u);
    ASSERT_EQ(data.words.size(), c.kept + 1) << c.fromWord;
    EXPECT_EQ(data.words.back(), extra[0]);
    EXPECT_EQ(data.duration, 21);
    EXPECT_EQ(data.speakers, u.speakers);
    EXPECT_EQ(data.videoSync, std::nullopt);
    EXPECT_EQ(data.title, "Interview");  // carried by no update
  }
}

// The link host's merge of two held-back updates, as a receiver must see it.
LiveUpdate composed(const LiveUpdate& u1, const LiveUpdate& u2) {
  // The later update already holds the current small lists, texts and number, so the merge starts
  // from it. The random run adds no notes, so none are merged here.
  LiveUpdate c = u2;
  // Words between the two starts exist in u1 alone. With u1 from 10 and u2 from 12, the first two
  // words of u1 go in front of those of u2. If u2 starts at or before u1, its own tail covers
  // everything.
  if (u1.fromWord < u2.fromWord) {
    c.fromWord = u1.fromWord;
    c.words.assign(u1.words.begin(), u1.words.begin() + (u2.fromWord - u1.fromWord));
    c.words.insert(c.words.end(), u2.words.begin(), u2.words.end());
  }
  // Absent strips mean "keep what you have", so looks sent in u1 would be lost unless carried
  // over.
  if (!c.strips) c.strips = u1.strips;
  return c;
}

// Drives a recording session through random live changes and edits, checking
// every update against a plain reference: the first differing word found by
// comparing everything, and a viewer copy kept by applying the updates.
TEST(LiveDifferTest, RandomRecordingAgreesWithAFullComparison) {
  // The fixed seed repeats the same run every time, so a failing turn can be reproduced.
  std::mt19937 random(7);
  const SessionData start = tenWords();
  Session session(start);
  LiveDiffer d;
  d.full(start, "F", {});
  SessionData viewer = start;
  SessionData merged = start;
  std::vector<Word> reference = start.words;
  std::optional<LiveUpdate> held;
  double clock = 10;
  int updates = 0;
  for (int turn = 0; turn < 600; ++turn) {
    // Zero to three changes, so some turns have nothing to publish.
    const int changes = static_cast<int>(random() % 4);
    for (int c = 0; c < changes; ++c) {
      switch (random() % 7) {
        case 0:
        case 1:
        case 2: {
          std::vector<Session::FinalWord> words;
          for (int k = 0, n = 1 + static_cast<int>(random() % 4); k < n; ++k) {
            words.push_back({"t" + std::to_string(turn), clock, clock + 0.4});
            clock += 0.5;
          }
          session.appendFinal(words);
          break;
        }
        case 3: {
          // The span starts 1.0 to 8.9 s before the clock, so reassignments land among recent
          // words.
          const double at = clock - 1 - (random() % 80) / 10.0;
          session.assignSpeaker((random() & 1) ? kAnna : kBen, at, at + 0.7);
          break;
        }
        case 4: session.setVolatile("v" + std::to_string(random() % 3)); break;
        case 5: session.setDuration(clock); break;
        case 6:
          // About one change in 70 is an edit, which leaves most updates to test the search for
          // the first changed word.
          if (random() % 10 == 0) session.setColor(kBen, static_cast<int>(random() % 5));
          break;
      }
    }
    const std::vector<Word>& now = session.words().get();
    std::size_t expectedFrom = 0;
    // This search must run before `reference` takes over the new words. When the shared words all
    // agree it stops at the shorter count, as the differ does.
    while (expectedFrom < std::min(now.size(), reference.size()) && now[expectedFrom] == reference[expectedFrom]) {
      ++expectedFrom;
    }
    // Before the first update the differ knows no version; falling back to the session's own
    // expects that update not to count as an edit.
    const std::int64_t versionBefore = d.sentEditVersion().value_or(session.editVersion().get());
    const auto u = d.update(session, {});
    reference = now;
    if (!u) continue;
    ++updates;
    if (u->editVersion == versionBefore) {
      EXPECT_EQ(u->fromWord, static_cast<std::int64_t>(expectedFrom)) << "turn " << turn;
    } else {
      EXPECT_EQ(u->fromWord, 0);
    }
    EXPECT_EQ(u->seq, updates);
    apply(viewer, *u);
    ASSERT_EQ(viewer.words, now) << "turn " << turn;
    // Hold every second update back and send the pair merged.
    if (held) {
      // `merged` lags behind until a pair is complete, so it is compared only after the second
      // update.
      apply(merged, composed(*held, *u));
      ASSERT_EQ(merged.words, now) << "turn " << turn;
      EXPECT_EQ(merged.notes, viewer.notes);
      held.reset();
    } else {
      held = u;
    }
  }
  // Guards against a run that passes because hardly anything was published.
  EXPECT_GT(updates, 300);
  EXPECT_EQ(viewer.speakers, session.speakers().get());
}

TEST(SessionWordsMarkTest, ReportsTheLowestChangedWord) {
  Session session(tenWords());
  auto mark = session.wordsMark();
  EXPECT_EQ(session.wordsChangedSince(mark), std::nullopt);

  session.appendFinal({{"a", 10, 10.4}});
  EXPECT_EQ(session.wordsChangedSince(mark), 10u);
  session.assignSpeaker(kBen, 7.3, 7.4);
  // The mark is still the one from before the append, so both changes count and the lower of 10
  // and 7 is reported.
  EXPECT_EQ(session.wordsChangedSince(mark), 7u);
  mark = session.wordsMark();
  // The line covers words 3 and 4.
  session.changeSpeaker(Line{kAnna, HalfOpenRange{3, 5}}, kBen);
  EXPECT_EQ(session.wordsChangedSince(mark), 3u);
  mark = session.wordsMark();
  LiveUpdate u;
  // With no words of its own, this update changes the list from word 4 on.
  u.fromWord = 4;
  session.apply(u);
  EXPECT_EQ(session.wordsChangedSince(mark), 4u);

  Session other(tenWords());
  // A mark from another session says nothing about this one, so every word counts as changed.
  EXPECT_EQ(other.wordsChangedSince(mark), 0u);
  mark = session.wordsMark();
  for (int i = 0; i < 100; ++i) session.appendFinal({{"b", 20.0 + i, 20.5 + i}});
  EXPECT_EQ(session.wordsChangedSince(mark), 0u);  // more changes than are kept
}

}  // namespace live_differ_test
}  // namespace corvel::core
