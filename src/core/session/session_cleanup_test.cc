/*
 * Checks speaker cleanup on small hand-made sessions: how labels are matched to speakers, when a
 * speaker is added or dropped, and that the returned snapshot undoes the change. Each test fills a
 * Fixture's SessionData, builds a Session from it, runs applyCleanup with literal spans and reads
 * back the words and speakers. The speakers must be listed in the data by the test itself, as
 * adding words does not do it.
 */
#include <gtest/gtest.h>

#include "src/core/session/session.h"

namespace corvel::core {
namespace session_cleanup_test {

using base::Uuid;

// Start times continue from the words already present, so word i starts at second i and probes at
// i + 0.35. A span from 5 to 8 therefore holds exactly words 5, 6 and 7, and span bounds in the
// tests can be read as word indexes.
struct Fixture {
  SessionData data;
  Uuid x = Uuid::random(), y = Uuid::random();
  // Words one second apart, 0.5 s long; probe times at start + 0.35.
  void addWords(const Uuid& speaker, int count) {
    for (int i = 0; i < count; ++i) {
      const double t = static_cast<double>(data.words.size());
      data.words.push_back(Word{"w", t, t + 0.5, speaker});
    }
  }
  std::vector<Uuid> speakersOfWords(const Session& s) const {
    std::vector<Uuid> out;
    for (const Word& w : *s.words()) out.push_back(w.speakerID);
    return out;
  }
};

// A gets 5 votes for x and 3 for y, B gets 4 for y. A takes x and B takes y, so words 5 to 7 move
// from y to x.
TEST(SessionCleanup, MostWordsKeepTheirSpeakerAndTheRestMoveOver) {
  Fixture f;
  f.data.speakers = {{f.x, 1, std::nullopt, std::nullopt}, {f.y, 2, std::nullopt, std::nullopt}};
  f.addWords(f.x, 5);  // words 0..4
  f.addWords(f.y, 3);  // 5..7
  f.addWords(f.y, 4);  // 8..11
  Session s(f.data);
  const SessionData before = s.snapshot();
  const SessionData undo = s.applyCleanup({{"A", 0, 8}, {"B", 8, 12}});
  EXPECT_EQ(undo, before);
  std::vector<Uuid> expected(8, f.x);
  expected.insert(expected.end(), 4, f.y);
  EXPECT_EQ(f.speakersOfWords(s), expected);
  // The whole cleanup is one counted edit, however many words move.
  EXPECT_EQ(*s.editVersion(), 1);
  s.restore(undo);
  EXPECT_EQ(s.snapshot(), before);
}

// Both labels vote only for x. A wins it with 5 votes against 3, so B needs a new speaker; the
// named one has no votes and is not handed out.
TEST(SessionCleanup, ALabelWithoutAFreeSpeakerGetsANewOne) {
  Fixture f;
  const Uuid named = Uuid::random();
  f.data.speakers = {{f.x, 1, std::nullopt, std::nullopt}, {named, 7, "Keep", std::nullopt}};
  f.addWords(f.x, 8);
  Session s(f.data);
  s.applyCleanup({{"A", 0, 5}, {"B", 5, 8}});
  const auto& speakers = *s.speakers();
  ASSERT_EQ(speakers.size(), 3u);
  EXPECT_EQ(speakers[2].number, 8);  // one above the highest
  EXPECT_FALSE(speakers[2].name);
  for (int i = 5; i < 8; ++i) EXPECT_EQ((*s.words())[static_cast<std::size_t>(i)].speakerID, speakers[2].id);
  EXPECT_EQ(speakers[1].id, named);  // named, without words: stays
}

TEST(SessionCleanup, EqualCountsPreferTheNamedSpeakerAndNewSpeakersFollowLabelOrder) {
  Fixture f;
  f.data.speakers = {{f.x, 1, std::nullopt, std::nullopt}, {f.y, 2, "Yan", std::nullopt}};
  f.addWords(f.x, 4);
  f.addWords(f.y, 4);
  f.addWords(f.x, 2);  // 8, 9
  Session s(f.data);
  // A has 4 votes for each speaker, and the name decides for y. That leaves x free for S10, and S2
  // gets the new speaker.
  s.applyCleanup({{"A", 0, 8}, {"S2", 8, 9}, {"S10", 9, 10}});
  const auto& w = *s.words();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(w[static_cast<std::size_t>(i)].speakerID, f.y);
  // A takes Yan; x's best remaining label... S10 < S2 in text order.
  // x holds one word in each of S2 and S10: equal counts, same speaker: S10 first.
  EXPECT_EQ(w[9].speakerID, f.x);
  const auto& speakers = *s.speakers();
  ASSERT_EQ(speakers.size(), 3u);
  EXPECT_EQ(w[8].speakerID, speakers[2].id);
  EXPECT_EQ(speakers[2].number, 3);
}

// A takes the only speaker with 6 votes, leaving two labels to be given new ones.
TEST(SessionCleanup, NewSpeakersForSeveralLabelsAreNumberedInTextOrder) {
  Fixture f;
  f.data.speakers = {{f.x, 1, std::nullopt, std::nullopt}};
  f.addWords(f.x, 10);
  Session s(f.data);
  s.applyCleanup({{"A", 0, 6}, {"S2", 6, 8}, {"S10", 8, 10}});
  const auto& speakers = *s.speakers();
  ASSERT_EQ(speakers.size(), 3u);
  EXPECT_EQ((*s.words())[8].speakerID, speakers[1].id);  // S10 made first: number 2
  EXPECT_EQ(speakers[1].number, 2);
  EXPECT_EQ((*s.words())[6].speakerID, speakers[2].id);
}

TEST(SessionCleanup, ProbeTimesAndOverlaps) {
  Fixture f;
  f.data.speakers = {{f.x, 1, std::nullopt, std::nullopt}, {f.y, 2, "Y", std::nullopt}};
  f.data.words = {Word{"a", 1.0, 1.2, f.x}, Word{"b", 2.0, 3.0, f.x}, Word{"c", 4.0, 4.3, f.x}};
  Session s(f.data);
  // a probes at 1.1 (end of span: outside), b at 2.85 (both spans: later wins), c at 4.15 (start: inside).
  s.applyCleanup({{"L", 0, 1.1}, {"M", 2, 3}, {"N", 2.5, 2.9}, {"M", 4.15, 5}});
  const auto& w = *s.words();
  EXPECT_EQ(w[0].speakerID, f.x);
  EXPECT_NE(w[1].speakerID, w[2].speakerID);
}

// Without spans there are no votes, yet the speaker list is still pruned and the edit still
// counted.
TEST(SessionCleanup, NoSpansStillPrunesAndCounts) {
  Fixture f;
  const Uuid silent = Uuid::random(), named = Uuid::random();
  f.data.speakers = {{f.x, 1, std::nullopt, std::nullopt}, {silent, 2, std::nullopt, std::nullopt},
                     {named, 3, "N", std::nullopt}};
  f.addWords(f.x, 2);
  Session s(f.data);
  const SessionData before = s.snapshot();
  EXPECT_EQ(s.applyCleanup({}), before);
  EXPECT_EQ(s.speakers()->size(), 2u);
  EXPECT_EQ(*s.editVersion(), 1);
  EXPECT_EQ(f.speakersOfWords(s), (std::vector<Uuid>{f.x, f.x}));

  SessionData noWords;
  noWords.speakers = f.data.speakers;
  Session empty(noWords);
  // A span that holds no word casts no vote, so its label adds no speaker.
  empty.applyCleanup({{"A", 0, 1}});
  ASSERT_EQ(empty.speakers()->size(), 1u);
  EXPECT_EQ(empty.speakers()->front().id, named);
}

}  // namespace session_cleanup_test
}  // namespace corvel::core
