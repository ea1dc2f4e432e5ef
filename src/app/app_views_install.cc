#include "src/app/app_views_install.h"

#include <QObject>

#include "src/app/app_controls_model.h"
#include "src/app/app_notes_model.h"
#include "src/app/app_room_install.h"
#include "src/app/app_shell_model.h"
#include "src/app/app_views_model.h"
#include "src/app/ui/content_view.h"
#include "src/app/ui/controls/controls_placement.h"
#include "src/app/ui/main_window.h"
#include "src/app/ui/notes/citations_panel.h"
#include "src/app/ui/notes/notes_panel.h"
#include "src/app/ui/views/install_views.h"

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
    auto* views = new AppViewsModel(*model, shell.role());
    QObject::connect(&content, &QObject::destroyed, [views] { delete views; });
    ui::installViews(content, *views, reduceMotion);
  };
  options.makePanels = [](ui::ShellModel& shell) -> ui::ContentPanels {
    auto* model = appModelOf(shell);
    if (model == nullptr) return {};
    auto notes = std::make_shared<AppNotesModel>(*model, shell.role());
    return ui::ContentPanels{new ui::NotesPanel(*notes), new ui::CitationsPanel(*notes), notes};
  };
  options.placeViews = [](ui::MainWindow& window, ui::ShellModel& shell) {
    auto* model = appModelOf(shell);
    if (model == nullptr) return;
    auto* controls = new AppControlsModel(*model, shell.role());
    QObject::connect(&window, &QObject::destroyed, [controls] { delete controls; });
    ui::placeControls(window, *controls);
    placeRoomViews(window, *dynamic_cast<AppShellModel*>(&shell));
  };
}

}  // namespace corvel::app
