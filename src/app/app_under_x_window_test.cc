// The window on a real X server, driven the way a person drives it: the
// pointer moved and the wheel turned by xdotool, so every event comes from
// the server as a desktop delivers it (these run in corvel_app_window_under_x,
// under xvfb-run; elsewhere they are skipped).
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAbstractButton>
#include <QClipboard>
#include <QAction>
#include <QApplication>
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTextEdit>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "src/app/app_shell_model.h"
#include "src/app/app_views_install.h"
#include "src/app/testing/app_test_support.h"
#include "src/app/testing/window_pictures.h"
#include "src/app/testing/x_pointer.h"
#include "src/app/ui/controls/strip_menu.h"
#include "src/app/ui/controls/strip_view.h"
#include "src/app/ui/keyboard_path.h"
#include "src/app/ui/landing_view.h"
#include "src/app/ui/clipboard_hand_over.h"
#include "src/app/ui/main_window.h"
#include "src/platform/audio/file_audio_backend.h"
#include "src/app/ui/testing/scripted_shell_model.h"
#include "src/app/ui/testing/widget_lookup.h"
#include "src/core/link/launch_mode.h"
#include "src/platform/audio/audio_backend.h"
#include "src/platform/audio/pulse_audio_backend.h"
#include "src/platform/audio/testing/pulse_server.h"
#include "src/app/ui/content_view.h"
#include "src/app/ui/report_banner.h"
#include "voxlet/download/testing/hub_test_support.h"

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

// Every control of the application's visible windows and pop-ups that a
// wheel could change, whatever made it and whenever (`onPage`: only those on
// a scrolling page).
std::vector<QWidget*> wheelControls(bool onPage = true) {
  std::vector<QWidget*> found;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    for (QWidget* w : top->findChildren<QWidget*>()) {
      if (turnsWithWheel(w) && w->isVisible() && w->isEnabled() && (!onPage || pageOf(w) != nullptr)) {
        found.push_back(w);
      }
    }
  }
  return found;
}

// The controls among `now` that are not in `seen`, added to `seen`.
std::vector<QWidget*> newOnes(const std::vector<QWidget*>& now, std::vector<QWidget*>& seen) {
  std::vector<QWidget*> fresh;
  for (QWidget* c : now) {
    if (std::find(seen.begin(), seen.end(), c) == seen.end()) fresh.push_back(c);
  }
  seen.insert(seen.end(), fresh.begin(), fresh.end());
  return fresh;
}

// The main window over the real model, on the X server.
struct XWindow {
  testing::AppHarness harness;
  ui::testing::MemoryKeyVault vault;
  AppShellModel* shell = nullptr;
  std::unique_ptr<ui::MainWindow> window;

  // `mode`: the saved launch mode (none: the landing screen asks);
  // `adjust`: changes to the model's options (the real model preparation).
  explicit XWindow(std::optional<std::string> mode, std::function<void(AppModel::Options&)> adjust = nullptr) {
    if (mode) harness.settings.set("launchMode", *mode);
    ui::ShellOptions options;
    options.settings = &harness.settings;
    options.vault = &vault;
    options.reduceMotion = true;
    options.makeModel = [this, adjust](ui::Role role) {
      auto modelOptions = harness.options();
      if (adjust) adjust(modelOptions);
      auto made = std::make_unique<AppShellModel>(role, modelOptions);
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

// One notch of the wheel over each control, each its first: the control
// keeps its value, does not take the keyboard and saves nothing; a control on
// a scrolling page scrolls the page instead.
void expectEveryFirstNotchChangesNothing(XWindow& w, const std::vector<QWidget*>& controls, const std::string& when) {
  ASSERT_FALSE(controls.empty()) << when;
  for (QWidget* control : controls) {
    SCOPED_TRACE(when + ": " + nameOf(control).toStdString());
    QAbstractScrollArea* page = pageOf(control);
    QWidget* window = control->window();
    if (!(window->windowFlags() & Qt::Popup)) window->raise();
    QScrollBar* bar = page != nullptr ? page->verticalScrollBar() : nullptr;
    if (page != nullptr) {
      bar->setValue(0);
      if (auto* scroll = qobject_cast<QScrollArea*>(page)) scroll->ensureWidgetVisible(control, 0, 60);
    }
    pumpUntil([] { return false; }, 0.1);
    const int scrolled = bar != nullptr ? bar->value() : 0;
    const bool down = bar == nullptr || scrolled < bar->maximum();
    const QString before = valueOf(control);
    const bool held = control->hasFocus();
    const QByteArray saved = w.savedSettings();
    ASSERT_TRUE(testing::pointAt(control, control->rect().center()));
    pumpUntil([] { return false; }, 0.1);
    ASSERT_TRUE(xdotool({"click", down ? "5" : "4"}));
    pumpUntil([&] { return (bar != nullptr && bar->value() != scrolled) || valueOf(control) != before; },
              bar != nullptr ? 3 : 0.5);
    pumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(valueOf(control).toStdString(), before.toStdString()) << "the wheel changed it";
    EXPECT_TRUE(w.savedSettings() == saved) << "the wheel saved a setting";
    EXPECT_EQ(control->hasFocus(), held) << "the wheel gave it the keyboard";
    if (bar != nullptr) {
      EXPECT_NE(bar->value(), scrolled) << "the page did not scroll";
    }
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
  expectEveryFirstNotchChangesNothing(w, first, "fresh page");

  // The compressor's sliders come on with it.
  compressor.isOn = true;
  w.shell->model().setCompressor(compressor);
  pumpUntil([] { return false; }, 0.2);
  std::vector<QWidget*> later;
  for (auto* c : wheelControls()) {
    if (std::find(first.begin(), first.end(), c) == first.end()) later.push_back(c);
  }
  expectEveryFirstNotchChangesNothing(w, later, "shown later");
  testing::saveShots(*settings, "settings-after-wheel");
  settings->hide();
}

// The main window's own controls, each strip's pop-up and the Arrange
// Cameras sheet, each opened the way the operator opens it: the first notch
// over any of them, wherever it lies, changes nothing and saves nothing.
TEST(UnderX, TheFirstWheelNotchOverAnyControlOfTheMainWindowChangesNothing) {
  if (!onX()) GTEST_SKIP() << "needs an X server: runs in corvel_app_window_under_x";
  XWindow w(std::string("cast"));
  ASSERT_TRUE(pumpUntil([&] { return w.shell != nullptr && w.shell->model().launchFinished(); }));
  AppModel& model = w.shell->model();
  for (int i = 0; i < 3; ++i) {
    model.setChannel(i, i);
    model.setLabel("Voice " + std::to_string(i + 1), i);
  }
  // The headphone control shows while the monitor plays.
  model.setHeadphoneDeviceUID(std::string(platform::FileAudioBackend::nullOutputUid));
  ASSERT_TRUE(pumpUntil([&] { return model.headphonesPlaying().get(); }, 10));
  ASSERT_TRUE(pumpUntil([&] { return w.window->windowHandle() && w.window->windowHandle()->isExposed(); }, 10));
  pumpUntil([] { return false; }, 0.3);

  std::vector<QWidget*> seen;
  std::vector<std::string> covered;
  const auto check = [&](const std::string& when) {
    const auto fresh = newOnes(wheelControls(false), seen);
    for (auto* c : fresh) covered.push_back(when + ": " + nameOf(c).toStdString());
    expectEveryFirstNotchChangesNothing(w, fresh, when);
  };
  check("main window");

  std::vector<ui::StripView*> strips;
  for (QObject* child : w.window->findChildren<QObject*>()) {
    if (auto* strip = dynamic_cast<ui::StripView*>(child)) strips.push_back(strip);
  }
  ASSERT_EQ(strips.size(), 3u);
  for (ui::StripView* strip : strips) {
    const std::string when = "strip " + std::to_string(strip->index() + 1) + " pop-up";
    testing::clickWithPointer(strip->menuButton());
    ASSERT_TRUE(pumpUntil([&] { return strip->menu() != nullptr && strip->menu()->isVisible(); }, 5)) << when;
    pumpUntil([] { return false; }, 0.2);
    check(when);
    if (strip->index() == 0) testing::saveShots(*strip->menu(), "strip-menu-after-wheel");
    strip->menu()->close();
    pumpUntil([&] { return strip->menu() == nullptr; }, 2);
  }

  model.setShowArrangeCameras(true);
  ASSERT_TRUE(pumpUntil([&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->isVisible() && top->windowHandle() && top->windowHandle()->isExposed() && top != w.window.get() &&
          qobject_cast<QDialog*>(top) != nullptr)
        return true;
    }
    return false;
  }, 10));
  pumpUntil([] { return false; }, 0.3);
  check("Arrange Cameras");
  model.setShowArrangeCameras(false);
  SCOPED_TRACE(::testing::PrintToString(covered));
  // What the pop-ups and sheets hold today; a control added later joins by itself.
  EXPECT_GE(covered.size(), 1u + 3u + 3u) << "headphone level, three input channels, three camera pickers";
}


// A model hub on loopback, its answers chosen by the test.
class UnderXModelHub : public voxlet::download::testing::HubDataTest {};

// A hub that answers what a library inside cannot read: the band says in a
// sentence which features are off while Record stays on; "Details", clicked,
// shows the library's own words under the line; "Retry", clicked, downloads
// the model again, the line showing the step meanwhile, and brings the line
// back while the hub still fails.
TEST_F(UnderXModelHub, AFeatureOffLineSaysWhyInWordsWithItsDetailsAndARetry) {
  if (!onX()) GTEST_SKIP() << "needs an X server: runs in corvel_app_window_under_x";
  using namespace voxlet::download::testing;
  hub.setPermanentFault("/", statusFault(200, {{"Content-Type", "application/json"}}, "[{\"path\": oops"));
  XWindow w(std::string("cast"), [](AppModel::Options& o) { o.prepare = nullptr; });
  ASSERT_TRUE(pumpUntil([&] { return w.shell != nullptr && w.shell->model().launchFinished(); }, 120));
  ASSERT_TRUE(pumpUntil([&] { return w.window->windowHandle() && w.window->windowHandle()->isExposed(); }, 10));
  auto* banner = w.window->content()->reports();
  auto* record = ui::testing::byName<QAbstractButton>(w.window.get(), "Record");
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return banner->shownReports().size() == 2; }, 10))
      << banner->shownReports().join(" | ").toStdString();
  pumpUntil([] { return false; }, 0.3);
  EXPECT_TRUE(record->isEnabled());
  // Nothing on screen speaks the library's language.
  for (auto* label : w.window->findChildren<QLabel*>()) {
    if (!label->isVisible()) continue;
    for (const char* raw : {"json", "exception", "[", "::", "HTML", "curl"}) {
      EXPECT_FALSE(label->text().contains(raw)) << label->text().toStdString();
    }
  }
  EXPECT_TRUE(banner->shownReports()[0].endsWith("Recording goes on without live speakers."));
  // The newest line, the one in view.
  const QString cleanup = banner->shownReports()[1];
  EXPECT_TRUE(cleanup.endsWith("Recording goes on without speaker cleanup.")) << cleanup.toStdString();
  QPushButton* details = banner->detailsButton(cleanup);
  QPushButton* retry = banner->retryButton(cleanup);
  ASSERT_NE(details, nullptr);
  ASSERT_NE(retry, nullptr);
  EXPECT_EQ(details->text(), "Details");
  EXPECT_EQ(retry->text(), "Retry");
  EXPECT_EQ(banner->shownDetails(cleanup), nullptr) << "the details wait to be asked for";

  testing::saveShots(*w.window, "feature-off-lines");
  EXPECT_FALSE(details->visibleRegion().isEmpty()) << "Details is out of view";
  QWidget* focusBefore = QApplication::focusWidget();
  testing::clickWithPointer(details);
  ASSERT_TRUE(pumpUntil([&] { return banner->shownDetails(cleanup) != nullptr; }, 5)) << "Details showed nothing";
  pumpUntil([] { return false; }, 0.3);
  QLabel* shown = banner->shownDetails(cleanup);
  EXPECT_TRUE(shown->text().contains("invalid response")) << shown->text().toStdString();
  EXPECT_FALSE(shown->visibleRegion().isEmpty()) << "the details are out of view";
  EXPECT_EQ(QApplication::focusWidget(), focusBefore) << "the click took the keyboard";
  testing::saveShots(*w.window, "feature-off-details");

  // The hub holds its answer until the test lets it go.
  HubGate gate;
  hub.clearFaults();
  hub.setPermanentFault("/", gate.fault());
  const auto asked = hub.server().requests().size();
  EXPECT_FALSE(banner->retryButton(cleanup)->visibleRegion().isEmpty()) << "Retry is out of view";
  testing::clickWithPointer(banner->retryButton(cleanup));
  ASSERT_TRUE(pumpUntil([&] { return banner->shownReports().contains("Loading speaker cleanup model…"); }, 5))
      << banner->shownReports().join(" | ").toStdString();
  EXPECT_FALSE(banner->shownReports().contains(cleanup));
  EXPECT_EQ(banner->retryButton("Loading speaker cleanup model…"), nullptr);
  ASSERT_TRUE(gate.waitUntilReached()) << "Retry asked the hub nothing";
  EXPECT_GT(hub.server().requests().size(), asked);
  EXPECT_TRUE(record->isEnabled()) << "a model on its way holds Record";
  testing::saveShots(*w.window, "feature-off-retrying");

  hub.clearFaults();
  hub.setPermanentFault("/", statusFault(200, {{"Content-Type", "application/json"}}, "[{\"path\": oops"));
  gate.open();
  ASSERT_TRUE(pumpUntil([&] { return banner->shownReports().contains(cleanup); }, 60))
      << banner->shownReports().join(" | ").toStdString();
  EXPECT_NE(banner->retryButton(cleanup), nullptr);
  EXPECT_FALSE(banner->shownReports().contains("Loading speaker cleanup model…"));
  EXPECT_TRUE(record->isEnabled());
}

// Keys as a person types them, to whatever window has the keyboard.
bool press(const std::string& keys) {
  const bool ok = xdotool({"key", "--clearmodifiers", keys});
  pumpUntil([] { return false; }, 0.25);
  return ok;
}

// What the keyboard is on, by its accessible name or class.
std::string focusName() {
  QWidget* f = QApplication::focusWidget();
  return f == nullptr ? std::string("nothing") : nameOf(f).toStdString();
}

// A control that shows where the keyboard is: the ring is drawn round it,
// or it is a text field, which shows its own caret.
bool showsFocus(QWidget* w) {
  return w != nullptr && (ui::ringedWidget() == w || qobject_cast<QLineEdit*>(w) != nullptr ||
                          qobject_cast<QTextEdit*>(w) != nullptr);
}

// Tab pressed until the keyboard comes back round to where it first
// stopped: the controls it stopped on, in order, and those of them that
// showed no focus. `stopped` is told each new stop's count.
struct TabRound {
  std::vector<QWidget*> visited;
  std::vector<std::string> silent;
};
TabRound tabRound(const std::function<void(std::size_t)>& stopped = nullptr) {
  TabRound round;
  for (int i = 0; i < 120; ++i) {
    EXPECT_TRUE(press("Tab"));
    QWidget* f = QApplication::focusWidget();
    if (f == nullptr) continue;
    if (!round.visited.empty() && f == round.visited.front()) break;
    if (std::find(round.visited.begin(), round.visited.end(), f) != round.visited.end()) continue;
    round.visited.push_back(f);
    if (!showsFocus(f)) round.silent.push_back(nameOf(f).toStdString());
    if (stopped) stopped(round.visited.size());
  }
  return round;
}

// The band's lines by keyboard alone: Tab reaches Retry and Details on every
// line, the one scrolled out of view too, each showing the focus, and Return
// on Details opens the line's details.
TEST_F(UnderXModelHub, TabReachesRetryAndDetailsOnEveryLineOfTheBand) {
  if (!onX()) GTEST_SKIP() << "needs an X server: runs in corvel_app_window_under_x";
  using namespace voxlet::download::testing;
  hub.setPermanentFault("/", statusFault(200, {{"Content-Type", "application/json"}}, "[{\"path\": oops"));
  XWindow w(std::string("cast"), [](AppModel::Options& o) { o.prepare = nullptr; });
  ASSERT_TRUE(pumpUntil([&] { return w.shell != nullptr && w.shell->model().launchFinished(); }, 120));
  ASSERT_TRUE(pumpUntil([&] { return w.window->windowHandle() && w.window->windowHandle()->isExposed(); }, 10));
  auto* banner = w.window->content()->reports();
  ASSERT_TRUE(pumpUntil([&] { return banner->shownReports().size() == 2; }, 10))
      << banner->shownReports().join(" | ").toStdString();
  pumpUntil([] { return false; }, 0.3);
  w.window->activateWindow();
  ASSERT_TRUE(pumpUntil([&] { return w.window->isActiveWindow(); }, 5));

  std::vector<std::pair<std::string, QWidget*>> wanted;
  for (const QString& line : banner->shownReports()) {
    const std::string start = line.left(24).toStdString();
    wanted.emplace_back("Retry of \"" + start + "\"", banner->retryButton(line));
    wanted.emplace_back("Details of \"" + start + "\"", banner->detailsButton(line));
  }
  const auto [visited, silent] = tabRound();
  std::vector<std::string> names;
  for (auto* v : visited) names.push_back(nameOf(v).toStdString());
  SCOPED_TRACE("stops: " + ::testing::PrintToString(names));
  for (const auto& [name, button] : wanted) {
    ASSERT_NE(button, nullptr) << name;
    EXPECT_NE(std::find(visited.begin(), visited.end(), button), visited.end()) << "Tab never reaches " << name;
  }
  // In the order the band reads: its lines, each line's buttons, then Dismiss.
  const auto lines = static_cast<std::size_t>(
      std::find_if(visited.begin(), visited.end(), [](QWidget* v) { return nameOf(v) == "Report lines"; }) -
      visited.begin());
  ASSERT_LT(lines, visited.size());
  std::vector<std::pair<std::string, QWidget*>> order = wanted;
  order.emplace_back("Dismiss", banner->dismissButton());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::size_t at = lines + 1 + i;
    EXPECT_TRUE(at < visited.size() && visited[at] == order[i].second)
        << order[i].first << " is not stop " << at << " of the Tab path, right after the band's lines";
  }
  EXPECT_TRUE(silent.empty()) << "no focus shown on " << ::testing::PrintToString(silent);

  // Return on the first line's Details, reached by Tab, opens its details.
  const QString first = banner->shownReports()[0];
  QWidget* details = banner->detailsButton(first);
  for (int i = 0; i < 120 && QApplication::focusWidget() != details; ++i) ASSERT_TRUE(press("Tab"));
  ASSERT_EQ(QApplication::focusWidget(), details) << focusName();
  EXPECT_FALSE(details->visibleRegion().isEmpty()) << "the keyboard is on a button out of view";
  ASSERT_TRUE(press("Return"));
  EXPECT_TRUE(pumpUntil([&] { return banner->shownDetails(first) != nullptr; }, 2)) << "Return opened nothing";

  // Return on its Retry: the line gives way to the step and comes back with
  // the hub still failing, and the keyboard still reaches its new buttons.
  for (int i = 0; i < 120 && QApplication::focusWidget() != banner->retryButton(first); ++i) ASSERT_TRUE(press("Tab"));
  ASSERT_EQ(QApplication::focusWidget(), banner->retryButton(first)) << focusName();
  // The hub holds its answer until the line has given way.
  HubGate gate;
  hub.clearFaults();
  hub.setPermanentFault("/", gate.fault());
  ASSERT_TRUE(press("Return"));
  ASSERT_TRUE(pumpUntil([&] { return !banner->shownReports().contains(first); }, 10)) << "Return did not retry";
  hub.clearFaults();
  hub.setPermanentFault("/", statusFault(200, {{"Content-Type", "application/json"}}, "[{\"path\": oops"));
  gate.open();
  ASSERT_TRUE(pumpUntil([&] { return banner->shownReports().contains(first); }, 60))
      << banner->shownReports().join(" | ").toStdString();
  pumpUntil([] { return false; }, 0.3);
  EXPECT_NE(QApplication::focusWidget(), nullptr) << "the keyboard was lost with the line";
  const auto again = tabRound();
  for (QWidget* button : {static_cast<QWidget*>(banner->retryButton(first)),
                          static_cast<QWidget*>(banner->detailsButton(first))}) {
    ASSERT_NE(button, nullptr);
    EXPECT_NE(std::find(again.visited.begin(), again.visited.end(), button), again.visited.end())
        << "Tab never reaches " << nameOf(button).toStdString() << " of the line that came back";
  }
}

// The landing screen by keyboard alone: Tab reaches both cards and
// "Remember", each showing the focus; Space ticks the box and Return on a
// card chooses it, remembered.
TEST(UnderX, TheLandingScreenIsChosenByKeyboardAlone) {
  if (!onX()) GTEST_SKIP() << "needs an X server: runs in corvel_app_window_under_x";
  XWindow w(std::nullopt);
  ASSERT_TRUE(pumpUntil([&] { return w.window->windowHandle() && w.window->windowHandle()->isExposed(); }, 10));
  ASSERT_NE(w.window->landing(), nullptr);
  w.window->activateWindow();
  testing::clickWithPointer(w.window.get(), QPoint(20, w.window->height() - 20));
  pumpUntil([&] { return w.window->isActiveWindow(); }, 5);
  // Round the screen once (wherever the keyboard starts), each stop shown.
  std::vector<std::string> stops;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(press("Tab"));
    QWidget* f = QApplication::focusWidget();
    if (!stops.empty() && focusName() == stops.front()) break;
    stops.push_back(focusName());
    EXPECT_TRUE(showsFocus(f)) << focusName() << " shows no focus";
  }
  ASSERT_EQ(stops.size(), 3u) << ::testing::PrintToString(stops);
  const auto stop = [&](const std::string& start) {
    return std::any_of(stops.begin(), stops.end(), [&](const std::string& s) { return s.rfind(start, 0) == 0; });
  };
  EXPECT_TRUE(stop("Rora: ")) << ::testing::PrintToString(stops);
  EXPECT_TRUE(stop("View: ")) << ::testing::PrintToString(stops);
  EXPECT_TRUE(stop(ui::rememberChoiceText)) << ::testing::PrintToString(stops);
  for (int i = 0; i < 3 && focusName() != ui::rememberChoiceText; ++i) ASSERT_TRUE(press("Tab"));
  testing::saveShots(*w.window, "landing-remember-focused");
  ASSERT_TRUE(press("space"));
  auto* remember = qobject_cast<QCheckBox*>(QApplication::focusWidget());
  ASSERT_NE(remember, nullptr);
  EXPECT_TRUE(remember->isChecked());
  // Back to the Rora card; Return chooses it.
  ASSERT_TRUE(press("shift+Tab"));
  ASSERT_TRUE(press("shift+Tab"));
  EXPECT_EQ(focusName().rfind("Rora: ", 0), 0u) << focusName();
  testing::saveShots(*w.window, "landing-card-focused");
  ASSERT_TRUE(press("Return"));
  ASSERT_TRUE(pumpUntil([&] { return w.shell != nullptr; }, 10));
  EXPECT_EQ(w.harness.settings.getString("launchMode"), std::optional<std::string>("cast"));
  ASSERT_TRUE(pumpUntil([&] { return w.shell->model().launchFinished(); }));
}

// In the main window Tab goes round every control a person can use, each
// showing where the keyboard is.
TEST(UnderX, TabReachesEveryControlOfTheMainWindowAndEachShowsTheFocus) {
  if (!onX()) GTEST_SKIP() << "needs an X server: runs in corvel_app_window_under_x";
  XWindow w(std::string("cast"));
  ASSERT_TRUE(pumpUntil([&] { return w.shell != nullptr && w.shell->model().launchFinished(); }));
  AppModel& model = w.shell->model();
  for (int i = 0; i < 3; ++i) model.setChannel(i, i);
  model.setHeadphoneDeviceUID(std::string(platform::FileAudioBackend::nullOutputUid));
  ASSERT_TRUE(pumpUntil([&] { return model.headphonesPlaying().get(); }, 10));
  ASSERT_TRUE(pumpUntil([&] { return w.window->windowHandle() && w.window->windowHandle()->isExposed(); }, 10));
  pumpUntil([] { return false; }, 0.5);
  w.window->activateWindow();
  pumpUntil([&] { return w.window->isActiveWindow(); }, 5);

  // What a person can act on: buttons, fields, pickers and sliders, shown and usable.
  std::vector<QWidget*> controls;
  for (QWidget* c : w.window->findChildren<QWidget*>()) {
    const bool control = qobject_cast<QAbstractButton*>(c) != nullptr || qobject_cast<QLineEdit*>(c) != nullptr ||
                         turnsWithWheel(c);
    // A spin box's own field is part of it.
    if (!control || !c->isVisible() || !c->isEnabled() || c->window() != w.window.get()) continue;
    if (qobject_cast<QLineEdit*>(c) != nullptr && qobject_cast<QAbstractSpinBox*>(c->parentWidget()) != nullptr) continue;
    if (c->visibleRegion().isEmpty()) continue;
    controls.push_back(c);
  }
  ASSERT_FALSE(controls.empty());

  const auto [visited, silent] = tabRound([&](std::size_t stop) {
    if (stop == 3) testing::saveShots(*w.window, "main-window-tab-focus");
  });
  std::vector<std::string> missed;
  for (QWidget* c : controls) {
    if (std::find(visited.begin(), visited.end(), c) == visited.end()) missed.push_back(nameOf(c).toStdString());
  }
  std::vector<std::string> names;
  for (auto* v : visited) names.push_back(nameOf(v).toStdString());
  SCOPED_TRACE("stops: " + ::testing::PrintToString(names));
  EXPECT_TRUE(missed.empty()) << "Tab never reaches " << ::testing::PrintToString(missed);
  EXPECT_TRUE(silent.empty()) << "no focus shown on " << ::testing::PrintToString(silent);

  // Return acts on the button the keyboard is on, as Space does.
  for (int i = 0; i < 60 && focusName() != "Mute the headphones."; ++i) ASSERT_TRUE(press("Tab"));
  ASSERT_EQ(focusName(), "Mute the headphones.");
  ASSERT_TRUE(press("Return"));
  EXPECT_TRUE(pumpUntil([&] { return model.headphonesMuted().get(); }, 2)) << "Return did not act";
  for (int i = 0; i < 60 && focusName() != "Headphones muted. Click to unmute."; ++i) ASSERT_TRUE(press("Tab"));
  ASSERT_TRUE(press("space"));
  EXPECT_TRUE(pumpUntil([&] { return !model.headphonesMuted().get(); }, 2)) << "Space did not act";
}

// Escape and Ctrl+W close Settings, the keyboard shortcuts sheet and the
// Arrange Cameras sheet; a sheet closed so tells the model it is gone.
TEST(UnderX, EscapeAndCtrlWCloseSettingsAndSheets) {
  if (!onX()) GTEST_SKIP() << "needs an X server: runs in corvel_app_window_under_x";
  XWindow w(std::string("cast"));
  ASSERT_TRUE(pumpUntil([&] { return w.shell != nullptr && w.shell->model().launchFinished(); }));
  AppModel& model = w.shell->model();
  ASSERT_TRUE(pumpUntil([&] { return w.window->windowHandle() && w.window->windowHandle()->isExposed(); }, 10));
  for (const std::string keys : {"Escape", "ctrl+w"}) {
    SCOPED_TRACE(keys);
    w.window->activateWindow();
    pumpUntil([&] { return w.window->isActiveWindow(); }, 5);
    ASSERT_TRUE(press("ctrl+comma"));
    QWidget* settings = w.window->settingsWindow();
    ASSERT_TRUE(pumpUntil([&] { return settings->isVisible() && settings->isActiveWindow(); }, 5)) << "Settings did not open";
    ASSERT_TRUE(press(keys));
    EXPECT_TRUE(pumpUntil([&] { return !settings->isVisible(); }, 3)) << "Settings stayed open";

    w.window->activateWindow();
    pumpUntil([&] { return w.window->isActiveWindow(); }, 5);
    model.setShowShortcuts(true);
    ASSERT_TRUE(pumpUntil([&] { return w.window->shortcutsSheet() && w.window->shortcutsSheet()->isActiveWindow(); }, 5));
    ASSERT_TRUE(press(keys));
    EXPECT_TRUE(pumpUntil([&] { return !model.showShortcuts().get(); }, 3)) << "the shortcuts sheet stayed";

    model.setShowArrangeCameras(true);
    QWidget* sheet = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
      sheet = QApplication::activeWindow();
      return sheet != nullptr && qobject_cast<QDialog*>(sheet) != nullptr;
    }, 5));
    ASSERT_TRUE(press(keys));
    EXPECT_TRUE(pumpUntil([&] { return !model.showArrangeCameras().get(); }, 3)) << "Arrange Cameras stayed";
  }
}

// A sound server with nothing to record from, as a person meets it: Record
// is off and says why under the pointer, Ctrl+Shift+R does nothing, and
// File ▸ Audio Input says "No microphone found". A microphone plugged in
// turns Record on, and the keys record.
TEST(UnderX, WithoutAMicrophoneRecordIsOffAndSaysWhy) {
  if (!onX()) GTEST_SKIP() << "needs an X server: runs in corvel_app_window_under_x";
  platform::testing::PulseServer server;
  server.removeInput();
  XWindow w(std::nullopt);
  platform::AudioBackend::setCurrent(std::make_shared<platform::PulseAudioBackend>(server.address()));
  w.window->launcher().open(core::AppMode::cast);
  ASSERT_TRUE(pumpUntil([&] { return w.shell != nullptr && w.shell->model().launchFinished(); }));
  ASSERT_TRUE(pumpUntil([&] { return w.window->windowHandle() && w.window->windowHandle()->isExposed(); }, 10));
  auto& model = w.shell->model();
  auto* record = ui::testing::byName<QAbstractButton>(w.window.get(), "Record");
  ASSERT_NE(record, nullptr);
  const auto pressRecordKeys = [&] {
    w.window->raise();
    w.window->activateWindow();
    pumpUntil([&] { return QApplication::activeWindow() == w.window.get(); }, 3);
    ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+shift+r"}));
  };
  EXPECT_FALSE(record->isEnabled()) << "Record is offered with nothing to record from";
  EXPECT_EQ(record->toolTip().toStdString(), "No microphone found");
  // The reason is in view, not only under the pointer, and nothing in view
  // reads like another reason.
  const auto inView = [&] {
    QStringList shown;
    for (auto* label : w.window->findChildren<QLabel*>()) {
      if (label->isVisible() && !label->visibleRegion().isEmpty() && !label->text().isEmpty()) shown << label->text();
    }
    return shown;
  };
  EXPECT_TRUE(pumpUntil([&] { return inView().contains("No microphone found"); }, 5)) << inView().join(" | ").toStdString();
  for (const auto& text : inView()) EXPECT_FALSE(text.startsWith("Loading")) << text.toStdString();
  pressRecordKeys();
  pumpUntil([] { return false; }, 1);
  EXPECT_NE(model.phase()->kind, AppModel::Phase::Kind::recording);
  EXPECT_TRUE(w.harness.sessionFolders().empty());

  const auto audioInputItems = [&] {
    QAction* submenu = ui::testing::item(ui::testing::menu(w.window->menuBar(), "File"), "Audio Input");
    EXPECT_NE(submenu, nullptr);
    if (submenu == nullptr || submenu->menu() == nullptr) return QStringList{};
    emit submenu->menu()->aboutToShow();
    return ui::testing::texts(submenu->menu());
  };
  EXPECT_EQ(audioInputItems().join(" | ").toStdString(), "No microphone found");
  QAction* none = ui::testing::item(ui::testing::menu(w.window->menuBar(), "File"), "No microphone found");
  ASSERT_NE(none, nullptr);
  EXPECT_FALSE(none->isEnabled());

  server.addInput();
  ASSERT_TRUE(pumpUntil([&] { return record->isEnabled(); }, 20)) << "Record stays off with a microphone plugged in";
  EXPECT_EQ(record->toolTip().toStdString(), "Start recording (Ctrl+Shift+R)");
  EXPECT_EQ(audioInputItems().size(), 1) << audioInputItems().join(" | ").toStdString();
  pressRecordKeys();
  ASSERT_TRUE(pumpUntil([&] {
    return model.phase()->kind == AppModel::Phase::Kind::recording && !model.isBusyStartingOrStopping();
  }, 20));
  model.stopRecording();
  ASSERT_TRUE(pumpUntil([&] {
    return model.phase()->kind == AppModel::Phase::Kind::stopped && !model.isBusyStartingOrStopping();
  }, 30));
}

// A clipboard manager as desktops run one, on its own connection to the X
// server: it owns CLIPBOARD_MANAGER and, asked to save the clipboard
// (SAVE_TARGETS), copies its text and says it has.
class ClipboardManager {
 public:
  ClipboardManager() : connection_(xcb_connect(nullptr, nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    manager_ = atom("CLIPBOARD_MANAGER");
    saveTargets_ = atom("SAVE_TARGETS");
    clipboard_ = atom("CLIPBOARD");
    utf8_ = atom("UTF8_STRING");
    copy_ = atom("_TEST_MANAGER_COPY");
    xcb_set_selection_owner(connection_, window_, manager_, XCB_CURRENT_TIME);
    xcb_flush(connection_);
    thread_ = std::thread([this] { run(); });
  }
  ~ClipboardManager() {
    stop_ = true;
    thread_.join();
    xcb_disconnect(connection_);
  }
  std::optional<std::string> saved() {
    std::lock_guard lock(mutex_);
    return saved_;
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return a;
  }
  void run() {
    xcb_selection_request_event_t asked{};
    while (!stop_) {
      xcb_generic_event_t* event = xcb_poll_for_event(connection_);
      if (event == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      const int type = event->response_type & 0x7f;
      if (type == XCB_SELECTION_REQUEST) {
        const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
        if (request->selection == manager_ && request->target == saveTargets_) {
          asked = *request;
          xcb_convert_selection(connection_, window_, clipboard_, utf8_, copy_, XCB_CURRENT_TIME);
          xcb_flush(connection_);
        }
      } else if (type == XCB_SELECTION_NOTIFY) {
        const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
        if (notify->requestor == window_ && notify->selection == clipboard_ && notify->property != XCB_NONE) {
          auto* reply = xcb_get_property_reply(
              connection_, xcb_get_property(connection_, 1, window_, copy_, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16),
              nullptr);
          if (reply != nullptr) {
            std::lock_guard lock(mutex_);
            saved_ = std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                                 static_cast<std::size_t>(xcb_get_property_value_length(reply)));
            std::free(reply);
          }
        }
        if (asked.requestor != XCB_NONE) {
          xcb_selection_notify_event_t done{};
          done.response_type = XCB_SELECTION_NOTIFY;
          done.requestor = asked.requestor;
          done.selection = manager_;
          done.target = saveTargets_;
          done.property = asked.property;
          done.time = asked.time;
          xcb_send_event(connection_, 0, asked.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&done));
          xcb_flush(connection_);
          asked = {};
        }
      }
      std::free(event);
    }
  }

  xcb_connection_t* connection_;
  xcb_window_t window_ = 0;
  xcb_atom_t manager_ = 0, saveTargets_ = 0, clipboard_ = 0, utf8_ = 0, copy_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::optional<std::string> saved_;
  std::thread thread_;
};

// A join link copied just before Quit: the program's quick end hands the
// clipboard to the desktop's manager first, so the link can still be pasted
// once Corvel is gone.
TEST(UnderX, WhatWasCopiedIsHandedToTheDesktopBeforeTheProgramEnds) {
  if (!onX()) GTEST_SKIP() << "needs an X server: runs in corvel_app_window_under_x";
  // Without a manager there is no one to hand it to, and nothing waits.
  const QString link = "https://corvel.example/j/ABCDEFGHJKLMNPQR#p=123456";
  QGuiApplication::clipboard()->setText(link);
  ASSERT_TRUE(pumpUntil([] { return QGuiApplication::clipboard()->ownsClipboard(); }, 5));
  EXPECT_FALSE(ui::handClipboardToDesktop());

  ClipboardManager manager;
  QGuiApplication::clipboard()->setText(link);
  ASSERT_TRUE(pumpUntil([] { return QGuiApplication::clipboard()->ownsClipboard(); }, 5));
  EXPECT_TRUE(ui::handClipboardToDesktop()) << "the manager never said it took the copy";
  EXPECT_EQ(manager.saved(), std::optional<std::string>(link.toStdString()));
}

}  // namespace
}  // namespace corvel::app
