// The recording machine's invite section, internet lines and join sheet over
// a scripted room, and their pictures (with the badge's) in both appearances.
#include "src/app/ui/room/host_room_views.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QVBoxLayout>
#include <QImage>
#include <QPushButton>
#include <QHBoxLayout>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

#include "src/app/ui/room/client_room_badge.h"
#include "src/app/ui/room/testing/scripted_room.h"
#include "src/app/ui/screenshots.h"
#include "src/app/ui/theme.h"
#include "src/core/link/room_link.h"
#include "build_paths.h"

namespace corvel::ui {
namespace host_room_views_test {

using testing::ScriptedRoom;

// The views have texts() in common but no base class that declares it, hence a template. It looks
// for a whole text, not a part of one.
template <class View>
bool shows(const View& view, const std::string& text) {
  const auto all = view.texts();
  return std::find(all.begin(), all.end(), text) != all.end();
}

TEST(InviteSection, ShowsTheLinkAndThePasscodeOnlyWhileItIsOn) {
  ScriptedRoom room;
  InviteSection invite(room);
  EXPECT_TRUE(shows(invite, core::RoomLink::web(room.access, true)));
  EXPECT_TRUE(invite.button("Copy Link"));
  EXPECT_FALSE(invite.button("Copy Link Without Passcode"));
  EXPECT_FALSE(shows(invite, "482913"));
  // The switch tells the model at once, but the section's own redraw is queued. Running the event
  // loop delivers it before the passcode is looked for.
  invite.passcodeSwitch()->click();
  QCoreApplication::processEvents();
  EXPECT_TRUE(shows(invite, "482913"));
  // Read again after the click: the access compared above had no passcode, and the link expected
  // now has to include it.
  const auto on = room.roomAccess();
  EXPECT_TRUE(shows(invite, core::RoomLink::web(on, true)));
  ASSERT_TRUE(invite.button("Copy Link Without Passcode"));
  // Buttons are looked up anew for each click rather than kept in variables, since a render
  // replaces them.
  invite.button("Copy Link Without Passcode")->click();
  invite.button("Copy Link")->click();
  invite.button("New Link…")->click();
  // The calls stand in the order of the clicks, so the two copy buttons cannot be swapped
  // unnoticed: "copy bare" comes from the one without the passcode.
  EXPECT_EQ(room.calls, (std::vector<std::string>{"passcode on", "copy bare", "copy", "new link"}));
}

// A web link is a promise to viewers anywhere; without internet joining on
// this computer nobody outside this network could use it, so the section
// says why there is none, with the passcode on or off.
TEST(InviteSection, SaysInternetJoiningIsNotSetUpInsteadOfOfferingALink) {
  ScriptedRoom room;
  // Set before the section is built, because its first render already decides between the link and
  // the explanation.
  room.internetSetUp = false;
  InviteSection invite(room);
  // One section goes through both passes. The passcode starts off and is clicked on once in the
  // second pass, which is why the calls at the end hold a single "passcode on".
  for (const bool passcode : {false, true}) {
    SCOPED_TRACE(passcode ? "passcode on" : "passcode off");
    if (passcode) {
      invite.passcodeSwitch()->click();
      QCoreApplication::processEvents();
    }
    EXPECT_TRUE(shows(invite,
                      "Internet joining isn't set up on this computer, so viewers can join only from "
                      "this network."));
    // Looks for the web host inside every text, so a link in any form would fail, not just the
    // exact one that the section would have built.
    for (const auto& text : invite.texts()) EXPECT_EQ(text.find(core::RoomLink::webHost), std::string::npos) << text;
    // How to set it up: the service's three values in the settings file.
    bool how = false;
    for (const auto& text : invite.texts()) {
      // All five pieces have to be in the same text; spread over several lines they would not
      // count as instructions here.
      how = how || (text.find("internetRendezvousHost") != std::string::npos &&
                    text.find("internetRealtimeHost") != std::string::npos &&
                    text.find("internetAnonymousKey") != std::string::npos &&
                    text.find("Corvel/settings.json") != std::string::npos && text.find("restart") != std::string::npos);
    }
    EXPECT_TRUE(how) << ::testing::PrintToString(invite.texts());
    EXPECT_FALSE(invite.button("Copy Link"));
    EXPECT_FALSE(invite.button("Copy Link Without Passcode"));
    // No link was ever shown, so none can be renewed: nothing warns that an
    // old link, never seen, will stop working.
    EXPECT_FALSE(invite.button("New Link…"));
  }
  EXPECT_EQ(room.calls, (std::vector<std::string>{"passcode on"}));
  // Once set up, the link shows and it can be renewed.
  room.internetSetUp = true;
  // Changing the set-up flag notifies nobody. Publishing a new access is what makes the section
  // render and read the flag again.
  room.host.access.set(core::RoomAccess{"r00m", std::nullopt});
  QCoreApplication::processEvents();
  EXPECT_TRUE(invite.button("Copy Link"));
  EXPECT_TRUE(invite.button("New Link…"));
}

TEST(InternetLines, ListsTroubleFirstThenActivity) {
  ScriptedRoom room;
  InternetLines lines(room);
  EXPECT_TRUE(lines.texts().empty());
  // The three values are set in the reverse of the order expected below, which shows that the view
  // decides the order and not the time of arrival.
  room.host.relayLine.set("Relay: 2.1 GB used this month");
  room.host.guessingLine.set("Someone keeps trying wrong passcodes. New Link stops them.");
  room.host.internetPaused.set(true);
  EXPECT_EQ(lines.texts(), (std::vector<std::string>{"Internet joins paused: can't reach the signalling service.",
                                                      "Someone keeps trying wrong passcodes. New Link stops them.",
                                                      "Relay: 2.1 GB used this month"}));
  room.host.activity.set({"Ada joined", "Bo left"});
  // Activity comes after the trouble lines and keeps the order it was given, so the last entry of
  // the list is the last text of the view.
  EXPECT_EQ(lines.texts().back(), "Bo left");
}

TEST(JoinSheet, ShowsTheCodeAndTurnsTheRequestDownOnCancel) {
  ScriptedRoom room;
  JoinSheet sheet(room);
  // Without a request the sheet has no texts at all, not even a heading.
  EXPECT_TRUE(sheet.texts().empty());
  core::Viewer bo;
  // A letter outside ASCII, so the test also covers the name's way from UTF-8 into the label and
  // back.
  bo.name = "Bø";
  bo.computer = "Bo's MacBook";
  room.host.joinRequest.set(app::ClientRoomHost::JoinRequest{bo, "4821"});
  EXPECT_TRUE(shows(sheet, "Bø (Bo's MacBook) wants to join Corvel-Viewer"));
  EXPECT_TRUE(shows(sheet, "4821"));
  // The button exists only now that a request is present; before it, cancelButton() would return
  // null.
  sheet.cancelButton()->click();
  EXPECT_EQ(room.calls, (std::vector<std::string>{"cancel join"}));
  sheet.closedByUser();  // the request is gone: nothing more
  EXPECT_EQ(room.calls.size(), 1u);
}

TEST(HostRoomViews, WritePicturesInBothAppearances) {
  const auto folder = std::filesystem::path(CORVEL_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  std::vector<std::filesystem::path> files;
  for (const bool dark : {false, true}) {
    Theme::setDark(dark);
    const std::string look = dark ? "dark" : "light";
    // The room is declared ahead of the pages. Locals are destroyed in reverse order, so the views
    // that refer to the room go before it does.
    ScriptedRoom room;
    // The passcode is put straight into the access, so the first render shows the digits and both
    // copy buttons without a click or a turn of the event loop.
    room.host.access.set(core::RoomAccess{"abcdefghjkmnpqrs", "482913"});
    room.host.guessingLine.set("Someone keeps trying wrong passcodes. New Link stops them.");
    room.host.relayLine.set("Internet relay on");
    room.host.activity.set({"Ada joined Corvel-Viewer", "Bo left Corvel-Viewer"});
    core::Viewer bo;
    bo.name = "Bo";
    bo.computer = "Bo's MacBook Pro";
    room.host.joinRequest.set(app::ClientRoomHost::JoinRequest{bo, "4821"});
    QWidget page;
    // The section paints no background of its own, so the page around it supplies one in the
    // colours of this pass.
    page.setAutoFillBackground(true);
    page.setPalette(Theme::palette(dark));
    page.setFixedWidth(420);
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(16, 16, 16, 16);
    column->addWidget(new InviteSection(room, &page));
    page.show();
    files.push_back(saveScreenshot(&page, folder, "room-invite-section-" + look));
    // A second room, because the first one has internet joining set up and its section shows the
    // link.
    ScriptedRoom local;
    local.internetSetUp = false;
    QWidget localPage;
    localPage.setAutoFillBackground(true);
    localPage.setPalette(Theme::palette(dark));
    localPage.setFixedWidth(420);
    auto* localColumn = new QVBoxLayout(&localPage);
    localColumn->setContentsMargins(16, 16, 16, 16);
    localColumn->addWidget(new InviteSection(local, &localPage));
    localPage.show();
    files.push_back(saveScreenshot(&localPage, folder, "room-invite-not-set-up-" + look));
    QWidget linesPage;
    linesPage.setAutoFillBackground(true);
    linesPage.setPalette(Theme::palette(dark));
    linesPage.setFixedWidth(420);
    auto* linesColumn = new QVBoxLayout(&linesPage);
    linesColumn->setContentsMargins(16, 16, 16, 16);
    linesColumn->addWidget(new InternetLines(room, &linesPage));
    linesPage.show();
    files.push_back(saveScreenshot(&linesPage, folder, "room-internet-lines-" + look));
    // Pictured without a page around it: the sheet fills its own background and sets its own
    // palette.
    JoinSheet sheet(room);
    sheet.show();
    files.push_back(saveScreenshot(&sheet, folder, "room-join-sheet-" + look));
    // The badge with two viewers and its status line faded in.
    core::Viewer ada;
    ada.id = base::Uuid::random();
    ada.name = "Ada";
    ada.isConnected = true;
    // A copy of the first viewer, so it is connected as well. It needs a fresh id, or the two
    // would share one identity.
    core::Viewer cy = ada;
    cy.id = base::Uuid::random();
    cy.name = "Cy";
    room.host.viewers.set({ada, cy});
    room.host.status.set("Ada joined Corvel-Viewer");
    QWidget badgePage;
    badgePage.setAutoFillBackground(true);
    badgePage.setPalette(Theme::palette(dark));
    auto* badgeRow = new QHBoxLayout(&badgePage);
    badgeRow->setContentsMargins(16, 12, 16, 12);
    auto* badge = new ClientRoomBadge(room, &badgePage);
    badgeRow->addWidget(badge);
    badgePage.show();
    // The status line fades in over time. The wait keeps the event loop running so that the fade
    // can advance, and the picture is taken only at full opacity; after five seconds without it
    // the test fails.
    ASSERT_TRUE(QTest::qWaitFor([&] { return badge->statusOpacity() == 1; }, 5000));
    files.push_back(saveScreenshot(&badgePage, folder, "room-badge-status-" + look));
  }
  // The last pass leaves the process-wide theme dark, so it is set back for the tests that run
  // after this one.
  Theme::setDark(false);
  for (const auto& file : files) {
    const QImage image(QString::fromStdString(file.string()));
    ASSERT_FALSE(image.isNull()) << file;
    // The floor lies under the fixed widths, 420 for the pages and 400 for the join sheet. The
    // badge's page has no fixed width and takes the size its content asks for.
    EXPECT_GE(image.width(), 300) << file;
  }
}

}  // namespace host_room_views_test
}  // namespace corvel::ui
