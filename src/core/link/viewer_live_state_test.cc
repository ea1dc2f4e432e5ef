/*
 * Drives the three live-state types with hand-picked times, so no test waits or reads a real
 * clock. The cases concentrate on boundaries: a time before the last arrival, an item exactly at
 * its timeout, and a folder that is refused, closed or reopened.
 */
#include "src/core/link/viewer_live_state.h"

#include <gtest/gtest.h>

#include "src/core/testing/ids.h"

namespace corvel::core {
namespace {

using corvel::core::testing::idOf;

// The id is what matters for matching arrivals; the text is filler.
Note noteWithId(const base::Uuid& id) {
  Note n;
  n.id = id;
  n.text = "x";
  return n;
}

TEST(HostClockTest, EstimatesWhileRunningAndNeverGoesBack) {
  HostClock c;
  EXPECT_EQ(c.estimate(50), 0);
  c.mark(12, true, 100);
  EXPECT_EQ(c.estimate(103.5), 15.5);
  // One second before the arrival mark, the estimate stays at 12 instead of dropping to 11.
  EXPECT_EQ(c.estimate(99), 12);
  // Once stopped, the estimate stays at the received duration however late it is asked for.
  c.mark(12, false, 100);
  EXPECT_EQ(c.estimate(500), 12);
  c.reset();
  EXPECT_EQ(c, HostClock{});
}

TEST(PendingNotesTest, SendingAgainReplacesTheItem) {
  PendingNotes p;
  p.sent(NoteRequest{idOf(1), "first", 3, std::nullopt}, 10);
  p.sent(NoteRequest{idOf(2), "other", 4, std::nullopt}, 11);
  p.sent(NoteRequest{idOf(1), "second", 5, std::nullopt}, 12);
  ASSERT_EQ(p.items().size(), 2u);
  // The resent note sits at index 1, behind the other one, and carries the new text, anchor and
  // send time.
  EXPECT_EQ(p.items()[1], (PendingNotes::Item{idOf(1), "second", 5, 12, std::nullopt}));
}

TEST(PendingNotesTest, ArrivalsAndDiscardsDropItems) {
  PendingNotes p;
  for (std::uint8_t i = 1; i <= 3; ++i) p.sent(NoteRequest{idOf(i), "n", 0, std::nullopt}, 0);
  // An empty arrival list confirms nothing, so all three items stay.
  p.arrived({});
  EXPECT_EQ(p.items().size(), 3u);
  // Arrivals come in a different order from the sends and include id 9, which was never sent;
  // neither may matter.
  p.arrived({noteWithId(idOf(3)), noteWithId(idOf(1)), noteWithId(idOf(9))});
  ASSERT_EQ(p.items().size(), 1u);
  EXPECT_EQ(p.items()[0].id, idOf(2));
  p.discard(idOf(2));
  EXPECT_TRUE(p.items().empty());
}

TEST(PendingNotesTest, ItemsByFolder) {
  PendingNotes p;
  p.sent(NoteRequest{idOf(1), "live", 0, std::nullopt}, 0);
  p.sent(NoteRequest{idOf(2), "past", 0, "2026-01-02 1000"}, 0);
  p.sent(NoteRequest{idOf(3), "live", 0, std::nullopt}, 0);
  // An absent folder selects only live items, not items of every folder. Ids 1 and 3 keep their
  // order although a folder item was sent between them.
  const auto live = p.items(std::nullopt);
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0].id, idOf(1));
  EXPECT_EQ(live[1].id, idOf(3));
  EXPECT_EQ(p.items(std::string("2026-01-02 1000")).size(), 1u);
  EXPECT_TRUE(p.items(std::string("other")).empty());
  p.removeAll();
  EXPECT_TRUE(p.items().empty());
}

TEST(PendingNotesTest, DeliveryTimeout) {
  PendingNotes p;
  // Sent at 88 with a 10 second timeout, this item is undelivered from 98 on; the next one follows
  // at 107.
  p.sent(NoteRequest{idOf(1), "old", 0, std::nullopt}, 88);
  p.sent(NoteRequest{idOf(2), "new", 0, std::nullopt}, 97);
  const auto& item = p.items()[0];
  EXPECT_FALSE(p.isUndelivered(item, 97.99));
  EXPECT_TRUE(p.isUndelivered(item, 98));
  // The old item is already 2 seconds overdue and is ignored, leaving 107 - 100 = 7 for the new
  // one.
  EXPECT_EQ(p.nextTimeout(100), 7);
  p.discard(idOf(2));
  EXPECT_EQ(p.nextTimeout(100), std::nullopt);
  EXPECT_EQ(p.nextTimeout(98), std::nullopt);  // exactly due is no longer ahead
}

TEST(ViewerFeedTest, AFolderTakesOnlyItsOwnFullsAndLosesSyncWhenTheHostClosesIt) {
  ViewerFeed feed;
  feed.show(ViewerFeed::Folder{"A"});
  EXPECT_EQ(feed.noteFolder(), "A");
  EXPECT_FALSE(feed.accept("B"));
  EXPECT_FALSE(feed.isSynced());
  EXPECT_TRUE(feed.accept("A"));
  EXPECT_TRUE(feed.acceptsUpdates());
  EXPECT_FALSE(feed.accept("B"));
  EXPECT_TRUE(feed.isSynced());  // a refused full changes nothing
  feed.hostHasOpen(std::string("A"));
  EXPECT_TRUE(feed.isSynced());
  feed.hostHasOpen(std::string("B"));
  EXPECT_FALSE(feed.isSynced());
  // Syncs the folder again, so that the next call shows that a host with no open session also ends
  // the updates.
  feed.accept("A");
  feed.hostHasOpen(std::nullopt);
  EXPECT_FALSE(feed.acceptsUpdates());
}

TEST(ViewerFeedTest, LiveTakesEveryFullAndIgnoresTheHostsFolder) {
  ViewerFeed feed;
  EXPECT_EQ(feed.showing(), ViewerFeed::Showing(ViewerFeed::Live{}));
  EXPECT_FALSE(feed.isSynced());
  EXPECT_TRUE(feed.accept("anything"));
  // Neither no open folder nor a different one affects the live view, so sync survives both calls.
  feed.hostHasOpen(std::nullopt);
  feed.hostHasOpen(std::string("X"));
  EXPECT_TRUE(feed.isSynced());
  EXPECT_EQ(feed.noteFolder(), std::nullopt);
  feed.show(ViewerFeed::Live{});  // choosing live again waits for a new full
  EXPECT_FALSE(feed.isSynced());
}

}  // namespace
}  // namespace corvel::core
