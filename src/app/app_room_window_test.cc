// The client room's views in the studio's main window over the real
// application model and its room, in both roles, with a second room in the
// same process across real TCP on loopback and an in-process Bonjour
// stand-in. The recording machine's badge opens the room list with its link,
// copies it and switches the passcode; a viewer asking to join brings up the
// join sheet with the pairing code. A viewer window opens its join setup
// while not connected, joins from it with the code, shows the host's live
// picture area, lists the host's sessions in the menu bar, chats with the
// studio and tells why it cannot add notes yet, and its toolbar group
// reopens the setup and mutes the sound. Screenshots of both windows, light
// and dark, go to the build folder's "screenshots" folder.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <random>
#include <filesystem>
#include <fstream>
#include <string>

#include "src/app/app_notes_model.h"
#include "src/app/flows/video_flow.h"
#include "src/app/app_shell_model.h"
#include "src/app/app_views_install.h"
#include "src/app/room/testing/note_writers.h"
#include "src/app/room/testing/room_test_support.h"
#include "src/app/testing/app_test_support.h"
#include "src/app/testing/window_pictures.h"
#include "src/app/ui/controls/main_toolbar.h"
#include "src/app/ui/app_commands.h"
#include "src/app/ui/main_window.h"
#include "src/app/ui/notes/chat_panel.h"
#include "src/app/ui/notes/growing_text_field.h"
#include "src/app/ui/notes/notes_panel.h"
#include "src/app/ui/notes/pending_note_row.h"
#include "src/app/ui/room/client_room_badge.h"
#include "src/app/ui/room/client_room_setup.h"
#include "src/app/ui/room/host_room_views.h"
#include "src/app/ui/room/viewer_controls.h"
#include "src/app/ui/testing/scripted_shell_model.h"
#include "src/app/ui/testing/widget_lookup.h"
#include "src/app/ui/theme.h"
#include "src/app/ui/views/video_area.h"
#include "src/base/json.h"
#include "src/capture/link/link_host.h"
#include "src/capture/link/testing/source_client.h"
#include "src/capture/link/viewer_keys.h"
#include "src/core/link/room_lines.h"
#include "src/core/link/room_link.h"
#include "src/platform/audio/file_audio_backend.h"
#include "src/platform/net/discovery.h"
#include "src/platform/net/testing/avahi_sandbox.h"
#include "src/base/log.h"

namespace corvel::app {
namespace {

using LKind = capture::LinkClientState::Kind;

using testing::pumpUntil;
using testing::saveShots;

using testing::roomOptions;

// The main window over the real model in the role the saved mode gives.
struct RoomWindow {
  testing::AppHarness harness;
  ui::testing::MemoryKeyVault vault;
  AppShellModel* shell = nullptr;
  std::unique_ptr<ui::MainWindow> window;

  // `internet`: internet joining is set up, by a hook that brings in nobody
  // (no traffic leaves this machine).
  RoomWindow(const std::string& mode, std::shared_ptr<platform::Discovery> discovery, const std::string& computer,
             bool internet = false) {
    harness.engine->script = testing::scriptedWords(4, 1.0, 48000);
    harness.settings.set("launchMode", mode);
    harness.settings.set("clientRoom.name", std::string("Ada"));
    ui::ShellOptions options;
    options.settings = &harness.settings;
    options.vault = &vault;
    options.reduceMotion = true;
    options.makeModel = [this, discovery, computer, internet](ui::Role role) {
      auto room = roomOptions(harness.folder.path, discovery, computer);
      if (internet) room.makeInternetHost = [](auto, const std::string&) { return nullptr; };
      auto made = std::make_unique<AppShellModel>(role, harness.options(), nullptr, std::move(room));
      shell = made.get();
      return made;
    };
    installModelViews(options);
    window = std::make_unique<ui::MainWindow>(options);
    window->resize(1500, 900);
    window->show();
  }
  ~RoomWindow() {
    window.reset();
    base::MainThread::runPending();
    QCoreApplication::processEvents();
  }
  AppModel& model() { return shell->model(); }
  ClientRoom& room() { return shell->room(); }
  QDialog* sheet(const QString& name) {
    for (auto* d : window->findChildren<QDialog*>(name)) {
      if (d->isVisible()) return d;
    }
    return nullptr;
  }
};

// The recording machine of the viewer's test: a launched model with its room.
struct Studio {
  explicit Studio(std::shared_ptr<platform::Discovery> discovery) {
    h.model = std::make_unique<AppModel>(h.options());
    room = std::make_unique<ClientRoom>(*h.model, roomOptions(h.folder.path, discovery, "Studio"));
    h.model->launch();
    EXPECT_TRUE(pumpUntil([&] { return h.model->launchFinished(); }));
  }
  ~Studio() {
    room.reset();
    h.model.reset();
    base::MainThread::runPending();
  }
  testing::AppHarness h;
  std::unique_ptr<ClientRoom> room;
};

// The first descendant of `root` of the view class T (the views have no
// meta-object of their own, so findChild would take any widget).
template <typename T>
T* find(QWidget* root) {
  if (root == nullptr) return nullptr;
  for (auto* w : root->findChildren<QWidget*>()) {
    if (auto* t = dynamic_cast<T*>(w)) return t;
  }
  return nullptr;
}

std::vector<std::string> texts(const QWidget* root) {
  std::vector<std::string> out;
  for (auto* label : root->findChildren<QLabel*>()) {
    if (label->isVisibleTo(root) && !label->text().isEmpty()) out.push_back(label->text().toStdString());
  }
  return out;
}

bool has(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

QWidget* toolbarOf(QWidget& window) {
  return find<ui::MainToolbar>(&window);
}

QAbstractButton* buttonIn(QWidget* root, const QString& title) {
  for (auto* b : root->findChildren<QAbstractButton*>()) {
    if (b->text() == title && b->isVisibleTo(root)) return b;
  }
  return nullptr;
}

TEST(RoomWindow, TheHostsBadgeListsTheRoomAndAJoinRequestBringsUpTheJoinSheet) {
  auto discovery = platform::FakeDiscovery::make();
  RoomWindow w("cast", discovery, "Studio", true);
  ASSERT_NE(w.shell, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return w.model().launchFinished() && w.room().clientRoom().link; }));
  EXPECT_EQ(w.window->windowTitle().toStdString(), w.room().windowTitle());

  // The badge sits in the toolbar's place; a viewer has none.
  auto* toolbar = find<ui::MainToolbar>(w.window.get());
  ASSERT_NE(toolbar, nullptr);
  auto* badge = find<ui::ClientRoomBadge>(toolbar->place("Client room badge"));
  ASSERT_NE(badge, nullptr);
  EXPECT_TRUE(badge->isVisible());
  EXPECT_TRUE(badge->count().isEmpty());
  EXPECT_EQ(find<ui::ViewerControl>(w.window.get()), nullptr);

  // The room list shows the room's link; Copy Link puts it on the pasteboard.
  QTest::mouseClick(badge->button(), Qt::LeftButton);
  ASSERT_NE(badge->popover(), nullptr);
  auto* list = find<ui::ClientRoomList>(badge->popover());
  ASSERT_NE(list, nullptr);
  const auto access = w.room().roomAccess();
  EXPECT_TRUE(has(list->texts(), core::RoomLink::web(access, true)));
  EXPECT_TRUE(has(list->texts(), "No one is watching yet."));
  QTest::mouseClick(buttonIn(list, "Copy Link"), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), core::RoomLink::web(access, true));

  // The passcode switch reaches the room: the link now carries six digits.
  auto* invite = find<ui::InviteSection>(list);
  ASSERT_NE(invite, nullptr);
  invite->passcodeSwitch()->click();
  ASSERT_TRUE(pumpUntil([&] { return w.room().roomAccess().passcode.has_value(); }));
  const auto passcode = *w.room().roomAccess().passcode;
  EXPECT_EQ(passcode.size(), 6u);
  EXPECT_TRUE(pumpUntil([&] { return has(list->texts(), passcode); }));
  EXPECT_TRUE(has(list->texts(), core::RoomLink::web(w.room().roomAccess(), true)));
  saveShots(*w.window, "room-host-list");
  badge->toggleRoom();
  ASSERT_TRUE(pumpUntil([&] { return badge->popover() == nullptr; }));

  // A stranger asks to join: the join sheet shows the pairing code, and the
  // viewer typing it closes the sheet without turning anyone down.
  testing::RoomViewer bo(discovery, "Bo");
  ASSERT_TRUE(pumpUntil([&] { return !bo.v().hosts->empty(); }));
  bo.room->joinClientRoom("Bo", bo.v().hosts.get()[0]);
  ASSERT_TRUE(pumpUntil([&] { return w.sheet("Join sheet") != nullptr; }, 90));
  const auto code = w.room().clientRoom().joinRequest.get()->code;
  auto* sheet = w.sheet("Join sheet");
  EXPECT_TRUE(has(texts(sheet), "Bo (Bo's Mac) wants to join Corvel-Viewer"));
  EXPECT_TRUE(has(texts(sheet), code));
  saveShots(*w.window, "room-host-join-sheet");
  ASSERT_TRUE(pumpUntil([&] { return bo.is(LKind::needsCode); }));
  bo.room->pair(code);
  ASSERT_TRUE(pumpUntil([&] { return bo.connected(); }, 90));
  EXPECT_TRUE(pumpUntil([&] { return w.sheet("Join sheet") == nullptr; }));
  EXPECT_TRUE(bo.connected());

  // The badge counts Bo; the list's Disconnect reaches the link host.
  ASSERT_TRUE(pumpUntil([&] { return badge->count() == "1"; }));
  QTest::mouseClick(badge->button(), Qt::LeftButton);
  list = find<ui::ClientRoomList>(badge->popover());
  ASSERT_TRUE(pumpUntil([&] { return list->rowButton("Bo", "Disconnect") != nullptr; }));
  saveShots(*w.window, "room-host-viewers");
  QTest::mouseClick(list->rowButton("Bo", "Disconnect"), Qt::LeftButton);
  EXPECT_TRUE(pumpUntil([&] { return badge->count().isEmpty(); }));
  badge->toggleRoom();
}

// On a computer without internet joining the room list offers no web link
// that nobody outside this network could use, and says why.
TEST(RoomWindow, TheRoomListSaysInternetJoiningIsNotSetUpInsteadOfOfferingALink) {
  RoomWindow w("cast", platform::FakeDiscovery::make(), "Studio");
  ASSERT_NE(w.shell, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return w.model().launchFinished() && w.room().clientRoom().link; }));
  ASSERT_FALSE(w.room().internetJoiningSetUp());
  auto* badge = find<ui::ClientRoomBadge>(find<ui::MainToolbar>(w.window.get())->place("Client room badge"));
  ASSERT_NE(badge, nullptr);
  QTest::mouseClick(badge->button(), Qt::LeftButton);
  ASSERT_NE(badge->popover(), nullptr);
  auto* list = find<ui::ClientRoomList>(badge->popover());
  ASSERT_NE(list, nullptr);
  const auto lines = list->texts();
  EXPECT_TRUE(has(lines, "Internet joining isn't set up on this computer, so viewers can join only from this network."))
      << ::testing::PrintToString(lines);
  for (const auto& line : lines) EXPECT_EQ(line.find(core::RoomLink::webHost), std::string::npos) << line;
  EXPECT_EQ(buttonIn(list, "Copy Link"), nullptr);
  saveShots(*w.window, "room-host-list-internet-not-set-up");
  badge->toggleRoom();
}

TEST(RoomWindow, EscapeOnTheJoinSheetTurnsTheRequestDown) {
  RoomWindow w("cast", platform::FakeDiscovery::make(), "Studio");
  ASSERT_NE(w.shell, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return w.model().launchFinished() && w.room().clientRoom().link; }));
  core::Viewer cy;
  cy.id = base::Uuid::random();
  cy.name = "Cy";
  cy.computer = "Cy's Mac";
  cy.isConnected = true;
  w.room().clientRoom().joinRequest.set(ClientRoomHost::JoinRequest{cy, "0427"});
  ASSERT_TRUE(pumpUntil([&] { return w.sheet("Join sheet") != nullptr; }));
  QTest::keyClick(w.sheet("Join sheet"), Qt::Key_Escape);
  EXPECT_TRUE(pumpUntil([&] { return !w.room().clientRoom().joinRequest.get().has_value(); }));
  EXPECT_TRUE(pumpUntil([&] { return w.sheet("Join sheet") == nullptr; }));
}

TEST(RoomWindow, AViewerJoinsFromItsSetupSheetAndItsToolbarGroupReachesTheRoom) {
  auto discovery = platform::FakeDiscovery::make();
  Studio studio(discovery);
  testing::ChatOf studioChat(*studio.room, std::nullopt);
  RoomWindow w("view", discovery, "Ada's Mac");
  ASSERT_NE(w.shell, nullptr);
  ASSERT_EQ(w.shell->role(), ui::Role::viewer);

  // Not connected: the join setup is up and lists the studio.
  ASSERT_TRUE(pumpUntil([&] { return w.sheet("Join setup") != nullptr; }));
  auto* setup = find<ui::ClientRoomSetup>(w.sheet("Join setup"));
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(w.window->windowTitle(), "Corvel-Viewer (Ada)");
  EXPECT_EQ(find<ui::ClientRoomBadge>(w.window.get()), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return setup->hostList()->count() == 1; }));
  saveShots(*w.window, "room-viewer-setup");

  // Joining asks for the code the studio shows; typing it connects and
  // closes the setup.
  setup->hostList()->setCurrentRow(0);
  ASSERT_TRUE(pumpUntil([&] { return setup->button("Join") && setup->button("Join")->isEnabled(); }));
  QTest::mouseClick(setup->button("Join"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return studio.room->clientRoom().joinRequest.get().has_value(); }, 90));
  ASSERT_TRUE(pumpUntil([&] { return w.room().clientViewer().state->kind == LKind::needsCode; }));
  const auto code = studio.room->clientRoom().joinRequest.get()->code;
  ASSERT_TRUE(pumpUntil([&] { return setup->codeField()->isVisible(); }));
  setup->codeField()->setFocus();
  QTest::keyClicks(setup->codeField(), QString::fromStdString(code));
  ASSERT_TRUE(pumpUntil([&] { return setup->button("Join") && setup->button("Join")->isEnabled(); }));
  QTest::mouseClick(setup->button("Join"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return w.shell->viewerState().get() == ui::ViewerState::connected; }, 90));
  EXPECT_TRUE(pumpUntil([&] { return w.sheet("Join setup") == nullptr; }));
  EXPECT_EQ(w.window->windowTitle(), "Corvel-Viewer (Ada) — connected to Studio");

  // Following live, the picture area shows the host's live picture.
  auto* video = find<ui::VideoArea>(w.window.get());
  ASSERT_NE(video, nullptr);
  EXPECT_TRUE(pumpUntil([&] { return video->picture() == ui::VideoArea::Picture::viewerLive; }));
  {
    // A portrait picture as the host's on-air panel sends it: a sage band
    // over a dark ground.
    std::uint8_t* pixels = nullptr;
    auto frame = platform::VideoFrame::allocate(304, 540, &pixels);
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        auto* p = pixels + (static_cast<std::ptrdiff_t>(y) * frame.stride) + x * 4;
        const bool band = y > 200 && y < 340;
        p[0] = band ? 120 : 40;
        p[1] = band ? 150 : 45;
        p[2] = band ? 110 : 50;
      }
    }
    w.model().video().liveHub().show(frame, 0.0);
    ASSERT_TRUE(pumpUntil([&] { return video->tile()->hasFrame(); }));
    saveShots(*w.window, "room-viewer-live-picture");
  }

  // The menu bar's File > Sessions lists the host's sessions as the toolbar does.
  QMenu* sessions = w.window->commands()->sessionsMenu();
  ASSERT_NE(sessions, nullptr);
  const auto menuLines = [&] {
    emit sessions->aboutToShow();
    std::vector<std::pair<std::string, bool>> lines;
    for (auto* a : sessions->actions()) lines.emplace_back(a->text().toStdString(), a->isEnabled());
    return lines;
  };
  using Lines = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(menuLines(), (Lines{{"No sessions yet", false}}));
  core::SessionEntry live{"2026-03-04 1530", "", 42, true, {}};
  core::SessionEntry pilot{"2026-03-04 1400", "Pilot", 754, false, {core::FileInfo{"session.json", 10, base::Date{0}}}};
  core::SessionEntry empty{"2026-03-04 1300", "  ", 3, false, {}};
  w.room().clientViewer().sessions.set({live, pilot, empty});
  EXPECT_EQ(menuLines(), (Lines{{"Recording now", true},
                                {"Pilot — 2026-03-04 1400 · 12:34", true},
                                {"Untitled — 2026-03-04 1300 · 0:03", false}}));
  sessions->popup(w.window->mapToGlobal(QPoint(40, 30)));
  ASSERT_TRUE(pumpUntil([&] { return sessions->isVisible(); }));
  saveShots(*w.window, "room-viewer-menu-bar-sessions");
  sessions->close();

  // The notes area goes through the room: the chat reaches the studio, and
  // notes wait for the host's session.
  auto* chat = find<ui::ChatButton>(toolbarOf(*w.window));
  ASSERT_NE(chat, nullptr);
  auto& notes = chat->model();
  ASSERT_TRUE(pumpUntil([&] { return notes.canChat().get(); }));
  ASSERT_TRUE(notes.sendChat("Hello from Ada"));
  ASSERT_TRUE(pumpUntil([&] { return studioChat.state.messages->size() == 1; }));
  EXPECT_EQ(studioChat.state.messages.get()[0].author, "Ada");
  EXPECT_TRUE(pumpUntil([&] { return notes.chat().pending->empty() && notes.chat().messages->size() == 1; }));
  EXPECT_EQ(notes.viewerState().get(), ui::ViewerState::connected);
  EXPECT_FALSE(notes.canAddRoomNote());
  EXPECT_EQ(notes.roomNoteBlocker(), std::optional<std::string>("Notes can be added once the host has a session"));
  EXPECT_FALSE(notes.submitNote("Too early", 1));

  // The toolbar group: the sound toggle mutes and unmutes, the status pill
  // brings the setup back, and its Close shuts it.
  auto* toolbar = find<ui::MainToolbar>(w.window.get());
  ASSERT_NE(toolbar, nullptr);
  auto* control = find<ui::ViewerControl>(toolbar->place("Viewer control"));
  ASSERT_NE(control, nullptr);
  EXPECT_TRUE(control->isVisible());
  auto* sound = find<ui::ViewerSoundControl>(control);
  ASSERT_NE(sound, nullptr);
  const bool muted = w.model().viewerSoundMuted().get();
  QTest::mouseClick(sound->toggle(), Qt::LeftButton);
  EXPECT_EQ(w.model().viewerSoundMuted().get(), !muted);
  saveShots(*w.window, "room-viewer-connected");
  QTest::mouseClick(control->pill(), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return w.sheet("Join setup") != nullptr; }));
  EXPECT_TRUE(w.room().clientViewer().showsSetup.get());
  QTest::keyClick(w.sheet("Join setup"), Qt::Key_Escape);
  EXPECT_TRUE(pumpUntil([&] { return w.sheet("Join setup") == nullptr; }));
  EXPECT_FALSE(w.room().clientViewer().showsSetup.get());
  EXPECT_EQ(w.shell->viewerState().get(), ui::ViewerState::connected);

  // Quitting says goodbye: the studio sees the viewer go.
  ASSERT_TRUE(pumpUntil([&] { return studio.room->clientRoom().admitted->size() == 1; }));
  w.room().applicationWillTerminate();
  EXPECT_TRUE(pumpUntil([&] { return studio.room->clientRoom().admitted->empty(); }));
}

// A viewer that comes while a stranger is being asked for its code is shown
// its place and no code field, since nothing it typed could be its code;
// when the stranger goes, the field comes, and the code the studio shows
// lets it in.
// A viewer on a computer where Avahi is not running (the bus is there, the
// daemon is not) would look for hosts for ever: its setup says what stands
// in the way and what to do, and the log says it too. Once the daemon
// starts, the line goes and the studio it advertises is listed.
TEST(RoomWindow, AViewerWithoutAvahiSaysWhatStandsInTheWayAndFindsTheStudioOnceItStarts) {
  platform::testing::AvahiSandbox sandbox(false);
  if (!sandbox.ok()) GTEST_SKIP() << "needs Avahi: " << sandbox.error();
  auto lines = std::make_shared<std::vector<std::string>>();
  auto lock = std::make_shared<std::mutex>();
  base::log::setSink([lines, lock](std::string_view category, std::string_view message) {
    std::lock_guard hold(*lock);
    lines->push_back(std::string(category) + ": " + std::string(message));
  });
  const auto logged = [&](const std::string& part) {
    std::lock_guard hold(*lock);
    return std::any_of(lines->begin(), lines->end(), [&](const auto& l) { return l.find(part) != std::string::npos; });
  };
  {
    RoomWindow w("view", nullptr, "Ada's Mac");
    ASSERT_NE(w.shell, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return w.sheet("Join setup") != nullptr; }));
    auto* setup = find<ui::ClientRoomSetup>(w.sheet("Join setup"));
    ASSERT_NE(setup, nullptr);
    const std::string problem = ClientRoomViewer::noResponderText;
    ASSERT_TRUE(pumpUntil([&] { return has(setup->texts(), problem); }, 20)) << ::testing::PrintToString(setup->texts());
    EXPECT_FALSE(has(setup->texts(), "Looking for Corvel on this network…")) << "it is not looking";
    EXPECT_NE(problem.find("Avahi isn't running on this computer"), std::string::npos);
    EXPECT_NE(problem.find("systemctl start avahi-daemon"), std::string::npos);
    EXPECT_TRUE(logged("mDNS responder (Avahi) isn't running"));
    saveShots(*w.window, "room-viewer-without-avahi");

    ASSERT_TRUE(sandbox.startDaemon()) << sandbox.error();
    Studio studio(nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !has(setup->texts(), problem) && setup->hostList()->count() == 1; }, 60))
        << ::testing::PrintToString(setup->texts());
    EXPECT_EQ(setup->hostList()->item(0)->text(), "Studio");
    EXPECT_TRUE(logged("running again"));
  }
  base::log::setSink({});
}

TEST(RoomWindow, AViewerWaitingItsTurnSeesItsPlaceAndTypesOnlyWhenAsked) {
  auto discovery = platform::FakeDiscovery::make();
  Studio studio(discovery);
  ASSERT_TRUE(pumpUntil([&] { return studio.room->clientRoom().link && studio.room->clientRoom().link->port(); }));
  const auto port = *studio.room->clientRoom().link->port();
  auto stranger = std::make_unique<capture::testing::SourceClient>("127.0.1.2", port);
  stranger->send(core::LinkMessage{core::Hello{base::Uuid::random(), "Mallory", "Evil Mac", core::Channel::session,
                                               core::LinkMessage::protocolVersion, std::nullopt}});
  ASSERT_TRUE(pumpUntil([&] { return studio.room->clientRoom().joinRequest.get().has_value(); }));

  RoomWindow w("view", discovery, "Ada's Mac");
  ASSERT_NE(w.shell, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return w.sheet("Join setup") != nullptr; }));
  auto* setup = find<ui::ClientRoomSetup>(w.sheet("Join setup"));
  ASSERT_NE(setup, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return setup->hostList()->count() == 1; }));
  setup->hostList()->setCurrentRow(0);
  ASSERT_TRUE(pumpUntil([&] { return setup->button("Join") && setup->button("Join")->isEnabled(); }));
  QTest::mouseClick(setup->button("Join"), Qt::LeftButton);

  // Second in line: the sheet says so, offers only Cancel, and asks for nothing.
  ASSERT_TRUE(pumpUntil([&] { return w.room().clientViewer().state->place == std::optional<std::int64_t>(1); }, 90));
  ASSERT_TRUE(pumpUntil([&] { return has(setup->texts(), "2nd in line to join Studio"); }));
  EXPECT_TRUE(has(setup->texts(), "When it's your turn, Studio shows a code for you to type here."));
  EXPECT_FALSE(setup->codeField()->isVisible());
  EXPECT_EQ(setup->button("Join"), nullptr);
  EXPECT_NE(setup->button("Cancel"), nullptr);
  auto* control = find<ui::ViewerControl>(find<ui::MainToolbar>(w.window.get())->place("Viewer control"));
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->statusText(), "2nd in line");
  saveShots(*w.window, "room-viewer-second-in-line");
  // A code sent anyway (from a stale field) is not sent, and the viewer hears why.
  w.room().pair("1234");
  EXPECT_EQ(w.room().clientViewer().message.get(), core::RoomLines::notYourTurnText("Studio"));

  // The stranger goes: this viewer is asked, and the studio's code lets it in.
  stranger.reset();
  ASSERT_TRUE(pumpUntil([&] { return setup->codeField()->isVisible(); }, 30));
  EXPECT_FALSE(w.room().clientViewer().message.get());
  ASSERT_TRUE(pumpUntil([&] {
    const auto& request = studio.room->clientRoom().joinRequest.get();
    return request && request->viewer.name == "Ada";
  }));
  setup->codeField()->setFocus();
  QTest::keyClicks(setup->codeField(), QString::fromStdString(studio.room->clientRoom().joinRequest.get()->code));
  ASSERT_TRUE(pumpUntil([&] { return setup->button("Join") && setup->button("Join")->isEnabled(); }));
  QTest::mouseClick(setup->button("Join"), Qt::LeftButton);
  EXPECT_TRUE(pumpUntil([&] { return w.shell->viewerState().get() == ui::ViewerState::connected; }, 90));
}

// A viewer streaming a past session while the recording machine holds its
// picture: the notice shows over the last picture, and goes when the
// picture moves again.
TEST(RoomWindow, AViewerSeesTheHeldPictureNoticeWhileTheHostHoldsThePicture) {
  RoomWindow w("view", platform::FakeDiscovery::make(), "Ada's Mac");
  ASSERT_NE(w.shell, nullptr);
  auto* video = find<ui::VideoArea>(w.window.get());
  ASSERT_NE(video, nullptr);
  bool streaming = true;
  w.model().streamsPast = [&] { return streaming; };
  auto& held = w.room().clientViewer().pictureHeld;
  // The room copies its (absent) stream's state into the flag whenever its
  // connection changes while the window starts, so the flag is said again
  // until the notice shows.
  EXPECT_TRUE(pumpUntil([&] {
    held.set(true);
    return video->picture() == ui::VideoArea::Picture::pastStream && video->heldNoticeShown();
  }));
  auto* notice = find<QLabel>(video);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text().toStdString(), core::RoomLines::pictureHeldText);
  // The setup sheet a viewer starts with would cover the notice in the picture.
  w.room().clientViewer().showsSetup.set(false);
  QApplication::processEvents();
  saveShots(*w.window, "room-viewer-picture-held");
  held.set(false);
  EXPECT_TRUE(pumpUntil([&] { return !video->heldNoticeShown(); }));
  w.model().streamsPast = nullptr;
}

// The studio's Settings list the viewers it remembers, with when each was
// last seen; Remove revokes one across runs (its next visit asks for a
// code), and Forget revokes them all and says so once done.
TEST(RoomWindow, SettingsListRememberedViewersAndRemoveOrForgetRevokesThem) {
  auto discovery = platform::FakeDiscovery::make();
  RoomWindow w("cast", discovery, "Studio");
  ASSERT_NE(w.shell, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return w.model().launchFinished() && w.room().clientRoom().link; }));
  // The stored keys the host's key proofs read.
  const auto storedKeys = [&] {
    std::ifstream in(w.harness.folder.path / "remembered.json");
    return in ? base::Json::parse(in).size() : 0u;
  };

  // Bo pairs once and is remembered.
  testing::RoomViewer bo(discovery, "Bo");
  const auto visit = [&] {
    EXPECT_TRUE(pumpUntil([&] { return !bo.v().hosts->empty(); }));
    bo.room->joinClientRoom("Bo", bo.v().hosts.get()[0]);
  };
  visit();
  ASSERT_TRUE(pumpUntil([&] { return w.room().clientRoom().joinRequest.get().has_value(); }, 90));
  ASSERT_TRUE(pumpUntil([&] { return bo.is(LKind::needsCode); }));
  bo.room->pair(w.room().clientRoom().joinRequest.get()->code);
  ASSERT_TRUE(pumpUntil([&] { return bo.connected(); }, 90));
  ASSERT_TRUE(pumpUntil([&] { return w.room().clientRoom().remembered.size() == 1; }));
  EXPECT_EQ(storedKeys(), 1u);

  QWidget* settings = w.window->settingsWindow();
  settings->show();
  const QString row = "Bo (Bo's Mac)";
  ASSERT_TRUE(pumpUntil([&] { return ui::testing::byName(settings, "Remove " + row) != nullptr; }));
  EXPECT_NE(ui::testing::byName(settings, row), nullptr);
  bo.room->leaveClientRoom();
  ASSERT_TRUE(pumpUntil([&] { return w.room().clientRoom().admitted->empty(); }));
  const auto listed = w.shell->rememberedViewers().get();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].computer, "Bo's Mac");
  ASSERT_TRUE(listed[0].lastSeen.has_value());
  EXPECT_NEAR(listed[0].lastSeen->unixSeconds(), base::Date::now().unixSeconds(), 120);
  EXPECT_TRUE(pumpUntil([&] {
    for (auto* label : settings->findChildren<QLabel*>()) {
      if (label->isVisible() && label->text().startsWith("last seen ")) return true;
    }
    return false;
  }));
  // The list stands at the foot of Settings: the picture shows it.
  for (auto* scroll : settings->findChildren<QScrollArea*>()) {
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  }
  QApplication::processEvents();
  saveShots(*settings, "settings-remembered-viewers");

  // Removed in Settings: gone from the list, the setting and the stored
  // keys; its next visit asks for a code.
  ui::testing::byName<QPushButton>(settings, "Remove " + row)->click();
  ASSERT_TRUE(pumpUntil([&] { return w.room().clientRoom().remembered.empty(); }));
  EXPECT_TRUE(pumpUntil([&] { return w.shell->rememberedViewers().get().empty(); }));
  EXPECT_TRUE(w.harness.settings.get("clientRoom.remembered")->empty());
  EXPECT_EQ(storedKeys(), 0u);
  visit();
  ASSERT_TRUE(pumpUntil([&] { return w.room().clientRoom().joinRequest.get().has_value(); }, 90));
  ASSERT_TRUE(pumpUntil([&] { return bo.is(LKind::needsCode); }));

  // Paired again, then all forgotten: "Forgotten." only once the room has,
  // and the visit after that asks for a code too.
  bo.room->pair(w.room().clientRoom().joinRequest.get()->code);
  ASSERT_TRUE(pumpUntil([&] { return bo.connected(); }, 90));
  ASSERT_TRUE(pumpUntil([&] { return w.room().clientRoom().remembered.size() == 1; }));
  bo.room->leaveClientRoom();
  ASSERT_TRUE(pumpUntil([&] { return w.room().clientRoom().admitted->empty(); }));
  auto* forgotten = ui::testing::byName(settings, "Forgotten.");
  ASSERT_NE(forgotten, nullptr);
  EXPECT_FALSE(forgotten->isVisible());
  ui::testing::byName<QPushButton>(settings, "Forget Corvel-Viewer Computers")->click();
  ASSERT_TRUE(pumpUntil([&] { return forgotten->isVisible(); }));
  EXPECT_TRUE(w.room().clientRoom().remembered.empty());
  EXPECT_TRUE(w.shell->rememberedViewers().get().empty());
  EXPECT_EQ(w.harness.settings.get("clientRoom.remembered").value_or(base::Json::array()).size(), 0u);
  EXPECT_EQ(storedKeys(), 0u);
  settings->hide();
  visit();
  ASSERT_TRUE(pumpUntil([&] { return w.room().clientRoom().joinRequest.get().has_value(); }, 90));
  EXPECT_TRUE(pumpUntil([&] { return bo.is(LKind::needsCode); }));
}


// Viewers on machine after machine of the studio's network, each writing
// its part under ids of its own while nobody else is in the room, fill the
// room's notes, every one answered (one machine alone holds one part). Then a viewer writes a
// note in its window: its note list says at once why the studio did not add
// it, long before the ten seconds after which a note is marked undelivered;
// the studio's window says the room's notes are full; the operator's own
// note is still added; and every note the room held is there as it was
// sent, in memory and in the saved session.
TEST(RoomWindow, AFullRoomTellsTheViewerWhyAndTheOperatorThatItIsFull) {
  namespace notes = testing::notes;
  auto discovery = platform::FakeDiscovery::make();
  RoomWindow studio("cast", discovery, "Studio");
  ASSERT_NE(studio.shell, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return studio.room().clientRoom().link && studio.room().clientRoom().link->port(); }));
  studio.room().setPasscodeOn(true);
  const auto access = studio.room().roomAccess();
  const auto port = *studio.room().clientRoom().link->port();
  studio.model().startRecording();
  ASSERT_TRUE(pumpUntil([&] {
    return studio.model().phase()->kind == AppModel::Phase::Kind::recording && !studio.model().isBusyStartingOrStopping();
  }));

  std::mt19937 rng(31);
  notes::Writer mallory;
  mallory.machine = 5;
  bool full = false;
  for (int n = 1; n <= 60 && !full; ++n) {
    mallory.machine = 5 + n;
    ASSERT_TRUE(mallory.join(port, access, notes::writerID(5, n))) << "id " << n;
    const auto refusedBefore = mallory.refused.size();
    const auto start = std::chrono::steady_clock::now();
    while (mallory.refused.size() == refusedBefore && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
      mallory.sendIfDue(rng, true);
      mallory.read();
      notes::pump(0.02);
    }
    for (const auto& [id, reason] : mallory.refused) full = full || reason == core::NoteRefusal::roomFull;
  }
  ASSERT_TRUE(full) << "the room's notes never filled";
  // And to the brim: notes half as long each time one no longer fits, down
  // to one character, under a new id whenever one's part is used.
  int n = 100;
  for (std::size_t size = 4096; size >= 1; size /= 2) {
    for (bool fits = true; fits;) {
      if (!mallory.link || mallory.link->closed(std::chrono::milliseconds(0))) {
        mallory.machine = 5 + ++n;
        ASSERT_TRUE(mallory.join(port, access, notes::writerID(5, n)));
      }
      pumpUntil([&] { return mallory.sendIfDue(rng, false, size); }, 5);
      const auto note = mallory.order.back();
      ASSERT_TRUE(pumpUntil([&] {
        mallory.read();
        const auto& all = studio.model().session().get()->notes().get();
        return mallory.refused.contains(note) ||
               std::any_of(all.begin(), all.end(), [&](const core::Note& x) { return x.id == note; });
      }, 10));
      if (!mallory.refused.contains(note)) continue;
      if (mallory.refused[note] == core::NoteRefusal::roomFull) {
        fits = false;
      } else {
        // That id's part is used, or it came too fast: again, under a new id.
        mallory.link.reset();
      }
    }
    if (size == 1) break;
  }
  // Every note sent is held as sent, or was answered.
  std::map<base::Uuid, std::string> held;
  ASSERT_TRUE(pumpUntil([&] {
    mallory.read();
    held.clear();
    for (const auto& n : studio.model().session().get()->notes().get()) {
      if (mallory.texts.contains(n.id)) held[n.id] = n.text;
    }
    return held.size() + mallory.refused.size() == mallory.order.size();
  }));
  std::size_t heldBytes = 0;
  for (const auto& [id, text] : held) {
    EXPECT_EQ(text, mallory.texts[id]);
    heldBytes += mallory.sentBytes[id];
  }
  EXPECT_LE(heldBytes, notes::kRoomBytes);

  // The studio's window says the room's notes are full.
  auto* badge = find<ui::ClientRoomBadge>(find<ui::MainToolbar>(studio.window.get())->place("Client room badge"));
  ASSERT_NE(badge, nullptr);
  const QString fullLine = QString::fromUtf8(core::RoomLines::notesFullText.data(),
                                             static_cast<qsizetype>(core::RoomLines::notesFullText.size()));
  EXPECT_TRUE(pumpUntil([&] { return badge->statusText() == fullLine; }, 5));

  // A viewer in its window writes a note.
  RoomWindow ada("view", discovery, "Ada's Mac");
  ASSERT_NE(ada.shell, nullptr);
  ada.room().joinByLink(access.room, access.passcode);
  ASSERT_TRUE(pumpUntil([&] { return ada.shell->viewerState().get() == ui::ViewerState::connected; }, 90));
  ASSERT_TRUE(pumpUntil([&] { return ada.room().canAddRoomNote(); }, 30));
  auto* panel = find<ui::NotesPanel>(ada.window.get());
  ASSERT_NE(panel, nullptr);
  panel->field()->setFocus();
  QTest::keyClicks(panel->field(), "Check the date she gave");
  const auto sent = std::chrono::steady_clock::now();
  QTest::keyClick(panel->field(), Qt::Key_Return);
  ASSERT_TRUE(pumpUntil([&] { return ada.room().clientViewer().pending->items().size() == 1; }, 5));
  const auto mine = ada.room().clientViewer().pending->items()[0].id;
  ui::PendingNoteRow* row = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    row = panel->pendingRow(mine);
    return row && row->refusal();
  }, 15));
  const double told = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  std::fprintf(stderr, "the viewer was told why %.2f s after sending\n", told);
  ::testing::Test::RecordProperty("refusalShownSeconds", std::to_string(told));
  EXPECT_LT(told, 5) << "the reason came no sooner than the undelivered mark would";
  EXPECT_TRUE(row->undelivered());
  EXPECT_TRUE(has(texts(panel), core::RoomLines::noteRefusalText(core::NoteRefusal::roomFull)))
      << [&] {
           std::string all;
           for (const auto& t : texts(panel)) all += "[" + t + "] ";
           return all;
         }();
  EXPECT_TRUE(has(texts(panel), "Not delivered"));
  saveShots(*ada.window, "room-viewer-note-not-added");
  saveShots(*studio.window, "room-notes-full");

  // The operator's own note is added, and what the room held is kept.
  studio.model().addNote("The operator's own note");
  const auto& now = studio.model().session().get()->notes().get();
  EXPECT_TRUE(std::any_of(now.begin(), now.end(), [](const core::Note& n) { return n.text == "The operator's own note"; }));
  studio.model().stopRecording();
  ASSERT_TRUE(pumpUntil([&] {
    return studio.model().phase()->kind == AppModel::Phase::Kind::stopped && !studio.model().isBusyStartingOrStopping();
  }, 60));
  studio.model().flushSaves();
  const auto saved = studio.model().store().get()->load(*studio.model().folder().get());
  std::map<base::Uuid, std::string> savedHeld;
  for (const auto& n : saved.notes) {
    if (mallory.texts.contains(n.id)) savedHeld[n.id] = n.text;
  }
  EXPECT_EQ(savedHeld, held) << "the saved session does not hold what the room held";
}

}  // namespace
}  // namespace corvel::app
