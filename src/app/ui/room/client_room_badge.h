// The recording machine's client-room badge for the toolbar: the room's
// transient status line, and a button with the connected viewers' count
// that opens the room list (the invite section, who is watching and what
// each one does, with Disconnect and Remove, and the internet lines) in a
// popover below it. Views over RoomViewModel; the only state of their own
// is whether the popover is open. Main thread only.
#pragma once

#include <string>
#include <vector>

#include <QWidget>

#include "src/app/ui/room/room_view_model.h"
#include "src/base/observable.h"

class QFrame;
class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QVBoxLayout;

namespace corvel::ui {

class ClientRoomList final : public QWidget {
 public:
  // Lists the connected viewers of the room, in the roster's order.
  explicit ClientRoomList(RoomViewModel& model, QWidget* parent = nullptr);
  ~ClientRoomList() override;
  std::vector<std::string> texts() const;
  // The row buttons ("Disconnect", "Remove") of the viewer named `name`.
  QPushButton* rowButton(const std::string& name, const QString& title) const;

 private:
  void render();
  RoomViewModel& model_;
  QVBoxLayout* rows_ = nullptr;
  std::vector<base::Subscription> subscriptions_;
};

class ClientRoomBadge final : public QWidget {
 public:
  explicit ClientRoomBadge(RoomViewModel& model, QWidget* parent = nullptr);
  ~ClientRoomBadge() override;
  QPushButton* button() const { return button_; }
  // The count in the capsule; empty without connected viewers.
  QString count() const;
  // The status line shown (empty while none is, also while the last one
  // fades out) and how far it has faded in (0 hidden, 1 fully shown).
  QString statusText() const;
  double statusOpacity() const;
  // The fade of the status line in and out, and between two lines.
  static constexpr int fadeMs = 350;
  // The open popover, or null.
  QWidget* popover() const { return popover_; }
  void toggleRoom();

 private:
  void render();
  void fadeStatus(double to);
  RoomViewModel& model_;
  QLabel* status_ = nullptr;
  QGraphicsOpacityEffect* statusFade_ = nullptr;
  QPropertyAnimation* statusAnimation_ = nullptr;
  bool statusLeaving_ = false;
  QPushButton* button_ = nullptr;
  QLabel* count_ = nullptr;
  QLabel* label_ = nullptr;
  QLabel* icon_ = nullptr;
  QWidget* popover_ = nullptr;
  std::vector<base::Subscription> subscriptions_;
};

}  // namespace corvel::ui
