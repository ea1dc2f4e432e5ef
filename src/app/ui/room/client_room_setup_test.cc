// The viewer's join setup sheet over a scripted room: what it shows for each
// connection state and link step, the name, code and passcode rules, the
// calls its buttons make, and pictures of it in both appearances.
#include "src/app/ui/room/client_room_setup.h"
#include "src/app/ui/room/testing/scripted_room.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

#include <algorithm>

#include "src/app/ui/screenshots.h"
#include "src/app/ui/theme.h"
#include "build_paths.h"

namespace corvel::ui {
namespace client_room_setup_test {

using Kind = capture::LinkClientState::Kind;
using Step = app::ClientRoomViewer::LinkJoin::Step;

using testing::ScriptedRoom;

// Hosts made here share one loopback address, so tests tell two hosts of the same name apart by
// port alone.
capture::LinkHostInfo host(const std::string& name, std::uint16_t port = 5000) {
  capture::LinkHostInfo h;
  h.name = name;
  h.endpoint = platform::NetEndpoint{"127.0.0.1", port};
  return h;
}

// Compares whole texts: a sentence counts only when it matches a line exactly, not as part of a
// longer one. The texts are read afresh on each call, so it can be asked again after every change
// of state.
bool shows(const ClientRoomSetup& sheet, const std::string& text) {
  const auto all = sheet.texts();
  return std::find(all.begin(), all.end(), text) != all.end();
}

// The remembered host name is set before the list has any hosts, so the selection has to happen
// when the hosts arrive, not when the sheet is built.
TEST(ClientRoomSetup, TheHostListJoinsWithAUsableNameAndPreselectsTheLastHost) {
  ScriptedRoom room;
  room.viewer.name.set("Ada");
  room.viewer.hostName.set("Studio");
  room.viewer.state.set(capture::LinkClientState::of(Kind::browsing));
  ClientRoomSetup sheet(room);
  EXPECT_TRUE(shows(sheet, "Looking for Corvel on this network…"));
  EXPECT_FALSE(sheet.button("Join")->isEnabled());
  // Port 1 differs from the remembered "Studio" only in case, and ports 2 and 3 both match it.
  // Expecting port 2 pins down two rules: names are compared with case, and the first of several
  // equal names wins.
  room.viewer.hosts.set({host("studio", 1), host("Studio", 2), host("Studio", 3)});
  ASSERT_TRUE(sheet.selectedHost());
  EXPECT_EQ(sheet.selectedHost()->endpoint.port, 2);
  EXPECT_TRUE(sheet.button("Join")->isEnabled());
  // One character over the limit of 40, with a host still selected, so only the name can be what
  // disables Join.
  sheet.nameField()->setText(QString(41, 'a'));
  EXPECT_TRUE(shows(sheet, "Up to 40 characters"));
  EXPECT_FALSE(sheet.button("Join")->isEnabled());
  // A name of spaces alone is refused with the same caption as one that is too long.
  sheet.nameField()->setText("   ");
  EXPECT_TRUE(shows(sheet, "Up to 40 characters"));
  // 44 characters as typed but 40 once the outer spaces are trimmed, so the limit applies to the
  // trimmed name.
  sheet.nameField()->setText("  " + QString(40, 'b') + "  ");
  EXPECT_FALSE(shows(sheet, "Up to 40 characters"));
  sheet.nameField()->setText("Ada");
  sheet.button("Join")->click();
  sheet.button("Close")->click();
  // The recorded join carries both the typed name and the selected host, and Join does not close
  // the sheet itself: the one "close" comes from the Close button.
  EXPECT_EQ(room.calls, (std::vector<std::string>{"join Ada @ Studio", "close"}));
}

TEST(ClientRoomSetup, ThePairingCodeIsSentTrimmedOnlyWithFourCharacters) {
  ScriptedRoom room;
  room.viewer.name.set("Ada");
  // With true the host is still busy recording, so the sheet offers only Cancel. The same state
  // with false brings the code prompt and Join.
  room.viewer.state.set(capture::LinkClientState::needsCode(true));
  ClientRoomSetup sheet(room);
  EXPECT_TRUE(shows(sheet, "Waiting for the host to finish recording"));
  EXPECT_TRUE(sheet.button("Cancel"));
  EXPECT_FALSE(sheet.button("Join"));
  room.viewer.state.set(capture::LinkClientState::needsCode(false));
  EXPECT_TRUE(shows(sheet, "Type the code shown on the host"));
  sheet.codeField()->setText("123");
  EXPECT_FALSE(sheet.button("Join")->isEnabled());
  // Calling pair() directly goes past the disabled button. The three characters staying in the
  // field, and no "pair 123" among the calls at the end, show that the method checks the length
  // itself.
  sheet.pair();
  EXPECT_EQ(sheet.codeField()->text(), "123");
  // Six characters with the space and the tab, four without them. The code is trimmed before it is
  // measured and before it is sent, hence "pair abcd" below.
  sheet.codeField()->setText(" abcd\t");
  EXPECT_TRUE(sheet.button("Join")->isEnabled());
  sheet.button("Join")->click();
  // Sending empties the field, unlike the refused attempt above, which left the text for the
  // viewer to finish.
  EXPECT_TRUE(sheet.codeField()->text().isEmpty());
  sheet.button("Cancel")->click();
  // One press of Cancel makes the last two calls, in this order: the join by link is ended first,
  // then the connection. It does so even here, where no link join was set.
  EXPECT_EQ(room.calls, (std::vector<std::string>{"pair abcd", "endLinkJoin", "disconnect"}));
}

// Behind others in the host's pairing line the sheet shows the place and
// asks for nothing; the code field comes with the host's request, and a
// code typed before it is still there.
TEST(ClientRoomSetup, AViewerInLineSeesItsPlaceAndTheCodeFieldOnlyWhenAsked) {
  ScriptedRoom room;
  room.viewer.name.set("Ada");
  room.viewer.hostName.set("Studio");
  // The second value counts the viewers ahead, so the place shown is one more: 2 gives "3rd" and 1
  // gives "2nd". Left out, as further down, it means the host is asking for the code now.
  room.viewer.state.set(capture::LinkClientState::needsCode(false, 2));
  ClientRoomSetup sheet(room);
  EXPECT_TRUE(shows(sheet, "3rd in line to join Studio"));
  EXPECT_TRUE(shows(sheet, "When it's your turn, Studio shows a code for you to type here."));
  EXPECT_FALSE(shows(sheet, "Type the code shown on Studio"));
  // The sheet is never shown in this test, so isVisible() would be false for every child.
  // isVisibleTo() asks whether the field would show if the sheet did.
  EXPECT_FALSE(sheet.codeField()->isVisibleTo(&sheet));
  EXPECT_FALSE(sheet.button("Join"));
  ASSERT_TRUE(sheet.button("Cancel"));
  room.viewer.state.set(capture::LinkClientState::needsCode(false, 1));
  EXPECT_TRUE(shows(sheet, "2nd in line to join Studio"));
  room.viewer.state.set(capture::LinkClientState::needsCode(false));
  EXPECT_TRUE(shows(sheet, "Type the code shown on Studio"));
  EXPECT_TRUE(sheet.codeField()->isVisibleTo(&sheet));
  EXPECT_FALSE(shows(sheet, "2nd in line to join Studio"));
  // Moving up the line comes from the host's state alone; the sheet asks the room for nothing on
  // the way.
  EXPECT_TRUE(room.calls.empty());
}

TEST(ClientRoomSetup, AJoinByLinkWalksItsStepsUntilTheLinkConnects) {
  ScriptedRoom room;
  // The connection has ended in a refusal while the link join goes on. In this state the sheet
  // shows the link's step; in the connecting state below it does not.
  room.viewer.state.set(capture::LinkClientState::refused(core::RefuseReason::wrongPasscode));
  room.viewer.linkJoin.set(app::ClientRoomViewer::LinkJoin{"room", "1", Step::name(), false, false});
  ClientRoomSetup sheet(room);
  EXPECT_EQ(sheet.linkStep(), Step::name());
  EXPECT_FALSE(shows(sheet, "Follow a Corvel on this network: its live video, transcript and notes, and its sessions after Stop."));
  // The test has set no name, so there is nothing to join with yet.
  EXPECT_FALSE(sheet.button("Join")->isEnabled());
  sheet.nameField()->setText("Bo");
  sheet.button("Join")->click();
  room.viewer.linkJoin.set(app::ClientRoomViewer::LinkJoin{"room", "1", Step::passcode(true), false, false});
  EXPECT_TRUE(shows(sheet, "That passcode didn't match"));
  // Spaces alone are no passcode, just as they are no name.
  sheet.passcodeField()->setText("  ");
  EXPECT_FALSE(sheet.button("Join")->isEnabled());
  // Sent without the outer spaces, as the last recorded call shows, and cleared from the field
  // afterwards like the pairing code.
  sheet.passcodeField()->setText(" 123456 ");
  sheet.button("Join")->click();
  EXPECT_TRUE(sheet.passcodeField()->text().isEmpty());
  // The first true in this position: it adds the line about the host not being found yet, beside
  // the looking line that the step itself shows.
  room.viewer.linkJoin.set(app::ClientRoomViewer::LinkJoin{"room", "1", Step::looking(), true, false});
  EXPECT_TRUE(shows(sheet, "Looking for the Corvel on this network…"));
  EXPECT_TRUE(shows(sheet, "Couldn't find that Corvel on this network yet. Corvel keeps looking."));
  // Connecting: the connection lines, not the step.
  room.viewer.state.set(capture::LinkClientState::of(Kind::connecting));
  room.viewer.overInternet.set(true);
  room.viewer.internetProblem.set(capture::InternetJoinError{capture::InternetJoinError::Kind::noAnswer});
  // The link join still holds its looking step. The step is gone from the sheet only because the
  // state is now connecting.
  EXPECT_FALSE(sheet.linkStep());
  EXPECT_TRUE(shows(sheet, "Connecting over the internet…"));
  EXPECT_TRUE(shows(sheet, "Couldn't reach the recording computer over the internet. Corvel keeps trying."));
  // The internet problem stays set, yet its line goes: it is shown only while the connection runs
  // over the internet.
  room.viewer.overInternet.set(false);
  EXPECT_FALSE(shows(sheet, "Couldn't reach the recording computer over the internet. Corvel keeps trying."));
  // The name step continues without a passcode, recorded as a dash where the second call has the
  // digits. Neither step starts a plain "join".
  EXPECT_EQ(room.calls, (std::vector<std::string>{"continue Bo -", "continue Bo 123456"}));
}

// Done passes the name on before it closes the sheet and leaves the connection up. Disconnect here
// is recorded as "leave", not as the "disconnect" that cancelling a pairing makes.
TEST(ClientRoomSetup, ConnectedOffersDisconnectAndDone) {
  ScriptedRoom room;
  room.viewer.name.set("Ada");
  room.viewer.overInternet.set(true);
  room.viewer.state.set(capture::LinkClientState::connected("Studio", std::nullopt));
  ClientRoomSetup sheet(room);
  EXPECT_TRUE(shows(sheet, "✓ Connected to Studio"));
  EXPECT_TRUE(shows(sheet, "Over the internet"));
  sheet.button("Done")->click();
  sheet.button("Disconnect")->click();
  EXPECT_EQ(room.calls, (std::vector<std::string>{"rename Ada", "close", "leave"}));
}

// Pictures for people to look at: the host list, a link's passcode step, an
// internet connection coming up and a place in the pairing line, light and dark.
TEST(ClientRoomSetup, WritesPicturesInBothAppearances) {
  const auto folder = std::filesystem::path(CORVEL_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  std::vector<std::filesystem::path> files;
  // The theme is shared by the whole process, so each pass sets it before building any widget, and
  // it is put back to light after the loop for the tests that follow.
  for (const bool dark : {false, true}) {
    Theme::setDark(dark);
    const std::string look = dark ? "dark" : "light";
    {
      // Each picture has a scope of its own. The sheet holds a reference to the room, so the room
      // is declared first and outlives it, and no state carries over into the next picture.
      ScriptedRoom room;
      room.viewer.name.set("Ada Lovelace");
      room.viewer.hostName.set("Studio B");
      room.viewer.state.set(capture::LinkClientState::of(Kind::browsing));
      room.viewer.hosts.set({host("Studio A", 1), host("Studio B", 2)});
      ClientRoomSetup sheet(room);
      sheet.show();
      files.push_back(saveScreenshot(&sheet, folder, "room-join-setup-hosts-" + look));
    }
    {
      ScriptedRoom room;
      room.viewer.name.set("Ada Lovelace");
      room.viewer.state.set(capture::LinkClientState::refused(core::RefuseReason::wrongPasscode));
      room.viewer.linkJoin.set(app::ClientRoomViewer::LinkJoin{"room", "1", Step::passcode(true), false, false});
      ClientRoomSetup sheet(room);
      sheet.show();
      files.push_back(saveScreenshot(&sheet, folder, "room-join-setup-passcode-" + look));
    }
    {
      ScriptedRoom room;
      room.viewer.name.set("Ada Lovelace");
      room.viewer.overInternet.set(true);
      room.viewer.internetProblem.set(capture::InternetJoinError{capture::InternetJoinError::Kind::relayOff});
      room.viewer.state.set(capture::LinkClientState::of(Kind::passcodeLineBusy));
      ClientRoomSetup sheet(room);
      sheet.show();
      files.push_back(saveScreenshot(&sheet, folder, "room-join-setup-internet-" + look));
    }
    {
      ScriptedRoom room;
      room.viewer.name.set("Ada Lovelace");
      room.viewer.hostName.set("Studio B");
      room.viewer.state.set(capture::LinkClientState::needsCode(false, 1));
      ClientRoomSetup sheet(room);
      sheet.show();
      files.push_back(saveScreenshot(&sheet, folder, "room-join-setup-in-line-" + look));
    }
  }
  Theme::setDark(false);
  // The files are loaded back from disk, so a picture that was not written or cannot be read fails
  // here by name.
  for (const auto& file : files) {
    const QImage image(QString::fromStdString(file.string()));
    ASSERT_FALSE(image.isNull()) << file;
    EXPECT_GE(image.width(), 400) << file;
  }
}

}  // namespace client_room_setup_test
}  // namespace corvel::ui
