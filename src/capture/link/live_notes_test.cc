// Viewers' notes in the live session: each publishing turn carries the notes
// that changed, not the whole list, through the wire and the host's merging
// of held updates, and a viewer's copy ends up equal to the studio's.
#include <gtest/gtest.h>

#include <random>

#include "src/capture/link/link_host.h"
#include "src/core/link/link_frame.h"
#include "src/core/link/live_differ.h"

namespace corvel::capture {
namespace live_notes_test {

using core::LiveDiffer;
using core::LiveUpdate;
using core::Note;
using core::Session;
using core::SessionData;
using M = core::LinkMessage;

base::Uuid idOf(int n) {
  base::Uuid u;
  u.bytes[14] = static_cast<std::uint8_t>(n >> 8);
  u.bytes[15] = static_cast<std::uint8_t>(n);
  return u;
}

// A session of ten words and `notes` viewers' notes.
SessionData withNotes(int notes) {
  SessionData d;
  const base::Uuid anna = idOf(1000);
  d.speakers = {core::Speaker{anna, 1, "Anna", 0}};
  for (int i = 0; i < 10; ++i) d.words.push_back(core::Word{"w" + std::to_string(i), i * 1.0, i + 0.5, anna});
  for (int i = 0; i < notes; ++i) {
    d.notes.push_back(Note{idOf(i), "note " + std::to_string(i), 1, 0, base::Date::now(), std::nullopt, "Viewer",
                           idOf(2000 + i % 7)});
  }
  d.duration = 10;
  return d;
}

// Notes in a failure message: number, text and whether they have a context.
std::string listed(const std::vector<Note>& notes) {
  std::string out;
  for (const auto& n : notes) {
    out += std::to_string(n.id.bytes[14] * 256 + n.id.bytes[15]) + ":" + n.text + (n.context ? "+ " : " ");
  }
  return out;
}

// The update as a viewer reads it off the wire.
LiveUpdate overTheWire(const LiveUpdate& u) {
  const auto frame = core::Framing::encode(M{M::Update{u}});
  core::FrameDecoder decoder;
  const auto messages = decoder.feed(frame);
  EXPECT_EQ(messages.size(), 1u);
  return std::get<M::Update>(messages.at(0).value).update;
}

// What each kind of change to the notes sends, once the viewers hold a
// thousand: only that note, or its id, never the list.
TEST(LiveNotesTest, AChangeToOneNoteSendsThatNoteAlone) {
  const struct {
    const char* change;
    std::function<void(Session&)> make;
    std::vector<int> changed;  // notes sent, by their number (new ones from 5000)
    std::vector<int> removed;
  } cases[] = {
      {"a viewer adds one",
       [](Session& s) { s.addNote("new", 2, "Viewer", idOf(2001), idOf(5000)); }, {5000}, {}},
      {"a viewer edits one",
       [](Session& s) { s.editNote(idOf(500), "edited"); }, {500}, {}},
      {"the operator sets one's context",
       [](Session& s) { s.setNoteContext(idOf(3), core::WordRange{1, 2}); }, {3}, {}},
      {"a viewer deletes one",
       [](Session& s) { s.deleteNote(idOf(999)); }, {}, {999}},
      {"one is deleted and added again with its id",
       [](Session& s) {
         s.deleteNote(idOf(10));
         s.addNote("again", 3, "Viewer", idOf(2003), idOf(10));
       },
       {10}, {10}},
      {"one is added and deleted in one turn", [](Session& s) {
         s.addNote("gone", 3, "Viewer", idOf(2003), idOf(5001));
         s.deleteNote(idOf(5001));
       }, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    const SessionData data = withNotes(1000);
    Session session(data);
    LiveDiffer differ;
    differ.full(data, "F", {});
    EXPECT_EQ(differ.update(session, {}), std::nullopt);
    c.make(session);
    const auto u = differ.update(session, {});
    SessionData viewer = data;
    if (c.changed.empty() && c.removed.empty()) {
      EXPECT_EQ(u, std::nullopt);
      continue;
    }
    ASSERT_TRUE(u);
    EXPECT_FALSE(u->notes) << "the whole list was sent";
    std::vector<base::Uuid> changed;
    for (const auto& n : u->noteChanges) changed.push_back(n.id);
    std::vector<base::Uuid> expected;
    for (const int n : c.changed) expected.push_back(idOf(n));
    EXPECT_EQ(changed, expected);
    std::vector<base::Uuid> removed;
    for (const int n : c.removed) removed.push_back(idOf(n));
    EXPECT_EQ(u->notesRemoved, removed);
    core::apply(viewer, overTheWire(*u));
    EXPECT_EQ(viewer.notes, session.notes().get());
    EXPECT_LT(core::Framing::encode(M{M::Update{*u}}).size(), 2000u);
  }
}

// The list put back as a whole, or notes changed between the snapshot and
// the first turn after it: the viewer's copy still ends up equal.
TEST(LiveNotesTest, TheListPutBackGoesWholeAndChangesSinceASnapshotGoAsChanges) {
  const SessionData data = withNotes(20);
  Session session(data);
  LiveDiffer differ;
  differ.full(data, "F", {});
  // Between the snapshot and the first turn.
  session.editNote(idOf(4), "edited");
  session.deleteNote(idOf(7));
  session.addNote("late", 1, "Viewer", idOf(2001), idOf(5000));
  auto u = differ.update(session, {});
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->notes);
  EXPECT_EQ(u->notesRemoved, std::vector<base::Uuid>{idOf(7)});
  ASSERT_EQ(u->noteChanges.size(), 2u);
  SessionData viewer = data;
  core::apply(viewer, overTheWire(*u));
  EXPECT_EQ(viewer.notes, session.notes().get());

  SessionData earlier = withNotes(3);
  session.restore(earlier);
  u = differ.update(session, {});
  ASSERT_TRUE(u);
  ASSERT_TRUE(u->notes);
  core::apply(viewer, overTheWire(*u));
  EXPECT_EQ(viewer.notes, session.notes().get());
  // And after it, changes again.
  session.addNote("after", 1, "Viewer", idOf(2001), idOf(5001));
  u = differ.update(session, {});
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->notes);
  core::apply(viewer, overTheWire(*u));
  EXPECT_EQ(viewer.notes, session.notes().get());
}

// Seeded turns of adds, edits, deletions, re-adds and contexts by several
// viewers: a viewer that applies every update, and one that gets every
// second pair merged as the host merges held updates, both hold the
// studio's notes after each turn.
TEST(LiveNotesTest, ViewersCopiesFollowEveryTurnAlsoMerged) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const SessionData data = withNotes(30);
    Session session(data);
    LiveDiffer differ;
    // The studio passes its notes' mark with a snapshot; without it the
    // differ compares once with the snapshot's notes.
    const auto snapshot = [&](const SessionData& d) {
      return differ.full(d, "F", {}, seed % 2 ? std::optional(session.notesMark()) : std::nullopt).data;
    };
    SessionData viewer = snapshot(data);
    SessionData merged = data;
    std::optional<LiveUpdate> held;
    std::vector<base::Uuid> gone;
    int next = 5000;
    for (int turn = 0; turn < 400; ++turn) {
      for (int c = 0, n = static_cast<int>(random() % 5); c < n; ++c) {
        const auto& notes = session.notes().get();
        const auto any = [&] { return notes[random() % notes.size()].id; };
        switch (random() % 6) {
          case 0:
          case 1:
            session.addNote("n" + std::to_string(next), 1, "Viewer", idOf(2000 + next % 7), idOf(next));
            ++next;
            break;
          case 2:
            if (!notes.empty()) session.editNote(any(), "e" + std::to_string(turn));
            break;
          case 3:
            if (!notes.empty()) {
              gone.push_back(any());
              session.deleteNote(gone.back());
            }
            break;
          case 4:
            // A viewer sends a note again under its id (the studio never holds one id twice).
            if (!gone.empty() && std::none_of(notes.begin(), notes.end(), [&](const Note& n) { return n.id == gone.back(); })) {
              session.addNote("back", 1, "Viewer", idOf(2001), gone.back());
            }
            if (!gone.empty()) gone.pop_back();
            break;
          case 5:
            if (!notes.empty()) session.setNoteContext(any(), core::WordRange{0, 1});
            break;
        }
      }
      if (random() % 97 == 0) session.restore(withNotes(static_cast<int>(random() % 10)));
      if (turn % 150 == 149) {
        // A new snapshot, as the studio sends after a change of title.
        viewer = merged = snapshot(session.snapshot());
        held.reset();
        continue;
      }
      const auto u = differ.update(session, {});
      if (!u) continue;
      const LiveUpdate received = overTheWire(*u);
      core::apply(viewer, received);
      ASSERT_EQ(listed(viewer.notes), listed(session.notes().get())) << "turn " << turn;
      ASSERT_EQ(viewer.notes, session.notes().get()) << "turn " << turn;
      if (held) {
        core::apply(merged, LinkHost::merge(*held, received));
        ASSERT_EQ(listed(merged.notes), listed(session.notes().get())) << "turn " << turn << ", merged";
        ASSERT_EQ(merged.notes, session.notes().get()) << "turn " << turn << ", merged";
        held.reset();
      } else {
        held = received;
      }
    }
  }
}

// A viewer's session follows through Session::apply as the stored document does.
TEST(LiveNotesTest, AViewersLiveSessionTakesTheChanges) {
  const SessionData data = withNotes(5);
  Session host(data);
  Session viewer(data);
  LiveDiffer differ;
  differ.full(data, "F", {});
  host.addNote("new", 1, "Viewer", idOf(2001), idOf(5000));
  host.deleteNote(idOf(2));
  host.editNote(idOf(4), "edited");
  const auto u = differ.update(host, {});
  ASSERT_TRUE(u);
  viewer.apply(overTheWire(*u));
  EXPECT_EQ(viewer.notes().get(), host.notes().get());
}

}  // namespace live_notes_test
}  // namespace corvel::capture
