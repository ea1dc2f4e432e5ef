/*
 * Connects the main window's hooks to the application model and answers that model's prompts with
 * modal Qt dialogs. Each hook first recovers the AppModel from the shell model it is given and
 * stops if there is none. The panel hook leaves a weak reference to its notes adapter in a slot
 * shared with the placing hook, so the chat button appears only if the panels were made first and
 * that adapter still lives.
 */
#include "src/app/app_views_install.h"

#include <QApplication>
#include <QFileDialog>
#include <QLayout>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QTimer>

#include <memory>

#include "src/app/app_controls_model.h"
#include "src/app/app_notes_model.h"
#include "src/app/app_room_install.h"
#include "src/app/app_shell_model.h"
#include "src/app/app_views_model.h"
#include "src/app/ui/content_view.h"
#include "src/app/ui/folder_panel.h"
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

// Null means another kind of shell model; past that check, a hook's later casts to AppShellModel
// cannot fail.
AppModel* appModelOf(ui::ShellModel& shell) {
  auto* app = dynamic_cast<AppShellModel*>(&shell);
  return app != nullptr ? &app->model() : nullptr;
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

class DialogPrompts final : public AppPrompts {
 public:
  // Cancelling and accepting an empty folder both give no answer. The typed name counts only when
  // the panel has a name label; otherwise panel.name comes back unchanged.
  std::optional<FolderAnswer> chooseFolder(const FolderPanel& panel) override {
    ui::FolderQuestion question;
    question.prompt = qs(panel.prompt);
    question.message = qs(panel.message);
    if (panel.directory) question.directory = qs(panel.directory->string());
    question.canCreateFolders = panel.canCreateFolders;
    if (panel.nameLabel) question.nameLabel = qs(*panel.nameLabel);
    question.name = qs(panel.name);
    ui::FolderPanel dialog(question, qApp->activeWindow());
    if (dialog.exec() != QDialog::Accepted || dialog.folder().isEmpty()) return std::nullopt;
    FolderAnswer answer{dialog.folder().toStdString(), panel.name};
    if (panel.nameLabel) answer.name = dialog.name().toStdString();
    return answer;
  }
  std::optional<std::filesystem::path> chooseSaveLocation(const SavePanel& panel) override {
    // Without a directory the dialog starts from the bare name; /a and b.docx give /a/b.docx, and
    // the file type docx gives the filter *.docx.
    const QString start = qs(((panel.directory ? *panel.directory : std::filesystem::path()) / panel.name).string());
    const QString filter = panel.fileType ? QString("*.%1").arg(qs(*panel.fileType)) : QString();
    const QString file = QFileDialog::getSaveFileName(qApp->activeWindow(), qs(panel.message), start, filter);
    if (file.isEmpty()) return std::nullopt;
    return std::filesystem::path(file.toStdString());
  }
  // Gives the index of the clicked button, or withdrawn if the cause ended first. If no listed
  // button matches, the last index is returned, so 1 for two buttons; an empty list gives 0, as
  // QMessageBox then supplies its own OK.
  int alert(const Alert& alert) override {
    // One button only acknowledges: that is news, not a question.
    const auto icon = alert.warning              ? QMessageBox::Warning
                      : alert.buttons.size() > 1 ? QMessageBox::Question
                                                 : QMessageBox::Information;
    QMessageBox box(icon, "Corvel", qs(alert.message), QMessageBox::NoButton, qApp->activeWindow());
    box.setInformativeText(qs(alert.informative));
    std::vector<QPushButton*> buttons;
    for (const auto& text : alert.buttons) buttons.push_back(box.addButton(qs(text), QMessageBox::AcceptRole));
    if (!buttons.empty()) box.setDefaultButton(buttons.front());
    // A question whose cause has gone is taken away: nobody has to answer
    // what no longer stands.
    bool withdrawn = false;
    QTimer watch;
    if (alert.stillAsked) {
      QObject::connect(&watch, &QTimer::timeout, &box, [&] {
        if (alert.stillAsked()) return;
        withdrawn = true;
        box.done(QDialog::Rejected);
      });
      // The first check comes 200 ms after the start, and a question can outlast its cause by
      // about that long.
      watch.start(200);
    }
    box.exec();
    watch.stop();
    // Tested before the buttons, because closing the box from the timer is no click and would
    // otherwise fall through to the last index.
    if (withdrawn) return AppPrompts::withdrawn;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
    }
    return buttons.empty() ? 0 : static_cast<int>(buttons.size()) - 1;
  }
};

}  // namespace

std::shared_ptr<AppPrompts> dialogPrompts() { return std::make_shared<DialogPrompts>(); }

// The hooks copy reduceMotion here, so it must be set before this call.
void installModelViews(ui::ShellOptions& options) {
  options.fillPlaces = [reduceMotion = options.reduceMotion](ui::ContentView& content, ui::ShellModel& shell) {
    auto* model = appModelOf(shell);
    if (model == nullptr) return;
    auto* views = new AppViewsModel(*model, shell.role(), &dynamic_cast<AppShellModel&>(shell).room());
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
    // The panels are given only references; the shared pointer returned beside them keeps the
    // adapter alive, as the slot holds just a weak one.
    return ui::ContentPanels{new ui::NotesPanel(*notes), new ui::CitationsPanel(*notes), notes};
  };
  options.placeViews = [notesMade, reduceMotion = options.reduceMotion](ui::MainWindow& window,
                                                                       ui::ShellModel& shell) {
    auto* model = appModelOf(shell);
    if (model == nullptr) return;
    auto* controls = new AppControlsModel(*model, shell.role());
    // A QWidget deletes its children before destroyed is emitted, so widgets inside the window are
    // gone by the time their model is freed.
    QObject::connect(&window, &QObject::destroyed, [controls] { delete controls; });
    const auto placed = ui::placeControls(
        window, *controls, [&window, reduceMotion] { ui::Popcorn::burstFromRecordButton(&window, reduceMotion); });
    placeRoomViews(window, *dynamic_cast<AppShellModel*>(&shell));
    auto notes = notesMade->lock();
    QWidget* place = placed.toolbar != nullptr ? placed.toolbar->place("Chat button") : nullptr;
    // The controls and room views are already placed, so a missing adapter, toolbar or place costs
    // only the chat button.
    if (!notes || place == nullptr) return;
    auto* chat = new ui::ChatButton(*notes);
    place->layout()->addWidget(chat);
    // The button keeps the chat state it shows for as long as it stands.
    QObject::connect(chat, &QObject::destroyed, [notes] {});
  };
}

}  // namespace corvel::app
