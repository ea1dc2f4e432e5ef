// The client room's sheets over the main window: on the recording machine
// the join sheet, up while a viewer's join request is present (closing it by
// hand turns the request down); on a viewer the join setup sheet, up while
// the viewer's state asks for it (closing it by hand closes the setup), and
// the "Over the internet" alert while the viewer has a notice. Each
// presenter lives as a child of the window. Main thread only.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>

#include "src/app/ui/room/room_view_model.h"
#include "src/base/observable.h"

class QMessageBox;

namespace corvel::ui {

class ClientRoomSetup;
class JoinSheet;

class JoinSheetPresenter final : public QObject {
 public:
  JoinSheetPresenter(QWidget& window, RoomViewModel& model);
  ~JoinSheetPresenter() override;
  QDialog* sheet() const { return sheet_; }
  JoinSheet* content() const { return content_; }

 private:
  void refresh();
  QWidget& window_;
  RoomViewModel& model_;
  QPointer<QDialog> sheet_;
  JoinSheet* content_ = nullptr;
  base::Subscription sub_;
};

class SetupSheetPresenter final : public QObject {
 public:
  SetupSheetPresenter(QWidget& window, RoomViewModel& model);
  ~SetupSheetPresenter() override;
  QDialog* sheet() const { return sheet_; }
  ClientRoomSetup* content() const { return content_; }
  QMessageBox* noticeAlert() const { return notice_; }

 private:
  void refresh();
  void refreshNotice();
  QWidget& window_;
  RoomViewModel& model_;
  QPointer<QDialog> sheet_;
  ClientRoomSetup* content_ = nullptr;
  QPointer<QMessageBox> notice_;
  std::vector<base::Subscription> subs_;
};

}  // namespace corvel::ui
