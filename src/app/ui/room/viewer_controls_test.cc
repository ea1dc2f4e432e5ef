// The viewer's toolbar group over a scripted room: the pill's words and dot,
// the sessions menu's items, the sound toggle, and pictures of the group and
// the open menu in both appearances.
#include "src/app/ui/room/viewer_controls.h"

#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "src/app/ui/room/testing/scripted_room.h"
#include "src/app/ui/screenshots.h"
#include "src/core/testing/temp_folder.h"
#include "build_paths.h"

namespace corvel::ui {
namespace {

using testing::ScriptedRoom;
using Kind = capture::LinkClientState::Kind;

// Builds a session as the host would list it. By default it has one file, because a session
// without files can be neither opened nor marked as downloaded; passing false for files gives that
// case.
core::SessionEntry entry(std::string folder, std::string title, double duration, bool recording = false, bool files = true) {
  core::SessionEntry e;
  e.folder = std::move(folder);
  e.title = std::move(title);
  e.duration = duration;
  e.isRecording = recording;
  if (files) e.files.push_back(core::FileInfo{"session.json", 10, base::Date(0)});
  return e;
}

// Walks one control through successive states without rebuilding it, so every step builds on the
// values set before it.
TEST(ViewerControl, ThePillTellsTheConnection) {
  ScriptedRoom room;
  ViewerControl control(room);
  EXPECT_EQ(control.statusText(), "Not connected");
  room.viewer.hostName.set("Studio");
  EXPECT_EQ(control.statusText(), "Looking for Studio…");
  // With the name gone, the waiting text has to fall back to "the host".
  room.viewer.hostName.set(std::nullopt);
  room.viewer.state.set(capture::LinkClientState::needsCode(true));
  EXPECT_EQ(control.statusText(), "Waiting for the host to finish recording");
  room.viewer.state.set(capture::LinkClientState::of(Kind::connecting));
  EXPECT_EQ(control.statusText(), "Connecting…");
  EXPECT_EQ(control.dotColor(), ThemeColor::sage);
  room.viewer.overInternet.set(true);
  EXPECT_EQ(control.statusText(), "Connecting over the internet…");
  room.viewer.state.set(capture::LinkClientState::of(Kind::reconnecting));
  EXPECT_EQ(control.dotColor(), ThemeColor::gold);
  // Set before the state, because only the state's change triggers a render, and that render reads
  // the activity.
  room.activity.value = core::ViewerActivity::WatchingLive{};
  room.viewer.state.set(capture::LinkClientState::connected("Studio", std::nullopt));
  EXPECT_EQ(control.statusText(), "Watching live");
  EXPECT_EQ(control.dotColor(), ThemeColor::green);
  // The control is never shown, so isVisible() would be false in either case; isVisibleTo() tells
  // whether the button would appear along with its parent.
  EXPECT_FALSE(control.backToLive()->isVisibleTo(&control));
  core::ViewerFeed feed;
  feed.show(core::ViewerFeed::Folder{"x"});
  room.viewer.feed.set(feed);
  EXPECT_TRUE(control.backToLive()->isVisibleTo(&control));
  control.backToLive()->click();
  control.pill()->click();
  // The clicks are only logged: the scripted room leaves the feed alone, so the button stays up
  // after "live".
  EXPECT_EQ(room.calls, (std::vector<std::string>{"live", "setup"}));
}

// Covers both placeholder lines first, then labels and enabling, and finally the click that opens
// a session.
TEST(RoomSessionsMenu, LabelsAndEnablesTheHostsSessions) {
  core::testing::TempFolder folder;
  ScriptedRoom room;
  // The cache sits on a fresh temporary folder, so none of the entries below counts as downloaded.
  room.viewer.cache = std::make_shared<capture::SessionCache>(folder.path);
  RoomSessionsMenu sessions(room);
  QMenu menu;
  sessions.fill(menu);
  ASSERT_EQ(menu.actions().size(), 1);
  EXPECT_EQ(menu.actions()[0]->text(), "Not connected");
  room.viewer.state.set(capture::LinkClientState::connected("Studio", std::nullopt));
  sessions.fill(menu);
  EXPECT_EQ(menu.actions()[0]->text(), "No sessions yet");

  // 754 seconds are 12 minutes and 34 seconds, hence 12:34 in the label.
  const auto blank = entry("2025-03-04 1530", "   ", 754);
  EXPECT_EQ(sessions.label(blank), "Untitled — 2025-03-04 1530 · 12:34");
  EXPECT_EQ(sessions.label(entry("f", "Live", 3, true)), "Recording now");
  core::ViewerFeed feed;
  feed.show(core::ViewerFeed::Folder{"2025-03-04 1530"});
  room.viewer.feed.set(feed);
  EXPECT_EQ(sessions.label(blank), "Untitled — 2025-03-04 1530 · 12:34 · Open");
  // Still connected here, so it is the lack of files alone that disables the entry.
  EXPECT_FALSE(sessions.isEnabled(entry("g", "No files", 3, false, false)));
  EXPECT_EQ(sessions.label(entry("g", "No files", 3, false, false)), "No files — g · 0:03");
  // Back to the default, unconnected state: an entry that isn't cached goes off, while the
  // recording one stays on.
  room.viewer.state.set(capture::LinkClientState{});
  EXPECT_FALSE(sessions.isEnabled(blank));
  EXPECT_TRUE(sessions.isEnabled(entry("f", "Live", 3, true)));
  room.viewer.sessions.set({blank});
  sessions.fill(menu);
  // fill() disabled this item, being neither connected nor cached, and a disabled action ignores
  // trigger(). Enabling it by hand lets the test reach the handler.
  menu.actions()[0]->setEnabled(true);
  menu.actions()[0]->trigger();
  EXPECT_EQ(room.calls, (std::vector<std::string>{"open 2025-03-04 1530"}));
}

TEST(ViewerSoundControl, TheSliderShowsOnlyWhileSoundIsOn) {
  ScriptedRoom room;
  ViewerSoundControl sound(room);
  // The widget has to be shown, since isVisible() on the slider is true only when its parent is
  // visible too.
  sound.show();
  EXPECT_FALSE(sound.slider()->isVisible());
  EXPECT_EQ(sound.toggle()->toolTip(), "Hear the live mics (muted)");
  // The scripted room starts muted, so this click turns the sound on; the observable's change then
  // brings the slider up at 0.8 × 1000 = 800.
  sound.toggle()->click();
  EXPECT_FALSE(room.muted.get());
  EXPECT_TRUE(sound.slider()->isVisible());
  EXPECT_EQ(sound.slider()->value(), 800);
  EXPECT_EQ(sound.toggle()->toolTip(), "Mute the live mics");
  // Moves the slider as a user would, with signals on: 500 / 1000 reaches the model as 0.5.
  sound.slider()->setValue(500);
  EXPECT_DOUBLE_EQ(room.volume.get(), 0.5);
}

// Renders the group and the filled menu once per appearance, then loads the saved images again to
// check that they exist and have a plausible width.
TEST(ViewerControl, WritesPicturesInBothAppearances) {
  const auto out = std::filesystem::path(CORVEL_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(out);
  core::testing::TempFolder folder;
  std::vector<std::filesystem::path> files;
  for (const bool dark : {false, true}) {
    Theme::setDark(dark);
    const std::string look = dark ? "dark" : "light";
    // Declared before the page so that it is destroyed after it; the control keeps a reference to
    // the room and subscriptions to its values.
    ScriptedRoom room;
    room.viewer.cache = std::make_shared<capture::SessionCache>(folder.path);
    room.muted.set(false);
    room.viewer.state.set(capture::LinkClientState::connected("Studio", std::nullopt));
    room.activity.value = core::ViewerActivity::Viewing{"2025-03-04 1530"};
    core::ViewerFeed feed;
    feed.show(core::ViewerFeed::Folder{"2025-03-04 1530"});
    room.viewer.feed.set(feed);
    // One entry for each kind of label: the recording in progress, the titled session that the
    // feed shows as open, and a blank title that reads "Untitled".
    room.viewer.sessions.set({entry("2025-03-04 1600", "", 95, true), entry("2025-03-04 1530", "Pilot, take two", 754),
                              entry("2025-03-04 1400", "   ", 3725)});
    QWidget page;
    page.setAutoFillBackground(true);
    page.setPalette(Theme::palette(dark));
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(12, 12, 12, 12);
    auto* control = new ViewerControl(room, &page);
    column->addWidget(control);
    page.show();
    files.push_back(saveScreenshot(&page, out, "room-viewer-controls-" + look));
    RoomSessionsMenu sessions(room);
    QMenu menu;
    menu.setPalette(Theme::palette(dark));
    sessions.fill(menu);
    // popup() returns at once, where exec() would wait for a choice and stall the test.
    menu.popup(QPoint(0, 0));
    files.push_back(saveScreenshot(&menu, out, "room-sessions-menu-" + look));
    menu.hide();
  }
  // The appearance is shared by the whole process, so it is put back to light for the tests that
  // run afterwards.
  Theme::setDark(false);
  for (const auto& file : files) {
    const QImage image(QString::fromStdString(file.string()));
    ASSERT_FALSE(image.isNull()) << file;
    EXPECT_GE(image.width(), 100) << file;
  }
}

}  // namespace
}  // namespace corvel::ui
