/*
 * Fills the window's menus for the host or the viewer role and keeps their items in step with the
 * model. Control runs both ways: a triggered action calls the model or switchMode_, and a change
 * in a watched observable leads to refresh(), which works out the items' state afresh. refresh()
 * finds most items in actions_ by the title they were created with. The input and session submenus
 * are instead refilled each time they open. Menus have to be built before the first bindSession(),
 * because that ends in refresh(), which uses them.
 */
#include "src/app/ui/app_commands.h"

#include <QAction>
#include <QActionGroup>
#include <QDateTime>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include "src/app/ui/date_text.h"
#include "src/app/ui/floating_note.h"
#include "src/app/ui/frame_rate_quips.h"
#include "src/app/ui/shell_model.h"
#include "src/app/ui/shortcut_keys.h"
#include "src/core/export/time_format.h"
#include "src/core/session/session.h"

namespace corvel::ui {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// An empty string has no such character either, so it counts as blank.
bool isBlank(const std::string& s) { return s.find_first_not_of(" \t\n\r\f\v") == std::string::npos; }

}  // namespace

std::string openSessionLabel(const std::string& title, double createdAtUnixSeconds, double duration) {
  const QString date = abbreviatedDateTime(base::Date::fromUnixSeconds(createdAtUnixSeconds));
  return (isBlank(title) ? std::string("Untitled") : title) + " — " + date.toStdString() + " · " +
         core::formatElapsed(duration);
}

AppCommands::AppCommands(ShellModel& model, Menus menus, QWidget* window, bool forcedViewer,
                         std::function<void()> switchMode)
    : model_(model), window_(window), forcedViewer_(forcedViewer), switchMode_(std::move(switchMode)) {
  // The role decides here which File menu exists. The host's submenus, frame rates and quality
  // group are created only on that branch, so code that touches them has to stay behind the same
  // test, as in refresh().
  const bool viewer = model_.role() == Role::viewer;
  if (viewer) {
    buildViewerFile(menus.file, menus.fileTail);
  } else {
    buildHostFile(menus.file, menus.fileTail);
  }
  auto* session = new QMenu("Session", window_);
  session->setAccessibleName("Session");
  owned_.push_back(session);
  menus.bar->insertMenu(menus.barTail, session);
  if (viewer) {
    // A viewer's Session menu stays empty and hidden. Its titles never enter actions_, and lookups
    // of them give null.
    session->menuAction()->setVisible(false);
  } else {
    buildSessionMenu(session);
  }
  auto* mark = new QMenu("Mark", window_);
  mark->setAccessibleName("Mark");
  owned_.push_back(mark);
  menus.bar->insertMenu(menus.barTail, mark);
  buildMarkMenu(mark);

  menus.edit->addSeparator();
  add(menus.edit, "Find in Transcript", [this] { model_.requestSearchFocus(); })->setShortcut(Keys::findInTranscript);
  add(menus.edit, "Next Match", [this] { model_.nextMatch(); })->setShortcut(Keys::nextMatch);
  add(menus.edit, "Previous Match", [this] { model_.previousMatch(); })->setShortcut(Keys::previousMatch);
  add(menus.help, "Keyboard Shortcuts", [this] { model_.setShowShortcuts(true); })->setShortcut(Keys::keyboardShortcuts);

  // Attaching these actions to the window as well means that their shortcuts do not depend on the
  // menu alone. It runs after all the menus are built, so an action added later would miss it.
  for (auto& [name, action] : actions_) {
    if (!action->shortcut().isEmpty()) window_->addAction(action);
  }
  // Part of what refresh() reads, such as canMarkTake() or canOpenSession(), is not watched
  // itself. Working the state out again as a menu opens brings those answers up to date before
  // they are seen.
  for (QMenu* m : {menus.file, menus.edit, session, mark, menus.help}) {
    QObject::connect(m, &QMenu::aboutToShow, window_, [this] { refresh(); });
  }

  // The generic parameter lets one lambda take observables of different value types. The handles
  // in subs_ keep the callbacks tied to this object's life.
  const auto watch = [this](const auto& observable) { subs_.push_back(observable.subscribe([this] { refresh(); })); };
  watch(model_.phase());
  watch(model_.darkMode());
  watch(model_.shootFolder());
  watch(model_.folder());
  watch(model_.isLiningUp());
  watch(model_.isSyncingFromCook());
  watch(model_.improveStatus());
  watch(model_.selectedWords());
  watch(model_.searchResults());
  watch(model_.viewerState());
  watch(model_.videoFrameRate());
  watch(model_.highPerformance());
  watch(model_.liveTimecode());
  // A new session needs more than a refresh: the subscriptions to the old one's cuts and words
  // must be replaced too.
  subs_.push_back(model_.session().subscribe([this] { bindSession(); }));
  bindSession();
}

AppCommands::~AppCommands() {
  // Subscriptions go first, so that no model change can call refresh() while the actions and menus
  // it uses are being deleted.
  subs_.clear();
  sessionSubs_.clear();
  for (auto& [name, action] : actions_) {
    window_->removeAction(action);
    // Actions made by add() are children of the window and would outlive this object unless
    // deleted here. The frame rate actions belong to their menu and go with it when owned_ is
    // deleted below, so deleting them here as well would free them twice.
    if (action->parent() == window_) delete action;
  }
  for (QObject* o : owned_) delete o;
}

void AppCommands::bindSession() {
  // Dropping the old handles first keeps changes in a previous session from reaching this object,
  // also when there is no session now.
  sessionSubs_.clear();
  if (auto session = model_.session().get()) {
    sessionSubs_.push_back(session->cuts().subscribe([this] { refresh(); }));
    // Only the step from no words to some matters (Share as Google Doc).
    sessionSubs_.push_back(session->words().subscribe([this, had = !session->words().get().empty()]() mutable {
      const auto session = model_.session().get();
      const bool has = session && !session->words().get().empty();
      // Both directions count: going from 0 words to 1 refreshes, and so does falling back to 0,
      // while growing from 1 to 500 does nothing. This spares a full refresh for each word that
      // arrives during a recording.
      if (has != had) {
        had = has;
        refresh();
      }
    }));
  }
  refresh();
}

QAction* AppCommands::add(QMenu* menu, const std::string& name, std::function<void()> run, QAction* before) {
  auto* action = new QAction(q(name), window_);
  QObject::connect(action, &QAction::triggered, window_, [run = std::move(run)] { run(); });
  // With `before` null, Qt appends the action at the end. The Edit, Help, Session and Mark menus
  // rely on that, while the File menu passes its tail.
  menu->insertAction(before, action);
  // The creation title stays the key even after refresh() changes the visible text. Titles must be
  // unique across all menus, since a second use would replace the first entry and the destructor
  // would no longer reach that action.
  actions_[name] = action;
  return action;
}

QAction* AppCommands::action(const std::string& title) const {
  auto it = actions_.find(title);
  return it == actions_.end() ? nullptr : it->second;
}

// Each item goes in just ahead of `before`, so the order of the calls is the order on screen, and
// whatever the menu already holds from `before` on stays last.
void AppCommands::buildHostFile(QMenu* file, QAction* before) {
  add(file, "Shoot Folder…", [this] { model_.chooseShootFolder(); }, before);
  add(file, "Use Default Folder", [this] { model_.setShootFolder(std::nullopt); }, before);
  file->insertSeparator(before);
  // Creates the four submenus inserted here and further down; it has to run before the first
  // insertMenu().
  buildInputMenus();
  file->insertMenu(before, openSession_);
  file->insertMenu(before, audioInput_);
  file->insertMenu(before, videoInput_);
  add(file, "Arrange Cameras…", [this] { model_.setShowArrangeCameras(true); }, before);

  frameRate_ = new QMenu("Video Frame Rate", window_);
  owned_.push_back(frameRate_);
  // An action group is exclusive by default, so checking one rate unchecks the others.
  auto* rates = new QActionGroup(frameRate_);
  for (auto rate : core::allVideoFrameRates) {
    auto* a = frameRate_->addAction(q(std::string(core::rawValue(rate)) + " fps"));
    a->setCheckable(true);
    rates->addAction(a);
    // Kept in the order of core::allVideoFrameRates: refresh() pairs the two lists by index to
    // find the rate to check.
    frameRates_.push_back(a);
    actions_[std::string(core::rawValue(rate)) + " fps"] = a;
    QObject::connect(a, &QAction::triggered, window_, [this, rate] {
      model_.setVideoFrameRate(rate);
      FloatingNote::showAtPointer(quip(rate));
    });
  }
  file->insertMenu(before, frameRate_);

  file->insertSection(before, "Recording Quality");
  quality_ = new QActionGroup(window_);
  owned_.push_back(quality_);
  // The init capture copies the structured binding into the lambda, so each item keeps its own
  // bool: false for stability, true for high performance.
  for (auto [name, value] : {std::pair{"Stability Mode", false}, std::pair{"High Performance Mode", true}}) {
    auto* a = add(file, name, [this, value = value] { model_.setHighPerformance(value); }, before);
    a->setCheckable(true);
    quality_->addAction(a);
  }
  file->insertMenu(before, timecodeInput_);
  // The click flips the model's value, not the item's own check mark. refresh() then sets the mark
  // from the model, which stays the one source for it.
  auto* dark = add(file, "Dark Mode", [this] { model_.setDarkMode(!model_.darkMode().get()); }, before);
  dark->setCheckable(true);
  dark->setShortcut(Keys::darkMode);
  file->insertSeparator(before);
  add(file, "Export to Word…", [this] { model_.exportWord(); }, before)->setShortcut(Keys::exportWord);
  add(file, "Share as Google Doc", [this] { model_.shareToGoogleDocs(); }, before);
  add(file, "Export XML for Premiere Pro…", [this] { model_.exportXML(Editor::premiere); }, before);
  add(file, "Export XML for DaVinci Resolve…", [this] { model_.exportXML(Editor::resolve); }, before);
  file->insertSeparator(before);
  add(file, "Delete All Recordings…", [this] { model_.deleteAllRecordings(); }, before);
  file->insertSeparator(before);
  add(file, "Switch to Viewer…", [this] { switchMode_(); }, before);
  file->insertSeparator(before);
}

void AppCommands::buildViewerFile(QMenu* file, QAction* before) {
  sessionsMenu_ = new QMenu("Sessions", window_);
  owned_.push_back(sessionsMenu_);
  QObject::connect(sessionsMenu_, &QMenu::aboutToShow, window_, [this] {
    // When a filler is set it takes over completely and gets the menu as it stands, with the
    // earlier items still in it. Only without one is the menu cleared here and given a single
    // disabled line.
    if (fillSessions_) {
      fillSessions_(*sessionsMenu_);
      return;
    }
    sessionsMenu_->clear();
    const bool connected = model_.viewerState().get() == ViewerState::connected;
    sessionsMenu_->addAction(connected ? "No sessions yet" : "Not connected")->setEnabled(false);
  });
  file->insertMenu(before, sessionsMenu_);
  auto* dark = add(file, "Dark Mode", [this] { model_.setDarkMode(!model_.darkMode().get()); }, before);
  dark->setCheckable(true);
  dark->setShortcut(Keys::darkMode);
  file->insertSeparator(before);
  add(file, "Join Another Corvel…", [this] { model_.showClientRoomSetup(); }, before);
  add(file, "Disconnect", [this] { model_.leaveClientRoom(); }, before);
  // A window forced into the viewer role gets no item for leaving it.
  if (!forcedViewer_) {
    file->insertSeparator(before);
    add(file, "Switch to Rora…", [this] { switchMode_(); }, before);
  }
  file->insertSeparator(before);
}

void AppCommands::buildSessionMenu(QMenu* menu) {
  add(menu, "Line Up Cameras", [this] {
    // One item both starts and stops the work, choosing by the model's state at the click and not
    // by the text it shows.
    if (model_.isLiningUp().get()) {
      model_.stopLineUp();
    } else {
      model_.lineUpCameras();
    }
  });
  add(menu, "Sync Video from Cook", [this] { model_.syncVideoFromCook(); });
  menu->addSeparator();
  add(menu, "Improve Transcript", [this] {
    const auto& folder = model_.folder().get();
    // Asked again at the click, because the enabled state dates from the last refresh and may be
    // older than the model's answer.
    if (model_.canImproveTranscript() && folder) model_.startImproving(*folder);
  });
  add(menu, "Use Live Transcript", [this] { model_.useLiveTranscript(); });
}

void AppCommands::buildMarkMenu(QMenu* menu) {
  add(menu, "Cut Selection", [this] {
    const auto range = model_.selectedWords().get();
    auto session = model_.session().get();
    // The shortcut can arrive with no selection or no session; nothing is changed or saved then.
    if (!range || !session) return;
    session->markCut(*range);
    model_.save();
  })->setShortcut(Keys::cutSelection);
  add(menu, "Keep Selection (Remove Cut)", [this] {
    const auto range = model_.selectedWords().get();
    auto session = model_.session().get();
    if (!range || !session) return;
    session->clearCut(*range);
    model_.save();
  })->setShortcut(Keys::keepSelection);
  menu->addSeparator();
  add(menu, "Stop Take", [this] { model_.markTake(core::TakeMark::Kind::stop); })->setShortcut(Keys::stopTake);
  add(menu, "New Take", [this] { model_.markTake(core::TakeMark::Kind::new_); })->setShortcut(Keys::newTake);
}

void AppCommands::buildInputMenus() {
  openSession_ = new QMenu("Open Session", window_);
  audioInput_ = new QMenu("Audio Input", window_);
  videoInput_ = new QMenu("Video Input", window_);
  timecodeInput_ = new QMenu("Timecode Input", window_);
  for (QMenu* m : {openSession_, audioInput_, videoInput_, timecodeInput_}) {
    m->setAccessibleName(m->title());
    owned_.push_back(m);
  }
  // Filling on opening means that the lists come from what the model holds at that moment, so
  // devices and saved sessions need no subscription of their own.
  QObject::connect(openSession_, &QMenu::aboutToShow, window_, [this] { fillOpenSession(); });
  QObject::connect(audioInput_, &QMenu::aboutToShow, window_, [this] { fillAudioInput(); });
  QObject::connect(videoInput_, &QMenu::aboutToShow, window_, [this] { fillVideoInput(); });
  QObject::connect(timecodeInput_, &QMenu::aboutToShow, window_, [this] { fillTimecodeInput(); });
}

void AppCommands::fillOpenSession() {
  openSession_->clear();
  const auto sessions = model_.savedSessions();
  if (sessions.empty()) openSession_->addAction("No saved sessions")->setEnabled(false);
  // Shows at most the first 20, in the order the model returns them; older or further ones are
  // reached through the folder chooser below.
  for (std::size_t i = 0; i < sessions.size() && i < 20; ++i) {
    const auto& s = sessions[i];
    auto* a = openSession_->addAction(q(openSessionLabel(s.title, s.createdAt.unixSeconds(), s.duration)));
    // The folder is captured by value because the sessions list is local and gone by the time an
    // item is clicked.
    QObject::connect(a, &QAction::triggered, window_, [this, folder = s.folder] { model_.openSession(folder); });
  }
  openSession_->addSeparator();
  auto* choose = openSession_->addAction("Choose Session Folder…");
  QObject::connect(choose, &QAction::triggered, window_, [this] { model_.openSessionFromFinder(); });
}

namespace {

// A menu-style picker: one checkable item per choice, the current value checked.
template <class T>
void fillPicker(QMenu* menu, QWidget* context, const std::vector<std::pair<QString, T>>& choices, const T& current,
                std::function<void(const T&)> choose) {
  menu->clear();
  auto* group = new QActionGroup(menu);
  for (const auto& [title, value] : choices) {
    auto* a = menu->addAction(title);
    a->setCheckable(true);
    // Optionals compare equal when both are empty, so a "None" choice is checked when nothing is
    // selected. A current value missing from the choices leaves every item unchecked.
    a->setChecked(value == current);
    group->addAction(a);
    // The connection holds its own copies of the callback and the value, as both outlive this
    // call.
    QObject::connect(a, &QAction::triggered, context, [choose, value = value] { choose(value); });
  }
}

}  // namespace

// The line for an empty list has to be added after fillPicker(), which begins by clearing the
// menu.
void AppCommands::fillAudioInput() {
  using Id = std::optional<std::uint32_t>;
  std::vector<std::pair<QString, Id>> choices;
  for (const auto& device : model_.devices().get()) choices.emplace_back(q(device.name), device.id);
  // No device chosen checks nothing: no item carries the empty value.
  fillPicker<Id>(audioInput_, window_, choices, model_.selectedDeviceID().get(),
                 [this](const Id& id) { model_.setSelectedDeviceID(id); });
  // The outputs' monitors are not microphones: an empty list says so.
  if (choices.empty()) audioInput_->addAction("No microphone found")->setEnabled(false);
}

void AppCommands::fillVideoInput() {
  using Id = std::optional<std::string>;
  // The empty optional makes "None" a real choice: picking it passes nullopt to the model and so
  // clears the selected camera.
  std::vector<std::pair<QString, Id>> choices{{"None", std::nullopt}};
  for (const auto& device : model_.videoDevices().get()) choices.emplace_back(q(device.name), device.id);
  fillPicker<Id>(videoInput_, window_, choices, model_.selectedVideoDeviceID().get(),
                 [this](const Id& id) { model_.setSelectedVideoDeviceID(id); });
}

void AppCommands::fillTimecodeInput() {
  using Channel = std::optional<int>;
  std::vector<std::pair<QString, Channel>> choices{{"None", std::nullopt}};
  for (int channel = 0; channel < model_.deviceChannelCount().get(); ++channel) {
    // Labels count from 1 and stored values from 0: with two channels, "In 1" sets 0 and "In 2"
    // sets 1. With no channels only "None" remains.
    choices.emplace_back(q("In " + std::to_string(channel + 1)), channel);
  }
  fillPicker<Channel>(timecodeInput_, window_, choices, model_.timecodeChannel().get(),
                      [this](const Channel& c) { model_.setTimecodeChannel(c); });
}

// Only reads the model and writes to the items, so it can run any number of times. Setting a check
// mark from code does not emit triggered(), the signal the actions are connected to, so nothing
// here feeds back into the model's setters.
void AppCommands::refresh() {
  const PhaseKind phase = model_.phase().get();
  const bool busy = isBusy(phase);
  const bool recording = phase == PhaseKind::recording;
  const bool stopped = phase == PhaseKind::stopped;
  const bool viewer = model_.role() == Role::viewer;
  const auto set = [this](const char* name, bool enabled) {
    // Titles that this role's menus lack are skipped.
    if (QAction* a = action(name)) a->setEnabled(enabled);
  };

  if (QAction* a = action("Dark Mode")) a->setChecked(model_.darkMode().get());
  if (viewer) {
    const ViewerState state = model_.viewerState().get();
    set("Disconnect", state == ViewerState::connected || state == ViewerState::reconnecting);
  } else {
    const auto& shoot = model_.shootFolder().get();
    if (QAction* a = action("Shoot Folder…")) {
      // A chosen folder shows by its last part only: a path ending in "Day 3" reads "Shoot Folder:
      // Day 3…".
      a->setText(shoot ? q("Shoot Folder: " + shoot->filename().string() + "…") : QString("Shoot Folder…"));
      a->setEnabled(!recording);
    }
    set("Use Default Folder", shoot.has_value() && !recording);
    // A submenu is greyed out in its parent through its menu action.
    openSession_->menuAction()->setEnabled(model_.canOpenSession());
    audioInput_->menuAction()->setEnabled(!busy);
    videoInput_->menuAction()->setEnabled(!busy);
    frameRate_->menuAction()->setEnabled(!busy);
    timecodeInput_->menuAction()->setEnabled(!busy);
    const auto& tc = model_.liveTimecode().get();
    // liveTimecode() is watched, so the title follows the incoming timecode.
    timecodeInput_->setTitle(tc ? q("Timecode Input — " + tc->text()) : QString("Timecode Input"));
    const auto rate = model_.videoFrameRate().get();
    for (std::size_t i = 0; i < frameRates_.size(); ++i) frameRates_[i]->setChecked(core::allVideoFrameRates[i] == rate);
    for (QAction* a : quality_->actions()) {
      a->setEnabled(!busy);
      // Compares the visible text, so these two titles must stay as created. With high performance
      // off, the stability item gives false == false and is the one checked.
      a->setChecked((a->text() == "High Performance Mode") == model_.highPerformance().get());
    }
    set("Export to Word…", stopped);
    set("Share as Google Doc", model_.canShareToGoogle());
    set("Export XML for Premiere Pro…", stopped);
    set("Export XML for DaVinci Resolve…", stopped);
    set("Delete All Recordings…", !busy);
    set("Switch to Viewer…", !busy);

    const bool liningUp = model_.isLiningUp().get();
    if (QAction* a = action("Line Up Cameras")) {
      a->setText(liningUp ? "Stop Line Up" : "Line Up Cameras");
      // While a line-up runs the item stays enabled whatever canLineUp() says, since it is then
      // the way to stop it.
      a->setEnabled(liningUp || model_.canLineUp());
    }
    if (QAction* a = action("Sync Video from Cook")) {
      a->setText(model_.isSyncingFromCook().get() ? "Syncing Video from Cook…" : "Sync Video from Cook");
      a->setEnabled(model_.canSyncFromCook());
    }
    if (QAction* a = action("Improve Transcript")) {
      a->setText(model_.improveStatus().get() ? "Improving Transcript…" : "Improve Transcript");
      a->setEnabled(model_.canImproveTranscript());
    }
    set("Use Live Transcript", model_.canUseLiveTranscript());
  }

  const auto range = model_.selectedWords().get();
  auto session = model_.session().get();
  bool anyCut = false;
  if (range && session) {
    // The range includes both ends, and the scan stops at the first cut word: for words 4 to 7
    // with 5 cut, it ends after 5. One cut word is enough to enable Keep Selection.
    for (auto i = range->lower; i <= range->upper && !anyCut; ++i) anyCut = session->isCut(i);
  }
  set("Cut Selection", range.has_value() && !viewer);
  set("Keep Selection (Remove Cut)", range.has_value() && anyCut && !viewer);
  set("Stop Take", model_.canMarkTake());
  set("New Take", model_.canMarkTake());
  // Both steps through the matches are enabled together, and only while the search has results.
  const bool matches = !model_.searchResults().get().empty();
  set("Next Match", matches);
  set("Previous Match", matches);
}

}  // namespace corvel::ui
