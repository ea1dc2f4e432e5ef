/*
 * Pins how a viewer's notes are added, edited, deleted and merged. Each test starts from a fresh
 * session(), so a refused call can be checked by comparing the whole data with another session()
 * or with a copy taken beforehand. In these notes the last value is the author: it is empty for
 * the host's notes and kViewer or kOther for a viewer's.
 */
#include "src/core/link/viewer_notes.h"

#include <gtest/gtest.h>

#include <limits>

#include "src/core/testing/ids.h"

namespace corvel::core {
namespace viewer_notes_test {

using corvel::core::testing::idOf;

const base::Uuid kViewer = idOf(100);
const base::Uuid kOther = idOf(101);
const base::Date kNow{800'000'000};

// Words starting at 1, 2 and 3 seconds, and one note of the host.
SessionData session() {
  SessionData d;
  for (int i = 1; i <= 3; ++i) d.words.push_back(Word{"w", double(i), i + 0.5, idOf(50)});
  d.notes.push_back(Note{idOf(1), "host note", 1, 0, kNow, std::nullopt, std::nullopt, std::nullopt});
  return d;
}

Note viewerNote(std::uint8_t id, std::string text, const base::Uuid& author = kViewer) {
  return Note{idOf(id), std::move(text), 0, std::nullopt, kNow, std::nullopt, "Vi", author};
}

TEST(ViewerNotesTest, AddAnchorsAtTheLastWordStartedByThen) {
  const struct {
    double anchorTime;
    // A negative or NaN anchor time is stored as 0, which lies before the first word and so leaves
    // the note without one.
    double storedTime;
    // An index into words, not a time: words 0, 1 and 2 start at 1, 2 and 3 s, so 2.5 gives word
    // 1, and so does exactly 2.0.
    std::optional<std::int64_t> word;
  } cases[] = {
      {2.5, 2.5, 1},
      {2.0, 2.0, 1},
      {9.0, 9.0, 2},
      {0.5, 0.5, std::nullopt},
      {-3.0, 0.0, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), 0.0, std::nullopt},
  };
  for (const auto& c : cases) {
    SessionData d = session();
    ASSERT_TRUE(addViewerNote(d, NoteRequest{idOf(7), "  look here \n", c.anchorTime, std::nullopt}, "Vi", kViewer, kNow));
    const Note& n = d.notes.back();
    EXPECT_EQ(n, (Note{idOf(7), "look here", c.storedTime, c.word, kNow, std::nullopt, "Vi", kViewer}))
        << c.anchorTime;
  }
}

TEST(ViewerNotesTest, AddRefusesBlankTextAndTakenIds) {
  SessionData d = session();
  EXPECT_FALSE(addViewerNote(d, NoteRequest{idOf(7), " \n\t", 1, std::nullopt}, "Vi", kViewer));
  // Id 1 is the host's note, so adding under a taken id must not replace it.
  EXPECT_FALSE(addViewerNote(d, NoteRequest{idOf(1), "mine now", 1, std::nullopt}, "Vi", kViewer));
  EXPECT_EQ(d, session());
}

TEST(ViewerNotesTest, OnlyTheAuthorEditsOrDeletes) {
  SessionData d = session();
  d.notes.push_back(viewerNote(2, "draft"));
  const SessionData before = d;
  EXPECT_FALSE(editViewerNote(d, NoteRequest{idOf(2), "stolen", 0, std::nullopt}, kOther));
  EXPECT_FALSE(editViewerNote(d, NoteRequest{idOf(1), "host's", 0, std::nullopt}, kViewer));
  EXPECT_FALSE(editViewerNote(d, NoteRequest{idOf(2), "  ", 0, std::nullopt}, kViewer));
  EXPECT_FALSE(deleteViewerNote(d, idOf(2), kOther));
  EXPECT_FALSE(deleteViewerNote(d, idOf(1), kViewer));
  EXPECT_EQ(d, before);

  // The 99 differs from the 0 that viewerNote() stores, so an edit that moved the anchor would
  // fail the next comparison.
  EXPECT_TRUE(editViewerNote(d, NoteRequest{idOf(2), " final ", 99, std::nullopt}, kViewer));
  Note expected = viewerNote(2, "final");
  EXPECT_EQ(d.notes[1], expected);  // the anchor stays
  EXPECT_TRUE(deleteViewerNote(d, idOf(2), kViewer));
  EXPECT_EQ(d, session());
}

TEST(ViewerNotesTest, MergeKeepsTheHostsNotesAndTheStoredViewersNotes) {
  SessionData mine = session();
  mine.notes[0].text = "host note, edited on the host";
  mine.notes.push_back(viewerNote(2, "kept as stored"));
  mine.notes.push_back(viewerNote(3, "deleted in the folder"));
  mine.notes.push_back(Note{idOf(4), "second host note", 2, 1, kNow, std::nullopt, std::nullopt, std::nullopt});

  SessionData stored = session();
  stored.notes.push_back(viewerNote(5, "added in the folder", kOther));
  // Stored after note 5 on purpose: the merged order follows this data, not the stored one.
  stored.notes.push_back(viewerNote(2, "edited in the folder"));

  const SessionData merged = mergingViewerNotes(mine, stored);
  // Note 2 takes the stored text in its old place, note 3 is gone because the stored data lacks
  // it, and note 5 is new and goes last.
  std::vector<Note> expected = {mine.notes[0], viewerNote(2, "edited in the folder"), mine.notes[3],
                                viewerNote(5, "added in the folder", kOther)};
  EXPECT_EQ(merged.notes, expected);
  SessionData rest = merged;
  rest.notes = mine.notes;
  EXPECT_EQ(rest, mine);  // everything but the notes is this data's
}

}  // namespace viewer_notes_test
}  // namespace corvel::core
