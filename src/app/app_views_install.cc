#include "src/app/app_views_install.h"

#include <QLayout>
#include <QObject>

#include <memory>

#include "src/app/app_controls_model.h"
#include "src/app/app_notes_model.h"
#include "src/app/app_room_install.h"
#include "src/app/app_shell_model.h"
#include "src/app/app_views_model.h"
#include "src/app/ui/content_view.h"
#include "src/app/ui/controls/controls_placement.h"
#include "src/app/ui/controls/main_toolbar.h"
#include "src/app/ui/main_window.h"
#include "src/app/ui/notes/chat_panel.h"
#include "src/app/ui/notes/citations_panel.h"
#include "src/app/ui/notes/notes_panel.h"
#include "src/app/ui/views/install_views.h"
#include "src/app/ui/views/popcorn.h"

namespace corvel::app {
namespace {

AppModel* appModelOf(ui::ShellModel& shell) {
  auto* app = dynamic_cast<AppShellModel*>(&shell);
  return app != nullptr ? &app->model() : nullptr;
}

}  // namespace

void installModelViews(ui::ShellOptions& options) {
  options.fillPlaces = [reduceMotion = options.reduceMotion](ui::ContentView& content, ui::ShellModel& shell) {
    auto* model = appModelOf(shell);
    if (model == nullptr) return;
    auto* appShell = dynamic_cast<AppShellModel*>(&shell);
    auto* views = new AppViewsModel(*model, shell.role(),
                                    appShell != nullptr ? &appShell->room().clientViewer().pictureHeld : nullptr);
    QObject::connect(&content, &QObject::destroyed, [views] { delete views; });
    ui::installViews(content, *views, reduceMotion);
  };
  // The chat button in the toolbar works on the notes panels' chat state.
  auto notesMade = std::make_shared<std::weak_ptr<AppNotesModel>>();
  options.makePanels = [notesMade](ui::ShellModel& shell) -> ui::ContentPanels {
    auto* model = appModelOf(shell);
    if (model == nullptr) return {};
    // The notes and the chat go through the model's client room.
    auto notes = std::make_shared<AppNotesModel>(*model, shell.role(), &dynamic_cast<AppShellModel&>(shell).room());
    *notesMade = notes;
    return ui::ContentPanels{new ui::NotesPanel(*notes), new ui::CitationsPanel(*notes), notes};
  };
  options.placeViews = [notesMade, reduceMotion = options.reduceMotion](ui::MainWindow& window,
                                                                       ui::ShellModel& shell) {
    auto* model = appModelOf(shell);
    if (model == nullptr) return;
    auto* controls = new AppControlsModel(*model, shell.role());
    QObject::connect(&window, &QObject::destroyed, [controls] { delete controls; });
    const auto placed = ui::placeControls(
        window, *controls, [&window, reduceMotion] { ui::Popcorn::burstFromRecordButton(&window, reduceMotion); });
    placeRoomViews(window, *dynamic_cast<AppShellModel*>(&shell));
    auto notes = notesMade->lock();
    QWidget* place = placed.toolbar != nullptr ? placed.toolbar->place("Chat button") : nullptr;
    if (!notes || place == nullptr) return;
    auto* chat = new ui::ChatButton(*notes);
    place->layout()->addWidget(chat);
    // The button keeps the chat state it shows for as long as it stands.
    QObject::connect(chat, &QObject::destroyed, [notes] {});
  };
}

}  // namespace corvel::app
