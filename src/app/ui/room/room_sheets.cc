/*
 * Keeps three window-modal dialogs in step with the room model's observables. Each presenter
 * subscribes to its value and compares it with its own dialog pointer: a value with no dialog
 * builds and opens one, a dialog with no value is closed. Closing runs the other way too, since
 * each dialog's finished signal reports back to the model. The sheet pointers are cleared before
 * closing from code, which is how the handlers tell that from a close by hand.
 */
#include "src/app/ui/room/room_sheets.h"

#include <QMessageBox>
#include <QVBoxLayout>

#include "src/app/ui/room/client_room_setup.h"
#include "src/app/ui/room/host_room_views.h"

namespace corvel::ui {

namespace {

// Parents the sheet to the window and the content to the sheet, so deleting the sheet deletes the
// content as well. Because the sheet deletes itself on close, callers must drop their plain
// content pointer whenever they close it.
QDialog* makeSheet(QWidget& window, QWidget* content, const QString& name) {
  auto* sheet = new QDialog(&window);
  sheet->setObjectName(name);
  sheet->setAccessibleName(name);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  content->setParent(sheet);
  layout->addWidget(content);
  return sheet;
}

}  // namespace

// ---- Join sheet ---------------------------------------------------------------------------------

JoinSheetPresenter::JoinSheetPresenter(QWidget& window, RoomViewModel& model)
    : QObject(&window), window_(window), model_(model) {
  // The direct refresh after subscribing shows a request that was already present when the
  // presenter was made.
  sub_ = model_.clientRoom().joinRequest.subscribe([this] { refresh(); });
  refresh();
}

JoinSheetPresenter::~JoinSheetPresenter() {
  // Ends the subscription first, so no change can call refresh() during teardown. The QPointer is
  // already null if the window deleted the sheet before this presenter.
  sub_ = {};
  if (sheet_) {
    // The window is going: nothing is turned down on the way out.
    sheet_->disconnect(this);
    delete sheet_;
  }
}

void JoinSheetPresenter::refresh() {
  const bool present = model_.clientRoom().joinRequest.get().has_value();
  if (present && !sheet_) {
    content_ = new JoinSheet(model_);
    auto* sheet = makeSheet(window_, content_, "Join sheet");
    sheet_ = sheet;
    // Closed by hand (Escape, the window's close) while the request is
    // still there: the viewer is turned down.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
      // sheet_ is cleared before closedByUser(), so if that call removes the request and refresh()
      // runs again, it finds no sheet left to close. The content still exists here, as
      // delete-on-close waits for the event loop.
      if (sheet_ == sheet) {
        sheet_ = nullptr;
        content_->closedByUser();
        content_ = nullptr;
      }
    });
    sheet->open();
  } else if (!present && sheet_) {
    // The request went first (paired, withdrawn, decided): close quietly.
    QDialog* sheet = sheet_;
    // Must come before close(): finished fires inside it, and the handler would otherwise take
    // this for a close by hand.
    sheet_ = nullptr;
    content_ = nullptr;
    sheet->close();
  }
}

// ---- Join setup sheet ----------------------------------------------------------------------------

SetupSheetPresenter::SetupSheetPresenter(QWidget& window, RoomViewModel& model)
    : QObject(&window), window_(window), model_(model) {
  auto& v = model_.clientViewer();
  subs_.push_back(v.showsSetup.subscribe([this] { refresh(); }));
  subs_.push_back(v.notice.subscribe([this] { refreshNotice(); }));
  refresh();
  refreshNotice();
}

SetupSheetPresenter::~SetupSheetPresenter() {
  subs_.clear();
  if (sheet_) {
    sheet_->disconnect(this);
    delete sheet_;
  }
  if (notice_) {
    notice_->disconnect(this);
    delete notice_;
  }
}

void SetupSheetPresenter::refresh() {
  const bool shows = model_.clientViewer().showsSetup.get();
  if (shows && !sheet_) {
    // Made afresh each time: what was being typed starts empty again.
    content_ = new ClientRoomSetup(model_);
    auto* sheet = makeSheet(window_, content_, "Join setup");
    sheet_ = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
      if (sheet_ != sheet) return;
      sheet_ = nullptr;
      content_ = nullptr;
      // Asks for the close only if the setup is still wanted; the flag may have gone off already.
      if (model_.clientViewer().showsSetup.get()) model_.closeClientRoomSetup();
    });
    sheet->open();
  } else if (!shows && sheet_) {
    QDialog* sheet = sheet_;
    sheet_ = nullptr;
    content_ = nullptr;
    sheet->close();
  }
}

void SetupSheetPresenter::refreshNotice() {
  const auto& notice = model_.clientViewer().notice.get();
  if (notice && !notice_) {
    auto* box = new QMessageBox(QMessageBox::Information, "Over the internet", QString::fromStdString(*notice),
                                QMessageBox::Ok, &window_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    notice_ = box;
    // "OK" or any other way out clears the notice.
    connect(box, &QDialog::finished, this, [this, box] {
      if (notice_ == box) notice_ = nullptr;
      model_.clientViewer().notice.set(std::nullopt);
    });
    box->open();
  } else if (notice && notice_) {
    // A new notice while the alert is up changes its text instead of stacking a second box.
    notice_->setText(QString::fromStdString(*notice));
  } else if (!notice && notice_) {
    QMessageBox* box = notice_;
    // Cleared before close(), whose handler sets the notice to empty again; a refreshNotice() that
    // follows then finds neither notice nor box and does nothing.
    notice_ = nullptr;
    box->close();
  }
}

}  // namespace corvel::ui
