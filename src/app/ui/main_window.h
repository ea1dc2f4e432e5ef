// The application's one main window and its settings window. It owns the
// launcher; until a mode is chosen it shows the landing screen titled
// "Corvel", then the main content, with the menu commands and the settings
// content that exist only once the model does. It binds the window-level
// parts to the model: the title, the appearance, the shortcuts sheet, the
// three report alerts, the join-link alert of the launcher, and the space
// bar that plays and pauses a finished session.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QMainWindow>
#include <QPointer>

#include "src/app/ui/content_view.h"
#include "src/app/ui/launcher.h"
#include "src/base/observable.h"

#include <QMessageBox>

#include "src/app/ui/shortcuts_sheet.h"

namespace corvel::base {
class SettingsStore;
}

namespace corvel::ui {

class AppCommands;
class ApiKeyVault;
class ContentView;
class LandingView;
class MainWindow;
class ShellModel;

struct ShellOptions {
  base::SettingsStore* settings = nullptr;
  std::function<std::unique_ptr<ShellModel>(Role)> makeModel;
  // Starts a new instance of the program and ends this one.
  std::function<void()> relaunch;
  ApiKeyVault* vault = nullptr;
  // The views for the main content's notes and citations places, made once
  // the model is.
  std::function<ContentPanels(ShellModel&)> makePanels;
  std::string program = "corvel";
  bool optionHeld = false;
  bool reduceMotion = false;
  // Puts the views of the transcript, search, video, timeline and line-up
  // into the content's places once the content exists; none leaves them empty.
  std::function<void(ContentView&, ShellModel&)> fillPlaces;
  // Puts the views of later parts (toolbar, controls, panels) into the window
  // once the main content for a model is shown.
  std::function<void(MainWindow&, ShellModel&)> placeViews;
};

// Holds the launcher (and with it the model) for MainWindow. As a base
// declared before QMainWindow it is destroyed after the window's QWidget
// part: the window's child views, and whatever is tied to the window's
// destroyed signal, still find their model when they go.
struct LauncherOwner {
  std::unique_ptr<Launcher> launcher_;
};

class MainWindow final : private LauncherOwner, public QMainWindow {
 public:
  static constexpr int defaultWidth = 1440;
  static constexpr int defaultHeight = 900;
  static constexpr int minimumWidth = 1340;
  static constexpr int minimumHeight = 760;

  explicit MainWindow(ShellOptions options);
  ~MainWindow() override;

  Launcher& launcher() { return *launcher_; }
  ContentView* content() const { return content_; }
  LandingView* landing() const { return landing_; }
  AppCommands* commands() const { return commands_.get(); }
  // The settings window, made on first use; empty until a mode is open.
  QWidget* settingsWindow();
  // The dialog now shown for a model property or the offered link, if any.
  QMessageBox* joinLinkAlert() const { return joinAlert_; }
  ShortcutsSheet* shortcutsSheet() const { return sheet_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void showModel(ShellModel* model);
  void buildStandardMenus();
  void clearFocusSoon();
  void focusArrived(QWidget* w, Qt::FocusReason reason);
  void refreshOfferedLink();
  void refreshShortcutsSheet();
  void bindAlert(const base::Observable<std::optional<std::string>>& (ShellModel::*property)() const,
                 void (ShellModel::*clear)(std::optional<std::string>), const char* title);

  ShellOptions options_;
  ShellModel* model_ = nullptr;
  ContentView* content_ = nullptr;
  LandingView* landing_ = nullptr;
  std::unique_ptr<AppCommands> commands_;
  QMenu* file_ = nullptr;
  QMenu* edit_ = nullptr;
  QMenu* help_ = nullptr;
  QAction* fileTail_ = nullptr;
  QAction* barTail_ = nullptr;
  QPointer<QWidget> settings_;
  QPointer<QMessageBox> joinAlert_;
  QPointer<ShortcutsSheet> sheet_;
  // The control that last took the keyboard otherwise than by the window's activation.
  QPointer<QWidget> typedIn_;
  std::vector<base::Subscription> subs_;
  // Quit was chosen: every window closes once the recording has ended.
  bool quitting_ = false;
  bool finishedForQuit_ = false;
};

}  // namespace corvel::ui
