/*
 * Builds one room view model and hands it to the views of the shell's role, viewer or otherwise.
 * The model has no parent; the window's destroyed signal clears the room's hooks and deletes it.
 */
#include "src/app/app_room_install.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QToolBar>

#include "src/app/app_shell_model.h"
#include "src/app/ui/app_commands.h"
#include "src/app/ui/controls/main_toolbar.h"
#include "src/app/ui/floating_note.h"
#include "src/app/ui/main_window.h"
#include "src/app/ui/room/client_room_badge.h"
#include "src/app/ui/room/room_sheets.h"
#include "src/app/ui/room/viewer_controls.h"

namespace corvel::app {
namespace {

// Takes ownership of the view: it is deleted when there is no toolbar or no such place, otherwise
// the place's layout, which must already exist, reparents it.
void fill(ui::MainToolbar* toolbar, const QString& name, QWidget* view) {
  QWidget* place = toolbar != nullptr ? toolbar->place(name) : nullptr;
  if (place == nullptr) {
    delete view;
    return;
  }
  place->layout()->addWidget(view);
}

}  // namespace

void placeRoomViews(ui::MainWindow& window, AppShellModel& shell) {
  auto& room = shell.room();
  auto* model = new ui::ClientRoomViewModel(room, shell.model());
  // Captures the room by reference, so the room must still be alive when the window goes.
  QObject::connect(&window, &QObject::destroyed, [model, &room] {
    room.setShellHooks(nullptr, nullptr);
    delete model;
  });
  room.setShellHooks([](const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); },
                     [](const std::string& note) { ui::FloatingNote::showAtPointer(note); });
  // A failed lookup or cast leaves this null, which fill accepts.
  auto* toolbar = dynamic_cast<ui::MainToolbar*>(window.findChild<QToolBar*>("Main toolbar"));
  if (shell.role() == ui::Role::viewer) {
    fill(toolbar, "Viewer control", new ui::ViewerControl(*model));
    // The menu bar's File > Sessions is the same menu as the toolbar's.
    if (auto* commands = window.commands()) {
      // The closure shares ownership of the menu object, keeping it alive between fills.
      commands->setSessionsFiller([sessions = std::make_shared<ui::RoomSessionsMenu>(*model)](QMenu& menu) {
        sessions->fill(menu);
      });
    }
    new ui::SetupSheetPresenter(window, *model);
    // With the window as context, Qt drops this connection once the window is destroyed.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &window, [&room] { room.applicationWillTerminate(); });
  } else {
    fill(toolbar, "Client room badge", new ui::ClientRoomBadge(*model));
    new ui::JoinSheetPresenter(window, *model);
  }
}

}  // namespace corvel::app
