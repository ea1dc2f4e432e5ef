#include "src/app/ui/notes/growing_text_field.h"

#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QTextBlock>

namespace corvel::ui {

GrowingTextField::GrowingTextField(const QString& placeholder, QFont font, int minLines, int maxLines, QWidget* parent)
    : QPlainTextEdit(parent), minLines_(minLines), maxLines_(maxLines) {
  setPlaceholderText(placeholder);
  setFont(font);
  setFrameShape(QFrame::NoFrame);
  setBackgroundVisible(false);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setTabChangesFocus(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  document()->setDocumentMargin(0);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  QObject::connect(this, &QPlainTextEdit::textChanged, this, [this] {
    const QString now = toPlainText();
    if (now == last_) return;
    const QString before = last_;
    last_ = now;
    refit();
    if (!quiet_ && onEdited) onEdited(before, now);
  });
  refit();
}

void GrowingTextField::setText(const QString& text) {
  quiet_ = true;
  setPlainText(text);
  last_ = text;
  quiet_ = false;
  refit();
}

QSize GrowingTextField::sizeHint() const {
  const QFontMetrics fm(font());
  int lines = 0;
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
  lines = std::max(lines, minLines_);
  if (maxLines_ > 0) lines = std::min(lines, maxLines_);
  return QSize(120, lines * fm.lineSpacing() + 4);
}

void GrowingTextField::refit() {
  const int h = sizeHint().height();
  if (height() != h) setFixedHeight(h);
  updateGeometry();
}

void GrowingTextField::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  refit();
}

void GrowingTextField::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !(event->modifiers() & Qt::ShiftModifier)) {
    if (onSubmit) onSubmit();
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void GrowingTextField::focusInEvent(QFocusEvent* event) {
  QPlainTextEdit::focusInEvent(event);
  if (onFocus) onFocus(true);
}

void GrowingTextField::focusOutEvent(QFocusEvent* event) {
  QPlainTextEdit::focusOutEvent(event);
  if (onFocus) onFocus(false);
}

}  // namespace corvel::ui
