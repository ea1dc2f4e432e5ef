// The window on a real X server, driven the way a person drives it: the
// pointer moved and the wheel turned by xdotool, so every event comes from
// the server as a desktop delivers it (these run in corvel_app_window_under_x,
// under xvfb-run; elsewhere they are skipped).
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "src/app/app_shell_model.h"
#include "src/app/app_views_install.h"
#include "src/app/testing/app_test_support.h"
#include "src/app/testing/window_pictures.h"
#include "src/app/testing/x_pointer.h"
#include "src/app/ui/main_window.h"
#include "src/app/ui/testing/scripted_shell_model.h"
#include "src/core/link/launch_mode.h"

namespace corvel::app {
namespace {

using testing::onX;
using testing::pumpUntil;
using testing::xdotool;

// A control that the wheel changes (a scroll bar is the scrolling itself).
bool turnsWithWheel(QWidget* w) {
  if (qobject_cast<QScrollBar*>(w) != nullptr) return false;
  return qobject_cast<QAbstractSlider*>(w) != nullptr || qobject_cast<QComboBox*>(w) != nullptr ||
         qobject_cast<QAbstractSpinBox*>(w) != nullptr;
}

QAbstractScrollArea* pageOf(QWidget* w) {
  for (QWidget* up = w->parentWidget(); up != nullptr && !up->isWindow(); up = up->parentWidget()) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) return area;
  }
  return nullptr;
}

// What the control shows.
QString valueOf(QWidget* w) {
  if (auto* slider = qobject_cast<QAbstractSlider*>(w)) return QString::number(slider->value());
  if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText();
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) return spin->text();
  return {};
}

QString nameOf(QWidget* w) {
  return (w->accessibleName().isEmpty() ? QString(w->metaObject()->className()) : w->accessibleName());
}

// Every control on a scrolling page of the application's visible windows
// that a wheel could change, whatever made it and whenever.
std::vector<QWidget*> wheelControls() {
  std::vector<QWidget*> found;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    for (QWidget* w : top->findChildren<QWidget*>()) {
      if (turnsWithWheel(w) && w->isVisible() && w->isEnabled() && pageOf(w) != nullptr) found.push_back(w);
    }
  }
  return found;
}

// The main window over the real model, on the X server.
struct XWindow {
  testing::AppHarness harness;
  ui::testing::MemoryKeyVault vault;
  AppShellModel* shell = nullptr;
  std::unique_ptr<ui::MainWindow> window;

  // `mode`: the saved launch mode (none: the landing screen asks).
  explicit XWindow(std::optional<std::string> mode) {
    if (mode) harness.settings.set("launchMode", *mode);
    ui::ShellOptions options;
    options.settings = &harness.settings;
    options.vault = &vault;
    options.reduceMotion = true;
    options.makeModel = [this](ui::Role role) {
      auto made = std::make_unique<AppShellModel>(role, harness.options());
      shell = made.get();
      return made;
    };
    installModelViews(options);
    window = std::make_unique<ui::MainWindow>(options);
    window->resize(1400, 800);
    window->move(0, 0);
    window->show();
  }
  ~XWindow() {
    window.reset();
    base::MainThread::runPending();
    QCoreApplication::processEvents();
  }
  QByteArray savedSettings() {
    QFile file(QString::fromStdString((harness.folder.path / "settings.json").string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
};

// One notch of the wheel over each control, each its first: the page
// scrolls, and the control keeps its value, does not take the keyboard and
// saves nothing.
void expectEveryFirstNotchScrollsThePage(XWindow& w, const std::vector<QWidget*>& controls, const std::string& when) {
  ASSERT_FALSE(controls.empty()) << when;
  for (QWidget* control : controls) {
    SCOPED_TRACE(when + ": " + nameOf(control).toStdString());
    QAbstractScrollArea* page = pageOf(control);
    QWidget* window = control->window();
    window->raise();
    page->verticalScrollBar()->setValue(0);
    if (auto* scroll = qobject_cast<QScrollArea*>(page)) scroll->ensureWidgetVisible(control, 0, 60);
    pumpUntil([] { return false; }, 0.1);
    QScrollBar* bar = page->verticalScrollBar();
    const int scrolled = bar->value();
    const bool down = scrolled < bar->maximum();
    const QString before = valueOf(control);
    const QByteArray saved = w.savedSettings();
    ASSERT_TRUE(testing::pointAt(control, control->rect().center()));
    pumpUntil([] { return false; }, 0.1);
    ASSERT_TRUE(xdotool({"click", down ? "5" : "4"}));
    pumpUntil([&] { return bar->value() != scrolled || valueOf(control) != before; }, 3);
    pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(valueOf(control).toStdString(), before.toStdString()) << "the wheel changed it";
    EXPECT_EQ(w.savedSettings(), saved) << "the wheel saved a setting";
    EXPECT_FALSE(control->hasFocus()) << "the wheel gave it the keyboard";
    EXPECT_NE(bar->value(), scrolled) << "the page did not scroll";
  }
}

// A freshly opened Settings page, its controls made while it is on screen
// (the landing screen's choice builds them) and more of them shown later
// (the compressor switched on), on every page of every window.
TEST(UnderX, TheFirstWheelNotchOverAnySettingChangesNothing) {
  if (!onX()) GTEST_SKIP() << "needs an X server: runs in corvel_app_window_under_x";
  XWindow w(std::nullopt);
  ASSERT_TRUE(pumpUntil([&] { return w.window->windowHandle() && w.window->windowHandle()->isExposed(); }, 10));
  // Settings before a mode is open: an empty window, filled once the studio starts.
  QWidget* settings = w.window->settingsWindow();
  settings->move(0, 0);
  settings->show();
  w.window->launcher().open(core::AppMode::cast);
  ASSERT_TRUE(pumpUntil([&] { return w.shell != nullptr && w.shell->model().launchFinished(); }));
  // The compressor starts off, its sliders out of use until it is on.
  auto compressor = w.shell->model().compressor().get();
  compressor.isOn = false;
  w.shell->model().setCompressor(compressor);
  settings = w.window->settingsWindow();
  settings->resize(settings->width(), 420);
  settings->move(0, 0);
  settings->show();
  ASSERT_TRUE(pumpUntil([&] { return settings->windowHandle() && settings->windowHandle()->isExposed(); }, 10));
  pumpUntil([] { return false; }, 0.3);
  const auto first = wheelControls();
  std::vector<std::string> names;
  for (auto* c : first) names.push_back(nameOf(c).toStdString());
  SCOPED_TRACE(::testing::PrintToString(names));
  expectEveryFirstNotchScrollsThePage(w, first, "fresh page");

  // The compressor's sliders come on with it.
  compressor.isOn = true;
  w.shell->model().setCompressor(compressor);
  pumpUntil([] { return false; }, 0.2);
  std::vector<QWidget*> later;
  for (auto* c : wheelControls()) {
    if (std::find(first.begin(), first.end(), c) == first.end()) later.push_back(c);
  }
  expectEveryFirstNotchScrollsThePage(w, later, "shown later");
  testing::saveShots(*settings, "settings-after-wheel");
  settings->hide();
}

}  // namespace
}  // namespace corvel::app
