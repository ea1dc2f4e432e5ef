// The recording machine's client-room views: the invite section (the join
// link and passcode, copied, switched and renewed; in place of the link, why
// there is none where internet joining is not set up), the internet lines (what
// stands in the way of internet joins, and recent room activity) and the
// join sheet that shows a viewer's pairing code. Views over RoomViewModel
// that re-render on every change of the host's state. Main thread only.
#pragma once

#include <string>
#include <vector>

#include <QWidget>

#include "src/app/ui/room/room_view_model.h"
#include "src/base/observable.h"

class QCheckBox;
class QPushButton;
class QVBoxLayout;

namespace corvel::ui {

class InviteSection final : public QWidget {
 public:
  explicit InviteSection(RoomViewModel& model, QWidget* parent = nullptr);
  ~InviteSection() override;
  // Re-reads the room access (after the operations below change it).
  void render();
  QCheckBox* passcodeSwitch() const { return passcode_; }
  QPushButton* button(const QString& title) const;
  std::vector<std::string> texts() const;

 private:
  // The web link and its copy buttons.
  void addLink(const core::RoomAccess& access);
  RoomViewModel& model_;
  QVBoxLayout* column_ = nullptr;
  QCheckBox* passcode_ = nullptr;
  std::vector<base::Subscription> subscriptions_;
};

class InternetLines final : public QWidget {
 public:
  explicit InternetLines(RoomViewModel& model, QWidget* parent = nullptr);
  ~InternetLines() override;
  std::vector<std::string> texts() const;

 private:
  void render();
  RoomViewModel& model_;
  QVBoxLayout* column_ = nullptr;
  std::vector<base::Subscription> subscriptions_;
};

// The join sheet's content for the request present now (empty without one).
class JoinSheet final : public QWidget {
 public:
  explicit JoinSheet(RoomViewModel& model, QWidget* parent = nullptr);
  ~JoinSheet() override;
  std::vector<std::string> texts() const;
  QPushButton* cancelButton() const;
  // The sheet closed by the user: turns a present request down.
  void closedByUser();

 private:
  void render();
  RoomViewModel& model_;
  QVBoxLayout* column_ = nullptr;
  std::vector<base::Subscription> subscriptions_;
};

}  // namespace corvel::ui
