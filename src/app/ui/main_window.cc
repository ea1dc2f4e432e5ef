/*
 * Ties the main window to the launcher and, once a mode is chosen, to the launcher's model. The
 * constructor builds the model-free menus and the launcher, and showModel then puts up either the
 * landing screen or the content with its commands, alerts and title. Changes in the model arrive
 * through the subscriptions in subs_, and what the person does goes back through the model's
 * setters or the launcher. An event filter on the whole application follows the keyboard focus and
 * turns the space bar into play and pause. Teardown runs the other way round: callbacks first,
 * then views, and the launcher last.
 */
#include "src/app/ui/main_window.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "src/app/ui/app_commands.h"
#include "src/app/ui/content_view.h"
#include "src/app/ui/floating_note.h"
#include "src/app/ui/keyboard_path.h"
#include "src/app/ui/landing_view.h"
#include "src/app/ui/settings_view.h"
#include "src/app/ui/shell_model.h"
#include "src/app/ui/shortcuts_sheet.h"
#include "src/app/ui/theme.h"
#include "src/app/ui/wheel_guard.h"
#include "src/base/settings_store.h"

namespace corvel::ui {
namespace {

// Whether the widget takes typed text, so a space belongs to it.
bool editsText(const QWidget* w) {
  // A read-only field does not count as editing, so the space bar still plays while one has the
  // focus.
  if (auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
  if (auto* text = qobject_cast<const QTextEdit*>(w)) return !text->isReadOnly();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
  return qobject_cast<const QAbstractSpinBox*>(w) != nullptr;
}

// Calls a standard editing slot ("copy", "undo"...) of the focused widget, if it has one.
void forward(const char* slot) {
  // The slot is looked up by name at run time, so one menu serves line edits and text edits alike.
  // On a widget without such a slot the call fails and nothing changes.
  if (QWidget* focus = QApplication::focusWidget()) QMetaObject::invokeMethod(focus, slot);
}

}  // namespace

MainWindow::MainWindow(ShellOptions options) : options_(std::move(options)) {
  setWindowTitle("Corvel");
  setAccessibleName("Corvel");
  resize(defaultWidth, defaultHeight);
  setMinimumSize(minimumWidth, minimumHeight);
  // Comes before showModel, which hands these menus and the two tail actions to AppCommands.
  buildStandardMenus();

  Launcher::Hooks hooks;
  hooks.makeModel = options_.makeModel;
  hooks.showNote = [](const std::string& text) { FloatingNote::showAtPointer(text); };
  hooks.relaunch = options_.relaunch;
  // The settings store is dereferenced here, so the options must carry one; the vault, by
  // contrast, may be null.
  launcher_ = std::make_unique<Launcher>(*options_.settings, std::move(hooks), options_.program, options_.optionHeld);
  subs_.push_back(launcher_->model().subscribe([this] {
    // Deferred: the landing screen that chose the mode is still on the stack.
    QTimer::singleShot(0, this, [this] { showModel(launcher_->model().get()); });
  }));
  subs_.push_back(launcher_->offeredLink().subscribe([this] { refreshOfferedLink(); }));
  // A saved mode or a pending link can give the launcher a model while it is being constructed,
  // before the subscription above exists, so the present value is shown by hand. A null model puts
  // up the landing screen.
  showModel(launcher_->model().get());
  // Installed on the application rather than on this window, so it sees key and focus events
  // before the child widget they are meant for.
  qApp->installEventFilter(this);
  installWheelGuard();
  installKeyboardPath();
}

MainWindow::~MainWindow() {
  // Removed first, since deleting the views below moves the focus and would call back into a
  // window that is half gone.
  qApp->removeEventFilter(this);
  subs_.clear();
  // The views go before the launcher that owns their model.
  commands_.reset();
  // The settings window has no parent, so nothing else deletes it. Its view refers to the model
  // and has to go while the model still exists.
  delete settings_.data();
  // takeCentralWidget hands ownership to the caller; the result may be null, which delete accepts.
  delete takeCentralWidget();
  content_ = nullptr;
  landing_ = nullptr;
}

void MainWindow::buildStandardMenus() {
  file_ = menuBar()->addMenu("File");
  auto* settings = file_->addAction("Settings…");
  settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  QObject::connect(settings, &QAction::triggered, this, [this] {
    QWidget* w = settingsWindow();
    w->show();
    w->raise();
    w->activateWindow();
  });
  fileTail_ = settings;
  file_->addSeparator();
  auto* quit = file_->addAction("Quit");
  quit->setShortcut(QKeySequence::Quit);
  QObject::connect(quit, &QAction::triggered, this, [this] {
    // Set before the windows are asked to close: closeEvent may refuse while a session is being
    // saved, and its callback reads this flag to choose between closing this window and closing
    // them all.
    quitting_ = true;
    QApplication::closeAllWindows();
  });

  edit_ = menuBar()->addMenu("Edit");
  for (auto [title, slot, key] :
       {std::tuple{"Undo", "undo", QKeySequence::Undo}, std::tuple{"Redo", "redo", QKeySequence::Redo},
        std::tuple{"Cut", "cut", QKeySequence::Cut}, std::tuple{"Copy", "copy", QKeySequence::Copy},
        std::tuple{"Paste", "paste", QKeySequence::Paste}, std::tuple{"Select All", "selectAll", QKeySequence::SelectAll}}) {
    auto* a = edit_->addAction(title);
    a->setShortcut(key);
    // The slot name is copied into the capture; it points to a string literal, so it stays valid
    // after the loop.
    QObject::connect(a, &QAction::triggered, this, [slot = slot] { forward(slot); });
    if (std::string_view(title) == "Redo") edit_->addSeparator();
  }
  auto* view = menuBar()->addMenu("View");
  auto* fullScreen = view->addAction("Enter Full Screen");
  fullScreen->setShortcut(QKeySequence::FullScreen);
  QObject::connect(fullScreen, &QAction::triggered, this, [this] {
    // The exclusive or flips only the full-screen bit. A maximized window keeps its other bit and
    // comes back maximized.
    setWindowState(windowState() ^ Qt::WindowFullScreen);
  });
  auto* window = menuBar()->addMenu("Window");
  barTail_ = view->menuAction();
  auto* minimize = window->addAction("Minimize");
  minimize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
  QObject::connect(minimize, &QAction::triggered, this, &QWidget::showMinimized);
  help_ = menuBar()->addMenu("Help");
  // Stays hidden until showModel has built the commands.
  help_->menuAction()->setVisible(false);
}

// Called with null it makes the landing screen once; called with a model it replaces that screen
// with the content. The comparison with model_ makes a repeated call for the same model harmless,
// so nothing is subscribed twice.
void MainWindow::showModel(ShellModel* model) {
  if (model == nullptr) {
    if (landing_ == nullptr) {
      landing_ = new LandingView(*launcher_, *options_.settings);
      setCentralWidget(landing_);
    }
    return;
  }
  if (model_ == model) return;
  model_ = model;
  landing_ = nullptr;  // setCentralWidget deletes it
  content_ = new ContentView(*model_, options_.reduceMotion);
  // Places and panels are filled before the content becomes the central widget, so it is complete
  // when it appears.
  if (options_.fillPlaces) options_.fillPlaces(*content_, *model_);
  if (options_.makePanels) content_->placePanels(options_.makePanels(*model_));
  setCentralWidget(content_);

  AppCommands::Menus menus{file_, fileTail_, edit_, help_, menuBar(), barTail_};
  commands_ = std::make_unique<AppCommands>(*model_, menus, this, launcher_->forcedViewer(), [this] { launcher_->switchMode(); });
  help_->menuAction()->setVisible(true);

  subs_.push_back(model_->windowTitle().subscribe([this] { setWindowTitle(QString::fromStdString(model_->windowTitle().get())); }));
  setWindowTitle(QString::fromStdString(model_->windowTitle().get()));
  // What is drawn is what the menu's check mark says, from the start.
  Theme::setDark(model_->darkMode().get());
  subs_.push_back(model_->darkMode().subscribe([this] { Theme::setDark(model_->darkMode().get()); }));
  subs_.push_back(model_->showShortcuts().subscribe([this] { refreshShortcutsSheet(); }));
  bindAlert(&ShellModel::cookSyncReport, &ShellModel::setCookSyncReport, "Sync Video from Cook");
  bindAlert(&ShellModel::lineUpReport, &ShellModel::setLineUpReport, "Line Up Cameras");
  bindAlert(&ShellModel::errorMessage, &ShellModel::setErrorMessage, "Something went wrong");

  // The settings window, if open, now gets its content.
  if (settings_) {
    // A settings window opened on the landing screen was built empty. Deleting it clears the
    // QPointer, which makes settingsWindow() build a new one, shown only if the old one was
    // visible.
    const bool visible = settings_->isVisible();
    delete settings_.data();
    if (visible) settingsWindow()->show();
  }
  // Runs once the content, the menus and the alerts are in place, so the callback can reach them
  // through the window.
  if (options_.placeViews) options_.placeViews(*this, *model_);
  clearFocusSoon();
}

void MainWindow::clearFocusSoon() {
  // No field holds the keyboard when the window opens, so the space bar works at once.
  QTimer::singleShot(0, this, [this] {
    if (QWidget* focus = QApplication::focusWidget(); focus && focus->window() == this) focus->clearFocus();
    // The window remembers its own focus widget even while it is not active, when the
    // application-wide one above is null or elsewhere. Left alone, that widget would take the
    // keyboard on activation.
    if (QWidget* focus = focusWidget()) focus->clearFocus();
  });
}

void MainWindow::focusArrived(QWidget* w, Qt::FocusReason reason) {
  // The filter reports focus for the whole program; objects that are not widgets arrive as null,
  // and other windows keep their own focus.
  if (w == nullptr || w->window() != this) return;
  // A window that comes to the front with nothing holding the keyboard
  // hands it to its first control, which may be a text field (the title,
  // the search): the space bar would type there instead of playing. Only a
  // field the person was typing in before gets it back.
  if (reason == Qt::ActiveWindowFocusReason && editsText(w) && w != typedIn_) {
    // Deferred because the focus event is still on its way to w. With w as context the timer is
    // dropped if w is deleted first.
    QTimer::singleShot(0, w, [w] {
      if (w->hasFocus()) w->clearFocus();
    });
    return;
  }
  // Any kind of widget is recorded, not only text fields. If the title was being typed in when the
  // person left for another program, it equals typedIn_ on return and keeps the keyboard.
  typedIn_ = w;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // A recording ends as Stop ends it before the window goes, so nothing
  // still being recognised or written is lost; the window (or the whole
  // program, for Quit) closes once the session is saved.
  if (model_ != nullptr && !finishedForQuit_) {
    // A true result means there is nothing to wait for and the close goes on. Otherwise this event
    // is refused, and the callback closes again later with finishedForQuit_ set, which lets the
    // second event past the check.
    const bool nothingToEnd = model_->finishBeforeQuit([self = QPointer<MainWindow>(this)] {
      QTimer::singleShot(0, self, [self] {
        if (!self) return;
        self->finishedForQuit_ = true;
        if (self->quitting_) {
          QApplication::closeAllWindows();
        } else {
          self->close();
        }
      });
    });
    if (!nothingToEnd) {
      event->ignore();
      return;
    }
  }
  QMainWindow::closeEvent(event);
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Without a model the space bar has nothing to play, so the landing screen's focus is left
  // alone.
  if (model_ != nullptr) clearFocusSoon();
}

// Built on first use and then reused. Without a model or a vault it is an empty window of the same
// basic width.
QWidget* MainWindow::settingsWindow() {
  if (settings_) return settings_;
  auto* window = new QWidget(nullptr, Qt::Window);
  window->setWindowTitle("Settings");
  window->setAccessibleName("Settings window");
  markClosesWithKeys(window);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  if (model_ != nullptr && options_.vault != nullptr) {
    auto* scroll = new QScrollArea;
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(new SettingsView(*model_, *options_.vault));
    layout->addWidget(scroll);
    // The scroll bar is always shown, so its width is added to leave 440 for the content: a bar 15
    // wide gives a window of 455.
    window->setFixedWidth(440 + scroll->verticalScrollBar()->sizeHint().width());
    window->setMinimumHeight(400);
    window->resize(window->width(), 820);
  } else {
    window->resize(440, 400);
  }
  settings_ = window;
  return window;
}

void MainWindow::refreshOfferedLink() {
  const auto& link = launcher_->offeredLink().get();
  if (!link) {
    if (joinAlert_) {
      QMessageBox* alert = joinAlert_;
      // Cleared before close(), which emits finished: the handler below then finds another value
      // and does not take the withdrawal for the person's answer.
      joinAlert_ = nullptr;
      alert->close();
      alert->deleteLater();
    }
    return;
  }
  // A newer link needs no new dialog, as the text names no link and the handler reads the offer
  // that stands when the button is pressed.
  if (joinAlert_) return;
  auto* alert = new QMessageBox(QMessageBox::Question, "Open this join link?", "Open this join link?", QMessageBox::NoButton, this);
  alert->setInformativeText("Corvel switches to Viewer to join.");
  auto* switchButton = alert->addButton("Switch to Viewer", QMessageBox::AcceptRole);
  alert->addButton("Cancel", QMessageBox::RejectRole);
  alert->setDefaultButton(switchButton);
  alert->setAccessibleName("Open this join link?");
  joinAlert_ = alert;
  QObject::connect(alert, &QMessageBox::finished, this, [this, alert, switchButton] {
    if (joinAlert_ != alert) return;
    joinAlert_ = nullptr;
    // A copy, because switching withdraws the offer it is read from.
    const auto offered = launcher_->offeredLink().get();
    if (alert->clickedButton() == switchButton && offered) {
      launcher_->switchToViewer(*offered);
    } else {
      // Withdrawing the offer calls refreshOfferedLink again, which finds no alert left and
      // returns.
      launcher_->setOfferedLink(std::nullopt);
    }
    alert->deleteLater();
  });
  alert->open();
}

void MainWindow::refreshShortcutsSheet() {
  const bool show = model_->showShortcuts().get();
  if (show && !sheet_) {
    auto* sheet = new ShortcutsSheet(this);
    sheet_ = sheet;
    QObject::connect(sheet, &QDialog::finished, this, [this, sheet] {
      // Cleared before the flag is written, so the refresh that the change sets off finds no sheet
      // to close.
      if (sheet_ == sheet) sheet_ = nullptr;
      sheet->deleteLater();
      model_->setShowShortcuts(false);
    });
    sheet->open();
  } else if (!show && sheet_) {
    sheet_->close();
  }
}

void MainWindow::bindAlert(const base::Observable<std::optional<std::string>>& (ShellModel::*property)() const,
                           void (ShellModel::*clear)(std::optional<std::string>), const char* title) {
  // Each call makes its own holder, shared by the refresh and the finished handler, so every
  // report has one dialog at a time without a member for it.
  auto alert = std::make_shared<QPointer<QMessageBox>>();
  auto refresh = [this, property, clear, title, alert] {
    const auto& text = (model_->*property)().get();
    if (!text) {
      // Closing emits finished, and the handler below empties the holder and deletes the box.
      if (*alert) (*alert)->close();
      return;
    }
    if (*alert) {
      (*alert)->setInformativeText(QString::fromStdString(*text));
      return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Ok, this);
    box->setAccessibleName(title);
    box->setInformativeText(QString::fromStdString(*text));
    *alert = box;
    QObject::connect(box, &QMessageBox::finished, this, [this, property, clear, alert, box] {
      if (*alert == box) *alert = nullptr;
      box->deleteLater();
      // Written only while it still holds a text, so nobody hears of an unchanged value.
      if ((model_->*property)().get()) (model_->*clear)(std::nullopt);
    });
    box->open();
  };
  subs_.push_back((model_->*property)().subscribe(refresh));
  // Shows a text the model already held before this subscription was made.
  refresh();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    focusArrived(qobject_cast<QWidget*>(watched), static_cast<QFocusEvent*>(event)->reason());
    return false;
  }
  if (event->type() == QEvent::FocusOut && watched == typedIn_) {
    // Left for good (not for another window or a pop-up list): no longer the field to come back to.
    const auto reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) typedIn_ = nullptr;
    return false;
  }
  if (event->type() != QEvent::KeyPress || model_ == nullptr) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // Holding the bar down sends repeats; skipping them makes one long press toggle once.
  if (key->key() != Qt::Key_Space || key->isAutoRepeat()) return false;
  auto* target = qobject_cast<QWidget*>(watched);
  // The same press can pass through here for the native window object before it reaches a widget;
  // the cast drops that one.
  if (target == nullptr || target->window() != this) return false;
  const auto mods = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::KeypadModifier |
                    Qt::GroupSwitchModifier;
  if (key->modifiers() & mods) return false;
  if (model_->phase().get() != PhaseKind::stopped) return false;
  if (!model_->hasPlayer() && !model_->streamsPast()) return false;
  // Asks the focused widget, not the target: a key press a field ignores travels on to its
  // parents, and those pass this filter too.
  if (QWidget* focus = QApplication::focusWidget(); focus && editsText(focus)) return false;
  model_->togglePlay();
  // Consumes the press, so a focused button is not clicked by the same space.
  return true;
}

}  // namespace corvel::ui
