// The viewer's toolbar group: "Back to Live" while a past session is shown,
// the sound toggle for the host's live microphones with its volume, the menu
// of the host's sessions, and the status pill that opens the join setup.
// Views over RoomViewModel that hold no state of their own. Main thread only.
#pragma once

#include <string>
#include <vector>

#include <QWidget>

#include "src/app/ui/room/room_view_model.h"
#include "src/app/ui/theme.h"
#include "src/base/observable.h"

class QHBoxLayout;
class QMenu;
class QPushButton;
class QSlider;
class QToolButton;

namespace corvel::ui {

// The sessions menu ("Sessions"), also for the menu bar.
class RoomSessionsMenu final {
 public:
  explicit RoomSessionsMenu(RoomViewModel& model) : model_(model) {}
  // Refills `menu` from the host's list.
  void fill(QMenu& menu);
  std::string label(const core::SessionEntry& entry) const;
  bool isEnabled(const core::SessionEntry& entry) const;

 private:
  RoomViewModel& model_;
};

class ViewerSoundControl final : public QWidget {
 public:
  explicit ViewerSoundControl(RoomViewModel& model, QWidget* parent = nullptr);
  ~ViewerSoundControl() override;
  QToolButton* toggle() const { return toggle_; }
  QSlider* slider() const { return slider_; }

 private:
  void render();
  RoomViewModel& model_;
  QToolButton* toggle_ = nullptr;
  QSlider* slider_ = nullptr;
  std::vector<base::Subscription> subscriptions_;
};

class ViewerControl final : public QWidget {
 public:
  explicit ViewerControl(RoomViewModel& model, QWidget* parent = nullptr);
  ~ViewerControl() override;
  std::string statusText() const;
  QPushButton* backToLive() const { return back_; }
  QPushButton* pill() const { return pill_; }
  QMenu* sessionsMenu() const { return menu_; }
  ThemeColor dotColor() const;

 private:
  void render();
  RoomViewModel& model_;
  RoomSessionsMenu sessions_;
  QPushButton* back_ = nullptr;
  QToolButton* sessionsButton_ = nullptr;
  QMenu* menu_ = nullptr;
  QPushButton* pill_ = nullptr;
  std::vector<base::Subscription> subscriptions_;
};

}  // namespace corvel::ui
