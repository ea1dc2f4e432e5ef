// The recording machine's client-room badge and room list over a scripted
// room: who is counted and listed, what each row says, and the status line.
#include "src/app/ui/room/client_room_badge.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

#include "src/app/ui/room/testing/scripted_room.h"
#include "src/app/ui/testing/long_text.h"

namespace corvel::ui {
namespace client_room_badge_test {

using testing::ScriptedRoom;

core::Viewer viewer(const std::string& name, bool connected) {
  core::Viewer v;
  v.id = base::Uuid::random();
  v.name = name;
  v.computer = name + "'s Mac";
  v.isConnected = connected;
  return v;
}

bool shows(const ClientRoomList& list, const std::string& text) {
  const auto all = list.texts();
  return std::find(all.begin(), all.end(), text) != all.end();
}

TEST(ClientRoomBadge, CountsAndListsOnlyConnectedViewersAndShowsTheStatusLine) {
  ScriptedRoom room;
  ClientRoomBadge badge(room);
  ClientRoomList list(room);
  EXPECT_TRUE(badge.count().isEmpty());
  EXPECT_TRUE(shows(list, "No one is watching yet."));
  EXPECT_TRUE(badge.statusText().isEmpty());

  auto ada = viewer("Ada", true);
  auto bo = viewer("Bo", true);
  const auto cy = viewer("Cy", false);
  room.host.admitted.set({ada.id, bo.id});
  room.host.viewers.set({ada, cy, bo});
  EXPECT_EQ(badge.count(), "2");
  EXPECT_FALSE(shows(list, "No one is watching yet."));
  EXPECT_TRUE(list.rowButton("Ada", "Disconnect"));
  EXPECT_TRUE(list.rowButton("Bo", "Remove"));
  EXPECT_FALSE(list.rowButton("Cy", "Disconnect"));

  // The status line fades in, gives way to the next one by fading it in
  // from nothing, and fades out before it leaves the row.
  badge.show();
  const std::string status = "Ada joined Corvel-Viewer and this line is long enough to wrap if it could";
  room.host.status.set(status);
  EXPECT_EQ(badge.statusText().toStdString(), status);
  EXPECT_LT(badge.statusOpacity(), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return badge.statusOpacity() == 1; }, 5000));
  room.host.status.set("Bo joined Corvel-Viewer");
  EXPECT_EQ(badge.statusText(), "Bo joined Corvel-Viewer");
  EXPECT_LT(badge.statusOpacity(), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return badge.statusOpacity() == 1; }, 5000));
  room.host.status.set(std::nullopt);
  EXPECT_TRUE(badge.statusText().isEmpty());
  EXPECT_GT(badge.statusOpacity(), 0) << "the last line fades out rather than vanish";
  ASSERT_TRUE(QTest::qWaitFor([&] { return badge.statusOpacity() == 0; }, 5000));
  // A line that comes back while the last one fades out fades in again.
  room.host.status.set(status);
  room.host.status.set(std::nullopt);
  room.host.status.set(status);
  ASSERT_TRUE(QTest::qWaitFor([&] { return badge.statusOpacity() == 1; }, 5000));
  EXPECT_EQ(badge.statusText().toStdString(), status);
  room.host.status.set(std::nullopt);

  // Everyone gone: no count.
  room.host.viewers.set({cy});
  EXPECT_TRUE(badge.count().isEmpty());
  EXPECT_TRUE(shows(list, "No one is watching yet."));
}

TEST(ClientRoomList, EachRowSaysHowTheViewerCameAndWhatItIsDoing) {
  ScriptedRoom room;
  ClientRoomList list(room);
  auto byLink = viewer("Ada", true);
  byLink.viaLink = true;
  byLink.overInternet = true;
  auto browser = viewer("Bo", true);
  browser.overInternet = true;
  browser.inBrowser = true;
  auto asking = viewer("Cy", true);
  room.host.admitted.set({byLink.id, browser.id});
  room.host.viewers.set({byLink, browser, asking});
  EXPECT_TRUE(shows(list, "Joined by link"));
  EXPECT_TRUE(shows(list, "Over the internet"));
  EXPECT_TRUE(shows(list, "Over the internet · in browser"));
  EXPECT_TRUE(shows(list, "Asking to join"));
  EXPECT_EQ(list.rowButton("Ada", "Remove")->toolTip(),
            "Close their connection and forget their name. New Link keeps them out.");
  EXPECT_EQ(list.rowButton("Cy", "Remove")->toolTip(),
            "Close their connection and forget their computer, so it needs a code next time.");
  // Before the link host exists the row actions do nothing.
  list.rowButton("Ada", "Disconnect")->click();
  list.rowButton("Ada", "Remove")->click();
  EXPECT_EQ(room.host.viewers->size(), 3u);
}

// A viewer names itself and its computer: a name of one unbroken run, of any
// length and script, stays inside the room list (the name cut short with the
// whole of it in the tooltip, the computer's name wrapped) and the row's
// buttons stay in reach.
TEST(ClientRoomList, AViewersLongNameStaysInsideTheList) {
  for (const auto& text : testing::longTexts(23)) {
    SCOPED_TRACE(text.label());
    ScriptedRoom room;
    ClientRoomList list(room);
    list.show();
    room.host.viewers.set({viewer(text.utf8(), true)});
    testing::settleLayout();
    EXPECT_TRUE(testing::staysInside(&list, &list, std::nullopt));
    QPushButton* remove = list.rowButton(text.utf8(), "Remove");
    ASSERT_NE(remove, nullptr);
    EXPECT_LE(remove->mapTo(&list, QPoint(remove->width(), 0)).x(), list.width()) << "the row's buttons are pushed out";
  }
}

}  // namespace client_room_badge_test
}  // namespace corvel::ui
