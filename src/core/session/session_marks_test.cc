/*
 * These tests drive the marks that a session keeps beside its words: highlights, cuts, takes,
 * notes and citations. Each test builds a session, applies edits and reads the lists back, usually
 * along with editVersion, the counter that tells which calls count as edits. Highlights, cuts,
 * takes and note contexts move that counter, while adding or editing a note and all the citation
 * calls here leave it alone. Word ranges include both of their bounds, and positions count from 0.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "src/core/session/session.h"

namespace corvel::core {
namespace {

using base::Uuid;

// Without starts, word i begins at second i and lasts half a second, so positions and times match.
// A non-empty starts needs at least count entries, because the index isn't checked.
SessionData withWords(int count, std::vector<double> starts = {}) {
  SessionData d;
  const Uuid speaker = Uuid::random();
  d.speakers = {{speaker, 1, std::nullopt, std::nullopt}};
  for (int i = 0; i < count; ++i) {
    const double t = starts.empty() ? i : starts[static_cast<std::size_t>(i)];
    d.words.push_back(Word{"w" + std::to_string(i), t, t + 0.5, speaker});
  }
  return d;
}

// The list's own order is kept, so a comparison checks the order of the marks as well as their
// bounds.
std::vector<WordRange> rangesOf(const std::vector<Highlight>& list) {
  std::vector<WordRange> out;
  for (const auto& h : list) out.push_back(h.words);
  return out;
}

std::vector<WordRange> rangesOf(const std::vector<CutMark>& list) {
  std::vector<WordRange> out;
  for (const auto& c : list) out.push_back(c.words);
  return out;
}

TEST(SessionMarks, HighlightsAreClampedAndNeverOverlap) {
  Session s(withWords(10));
  s.highlight({-3, 4}, HighlightColor::yellow);
  EXPECT_EQ(rangesOf(*s.highlights()), (std::vector<WordRange>{{0, 4}}));
  EXPECT_EQ(*s.editVersion(), 1);
  // Words run from 0 to 9, so nothing of 12 to 15 is left after clamping: no highlight is added
  // and the version stays at 1.
  s.highlight({12, 15}, HighlightColor::pink);
  EXPECT_EQ(*s.editVersion(), 1);

  Session t(withWords(10));
  t.highlight({2, 8}, HighlightColor::green);
  const Uuid old = t.highlights()->front().id;
  t.highlight({4, 5}, HighlightColor::pink);
  const auto& h = *t.highlights();
  ASSERT_EQ(h.size(), 3u);
  // Taking 4 to 5 out of green 2 to 8 leaves 2 to 3 and 6 to 8. The new highlight goes to the end
  // of the list, which is therefore not sorted by position.
  EXPECT_EQ(rangesOf(h), (std::vector<WordRange>{{2, 3}, {6, 8}, {4, 5}}));
  EXPECT_EQ(h[0].color, HighlightColor::green);
  EXPECT_EQ(h[1].color, HighlightColor::green);
  EXPECT_EQ(h[2].color, HighlightColor::pink);
  // Neither piece inherits the id of the split highlight, so an id held from before the split no
  // longer finds anything.
  EXPECT_NE(h[0].id, old);
  EXPECT_NE(h[1].id, old);
  EXPECT_EQ(t.highlightColor(4), HighlightColor::pink);
  EXPECT_EQ(t.highlightColor(7), HighlightColor::green);
  EXPECT_FALSE(t.highlightColor(9));
}

TEST(SessionMarks, ClearingHighlights) {
  Session s(withWords(10));
  s.highlight({1, 2}, HighlightColor::blue);
  s.highlight({5, 6}, HighlightColor::blue);
  s.clearHighlight({0, 9});
  EXPECT_TRUE(s.highlights()->empty());
  const auto version = *s.editVersion();
  // Clearing where nothing is highlighted still counts as an edit, unlike highlighting a range
  // with no words in it.
  s.clearHighlight({0, 9});
  EXPECT_EQ(*s.editVersion(), version + 1);
}

TEST(SessionMarks, LaterHighlightInTheListWinsForOverlapsFromAFile) {
  SessionData d;
  for (int i = 0; i < 10; ++i) d.words.push_back(Word{"w", double(i), i + 0.5, Uuid{}});
  // Loaded highlights may overlap, which highlight() itself never produces. Word 3 lies in both
  // ranges and takes the later one's blue; word 5 lies only in the yellow one.
  d.highlights = {{Uuid::random(), {0, 9}, HighlightColor::yellow}, {Uuid::random(), {3, 4}, HighlightColor::blue}};
  Session s(d);
  EXPECT_EQ(s.highlightColor(3), HighlightColor::blue);
  EXPECT_EQ(s.highlightColor(5), HighlightColor::yellow);
}

TEST(SessionMarks, CutsMergeWhenTheyOverlapOrTouch) {
  struct Case {
    const char* what;
    std::vector<WordRange> before;
    WordRange cut;
    std::vector<WordRange> after;
  };
  // Touching means adjacent positions: 3 to 5 adjoins both 2 and 6, so all three become 0 to 8. In
  // the second case word 3 still separates 0 to 2 from the new 4 to 8.
  const std::vector<Case> cases = {
      {"fills the gap", {{0, 2}, {6, 8}}, {3, 5}, {{0, 8}}},
      {"touches the right one only", {{0, 2}, {5, 8}}, {4, 4}, {{0, 2}, {4, 8}}},
      {"inside an existing cut", {{5, 9}}, {7, 7}, {{5, 9}}},
      {"sorted by lower bound", {{7, 8}}, {0, 1}, {{0, 1}, {7, 8}}},
  };
  for (const Case& c : cases) {
    Session s(withWords(12));
    for (const WordRange& r : c.before) s.markCut(r);
    // Read after the preparing cuts, so that exactly one step is expected from the cut under test,
    // even where it lies inside an existing one and the ranges stay the same.
    const auto version = *s.editVersion();
    s.markCut(c.cut);
    EXPECT_EQ(rangesOf(*s.cuts()), c.after) << c.what;
    EXPECT_EQ(*s.editVersion(), version + 1) << c.what;
  }
  Session s(withWords(10));
  s.markCut({5, 9});
  const Uuid old = s.cuts()->front().id;
  s.markCut({7, 7});
  EXPECT_NE(s.cuts()->front().id, old);  // the merged cut is a new one
}

TEST(SessionMarks, KeepingWordsSplitsACut) {
  Session s(withWords(10));
  s.markCut({0, 0});
  s.markCut({2, 8});
  const Uuid first = s.cuts()->front().id;
  s.clearCut({4, 5});
  EXPECT_EQ(rangesOf(*s.cuts()), (std::vector<WordRange>{{0, 0}, {2, 3}, {6, 8}}));
  EXPECT_EQ(s.cuts()->front().id, first);  // untouched marks keep their ids
  EXPECT_TRUE(s.isCut(3));
  EXPECT_FALSE(s.isCut(4));
  EXPECT_FALSE(s.isCut(20));
}

TEST(SessionMarks, CutsFromAFileMayReachPastTheWords) {
  SessionData d;
  d.words = {Word{"a", 0, 1, Uuid{}}};
  d.cuts = {{Uuid::random(), {3, 6}}};
  // The only word is at 0, yet position 4 counts as cut: loaded ranges aren't clamped to the
  // words, unlike those of a highlight made live.
  EXPECT_TRUE(Session(d).isCut(4));
}

TEST(SessionMarks, TakesStayInTimeOrder) {
  Session s(withWords(2));
  // A negative, NaN or infinite time is stored as 0. These three takes fill positions 0 to 2 of
  // the list checked below.
  EXPECT_EQ(s.addTake(TakeMark::Kind::stop, -1.5).time, 0);
  EXPECT_EQ(s.addTake(TakeMark::Kind::stop, NAN).time, 0);
  EXPECT_EQ(s.addTake(TakeMark::Kind::stop, INFINITY).time, 0);  // would block every save
  const TakeMark a = s.addTake(TakeMark::Kind::stop, 10);
  const TakeMark b = s.addTake(TakeMark::Kind::stop, 10);
  const TakeMark c = s.addTake(TakeMark::Kind::new_, 10);
  const TakeMark early = s.addTake(TakeMark::Kind::new_, 5);
  const auto& t = *s.takes();
  ASSERT_EQ(t.size(), 7u);
  // The take at 5 goes after the three at 0 and before those at 10. Takes with equal times keep
  // the order in which they were added, whatever their kind.
  EXPECT_EQ(t[3], early);
  EXPECT_EQ(t[4], a);
  EXPECT_EQ(t[5], b);
  EXPECT_EQ(t[6], c);
  EXPECT_EQ(*s.editVersion(), 7);
  s.removeTake(a.id);
  // An unknown id removes nothing but still counts: seven additions and two removals make version
  // 9.
  s.removeTake(Uuid::random());
  EXPECT_EQ(s.takes()->size(), 6u);
  EXPECT_EQ(*s.editVersion(), 9);
}

TEST(SessionMarks, NotesAnchorToTheLastWordStartedAtOrBeforeTheirTime) {
  Session s(withWords(4, {0.0, 1.0, 3.2, 4.0}));
  const Uuid id = Uuid::random();
  // A word starting exactly at the note's time counts, so 3.2 gives word 2. At 3.1 word 1 has
  // already ended, at 1.5, but is still the last one started.
  EXPECT_EQ(s.addNote("n", 3.2, std::nullopt, std::nullopt, id).anchorWord, 2);
  EXPECT_EQ(s.addNote("n", 3.1, std::nullopt, std::nullopt, Uuid::random()).anchorWord, 1);
  // No anchor word exists before the first word starts, or in a session without words.
  EXPECT_FALSE(s.addNote("n", -1, std::nullopt, std::nullopt, Uuid::random()).anchorWord);
  EXPECT_FALSE(Session().addNote("n", 5, std::nullopt, std::nullopt, Uuid::random()).anchorWord);
  const Note viewer = s.addNote("  from a viewer ", 1.5, "Kim", Uuid::random(), Uuid::random());
  EXPECT_EQ(viewer.text, "  from a viewer ");
  EXPECT_EQ(viewer.author, "Kim");
  EXPECT_EQ(*s.editVersion(), 0);
  s.editNote(id, "edited");
  EXPECT_EQ(s.notes()->front().text, "edited");
  EXPECT_EQ(s.notes()->front().anchorWord, 2);
  EXPECT_EQ(*s.editVersion(), 0);
}

TEST(SessionMarks, ANoteWithABrokenTimeStillLandsAndTheSessionStillSaves) {
  Session s(withWords(3));
  s.setDuration(2.75);
  const Note n = s.addNote("late", NAN, "Kim", Uuid::random(), Uuid::random());
  // A time that isn't a number is replaced by the session's duration, 2.75, and the anchor follows
  // from that: word 2 starts at 2.
  EXPECT_EQ(n.anchorTime, 2.75);
  EXPECT_EQ(n.anchorWord, 2);
  s.addNote("inf", -INFINITY, std::nullopt, std::nullopt, Uuid::random());
  EXPECT_NO_THROW(encodeSessionDocument(s.snapshot()));
}

TEST(SessionMarks, NoteContexts) {
  Session s(withWords(20));
  const Uuid id = s.addNote("n", 3, std::nullopt, std::nullopt, Uuid::random()).id;
  s.setNoteContext(id, WordRange{5, 100});
  EXPECT_EQ(s.notes()->front().context, (WordRange{5, 19}));
  // A range wholly past the last word, 19, removes the context instead of clamping it, and counts
  // as the second edit.
  s.setNoteContext(id, WordRange{30, 40});
  EXPECT_FALSE(s.notes()->front().context);
  EXPECT_EQ(*s.editVersion(), 2);
  // An unknown note id doesn't count as an edit here, in contrast to removeTake.
  s.setNoteContext(Uuid::random(), WordRange{1, 2});
  EXPECT_EQ(*s.editVersion(), 2);
  s.setNoteContext(id, WordRange{1, 2});
  s.setNoteContext(id, std::nullopt);
  EXPECT_FALSE(s.notes()->front().context);
}

TEST(SessionMarks, CitationsAndNoteDeletion) {
  Session s(withWords(3));
  const Note note = s.addNote("source", 1, std::nullopt, std::nullopt, Uuid::random());
  Citation c(Uuid::random(), Citation::Kind::source, note.id, 1, std::nullopt, "", Citation::Status::searching);
  s.addCitation(c);
  // The citation made from this note outlives it.
  s.deleteNote(note.id);
  EXPECT_TRUE(s.notes()->empty());
  ASSERT_EQ(s.citations()->size(), 1u);
  Citation stranger = c;
  stranger.id = Uuid::random();
  stranger.status = Citation::Status::found;
  // An update finds its citation by id. An unknown id neither adds an entry nor touches the
  // existing one.
  s.updateCitation(stranger);
  EXPECT_EQ(s.citations()->size(), 1u);
  EXPECT_EQ(s.citations()->front().status, Citation::Status::searching);
  c.status = Citation::Status::failed;
  s.updateCitation(c);
  EXPECT_EQ(s.citations()->front().status, Citation::Status::failed);
  s.deleteCitation(c.id);
  EXPECT_TRUE(s.citations()->empty());
  EXPECT_EQ(*s.editVersion(), 0);
}

}  // namespace
}  // namespace corvel::core
