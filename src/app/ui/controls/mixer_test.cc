/*
 * Tests the strips, their photos and their menus as shown widgets on top of a scripted view model
 * that records calls. A test sets up the model, builds the row through Mixer, then acts on the
 * widgets or changes the model's values and checks both sides. Photo tests use real image files in
 * a scratch folder, so importing and deleting are checked on disk. Where work may finish later, as
 * with opening menus, closing them or importing pictures, testing::settle() runs before the
 * checks.
 */
#include "src/app/ui/controls/mic_strips.h"

#include <fstream>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <gtest/gtest.h>

#include "src/app/ui/controls/camera_picture.h"
#include "src/app/ui/controls/headphone_control.h"
#include "src/app/ui/controls/strip_menu.h"
#include "src/app/ui/controls/strip_photo.h"
#include "src/app/ui/controls/strip_view.h"
#include "src/app/ui/controls/testing/controls_fixture.h"
#include "src/app/ui/tag.h"
#include "src/core/session/session.h"

namespace corvel::ui {
namespace {

using testing::ScriptedControlsModel;
using testing::Shown;

// The folder outlives the model, and the model outlives the widgets, because members are destroyed
// in reverse order. The optional setUp runs before the widgets are built, so they start from that
// state instead of receiving it as changes.
struct Mixer {
  testing::ScratchFolder folder;
  ScriptedControlsModel model{Role::host, folder.path() / "Photos"};
  std::unique_ptr<Shown<MicStrips>> shown;
  explicit Mixer(std::function<void(ScriptedControlsModel&)> setUp = {}) {
    if (setUp) setUp(model);
    shown = std::make_unique<Shown<MicStrips>>(QSize(400, 230), model);
  }
  StripView* strip(int i) { return shown->view->strip(i); }
  StripMenu* open(int i) {
    // This toggles, so the menu must be closed when open() is called.
    strip(i)->toggleMenu();
    testing::settle();
    return strip(i)->menu();
  }
  std::filesystem::path picture(const char* name, int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(200, 120, 40));
    const auto file = folder.path() / name;
    // QImage picks the file format from the name's suffix, so the name needs one such as .png.
    image.save(QString::fromStdString(file.string()));
    return file;
  }
};

TEST(MixerTest, ThreeStripsWithSpeakingFrameMutedTagAndLineUpBadge) {
  Mixer m([](ScriptedControlsModel& model) {
    model.editStrip(0, [](core::ChannelStrip& s) { s.videoRegion = core::VideoRegion{0, 0.5, 0.25, 0.25}; });
    model.editStrip(1, [](core::ChannelStrip& s) {
      s.videoRegion = core::VideoRegion{0.25, 0.5, 0.25, 0.25};
      s.isMuted = true;
      s.channel = 1;
    });
    model.videoActiveValue.set(true);
    model.live.set(testing::StillFrames::multiview(640, 360));
    core::LineUp lineUp;
    // Strips 0 and 2 have a delay, strips 0 and 1 a camera region. Only strip 0 has both, which is
    // what the badge needs.
    lineUp.cameraDelays = {{0, 0.1}, {2, 0.2}};
    model.lineUpValue.set(lineUp);
  });
  EXPECT_TRUE(m.strip(0)->showsTile());
  EXPECT_TRUE(m.strip(0)->showsLineUpBadge());
  EXPECT_FALSE(m.strip(1)->showsLineUpBadge()) << "no delay measured for it";
  EXPECT_FALSE(m.strip(2)->showsTile());
  EXPECT_FALSE(m.strip(2)->showsLineUpBadge()) << "a delay, but no camera region";
  EXPECT_EQ(m.strip(1)->tagOpacity(), 0.55);
  EXPECT_EQ(m.strip(0)->tagOpacity(), 1.0);
  EXPECT_EQ(m.strip(1)->menuButton()->accessibleName(), "Mic 2 mic settings");
  // repaint() paints before it returns, so the next line can ask whether a frame was drawn.
  m.strip(0)->tile()->repaint();
  EXPECT_TRUE(m.strip(0)->tile()->drewFrame());

  // Speaking only while recording.
  m.model.activeStripValue.set(1);
  EXPECT_FALSE(m.strip(1)->isSpeaking());
  m.model.phaseValue.set(Phase::of(PhaseKind::recording));
  EXPECT_TRUE(m.strip(1)->isSpeaking());
  // isSpeaking() switches at once while the amount moves gradually, so only the amount has to be
  // waited for.
  EXPECT_TRUE(QTest::qWaitFor([&] { return m.strip(1)->speakingAmount() == 1.0; }, 10000)) << "the frame eases in";
  EXPECT_FALSE(m.strip(0)->isSpeaking());
  EXPECT_TRUE(m.strip(2)->photo()->speaking() == false);
  m.model.activeStripValue.set(2);
  // Strip 2 has no camera region and shows no tile, so its photo must carry the speaking state.
  EXPECT_TRUE(m.strip(2)->photo()->speaking());
  m.model.phaseValue.set(Phase::of(PhaseKind::stopped));
  EXPECT_FALSE(m.strip(2)->isSpeaking());
  EXPECT_TRUE(QTest::qWaitFor([&] { return m.strip(2)->speakingAmount() == 0.0; }, 10000)) << "and out";

  // Without video the photo shows, and no badge.
  m.model.phaseValue.set(Phase::of(PhaseKind::ready));
  m.model.videoActiveValue.set(false);
  EXPECT_FALSE(m.strip(0)->showsTile());
  EXPECT_FALSE(m.strip(0)->showsLineUpBadge());
  EXPECT_FALSE(m.strip(0)->photo()->isHidden());

  // The headphone control stands at the end only while the monitor plays.
  EXPECT_TRUE(m.shown->view->headphones()->isHidden());
  m.model.headphonesPlayingValue.set(true);
  EXPECT_FALSE(m.shown->view->headphones()->isHidden());
}

TEST(MixerTest, ReframingFollowsThePointerAcrossTheHiddenWidth) {
  Mixer m([](ScriptedControlsModel& model) {
    model.editStrip(0, [](core::ChannelStrip& s) { s.videoRegion = core::VideoRegion::full; });
    model.videoActiveValue.set(true);
  });
  StripView* strip = m.strip(0);
  // At a height of 230 a 16:9 picture is about 408.9 wide, so a tile 80 wide hides about 328.9 of
  // it.
  strip->resize(80, 230);
  testing::settle();
  ASSERT_EQ(strip->tile()->size(), QSize(80, 230));
  strip->reframe(20);
  // The two calls must end at 50, not at 20 + 50 = 70.
  strip->reframe(50);  // the whole translation, from the crop at the drag's start
  strip->endReframe();
  const double hidden = 230 * 16.0 / 9.0 - 80;
  // The crop starts in the middle, at 0.5. Dragging right by 50 takes off 50 / 328.9 = 0.152 and
  // leaves 0.348.
  EXPECT_NEAR(*m.model.stripsValue.get()[0].panelCrop, 0.5 - 50 / hidden, 1e-9);
  EXPECT_NEAR(*m.model.stripsValue.get()[0].panelCrop, 0.348, 1e-3);

  // A tile too wide to hide anything: a point of drag is a whole unit, clamped by the model.
  strip->resize(600, 100);
  testing::settle();
  strip->reframe(-1);
  strip->endReframe();
  // At a height of 100 the picture is only about 178 wide, less than the tile's 600. The drag of
  // -1 adds a whole unit to 0.348, and 1.348 is clamped to 1.
  EXPECT_EQ(*m.model.stripsValue.get()[0].panelCrop, 1.0);
}

TEST(MixerTest, DroppedFilesSetTheFirstAsPhoto) {
  Mixer m;
  const auto a = m.picture("a.png", 1280, 960);
  const auto b = m.picture("b.png", 10, 10);
  // Sends a real drag enter event but calls dropFiles() directly for the drop. Its result does not
  // tell whether the picture was usable: the text file further down gives true as well.
  auto dropOn = [&](StripView* strip, QList<QUrl> urls) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(strip, &enter);
    EXPECT_TRUE(enter.isAccepted()) << "file URLs are welcome";
    return strip->dropFiles(urls);
  };
  EXPECT_FALSE(dropOn(m.strip(1), {}));
  EXPECT_TRUE(dropOn(m.strip(1), {QUrl::fromLocalFile(QString::fromStdString(a.string())),
                                 QUrl::fromLocalFile(QString::fromStdString(b.string()))}));
  testing::settle();
  // The whole list of calls is compared, so a second call for b.png would fail the test.
  EXPECT_EQ(m.model.calls, std::vector<std::string>{"setPhoto(a.png,1)"});
  const auto stored = m.model.photo(1);
  ASSERT_TRUE(stored.has_value());
  const QImage imported(QString::fromStdString(stored->string()));
  // 1280 by 960 is halved to bring the longer side to 640, which keeps the proportions.
  EXPECT_EQ(imported.size(), QSize(640, 480)) << "the longer side at most 640";
  EXPECT_TRUE(m.strip(1)->photo()->hasImage());

  // Not an image: the photo stays and the model reports why.
  std::ofstream(m.folder.path() / "notes.txt") << "hello";
  EXPECT_TRUE(dropOn(m.strip(1), {QUrl::fromLocalFile(QString::fromStdString((m.folder.path() / "notes.txt").string()))}));
  EXPECT_EQ(m.model.errorMessageValue.get(), "Couldn't use that picture: It isn't an image file Corvel can read.");
  // A failed import must leave the strip's earlier photo in place.
  EXPECT_EQ(m.model.photo(1), stored);
}

TEST(StripMenuTest, EveryControlReachesTheModel) {
  Mixer m([](ScriptedControlsModel& model) {
    model.deviceChannelCountValue.set(2);
    model.editStrip(1, [](core::ChannelStrip& s) { s.label = "  Ruth "; });
  });
  StripMenu* menu = m.open(1);
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(m.strip(1)->showingMenu());
  EXPECT_EQ(menu->nameField()->text(), "  Ruth ") << "the draft keeps the blanks";
  // The tag trims and capitalises the name, while the field above it shows the stored text
  // unchanged.
  EXPECT_EQ(testing::find<Tag>(menu)->shownText(), "RUTH");

  QStringList channels;
  for (int i = 0; i < menu->channelPicker()->count(); ++i) channels << menu->channelPicker()->itemText(i);
  EXPECT_EQ(channels, (QStringList{"None", "In 1", "In 2"}));
  EXPECT_EQ(menu->channelPicker()->toolTip(), "Interface channel for this mic");
  EXPECT_FALSE(menu->muteToggle()->isEnabled()) << "no channel yet";
  // Emits the signal a user's choice would send. Item 0 is "None", so item 2 is "In 2", which the
  // model knows as channel 1 because it counts from zero.
  menu->channelPicker()->activated(2);
  EXPECT_EQ(m.model.calls.back(), "setChannel(1,1)");
  // The mute toggle was off for want of a channel, so it must follow the new channel while the
  // menu stays open.
  EXPECT_TRUE(menu->muteToggle()->isEnabled());
  menu->muteToggle()->click();
  EXPECT_EQ(m.model.calls.back(), "setMuted(true,1)");

  // Colours: the default of the second speaker is Gold; a click stores another.
  std::vector<QString> names;
  for (auto* s : menu->swatches()) names.push_back(s->accessibleName());
  EXPECT_EQ(names, (std::vector<QString>{"Cream", "Gold, selected", "Forest", "Light Sage", "Charcoal"}));
  menu->swatches()[4]->click();
  EXPECT_EQ(m.model.calls.back(), "setColor(4,1)");
  EXPECT_EQ(menu->swatches()[4]->accessibleName(), "Charcoal, selected");

  EXPECT_EQ(menu->cameraButton()->text(), "Set Camera…");
  menu->cameraButton()->click();
  EXPECT_TRUE(m.model.showArrangeCamerasValue.get());

  // The name: Return stores it; closing afterwards stores nothing more.
  menu->nameField()->setText("Ruth Ames");
  QTest::keyClick(menu->nameField(), Qt::Key_Return);
  EXPECT_EQ(m.model.count("setLabel(Ruth Ames,1)"), 1u);
  menu->close();
  testing::settle();
  // Counted again after closing: the menu stores the name on closing too, but must not repeat what
  // Return has already stored.
  EXPECT_EQ(m.model.count("setLabel(Ruth Ames,1)"), 1u);
  EXPECT_FALSE(m.strip(1)->showingMenu());

  // Typed and closed without Return: stored once, on closing; cleared shows the fallback.
  menu = m.open(1);
  menu->nameField()->clear();
  menu->close();
  testing::settle();
  // The emptied name is stored as an empty label, and the shown name then falls back to the
  // strip's number counted from one.
  EXPECT_EQ(m.model.count("setLabel(,1)"), 1u);
  EXPECT_EQ(m.model.stripName(1), "Mic 2");
}

TEST(StripMenuTest, ChannelsLockDuringARecordingButMutingDoesNot) {
  Mixer m([](ScriptedControlsModel& model) {
    model.deviceChannelCountValue.set(4);
    model.editStrip(0, [](core::ChannelStrip& s) { s.channel = 2; });
    // An interrupted recording can still be resumed, so it locks the channels just as a running
    // one does.
    model.phaseValue.set(Phase::of(PhaseKind::interrupted));
  });
  StripMenu* menu = m.open(0);
  EXPECT_FALSE(menu->channelPicker()->isEnabled());
  EXPECT_EQ(menu->channelPicker()->toolTip(), "Stop recording to change channels");
  // The stored channel 2 counts from zero and is shown as "In 3".
  EXPECT_EQ(menu->channelPicker()->currentText(), "In 3");
  EXPECT_TRUE(menu->muteToggle()->isEnabled());
  EXPECT_TRUE(menu->nameField()->isEnabled());
  // A device without channels disables the picker with the ordinary help.
  m.model.phaseValue.set(Phase::of(PhaseKind::ready));
  // Both changes arrive while the menu is open, so the picker has to update in place.
  m.model.deviceChannelCountValue.set(0);
  EXPECT_FALSE(menu->channelPicker()->isEnabled());
  EXPECT_EQ(menu->channelPicker()->toolTip(), "Interface channel for this mic");
}

// The photo is chosen in a real file dialog; the chosen file is imported.
TEST(StripMenuTest, ChangePictureUsesAFileDialogAndRemoveClearsIt) {
  Mixer m;
  const auto file = m.picture("portrait.png", 300, 400);
  StripMenu* menu = m.open(0);
  EXPECT_EQ(menu->chooserMessage(), "Choose a photo of the person on this mic");
  EXPECT_TRUE(menu->removePicture()->isHidden());
  // The click has to return while the dialog is still open, since the test itself then fills the
  // dialog in.
  menu->changePicture()->click();
  testing::settle();
  QFileDialog* dialog = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
  }
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Choose a photo of the person on this mic");
  // Typed into the file name field, as a user does.
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  name->setText(QString::fromStdString(file.string()));
  // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the cast
  // still reaches the file dialog's own version.
  static_cast<QDialog*>(dialog)->accept();
  testing::settle();
  EXPECT_TRUE(m.model.called("setPhoto(portrait.png,0)"));
  ASSERT_TRUE(m.model.photo(0).has_value());
  EXPECT_TRUE(std::filesystem::exists(*m.model.photo(0)));
  EXPECT_TRUE(m.strip(0)->photo()->hasImage());

  // The menu may have closed while the dialog was up, so the earlier pointer is not reused, and
  // open() is called only if no menu is there, since it would toggle an open one.
  menu = m.strip(0)->menu() ? m.strip(0)->menu() : m.open(0);
  EXPECT_FALSE(menu->removePicture()->isHidden());
  // The path is copied before the removal, because afterwards the model no longer returns it and
  // the file's deletion could not be checked.
  const auto old = *m.model.photo(0);
  menu->removePicture()->click();
  EXPECT_FALSE(m.model.photo(0).has_value());
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_TRUE(menu->removePicture()->isHidden());
}

}  // namespace
}  // namespace corvel::ui
