// The main window's toolbar: the application's name in the centre and, at
// the trailing end, the actions of this machine's role followed (on the
// recording machine) by the record control. The role is fixed for the
// process, so the items are made once:
//   host:   client-room badge, listen button, chat button, session actions,
//           status badge, record control
//   viewer: chat button, viewer control
// The client-room badge, the chat button and the viewer control belong to
// other parts of the application; each has a named empty place here
// ("Client room badge", "Chat button", "Viewer control") that takes its view.
//
// Main thread only.
#pragma once

#include <QToolBar>

#include "src/base/observable.h"

namespace corvel::ui {

class ControlsViewModel;
class ListenButton;
class RecordControl;
class SessionActions;
class StatusBadge;

class MainToolbar final : public QToolBar {
 public:
  explicit MainToolbar(ControlsViewModel& model, QWidget* parent = nullptr);

  // The place of a view another part provides, by name; null when this role has none.
  QWidget* place(const QString& name) const;
  RecordControl* recordControl() const { return record_; }
  ListenButton* listenButton() const { return listen_; }
  SessionActions* sessionActions() const { return actions_; }
  StatusBadge* statusBadge() const { return status_; }
  // The accessible names of the trailing items, left to right.
  QStringList trailingItems() const;

 private:
  QWidget* addPlace(const QString& name);

  ControlsViewModel& model_;
  QWidget* trailing_ = nullptr;
  RecordControl* record_ = nullptr;
  ListenButton* listen_ = nullptr;
  SessionActions* actions_ = nullptr;
  StatusBadge* status_ = nullptr;
  base::Subscription look_;
};

}  // namespace corvel::ui
