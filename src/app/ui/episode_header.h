// The first row of the transcript pane: the session's title as an editable
// heading and one line of facts under it (date, length, cuts, retakes). It
// reads the current session on every change and writes only the title. Every
// title edit reaches the session at once and is saved: half a second after
// typing pauses, when editing ends, and when the header goes away. Return
// and Escape end the edit; a session that replaces the shown one never
// starts with the keyboard in its title.
#pragma once

#include <string>

#include <QTimer>
#include <QWidget>

#include "src/base/observable.h"

class QLineEdit;
class QHBoxLayout;

namespace corvel::ui {

class ShellModel;
class ThemedLabel;

inline constexpr const char* untitledEpisode = "Untitled Episode";

// "1 cut", "2 cuts"; "1 retake", "3 retakes".
std::string countText(long long count, const char* noun);

class EpisodeHeader final : public QWidget {
 public:
  explicit EpisodeHeader(ShellModel& model, QWidget* parent = nullptr);
  ~EpisodeHeader() override;

  // The facts row as shown, pieces joined by single spaces (for tests).
  QString factsText() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void bindSession();
  void refreshTitle();
  void refreshFacts();
  void flushTitleSave();

  ShellModel& model_;
  QLineEdit* title_ = nullptr;
  QHBoxLayout* facts_ = nullptr;
  QTimer saveTimer_;
  bool savePending_ = false;
  base::Subscription sessionSub_;
  std::vector<base::Subscription> fieldSubs_;
  base::Subscription roleSub_;
};

}  // namespace corvel::ui
