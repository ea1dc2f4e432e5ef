// Exports and the Drive copy: the save panel asks where, the export flow
// writes there.
#include "src/app/app_model_flows.h"

namespace corvel::app {

// Asks the user for a place to save when the caller gives none, then passes the work to the export
// flow held in flows_. The overloads without a destination fill in a save panel, starting in the
// open folder, and go on to the overload with a path only when a place is chosen. Alerts stay in
// the export flow until they are dismissed.
std::string AppModel::wordExportName() const { return flows_->exports->wordFileName(); }
void AppModel::exportWord() {
  AppPrompts::SavePanel panel;
  panel.name = wordExportName();
  panel.directory = folder_.get();
  panel.fileType = "docx";
  if (const auto destination = prompts_->chooseSaveLocation(panel)) exportWord(*destination);
}
void AppModel::exportWord(const std::filesystem::path& destination) { flows_->exports->exportWord(destination); }
bool AppModel::canShareToGoogle() const { return flows_->exports->canShareToGoogle(); }
std::optional<std::filesystem::path> AppModel::googleDriveFolder() const {
  return flows_->exports->googleDriveFolder();
}
void AppModel::shareToGoogleDocs() {
  flows_->exports->shareToGoogleDocs();
  // The confirmation is a modal alert of the prompts.
  if (const auto shown = flows_->exports->alert().get()) {
    // shown is a copy of the flow's alert, so it outlives the dismissal below.
    AppPrompts::Alert alert;
    alert.message = shown->message;
    alert.informative = shown->informativeText;
    alert.buttons = {"OK"};
    prompts_->alert(alert);
    // Dismissed once the user has seen it; otherwise exportAlert() would go on publishing a
    // message already answered.
    flows_->exports->dismissAlert();
  }
}
std::string AppModel::editorExportName(Editor editor) const { return flows_->exports->editorFolderName(editor); }
bool AppModel::mayExportXML() { return flows_->exports->mayExportXML(); }
void AppModel::exportXML(Editor editor) {
  // Tested before the panel opens, so a refused export never asks for a place.
  if (!mayExportXML()) return;
  AppPrompts::SavePanel panel;
  panel.message = ExportFlow::editorPanelMessage(editor);
  panel.name = editorExportName(editor);
  panel.directory = folder_.get();
  panel.canCreateFolders = true;
  if (const auto destination = prompts_->chooseSaveLocation(panel)) exportXML(editor, *destination);
}
void AppModel::exportXML(Editor editor, const std::filesystem::path& destination) {
  flows_->exports->exportXML(editor, destination);
}
const base::Observable<std::optional<ExportAlert>>& AppModel::exportAlert() const {
  return flows_->exports->alert();
}
void AppModel::dismissExportAlert() { flows_->exports->dismissAlert(); }

}  // namespace corvel::app
