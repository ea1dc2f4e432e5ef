/*
 * Exercises the whole window through ShellFixture, which starts it on the landing screen when
 * given no mode, or directly in "cast" or "view". The tests change values on the scripted model or
 * press real controls, then look at the widgets, the stored settings and the model's recorded
 * calls. Controls are mostly found by accessible name, so renaming one breaks the lookup. The
 * window puts some work off to the event loop, such as swapping in the content and deleting
 * dialogs, so settle() has to run before such results are checked.
 */
#include "src/app/ui/main_window.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "src/app/ui/content_view.h"
#include "src/app/ui/landing_view.h"
#include "src/app/ui/shortcuts_sheet.h"
#include "src/app/ui/testing/shell_fixture.h"
#include "src/app/ui/theme.h"

namespace corvel::ui {
namespace {

using testing::ShellFixture;

// The standard menus exist from the start; what must be missing are the menus and items that
// AppCommands brings, which is made only together with the model.
TEST(MainWindowTest, AFirstStartShowsTheLandingScreenWithoutCommands) {
  ShellFixture shell(std::nullopt);
  EXPECT_NE(shell.window->landing(), nullptr);
  EXPECT_EQ(shell.window->content(), nullptr);
  EXPECT_EQ(shell.window->windowTitle(), "Corvel");
  EXPECT_EQ(shell.window->size(), QSize(1440, 900));
  EXPECT_EQ(shell.window->minimumSize(), QSize(1340, 760));
  QMenuBar* bar = shell.window->menuBar();
  EXPECT_EQ(testing::menu(bar, "Session"), nullptr);
  EXPECT_EQ(testing::menu(bar, "Mark"), nullptr);
  // The Edit menu itself is there, so the null result is about the item and not about its menu.
  EXPECT_EQ(testing::item(testing::menu(bar, "Edit"), "Find in Transcript"), nullptr);
  EXPECT_EQ(testing::item(testing::menu(bar, "File"), "Export to Word…"), nullptr);
  // The settings window exists but is empty.
  EXPECT_EQ(testing::byName(shell.window->settingsWindow(), "Settings"), nullptr);
}

// Covers both roads by mouse and by key, each with and without the remember box. Where stored is
// none, the choice must also erase the "view" written beforehand.
TEST(MainWindowTest, TheLandingScreensTwoRoadsOpenTheirModes) {
  struct Case {
    const char* how;
    bool remember;
    Role role;
    std::optional<std::string> stored;
  };
  for (const Case& c : {Case{"click", false, Role::host, std::nullopt}, Case{"click", true, Role::viewer, "view"},
                        Case{"key", true, Role::host, "cast"}, Case{"key", false, Role::viewer, std::nullopt}}) {
    SCOPED_TRACE(std::string(c.how) + (c.role == Role::host ? " Rora" : " View"));
    ShellFixture shell(std::nullopt);
    // Written after the window was built; any earlier and the saved mode would have skipped the
    // landing screen.
    shell.settings.set("launchMode", "view");  // an earlier choice, to be kept or forgotten
    LandingView* landing = shell.window->landing();
    ASSERT_NE(landing, nullptr);
    if (c.remember) testing::byName<QCheckBox>(landing, "Remember my choice on this computer")->setChecked(true);
    if (std::string(c.how) == "click") {
      const QString name = c.role == Role::host ? QString("Rora: ") + roraDetail : QString("View: ") + viewDetail;
      QWidget* card = testing::byName(landing, name);
      ASSERT_NE(card, nullptr);
      QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
    } else {
      // Sent to the window and not to a card, so the letters have to work without a card being
      // focused first.
      QTest::keyClick(shell.window.get(), c.role == Role::host ? Qt::Key_C : Qt::Key_V);
    }
    // The content replaces the landing screen from a zero timer, so neither pointer has changed
    // until the event loop runs.
    ShellFixture::settle();
    ASSERT_NE(shell.model, nullptr);
    EXPECT_EQ(shell.model->role(), c.role);
    EXPECT_EQ(shell.settings.getString("launchMode"), c.stored);
    ASSERT_NE(shell.window->content(), nullptr);
    EXPECT_EQ(shell.window->landing(), nullptr);
    // Coming on screen launched the model, once.
    EXPECT_EQ(shell.model->count("launch"), 1u);
    EXPECT_NE(testing::menu(shell.window->menuBar(), "Mark"), nullptr);
  }
}

// Follows one window from a saved mode through a title change, a second showing and the settings
// window, which is first asked for here when a model already exists.
TEST(MainWindowTest, ASavedModeGoesStraightToTheMainContentAndLaunchesOnce) {
  ShellFixture shell("cast");
  ASSERT_NE(shell.window->content(), nullptr);
  EXPECT_EQ(shell.model->count("launch"), 1u);
  shell.model->windowTitleValue.set("Corvel — Ep 12");
  EXPECT_EQ(shell.window->windowTitle(), "Corvel — Ep 12");
  // Shown again after being closed: launched again.
  shell.window->hide();
  // Launching is tied to the content coming on screen, not to its creation, so the same model is
  // launched a second time.
  shell.window->show();
  ShellFixture::settle();
  EXPECT_EQ(shell.model->count("launch"), 2u);
  // The settings window now has its content.
  EXPECT_NE(testing::byName(shell.window->settingsWindow(), "Settings"), nullptr);
}

TEST(MainWindowTest, TheJoinLinkAlertSwitchesOrLeavesEverythingAsItWas) {
  // Each answer gets a fresh shell, since an accepted switch leaves a relaunch and a pending link
  // behind.
  for (bool accept : {false, true}) {
    ShellFixture shell("cast");
    // The shell starts as the recording machine, which offers a link in an alert instead of
    // joining it.
    shell.window->launcher().openLink("corvel://join/ABCDEFGHJKLMNPQR");
    QMessageBox* alert = shell.window->joinLinkAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "Open this join link?");
    EXPECT_EQ(alert->informativeText(), "Corvel switches to Viewer to join.");
    QAbstractButton* button = nullptr;
    for (QAbstractButton* b : alert->buttons()) {
      if (b->text() == (accept ? "Switch to Viewer" : "Cancel")) button = b;
    }
    ASSERT_NE(button, nullptr);
    button->click();
    ShellFixture::settle();
    // Both answers withdraw the offer; only the accepted one stores the link and asks for a
    // relaunch.
    EXPECT_FALSE(shell.window->launcher().offeredLink().get());
    EXPECT_EQ(shell.relaunches, accept ? 1 : 0);
    EXPECT_EQ(shell.settings.getString("joinLink.pending").has_value(), accept);
  }
}

TEST(MainWindowTest, ReportAlertsShowTheModelsTextAndClearItWithOK) {
  ShellFixture shell("cast");
  shell.model->errorMessageValue.set("Export failed: disk full");
  ShellFixture::settle();
  // The alert is a child of the window and carries its title as accessible name, which is how it
  // is found.
  auto* alert = testing::byName<QMessageBox>(shell.window.get(), "Something went wrong");
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->informativeText(), "Export failed: disk full");
  alert->button(QMessageBox::Ok)->click();
  ShellFixture::settle();
  // OK must reach the model: the finished handler writes none back through the setter, otherwise
  // the old text would stay there.
  EXPECT_FALSE(shell.model->errorMessageValue.get());

  // Cleared by the model: the alert goes away by itself.
  shell.model->lineUpReportValue.set("Lined up.");
  ShellFixture::settle();
  auto* lineUp = testing::byName<QMessageBox>(shell.window.get(), "Line Up Cameras");
  ASSERT_NE(lineUp, nullptr);
  EXPECT_TRUE(lineUp->isVisible());
  shell.model->lineUpReportValue.set(std::nullopt);
  ShellFixture::settle();
  // Expects the box to be deleted and not merely hidden, because a hidden child would still be
  // found by name. The deletion is deferred, hence the settle() before it.
  EXPECT_EQ(testing::byName<QMessageBox>(shell.window.get(), "Line Up Cameras"), nullptr);
}

// Goes round in a circle: the flag opens the sheet, Done closes it, and closing puts the flag back
// to false and forgets the sheet.
TEST(MainWindowTest, TheShortcutsSheetFollowsTheModelFlag) {
  ShellFixture shell("cast");
  shell.model->showShortcutsValue.set(true);
  ShellFixture::settle();
  ShortcutsSheet* sheet = shell.window->shortcutsSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  testing::byName<QPushButton>(sheet, "Done")->click();
  ShellFixture::settle();
  EXPECT_FALSE(shell.model->showShortcutsValue.get());
  EXPECT_EQ(shell.window->shortcutsSheet(), nullptr);
}

TEST(MainWindowTest, TheModelsDarkModeSwitchesTheAppearance) {
  ShellFixture shell("cast");
  shell.model->setDarkMode(true);
  EXPECT_TRUE(Theme::isDark());
  // Also puts the shared appearance back to light for the tests that follow in the same process.
  shell.model->setDarkMode(false);
  EXPECT_FALSE(Theme::isDark());
}

TEST(MainWindowTest, TheSpaceBarPlaysAFinishedSessionOnlyWhenNothingElseTakesIt) {
  // The last two fields have defaults, so only the viewer row has to name them.
  struct Case {
    const char* name;
    PhaseKind phase;
    bool player;
    Qt::KeyboardModifiers modifiers;
    bool inTitle;
    bool toggles;
    const char* mode = "cast";
    bool streams = false;
  };
  // Starting from the first row, which toggles, the rows with a modifier, a recording or an edited
  // title change one condition each. The last row has no player but streams, showing that either
  // source is enough.
  const Case cases[] = {
      {"stopped with a player", PhaseKind::stopped, true, Qt::NoModifier, false, true},
      {"with Shift", PhaseKind::stopped, true, Qt::ShiftModifier, false, false},
      {"with Ctrl", PhaseKind::stopped, true, Qt::ControlModifier, false, false},
      {"with Alt", PhaseKind::stopped, true, Qt::AltModifier, false, false},
      {"while recording", PhaseKind::recording, true, Qt::NoModifier, false, false},
      {"ready without a session", PhaseKind::ready, false, Qt::NoModifier, false, false},
      {"while the title is edited", PhaseKind::stopped, true, Qt::NoModifier, true, false},
      {"a viewer streaming a past session", PhaseKind::stopped, false, Qt::NoModifier, false, true, "view", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellFixture shell(c.mode);
    shell.model->phaseValue.set(c.phase);
    shell.model->hasPlayerAnswer = c.player;
    shell.model->streamsPastAnswer = c.streams;
    QWidget* target = shell.window.get();
    if (c.inTitle) {
      auto* title = testing::byName<QLineEdit>(shell.window.get(), "Episode title");
      title->setFocus();
      // The field is both the target and the focus holder; the window's filter judges by the
      // focus.
      target = title;
    }
    QTest::keyClick(target, Qt::Key_Space, c.modifiers);
    // The exact count also catches one press being handled twice on its way through the
    // application filter.
    EXPECT_EQ(shell.model->count("togglePlay"), c.toggles ? 1u : 0u);
  }
}

}  // namespace
}  // namespace corvel::ui

namespace corvel::ui {
namespace {

// Screen readers and the tests find every control by its accessible name.
TEST(MainWindowTest, EveryControlHasAnAccessibleName) {
  // Returns the class and text of each nameless control, joined by commas. An empty string means
  // that all have names, and a failure prints which ones do not.
  const auto unnamed = [](QWidget* root) {
    QStringList missing;
    for (QWidget* w : root->findChildren<QWidget*>()) {
      if (w->objectName().startsWith("qt_")) continue;  // Qt's own parts (a spin box's field, the bar's overflow)
      const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                           qobject_cast<QComboBox*>(w) || qobject_cast<QSlider*>(w) || qobject_cast<QAbstractSpinBox*>(w);
      if (control && w->accessibleName().isEmpty() && !qobject_cast<QMessageBox*>(w->window())) {
        missing << QString(w->metaObject()->className()) + " " + w->property("text").toString();
      }
    }
    return missing.join(", ").toStdString();
  };
  // The landing screen, the recording machine and the viewer show different controls, so each gets
  // its own shell.
  ShellFixture landing(std::nullopt);
  EXPECT_EQ(unnamed(landing.window.get()), std::string());
  ShellFixture host("cast");
  EXPECT_EQ(unnamed(host.window.get()), std::string());
  // The settings window has no parent and is not among the main window's children, so it is
  // searched separately.
  EXPECT_EQ(unnamed(host.window->settingsWindow()), std::string());
  // Built on its own, as the sheet needs neither a window nor a model to list its controls.
  ShortcutsSheet sheet;
  EXPECT_EQ(unnamed(&sheet), std::string());
  ShellFixture viewer("view");
  EXPECT_EQ(unnamed(viewer.window.get()), std::string());
}

}  // namespace
}  // namespace corvel::ui
