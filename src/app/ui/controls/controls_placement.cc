/*
 * Builds the control widgets and puts each in its place in the main window. The toolbar is added
 * to the window itself, while the other widgets go into children of the content view found by
 * object name. SheetPresenter ties the sheet to the model's flag in both directions: the flag
 * opens and closes the sheet, and a finished sheet clears the flag.
 */
#include "src/app/ui/controls/controls_placement.h"

#include <vector>

#include <QPointer>
#include <QVBoxLayout>

#include "src/app/ui/content_view.h"
#include "src/app/ui/controls/arrange_cameras_sheet.h"
#include "src/app/ui/controls/controls_view_model.h"
#include "src/app/ui/controls/main_toolbar.h"
#include "src/app/ui/controls/mark_bar.h"
#include "src/app/ui/controls/mic_strips.h"
#include "src/app/ui/controls/record_control.h"
#include "src/app/ui/controls/speakers_panel.h"
#include "src/app/ui/main_window.h"

namespace corvel::ui {
namespace {

// Fills a named empty place of the shell with a view.
void fill(QWidget* root, const char* name, QWidget* view) {
  QWidget* place = root->findChild<QWidget*>(name);
  // Without its place the view would have no owner, so it is deleted here.
  if (place == nullptr) {
    delete view;
    return;
  }
  // An existing layout must be a QBoxLayout, because the cast does not check it.
  auto* layout = place->layout() ? static_cast<QBoxLayout*>(place->layout()) : new QVBoxLayout(place);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view);
}

// Opens the arrange-cameras sheet while the model asks for it and tells the
// model when it closes.
class SheetPresenter final : public QObject {
 public:
  SheetPresenter(MainWindow& window, ControlsViewModel& model) : QObject(&window), window_(window), model_(model) {
    sub_ = model_.showArrangeCameras().subscribe([this] { refresh(); });
    // Covers a flag that was already set before the subscription.
    refresh();
  }

 private:
  void refresh() {
    const bool show = model_.showArrangeCameras().get();
    if (show && !sheet_) {
      auto* sheet = new ArrangeCamerasSheet(model_, &window_);
      sheet_ = sheet;
      QObject::connect(sheet, &QDialog::finished, this, [this, sheet] {
        // Cleared before the flag is reset below, so a refresh caused by that reset finds no sheet
        // to close.
        if (sheet_ == sheet) sheet_ = nullptr;
        sheet->deleteLater();
        if (model_.showArrangeCameras().get()) model_.setShowArrangeCameras(false);
      });
      sheet->open();
    } else if (!show && sheet_) {
      sheet_->close();
    }
  }

  MainWindow& window_;
  ControlsViewModel& model_;
  QPointer<ArrangeCamerasSheet> sheet_;
  base::Subscription sub_;
};

}  // namespace

ControlsPlacement placeControls(MainWindow& window, ControlsViewModel& model, std::function<void()> burst) {
  ControlsPlacement placed;
  placed.toolbar = new MainToolbar(model);
  // A toolbar can come without a record control; the burst is then dropped.
  if (placed.toolbar->recordControl() != nullptr) placed.toolbar->recordControl()->onBurst = std::move(burst);
  window.addToolBar(Qt::TopToolBarArea, placed.toolbar);
  if (ContentView* content = window.content()) {
    if (model.role() != Role::viewer) {
      if (QWidget* marks = content->findChild<QWidget*>("Mark bar")) marks->setFixedHeight(40);
      fill(content, "Mark bar", new MarkBar(model));
      fill(content, "Microphone strips", new MicStrips(model));
    }
    fill(content, "Speakers panel", new SpeakersPanel(model));
  }
  // The window is its QObject parent and deletes it, so no pointer is kept.
  new SheetPresenter(window, model);
  return placed;
}

}  // namespace corvel::ui
