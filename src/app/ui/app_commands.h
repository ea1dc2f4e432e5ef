// The menu bar's commands once a mode is open: the File block (one for the
// recording machine, another for a viewer), the menus "Session" and "Mark",
// the search commands of the Edit menu and "Keyboard Shortcuts" in Help,
// with the input and session submenus. No item keeps state: each reads the
// model for its title, checkmark and enabled state (refreshed whenever a
// property it reads changes, and again when its menu opens) and calls one
// model operation. Every keyed action is also added to the window, so its
// key works whether or not a menu bar is shown.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "src/base/observable.h"

class QAction;
class QActionGroup;
class QMenu;
class QMenuBar;
class QWidget;

namespace corvel::ui {

class ShellModel;

class AppCommands final {
 public:
  struct Menus {
    QMenu* file = nullptr;
    QAction* fileTail = nullptr;  // the File block goes before it
    QMenu* edit = nullptr;
    QMenu* help = nullptr;
    QMenuBar* bar = nullptr;
    QAction* barTail = nullptr;  // "Session" and "Mark" go before it
  };

  AppCommands(ShellModel& model, Menus menus, QWidget* window, bool forcedViewer, std::function<void()> switchMode);
  ~AppCommands();

  // Titles, checkmarks and enabled states from the model now.
  void refresh();
  // An action by its title as built (for tests and the shortcuts sheet).
  QAction* action(const std::string& title) const;
  // A viewer's File > "Sessions": the client room fills it with the host's
  // sessions each time it opens (none: only "No sessions yet" or "Not
  // connected"). Null on the recording machine.
  QMenu* sessionsMenu() const { return sessionsMenu_; }
  void setSessionsFiller(std::function<void(QMenu&)> fill) { fillSessions_ = std::move(fill); }

 private:
  QAction* add(QMenu* menu, const std::string& name, std::function<void()> run, QAction* before = nullptr);
  void buildHostFile(QMenu* file, QAction* before);
  void buildViewerFile(QMenu* file, QAction* before);
  void buildSessionMenu(QMenu* menu);
  void buildMarkMenu(QMenu* menu);
  void buildInputMenus();
  void fillOpenSession();
  void fillAudioInput();
  void fillVideoInput();
  void fillTimecodeInput();
  void bindSession();

  ShellModel& model_;
  QWidget* window_;
  bool forcedViewer_;
  std::function<void()> switchMode_;
  std::map<std::string, QAction*> actions_;
  QMenu* openSession_ = nullptr;
  QMenu* audioInput_ = nullptr;
  QMenu* videoInput_ = nullptr;
  QMenu* timecodeInput_ = nullptr;
  QMenu* frameRate_ = nullptr;
  QMenu* sessionsMenu_ = nullptr;
  std::function<void(QMenu&)> fillSessions_;
  QActionGroup* quality_ = nullptr;
  std::vector<QAction*> frameRates_;
  std::vector<QObject*> owned_;
  std::vector<base::Subscription> subs_;
  std::vector<base::Subscription> sessionSubs_;
};

// "Untitled" when blank, " — ", the date, " · ", the length.
std::string openSessionLabel(const std::string& title, double createdAtUnixSeconds, double duration);

}  // namespace corvel::ui
