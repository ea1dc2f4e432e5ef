// The chat: ChatButton, the toolbar's chat symbol with a red count of unread
// lines, which opens ChatPanel in a popup below itself; ChatPanel, the lines
// as speech bubbles (own lines on the right, as "You"), the viewer's own
// lines still on their way ("Sending…", then "Not sent" after 10 seconds),
// and one field that writes to everyone on the shoot. A draft the link did
// not take stays in the field.
//
// Both read the model's ChatState and keep only interaction state. Main
// thread only; the pending lines redraw once a second, nothing else does.
#pragma once

#include <map>
#include <vector>

#include <QPushButton>
#include <QTimer>

#include "src/app/ui/themed.h"
#include "src/base/observable.h"
#include "src/base/uuid.h"

class QScrollArea;
class QVBoxLayout;
class QLabel;

namespace corvel::ui {

class NotesViewModel;
class GrowingTextField;

class ChatPanel final : public Surface {
 public:
  static constexpr int width = 320;
  static constexpr int height = 420;

  explicit ChatPanel(NotesViewModel& model, QWidget* parent = nullptr);

  GrowingTextField* field() const { return field_; }
  bool showsEmptyState() const;
  QScrollArea* list() const { return scroll_; }
  // The bubbles top to bottom: who, and the note after the time.
  struct Row {
    QString name;
    QString text;
    QString note;
    bool own = false;
  };
  std::vector<Row> rows() const;
  // Redraws the pending lines as of now (the one-second timer calls it).
  void tick();

 private:
  void rebuild();
  void rebuildPending();
  void send();
  void scrollToEnd();
  void refreshField();

  NotesViewModel& model_;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* lines_ = nullptr;
  QLabel* empty_ = nullptr;
  GrowingTextField* field_ = nullptr;
  QTimer ticker_;
  std::size_t messageCount_ = 0;
  std::size_t pendingCount_ = 0;
  std::vector<QWidget*> bubbles_;         // received lines
  std::vector<QWidget*> pendingBubbles_;  // own lines on their way
  std::vector<base::Subscription> subs_;
};

class ChatButton final : public QPushButton {
 public:
  explicit ChatButton(NotesViewModel& model, QWidget* parent = nullptr);
  ~ChatButton() override;
  // The badge text; empty when no badge is shown.
  QString badge() const;
  ChatPanel* panel() const { return panel_; }
  NotesViewModel& model() const { return model_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  void openChanged();

  NotesViewModel& model_;
  QWidget* popup_ = nullptr;
  ChatPanel* panel_ = nullptr;
  std::vector<base::Subscription> subs_;
};

}  // namespace corvel::ui
