/*
 * Checks the top bar's widgets against a ScriptedControlsModel: a test writes the model's
 * observables or clicks a widget, then compares the texts, tooltips and values shown, or the
 * operation names the model recorded. The model is declared before the view that follows it, so
 * the view is destroyed first and never outlives what it observes. Checks placed after
 * testing::settle() allow an update to finish late; those without it expect the change as soon as
 * the set or click returns.
 */
#include "src/app/ui/controls/main_toolbar.h"

#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <gtest/gtest.h>

#include "src/app/ui/controls/headphone_control.h"
#include "src/app/ui/controls/listen_button.h"
#include "src/app/ui/controls/record_control.h"
#include "src/app/ui/controls/session_actions.h"
#include "src/app/ui/controls/status_badge.h"
#include "src/app/ui/controls/testing/controls_fixture.h"
#include "src/app/ui/shortcut_keys.h"
#include "src/app/ui/theme.h"
#include "src/core/session/session.h"

namespace corvel::ui {
namespace {

using testing::ScriptedControlsModel;
using testing::Shown;

// Visibility is asked relative to root, so the result doesn't depend on root itself being shown.
// Texts come in the order of the child tree, which the expected lists therefore fix as well. Empty
// labels are dropped, but a visible push button counts even without text.
QStringList shownTexts(QWidget* root) {
  QStringList out;
  for (auto* w : root->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(root)) continue;
    if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) out << label->text();
    if (auto* button = qobject_cast<QPushButton*>(w)) out << button->text();
  }
  return out;
}

// Rows set several inputs at once to pin down which one wins. Preparing and failed hide both the
// improving text and the microphone button, an interruption hides the button, and a missing
// microphone replaces the loading step. Only the improving text and the button appear together.
TEST(StatusBadgeTest, ShowsWhatIsUnderWayOrWrongAndNothingElse) {
  struct Case {
    const char* name;
    Phase phase;
    std::optional<std::string> improve;
    std::optional<double> progress;
    bool micDenied;
    QStringList texts;
    QString help;
    std::optional<std::string> recordUnavailable = std::nullopt;
  };
  // Percentages are rounded to whole numbers: 0.424 gives 42, and 0.125, which is 12.5 %, gives 13
  // where rounding halves to even would give 12. Unknown progress reads as 0 %. An empty help
  // string means the tooltip isn't compared for that row.
  const std::vector<Case> cases{
      {"all well", Phase::of(PhaseKind::ready), std::nullopt, std::nullopt, false, {}, ""},
      {"preparing", Phase::preparing("Loading speaker model…", 0.5), "Improving transcript…", 0.4, true,
       {"Loading speaker model…"}, "One-time setup: downloading the speech and speaker models."},
      {"failed", Phase::failed("The model download failed."), "Improving transcript…", 0.4, true, {"Setup failed"},
       "The model download failed."},
      {"interrupted", Phase::of(PhaseKind::interrupted), std::nullopt, std::nullopt, true, {"Input lost"},
       "Pick a device under File ▸ Audio Input and Resume"},
      {"improving and refused", Phase::of(PhaseKind::stopped), "Improving transcript…", 0.424, true,
       {"Improving transcript… 42 %", "Allow microphone…"},
       "Transcribing each mic again with a more accurate model. You can keep working."},
      {"unknown progress", Phase::of(PhaseKind::recording), "Improving transcript…", std::nullopt, false,
       {"Improving transcript… 0 %"}, "Transcribing each mic again with a more accurate model. You can keep working."},
      {"halves round up", Phase::of(PhaseKind::ready), "Improving transcript…", 0.125, false,
       {"Improving transcript… 13 %"}, ""},
      // With nothing to record from, that is the reason Record is off, in
      // view: no loading step beside it that reads like another reason.
      {"no microphone while loading", Phase::preparing("Loading speaker cleanup model…", 0.5), std::nullopt,
       std::nullopt, false, {"No microphone found"}, "Connect a microphone, or choose one under File ▸ Audio Input.",
       "No microphone found"},
      {"no microphone when ready", Phase::of(PhaseKind::ready), std::nullopt, std::nullopt, false,
       {"No microphone found"}, "Connect a microphone, or choose one under File ▸ Audio Input.", "No microphone found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedControlsModel model;
    model.phaseValue.set(c.phase);
    model.improveStatusValue.set(c.improve);
    model.improveProgressValue.set(c.progress);
    model.micDeniedValue.set(c.micDenied);
    model.recordUnavailableValue.set(c.recordUnavailable);
    Shown<StatusBadge> shown(QSize(400, 30), model);
    testing::settle();
    EXPECT_EQ(shownTexts(shown.view), c.texts);
    EXPECT_EQ(shown.view->isHidden(), c.texts.isEmpty());
    // The help belongs to the first item in the layout. The guard also keeps the row with nothing
    // to show from reaching for an item that may not exist.
    if (!c.help.isEmpty()) {
      auto* first = shown.view->layout()->itemAt(0)->widget();
      EXPECT_EQ(first->toolTip(), c.help);
    }
    // The one recording row has no progress value, and a QProgressBar whose minimum and maximum
    // are both 0 draws a busy indicator instead of a share.
    if (c.phase.kind == PhaseKind::recording) {
      EXPECT_EQ(shown.view->findChild<QProgressBar*>()->maximum(), 0) << "indeterminate";
    }
    // Rows without the button pass by here; the text comparison above has already required it in
    // the row that expects it.
    if (auto* allow = testing::byName<QPushButton>(shown.view, "Allow microphone…")) {
      allow->click();
      EXPECT_TRUE(model.called("openMicrophoneSettings"));
    }
  }
}

TEST(SessionActionsTest, OnlyWhileStoppedWithCleanupStatesAndExports) {
  ScriptedControlsModel model;
  Shown<SessionActions> shown(QSize(500, 40), model);
  SessionActions& actions = *shown.view;
  // The phase alone must hide the actions, within set() itself, as nothing settles before the
  // check.
  for (auto kind : {PhaseKind::ready, PhaseKind::recording, PhaseKind::interrupted}) {
    model.phaseValue.set(Phase::of(kind));
    EXPECT_TRUE(actions.isHidden());
  }
  model.phaseValue.set(Phase::of(PhaseKind::stopped));
  testing::settle();
  EXPECT_FALSE(actions.isHidden());

  struct Case {
    const char* name;
    bool audio;
    bool usesMics;
    bool enabled;
    QString help;
  };
  const QString recheck = "Re-check who said what using the full recording. Names, notes and marks are kept.";
  // Only labelled mics disable the cleanup. Both rows without mics expect an enabled button, with
  // or without an audio file.
  for (const Case& c : {Case{"audio, no mics", true, false, true, recheck}, Case{"no audio", false, false, false, recheck},
                        Case{"mic strips", true, true, false,
                             "Speakers came from labelled mics, so there's nothing to clean up."}}) {
    SCOPED_TRACE(c.name);
    model.audioURLAnswer = c.audio ? std::optional<std::filesystem::path>("/s/audio.m4a") : std::nullopt;
    model.sessionValue.get()->setUsesMics(c.usesMics);
    // audioURLAnswer is a plain field that notifies nobody, so the view has to be told to read it
    // again.
    actions.refresh();
    auto* clean = testing::byName<QPushButton>(&actions, "Clean Up Speakers");
    ASSERT_NE(clean, nullptr);
    EXPECT_EQ(clean->isEnabled(), c.enabled);
    EXPECT_EQ(clean->toolTip(), c.help);
  }
  // The last row left the button disabled, and Qt ignores click() on a disabled button, so the
  // mics are switched off again before clicking.
  model.sessionValue.get()->setUsesMics(false);
  testing::settle();
  testing::byName<QPushButton>(&actions, "Clean Up Speakers")->click();
  EXPECT_TRUE(model.called("cleanUpSpeakers"));

  model.cleanupValue.set(Cleanup{Cleanup::Kind::running, 0.3});
  testing::settle();
  EXPECT_NE(testing::byName(&actions, "Cleaning up…"), nullptr);
  // The bar counts in thousandths: 0.3 becomes 300.
  EXPECT_EQ(actions.findChild<QProgressBar*>()->value(), 300);
  model.cleanupValue.set(Cleanup{Cleanup::Kind::done, 1});
  testing::settle();
  testing::byName<QPushButton>(&actions, "Undo Cleanup")->click();
  EXPECT_TRUE(model.called("undoCleanup"));

  // The plus is drawn in the ink of the appearance showing, also after a switch.
  auto* fresh = testing::byName<QPushButton>(&actions, "New Session");
  // Returns the first fully opaque pixel, row by row, since the softened edges of the drawing mix
  // the ink with transparency. The 0 returned when none is found can't equal a QColor::rgb()
  // value, whose alpha is always 255, so a blank icon fails.
  const auto plusInk = [&] {
    const QImage image = fresh->icon().pixmap(14, 14).toImage();
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixelColor(x, y).alpha() == 255) return image.pixelColor(x, y).rgb();
    return QRgb{0};
  };
  // The theme is shared by the whole process; ending on light leaves that appearance set for
  // whatever runs next.
  for (bool dark : {true, false}) {
    Theme::setDark(dark);
    testing::settle();
    EXPECT_EQ(plusInk(), Theme::color(ThemeColor::ink, dark).rgb()) << (dark ? "dark" : "light");
  }
  fresh->click();
  EXPECT_TRUE(model.called("newSession"));
  // A plain click exports to Word at once, without going through the menu.
  actions.exportButton()->click();
  EXPECT_EQ(model.calls.back(), "exportWord");
  QMenu* menu = actions.exportButton()->menu();
  QStringList entries;
  for (QAction* a : menu->actions()) entries << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(entries, (QStringList{"Word Document…", "Google Doc (via Google Drive)", "-", "XML for Premiere Pro…",
                                  "XML for DaVinci Resolve…"}));
  // The separator is triggered too and must record nothing, or the last four calls would no longer
  // match.
  for (QAction* a : menu->actions()) a->trigger();
  EXPECT_EQ(std::vector<std::string>(model.calls.end() - 4, model.calls.end()),
            (std::vector<std::string>{"exportWord", "shareToGoogleDocs", "exportXML(premiere)", "exportXML(resolve)"}));
}

TEST(ListenButtonTest, FollowsTheChosenOutputAndToggles) {
  ScriptedControlsModel model;
  Shown<ListenButton> shown(QSize(40, 30), model);
  EXPECT_EQ(shown.view->accessibleName(), "Listen");
  EXPECT_EQ(shown.view->toolTip(), "Listen to the live mics");
  shown.view->click();
  EXPECT_TRUE(model.called("toggleListening"));
  EXPECT_EQ(shown.view->accessibleName(), "Stop listening");
  EXPECT_EQ(shown.view->toolTip(), "Listening to the live mics. Click to stop.");
  // An output chosen elsewhere (the settings) shows as listening too.
  model.headphoneDeviceUIDValue.set(std::nullopt);
  // Cleared first, so that listening() is true because of this value and not left over from the
  // click above.
  model.headphoneDeviceUIDValue.set("usb-headset");
  EXPECT_TRUE(shown.view->listening());
}

TEST(HeadphoneControlTest, MuteAndEveryLevelReachTheModel) {
  ScriptedControlsModel model;
  model.headphoneLevelValue.set(0.8f);
  Shown<HeadphoneControl> shown(QSize(100, 80), model);
  HeadphoneControl& control = *shown.view;
  // The slider also runs in thousandths, so the 0.8 set before the view was built shows as 800.
  EXPECT_EQ(control.slider()->value(), 800);
  EXPECT_EQ(control.muteButton()->toolTip(), "Mute the headphones.");
  control.muteButton()->click();
  EXPECT_TRUE(model.headphonesMutedValue.get());
  EXPECT_EQ(control.muteButton()->toolTip(), "Headphones muted. Click to unmute.");
  control.muteButton()->click();
  EXPECT_FALSE(model.headphonesMutedValue.get());

  // A drag writes every value on the way, down to 0 (which does not mute).
  const std::size_t before = model.count("setHeadphoneLevel");
  // Each value differs from the one before, starting from 800, because QSlider reports only real
  // changes; a repeated value would add no call and upset the count of four.
  for (int v : {700, 500, 200, 0}) control.slider()->setValue(v);
  EXPECT_EQ(model.count("setHeadphoneLevel"), before + 4);
  EXPECT_EQ(model.headphoneLevelValue.get(), 0.0f);
  EXPECT_FALSE(model.headphonesMutedValue.get());
  // The model's own change shows without being written back.
  model.headphoneLevelValue.set(0.25f);
  EXPECT_EQ(control.slider()->value(), 250);
  // Writing the level back to the model would have made this a fifth call.
  EXPECT_EQ(model.count("setHeadphoneLevel"), before + 4);
}

TEST(MainToolbarTest, ItemsFollowTheRole) {
  {
    // The inner scope takes down the host's toolbar and model before the viewer's are built.
    ScriptedControlsModel model(Role::host);
    Shown<MainToolbar> shown(QSize(1440, 56), model);
    EXPECT_NE(testing::byName<QLabel>(shown.view, "Title"), nullptr);
    EXPECT_EQ(testing::byName<QLabel>(shown.view, "Title")->text(), "CORVEL");
    EXPECT_EQ(shown.view->trailingItems(), (QStringList{"Client room badge", "Listen", "Chat button", "Session actions",
                                                        "Status badge", "Record control"}));
    EXPECT_NE(shown.view->place("Chat button"), nullptr);
  }
  ScriptedControlsModel model(Role::viewer);
  Shown<MainToolbar> shown(QSize(1440, 56), model);
  EXPECT_EQ(testing::byName<QLabel>(shown.view, "Title")->text(), "CORVEL-VIEWER");
  EXPECT_EQ(shown.view->trailingItems(), (QStringList{"Chat button", "Viewer control"}));
  EXPECT_EQ(shown.view->recordControl(), nullptr);
  // With no record control in the viewer's bar, the record and stop keys must not reach the model
  // by another way either.
  shown.press(Keys::record);
  shown.press(Keys::stopRecording);
  EXPECT_FALSE(model.called("startRecording"));
  EXPECT_FALSE(model.called("stopRecording"));
}

}  // namespace
}  // namespace corvel::ui
