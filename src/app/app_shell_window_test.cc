// The shell's controls over the real application model, as an operator
// meets them: File ▸ Dark Mode shows and changes what is drawn, Resume
// without an input says why, no word on screen names another platform's
// machine, keys or keyring, and the first question of the day (where
// today's files go) is one panel that says what it asks.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <string>

#include "src/app/app_shell_model.h"
#include "src/app/app_views_install.h"
#include "src/app/testing/app_test_support.h"
#include "src/app/testing/window_pictures.h"
#include "src/app/ui/folder_panel.h"
#include "src/app/ui/main_window.h"
#include "src/app/ui/testing/scripted_shell_model.h"
#include "src/app/ui/testing/widget_lookup.h"
#include "src/app/ui/theme.h"
#include "src/core/link/launch_mode.h"

namespace corvel::app {
namespace {

using Kind = AppModel::Phase::Kind;
using testing::pumpUntil;

// The main window over the real model, the way the program makes it.
struct ShellWindow {
  testing::AppHarness harness;
  ui::testing::MemoryKeyVault vault;
  AppShellModel* shell = nullptr;
  std::unique_ptr<ui::MainWindow> window;

  // `desktopDark`: the desktop's look; `mode`: the saved launch mode (none:
  // the landing screen asks).
  explicit ShellWindow(bool desktopDark = false, std::optional<std::string> mode = std::string("cast")) {
    harness.engine->script = testing::scriptedWords(8, 1.0, 48000);
    if (mode) harness.settings.set("launchMode", *mode);
    ui::ShellOptions options;
    options.settings = &harness.settings;
    options.vault = &vault;
    options.reduceMotion = true;
    options.makeModel = [this, desktopDark](ui::Role role) {
      auto made = std::make_unique<AppShellModel>(role, harness.options());
      made->followDesktopAppearance(desktopDark);
      shell = made.get();
      return made;
    };
    installModelViews(options);
    ui::Theme::setDark(desktopDark);
    window = std::make_unique<ui::MainWindow>(options);
    window->resize(1500, 900);
    window->show();
  }
  ~ShellWindow() {
    window.reset();
    base::MainThread::runPending();
    QCoreApplication::processEvents();
    ui::Theme::setDark(false);
  }
  AppModel& model() { return shell->model(); }
  QAction* fileItem(const QString& text) {
    return ui::testing::item(ui::testing::menu(window->menuBar(), "File"), text);
  }
};

QMessageBox* shownAlert() {
  for (auto* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  }
  return nullptr;
}

// The check mark shows what is drawn from the start, on either desktop, and
// one click changes the look (and is kept as the operator's choice).
TEST(ShellWindow, DarkModeShowsWhatIsDrawnAndOneClickChangesIt) {
  for (const bool desktopDark : {true, false}) {
    SCOPED_TRACE(desktopDark ? "dark desktop" : "light desktop");
    ShellWindow w(desktopDark);
    ASSERT_NE(w.shell, nullptr);
    QAction* dark = w.fileItem("Dark Mode");
    ASSERT_NE(dark, nullptr);
    EXPECT_EQ(ui::Theme::isDark(), desktopDark);
    EXPECT_EQ(dark->isChecked(), desktopDark);

    dark->trigger();
    EXPECT_EQ(ui::Theme::isDark(), !desktopDark);
    EXPECT_EQ(dark->isChecked(), !desktopDark);
    EXPECT_EQ(w.harness.settings.getBool("darkMode"), !desktopDark);
    dark->trigger();
    EXPECT_EQ(ui::Theme::isDark(), desktopDark);
    EXPECT_EQ(dark->isChecked(), desktopDark);
    EXPECT_EQ(w.harness.settings.getBool("darkMode"), desktopDark);
  }
}

// A stored choice wins over the desktop.
TEST(ShellWindow, AStoredLookWinsOverTheDesktops) {
  ShellWindow w(/*desktopDark=*/true, std::nullopt);
  w.harness.settings.set("darkMode", false);
  w.window->launcher().open(core::AppMode::cast);
  ASSERT_TRUE(pumpUntil([&] { return w.shell != nullptr && w.fileItem("Dark Mode") != nullptr; }));
  EXPECT_FALSE(ui::Theme::isDark());
  EXPECT_FALSE(w.fileItem("Dark Mode")->isChecked());
}

// An interrupted recording whose input went away: Resume says why, in the
// model's own words, instead of doing nothing.
TEST(ShellWindow, ResumeWithNoInputShowsTheModelsReason) {
  ShellWindow w;
  ASSERT_NE(w.shell, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return w.model().launchFinished(); }));
  for (int i = 0; i < 3; ++i) w.model().setChannel(i, i);
  w.model().startRecording();
  ASSERT_TRUE(pumpUntil([&] { return w.model().phase()->kind == Kind::recording && !w.model().isBusyStartingOrStopping(); }));
  w.model().willSleep();
  ASSERT_TRUE(pumpUntil([&] { return w.model().phase()->kind == Kind::interrupted; }));
  w.model().setSelectedDeviceID(std::nullopt);

  QAbstractButton* resume = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    resume = ui::testing::byName<QAbstractButton>(w.window.get(), "Resume");
    return resume != nullptr && resume->isVisible() && resume->isEnabled();
  }));
  QTest::mouseClick(resume, Qt::LeftButton);
  const std::string reason = "Choose an audio input to resume the recording.";
  EXPECT_EQ(w.model().errorMessage().get(), reason);
  ASSERT_TRUE(pumpUntil([&] { return shownAlert() != nullptr; }));
  EXPECT_EQ(shownAlert()->informativeText().toStdString(), reason);
  EXPECT_EQ(w.model().phase()->kind, Kind::interrupted);
  shownAlert()->close();
  w.model().stopRecording();
  ASSERT_TRUE(pumpUntil([&] { return w.model().phase()->kind == Kind::stopped && !w.model().isBusyStartingOrStopping(); }));
}

// Every text the window, its menus, its tooltips and its settings window
// show: none names a Mac, Apple's keys, the Keychain, Finder or a Corvel
// menu the desktop does not have.
TEST(ShellWindow, NoWordOnScreenNamesAnotherPlatform) {
  const QRegularExpression foreign(R"(\bMacs?\b|Mac's|⌘|⇧|⌥|⌫|Keychain|Finder|Corvel ▸)");
  std::vector<std::string> found;
  const auto check = [&](const QString& text, const QString& where) {
    if (text.contains(foreign)) found.push_back(where.toStdString() + ": " + text.toStdString());
  };
  const auto sweep = [&](QWidget* root) {
    for (auto* w : root->findChildren<QWidget*>()) {
      check(w->toolTip(), "tooltip");
      check(w->accessibleName(), "name");
      if (auto* label = qobject_cast<QLabel*>(w)) check(label->text(), "label");
      if (auto* button = qobject_cast<QAbstractButton*>(w)) check(button->text(), "button");
    }
    for (auto* action : root->findChildren<QAction*>()) {
      check(action->text(), "menu");
      check(action->toolTip(), "menu tooltip");
    }
  };

  // The landing screen, then the recording machine's window and settings.
  ShellWindow w(false, std::nullopt);
  sweep(w.window.get());
  w.window->launcher().open(core::AppMode::cast);
  ASSERT_NE(w.shell, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return w.model().launchFinished(); }));
  sweep(w.window.get());
  QWidget* settings = w.window->settingsWindow();
  settings->show();
  sweep(settings);
  settings->hide();
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

// One notch of the mouse wheel over `target`, as the desktop delivers it
// (the application passes an ignored wheel on to the parents).
void wheelOver(QWidget* target, int notches) {
  const QPointF at(target->width() / 2.0, target->height() / 2.0);
  QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&wheel);
  QApplication::sendEvent(target, &wheel);
}

// Scrolling the settings page past its sliders and pickers scrolls the page
// and changes nothing; once the control has the keyboard, the wheel is its own.
TEST(ShellWindow, AWheelOverAControlInTheSettingsPageScrollsThePageUnlessTheControlHasTheKeyboard) {
  ShellWindow w;
  ASSERT_TRUE(pumpUntil([&] { return w.model().launchFinished(); }));
  auto compressor = w.model().compressor().get();
  compressor.isOn = true;
  w.model().setCompressor(compressor);
  QWidget* settings = w.window->settingsWindow();
  settings->resize(settings->width(), 400);
  settings->show();
  settings->activateWindow();
  ASSERT_TRUE(pumpUntil([&] { return settings->isActiveWindow(); }, 10));
  auto* page = settings->findChild<QScrollArea*>();
  ASSERT_NE(page, nullptr);
  ASSERT_GT(page->verticalScrollBar()->maximum(), 0);

  struct Case {
    QString name;
    std::function<int(QWidget*)> value;
    bool ownsWheelWithFocus;
  };
  const std::vector<Case> cases = {
      {"Threshold", [](QWidget* c) { return static_cast<QSlider*>(c)->value(); }, true},
      {"Video delay trim", [](QWidget* c) { return static_cast<QSpinBox*>(c)->value(); }, true},
      {"Output", [](QWidget* c) { return static_cast<QComboBox*>(c)->currentIndex(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    auto* control = ui::testing::byName<QWidget>(settings, c.name);
    ASSERT_NE(control, nullptr);
    settings->setFocus();
    control->clearFocus();
    page->verticalScrollBar()->setValue(0);
    page->ensureWidgetVisible(control);
    const int scrolled = page->verticalScrollBar()->value();
    const int before = c.value(control);
    const auto compressorBefore = w.model().compressor().get();
    wheelOver(control, page->verticalScrollBar()->value() < page->verticalScrollBar()->maximum() ? 1 : -1);
    QCoreApplication::processEvents();
    EXPECT_EQ(c.value(control), before) << "an unfocused control keeps its value";
    EXPECT_NE(page->verticalScrollBar()->value(), scrolled) << "the page scrolls instead";
    EXPECT_EQ(w.model().compressor().get(), compressorBefore);
    EXPECT_FALSE(control->hasFocus()) << "the wheel does not take the keyboard";

    if (!c.ownsWheelWithFocus) continue;
    // The person tabs to it (a sheet's first control holds the keyboard
    // without being chosen, and keeps the wheel away).
    control->setFocus(Qt::OtherFocusReason);
    wheelOver(control, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(c.value(control), before) << "focus the person did not give is no choice";
    control->clearFocus();
    control->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(control->hasFocus());
    page->ensureWidgetVisible(control);
    wheelOver(control, 1);
    QCoreApplication::processEvents();
    EXPECT_NE(c.value(control), before) << "with the keyboard the wheel moves the control";
  }
  settings->hide();
}

// On a computer where internet joining is not set up, Settings does not
// offer it as switched on: the box is off and the line under it says why.
TEST(ShellWindow, InternetJoiningThatIsNotSetUpIsNotOffered) {
  ShellWindow w;
  ASSERT_TRUE(pumpUntil([&] { return w.model().launchFinished(); }));
  QWidget* settings = w.window->settingsWindow();
  settings->show();
  auto* internet = ui::testing::byName<QAbstractButton>(settings, "Let viewers join over the internet");
  ASSERT_NE(internet, nullptr);
  EXPECT_FALSE(internet->isChecked());
  EXPECT_FALSE(internet->isEnabled());
  auto* missing = ui::testing::byName<QWidget>(
      settings, "Internet joining isn't set up on this computer, so viewers can join only from this network.");
  ASSERT_NE(missing, nullptr);
  EXPECT_TRUE(missing->isVisible());
  if (auto* page = settings->findChild<QScrollArea*>()) page->ensureWidgetVisible(internet);
  testing::saveShots(*settings, "settings-internet-not-set-up");
  settings->hide();
}

// The first question of the day, on the real model: one panel with the
// "Make Shoot Here" button, the question's message and the shoot-name
// field; its answer makes the shoot.
TEST(ShellWindow, WhereTodaysFilesGoIsOnePanelThatSaysWhatItAsks) {
  testing::AppHarness h;
  auto options = h.options();
  options.askForShoot = true;
  options.prompts = dialogPrompts();
  const auto parent = h.folder.path / "Shoots";
  std::filesystem::create_directories(parent);
  h.settings.set("shootParent", parent.string());

  std::vector<std::string> seen;
  bool answered = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    ui::FolderPanel* panel = nullptr;
    for (auto* top : QApplication::topLevelWidgets()) {
      if (auto* p = dynamic_cast<ui::FolderPanel*>(top); p && p->isVisible()) panel = p;
    }
    if (panel == nullptr || answered) return;
    answered = true;
    seen.push_back(panel->messageLabel()->text().toStdString());
    for (auto* b : panel->findChildren<QPushButton*>()) {
      if (b->isVisible()) seen.push_back("button " + b->text().toStdString());
    }
    ASSERT_NE(panel->nameField(), nullptr);
    seen.push_back("field " + panel->nameField()->accessibleName().toStdString());
    panel->nameField()->setText("Pilot: take 2");
    panel->setDirectory(QString::fromStdString(parent.string()));
    QMetaObject::invokeMethod(panel, "accept", Qt::QueuedConnection);
  });
  poll.start(20);
  h.model = std::make_unique<AppModel>(options);
  h.model->launch();
  ASSERT_TRUE(pumpUntil([&] { return h.model->launchFinished(); }));
  poll.stop();

  ASSERT_TRUE(answered);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen[0].starts_with("Where should today's files go? Name the shoot below:")) << seen[0];
  EXPECT_NE(std::find(seen.begin(), seen.end(), "button Make Shoot Here"), seen.end())
      << ::testing::PrintToString(seen);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "field Shoot name:"), seen.end());
  // The name typed in the same panel names the shoot made there.
  ASSERT_TRUE(h.model->shootFolder().get().has_value());
  EXPECT_EQ(*h.model->shootFolder().get(), parent / "Pilot- take 2");
  EXPECT_TRUE(std::filesystem::is_directory(parent / "Pilot- take 2"));
}

}  // namespace
}  // namespace corvel::app
