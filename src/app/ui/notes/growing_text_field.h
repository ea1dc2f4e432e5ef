// A plain text field that grows downwards with its wrapped text, from
// `minLines` up to `maxLines` (0: no limit) and scrolls beyond; Return
// submits (Shift+Return breaks the line). Transparent, frameless: the view
// around it draws its ground. It tells its owner of edits, submits and focus
// through callbacks.
#pragma once

#include <functional>

#include <QPlainTextEdit>

namespace corvel::ui {

class GrowingTextField final : public QPlainTextEdit {
 public:
  GrowingTextField(const QString& placeholder, QFont font, int minLines, int maxLines, QWidget* parent = nullptr);

  QString text() const { return toPlainText(); }
  // Replaces the text without telling onEdited.
  void setText(const QString& text);

  // The text before and after each edit by the user (or setText's callers).
  std::function<void(const QString& before, const QString& after)> onEdited;
  std::function<void()> onSubmit;
  std::function<void(bool focused)> onFocus;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void refit();
  int minLines_;
  int maxLines_;
  QString last_;
  bool quiet_ = false;
};

}  // namespace corvel::ui
