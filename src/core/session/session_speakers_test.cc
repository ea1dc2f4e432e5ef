/*
 * These tests cover speaker corrections on a live session: renaming, colouring, reassigning a line
 * and merging two speakers. They create speakers directly or through diarizer slots, feed words in
 * with appendFinal, and then check the speaker list, the words' speaker ids and the edit version.
 * Speaker numbers matter as well, since a merge can renumber the speaker that remains.
 */
#include <gtest/gtest.h>

#include "src/core/session/session.h"

namespace corvel::core {
namespace {

using base::Uuid;

// Points into the session's own list and is null for an unknown id, so the tests look the speaker
// up again after each edit instead of keeping the pointer.
const Speaker* find(const Session& s, const Uuid& id) {
  for (const Speaker& sp : *s.speakers()) {
    if (sp.id == id) return &sp;
  }
  return nullptr;
}

TEST(SessionSpeakers, RenameTrimsAndBlankMeansNoName) {
  Session s;
  const Uuid a = s.newSpeaker();
  s.rename(a, "  Ann  \n");
  EXPECT_EQ(find(s, a)->name, "Ann");
  EXPECT_EQ(*s.editVersion(), 1);
  s.rename(a, "Ann");  // same name still counts
  EXPECT_EQ(*s.editVersion(), 2);
  for (const std::optional<std::string>& blank : {std::optional<std::string>("   "), std::optional<std::string>(""),
                                                  std::optional<std::string>()}) {
    s.rename(a, "X");
    s.rename(a, blank);
    EXPECT_FALSE(find(s, a)->name);
    // Without a name, the shown one is built from the speaker's number.
    EXPECT_EQ(s.speakerName(a), "PERSON 1");
  }
  const auto version = *s.editVersion();
  s.rename(Uuid::random(), "Nobody");
  s.setColor(Uuid::random(), 1);
  EXPECT_EQ(*s.editVersion(), version);
  s.setColor(a, 9);
  EXPECT_EQ(find(s, a)->colorIndex, 9);
  s.setColor(a, std::nullopt);
  EXPECT_FALSE(find(s, a)->colorIndex);
  EXPECT_EQ(*s.editVersion(), version + 2);
}

TEST(SessionSpeakers, ChangeSpeakerOfALineSkipsIndicesOutsideTheWords) {
  Session s;
  s.appendFinal({{"a", 0, 1}, {"b", 1, 2}, {"c", 2, 3}, {"d", 3, 4}, {"e", 4, 5}});
  const Uuid first = s.words()->front().speakerID;
  const Uuid b = s.newSpeaker();
  // Of positions 3 to 6 only 3 and 4 exist, so just "d" and "e" change speaker.
  s.changeSpeaker(Line{b, {3, 7}}, b);
  std::vector<Uuid> ids;
  for (const Word& w : *s.words()) ids.push_back(w.speakerID);
  EXPECT_EQ(ids, (std::vector<Uuid>{first, first, first, b, b}));
  EXPECT_EQ(*s.editVersion(), 1);
  EXPECT_EQ(find(s, b)->number, 2);
  s.changeSpeaker(Line{b, {2, 2}}, b);  // empty range still counts
  EXPECT_EQ(*s.editVersion(), 2);
}

TEST(SessionSpeakers, MergeFoldsEverythingIntoTheRemainingSpeaker) {
  Session s;
  const Uuid one = s.speakerForDiarizerSlot(0);
  s.appendFinal({{"a", 0, 0.2}});
  const Uuid two = s.speakerForDiarizerSlot(1);
  const Uuid three = s.speakerForDiarizerSlot(2);
  s.speakerForStrip(0, "", std::nullopt);
  // This span puts "b" and "c", at 1 and 2 seconds, with `two`, and it reaches to 5 so that a word
  // arriving after the merge can still fall inside it.
  s.assignSpeaker(two, 1, 5);
  s.appendFinal({{"b", 1, 1.2}, {"c", 2, 2.2}});
  s.addCitation(Citation(Uuid::random(), Citation::Kind::source, Uuid::random(), 1, two, "", Citation::Status::found));
  s.setVideoTiles(std::vector<VideoTile>{{1, VideoRegion::full, two, std::nullopt}});
  // Speaker numbers so far: one = 1, two = 2 (spoke), three = 3.
  s.merge(two, three);
  for (const Word& w : *s.words()) EXPECT_NE(w.speakerID, two);
  EXPECT_EQ(s.speakerForDiarizerSlot(1), three);
  EXPECT_EQ(*s.currentSpeakerID(), three);
  EXPECT_FALSE(find(s, two));
  // three had no words and no name: renumbered by first speech (one is 1).
  EXPECT_EQ(find(s, three)->number, 2);
  EXPECT_EQ(find(s, one)->number, 1);
  // Only the merge counted; appending words, assigning a span, adding the citation and setting the
  // tiles did not.
  EXPECT_EQ(*s.editVersion(), 1);
  // Late words inside the old span of `two` now go to `three`.
  s.appendFinal({{"d", 3, 3.2}});
  EXPECT_EQ(s.words()->back().speakerID, three);
  // Citations and tiles are left alone.
  EXPECT_EQ(s.citations()->front().speakerID, two);
  EXPECT_EQ(s.videoTiles()->value()[0].speaker, two);
}

TEST(SessionSpeakers, MergeKeepsNumbersOfOthersAndOfNamedOrSpokenTargets) {
  Session s;
  const Uuid p1 = s.newSpeaker(), p2 = s.newSpeaker(), p3 = s.addSpeaker("Cy", std::nullopt);
  // The word at 0.1 falls in this span, so p2 has spoken by the time it is merged away.
  s.assignSpeaker(p2, 0, 1);
  s.appendFinal({{"x", 0.1, 0.2}});
  s.merge(p2, p3);
  EXPECT_EQ(find(s, p1)->number, 1);
  EXPECT_EQ(find(s, p3)->number, 3);  // named: keeps its number, gap at 2
  EXPECT_EQ(s.speakers()->size(), 2u);

  const auto version = *s.editVersion();
  s.merge(p3, p3);
  EXPECT_EQ(*s.editVersion(), version);
  const auto speakersBefore = *s.speakers();
  // The unknown id leaves the speaker list as it was but moves the version, whereas merging p3
  // with itself did not.
  s.merge(Uuid::random(), p1);
  EXPECT_EQ(*s.editVersion(), version + 1);
  EXPECT_EQ(*s.speakers(), speakersBefore);
}

}  // namespace
}  // namespace corvel::core
