#include "src/app/ui/notes/growing_text_field.h"

#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QScrollBar>
#include <QResizeEvent>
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
  // A field without a limit grows with every line, so it never scrolls; a
  // bar it did not need would narrow the lines under the text laid out wider.
  setVerticalScrollBarPolicy(maxLines > 0 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  setTabChangesFocus(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Lines wrap at the field's width, so nothing lies to the side to scroll
  // to; a line QPlainTextEdit measures a little wide (right-to-left text)
  // would otherwise shift every line left under the field's edge.
  QObject::connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int most) {
    if (most != 0) horizontalScrollBar()->setRange(0, 0);
  });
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
  // The lines as laid out: a line of CJK or emoji drawn in a fallback font
  // is taller than this font's line spacing.
  double height = 0;
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) height += layout->blockBoundingRect(b).height();
  height = std::max(height, static_cast<double>(minLines_ * fm.lineSpacing()));
  if (maxLines_ > 0) height = std::min(height, static_cast<double>(maxLines_ * fm.lineSpacing()));
  return QSize(120, static_cast<int>(std::ceil(height)) + 4);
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

bool GrowingTextField::viewportEvent(QEvent* event) {
  const bool handled = QPlainTextEdit::viewportEvent(event);
  // A scroll bar that comes or goes narrows or widens the viewport without
  // resizing the field, and QPlainTextEdit keeps the lines at the old width:
  // text would run under the bar. Lay the lines out again at the new one.
  if (event->type() == QEvent::Resize) {
    const auto* resized = static_cast<QResizeEvent*>(event);
    if (lineWrapMode() == QPlainTextEdit::WidgetWidth && resized->oldSize().width() != resized->size().width()) {
      QResizeEvent widthChanged(size(), QSize(-1, -1));
      QPlainTextEdit::resizeEvent(&widthChanged);
      refit();
    }
  }
  return handled;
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
