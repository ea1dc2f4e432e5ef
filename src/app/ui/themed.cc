/*
 * Paints text, filled areas and dividing lines in theme colours, looked up again on a palette
 * change or at each paint. For wrapped plain text the label rebuilds a QTextLayout from its
 * current text and font whenever it must measure, paint or find a character; the same helpers
 * serve all three, so sizes, drawing and mouse positions agree. Between calls it keeps two
 * measured sizes and the selection, not the layout. The mouse and key handlers change the
 * selection, and the next paint shows it. Other text is left to QLabel, apart from a single line
 * cut with an ellipsis.
 */
#include "src/app/ui/themed.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

namespace corvel::ui {
namespace {

// Readies `layout` for the label's text: a line feed is a line separator to
// QTextLayout, and a word that fits no line breaks between characters.
void prepareWrap(QTextLayout& layout, const QLabel& label) {
  QString text = label.text();
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  layout.setText(text);
  layout.setFont(label.font());
  // Only the horizontal bits matter to the line layout; textOrigin applies the vertical ones.
  QTextOption option(label.alignment() & Qt::AlignHorizontal_Mask);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
}

// Lines at most `width` wide, one under the other from 0; the height they take.
double breakLines(QTextLayout& layout, double width) {
  double y = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLeadingIncluded(true);
    // Margins may leave no width or a negative one; at least one pixel keeps the line breaking
    // well defined.
    line.setLineWidth(std::max(1.0, width));
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  return y;
}

// How many of the laid-out lines a label held to `limit` lines (0: all) shows.
int linesShown(const QTextLayout& layout, int limit) {
  return limit > 0 ? std::min(limit, layout.lineCount()) : layout.lineCount();
}

// The room the text has inside the label's margins.
QRect textArea(const QLabel& label) {
  // contentsRect already leaves out the contents margins, so just the label's own margin is taken
  // off each side.
  const int m = label.margin();
  return label.contentsRect().adjusted(m, m, -m, -m);
}

// What surrounds the text, both sides added up: a margin of 4 with no frame and no contents
// margins gives 8 by 8. Callers subtract it before measuring text and add it to the result.
QSize marginsOf(const QLabel& label) {
  const QMargins c = label.contentsMargins();
  const int m = 2 * label.margin() + 2 * label.frameWidth();
  return QSize(c.left() + c.right() + m, c.top() + c.bottom() + m);
}

// Where the laid-out text starts in the label, as QLabel places its text:
// by the vertical alignment while it fits, from the top when it does not.
QPointF textOrigin(const QLabel& label, const QTextLayout& layout) {
  // Text 40 high in an area 100 high starts 30 down when centred and 60 down at the bottom.
  // Painting and cursorAt share this origin, so a click lands on the character drawn there.
  const QRect area = textArea(label);
  const double height = layout.boundingRect().height();
  double y = area.top();
  if (height < area.height()) {
    if (label.alignment() & Qt::AlignVCenter) y += (area.height() - height) / 2;
    if (label.alignment() & Qt::AlignBottom) y += area.height() - height;
  }
  return QPointF(area.left(), y);
}

}  // namespace

ThemedLabel::ThemedLabel(const QString& text, ThemeColor color, QFont font, QWidget* parent)
    : QLabel(text, parent), color_(color) {
  // Labels show names, notes, chat lines and lookup answers that come from
  // people and services: never read them as markup.
  setTextFormat(Qt::PlainText);
  setFont(font);
  setAccessibleName(text);
  apply();
}

void ThemedLabel::setColor(ThemeColor color) {
  color_ = color;
  apply();
}

// A fixed colour takes precedence in apply(), so a later setColor is stored but does not show.
void ThemedLabel::setFixedColor(QColor color) {
  fixed_ = color;
  apply();
}

void ThemedLabel::setKerning(double pixels) {
  // font() gives a read-only reference, so the spacing is set on a copy and handed back.
  QFont f = font();
  f.setLetterSpacing(QFont::AbsoluteSpacing, pixels);
  setFont(f);
}

void ThemedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  const bool paletteChanged =
      event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange;
  // setPalette in apply() sends a palette change straight back here; without the flag the two
  // would call each other endlessly.
  if (paletteChanged && !applying_) apply();
}

void ThemedLabel::apply() {
  applying_ = true;
  // Starting from the present palette keeps its other roles, such as the highlight colours the
  // selection is painted with.
  QPalette p = palette();
  const QColor color = fixed_ ? *fixed_ : Theme::color(color_);
  p.setColor(QPalette::WindowText, color);
  p.setColor(QPalette::Text, color);
  setPalette(p);
  applying_ = false;
}

void ThemedLabel::setElided(bool elided) {
  elided_ = elided;
  // The minimum width depends on this switch, so the layout has to ask again.
  updateGeometry();
  update();
}

void ThemedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  const bool cut = elided_ && !wordWrap() && width() < QLabel::sizeHint().width();
  // A tooltip set by someone else is left alone. ownTip_ records that the text was put there by
  // this label, and just then is it removed once the label is wide enough again.
  if (cut && toolTip().isEmpty()) {
    setToolTip(text());
    ownTip_ = true;
  } else if (!cut && ownTip_) {
    setToolTip(QString());
    ownTip_ = false;
  }
}

void ThemedLabel::setLineLimit(int lines) {
  lineLimit_ = std::max(0, lines);
  // The limit is not part of what the cached sizes are compared by, so both must be dropped by
  // hand here.
  height_.key = -1;
  hint_.key = -1;
  updateGeometry();
  update();
}

int ThemedLabel::shownLines(const QTextLayout& layout) const { return linesShown(layout, lineLimit_); }

// The bottom edge of the last line shown: with three lines of 16 and a limit of 2, that line
// starts at 16 and the result is 32, not 48. With no lines at all there is none to look up, and
// `full` is returned.
double ThemedLabel::shownHeight(const QTextLayout& layout, double full) const {
  const int shown = shownLines(layout);
  if (shown == layout.lineCount() || shown == 0) return full;
  const QTextLine last = layout.lineAt(shown - 1);
  return last.y() + last.height();
}

// The switch between the two ways of working: sizing, painting and input handlers ask it first and
// hand over to QLabel when it is false.
bool ThemedLabel::wraps() const { return wordWrap() && textFormat() == Qt::PlainText; }

bool ThemedLabel::selectable() const { return textInteractionFlags() & Qt::TextSelectableByMouse; }

int ThemedLabel::textHeight(int width) const {
  // Text and font are compared as well as width, so a changed text is measured anew without anyone
  // clearing the cache.
  if (width == height_.key && font() == height_.font && text() == height_.text) return height_.size.height();
  QTextLayout layout(QString(), font(), this);
  prepareWrap(layout, *this);
  // Rounded up, so a height of 47.2 gets 48 pixels and the last line is not clipped.
  const int height = static_cast<int>(std::ceil(shownHeight(layout, breakLines(layout, width))));
  height_ = {text(), font(), width, QSize(width, height)};
  return height;
}

bool ThemedLabel::hasHeightForWidth() const { return wraps() || QLabel::hasHeightForWidth(); }

// The width is first held between the label's minimum and maximum: asked for 500 with a maximum of
// 300, it measures at 300. Margins come off before the text is measured and are added to the
// height after.
int ThemedLabel::heightForWidth(int width) const {
  if (!wraps()) return QLabel::heightForWidth(width);
  // A layout asks at the width it would give; the label takes no more than its maximum.
  width = std::clamp(width, minimumWidth(), maximumWidth());
  const QSize margins = marginsOf(*this);
  return textHeight(width - margins.width()) + margins.height();
}

QSize ThemedLabel::sizeHint() const {
  if (!wraps()) return QLabel::sizeHint();
  const QSize margins = marginsOf(*this);
  // The widest the text may be; a new maximum width or side margin changes the key and so forces a
  // new measurement.
  const int key = maximumWidth() - margins.width();
  if (hint_.key == key && hint_.font == font() && hint_.text == text()) return hint_.size + margins;
  // QLabel's choice of width for wrapped text, so that short texts keep the
  // shape they had: some eighty characters, or a half or a quarter of that
  // when the text would take only a line or two there.
  const QFontMetricsF fm(font(), this);
  QTextLayout layout(QString(), font(), this);
  prepareWrap(layout, *this);
  // Breaks the same layout again at another width. Lines hidden by the limit count neither for
  // width nor for height.
  const auto measure = [&](double width) {
    const double height = breakLines(layout, width);
    double widest = 0;
    for (int i = 0; i < shownLines(layout); ++i) widest = std::max(widest, layout.lineAt(i).naturalTextWidth());
    return QSizeF(widest, shownHeight(layout, height));
  };
  const double width = std::min(fm.averageCharWidth() * 80, static_cast<double>(maximumWidth())) - margins.width();
  QSizeF box = measure(width);
  // Suppose width is 552. A text 900 long takes two lines there, so it is tried at 276, where it
  // takes four and stays. One 200 long is no wider than 276 and skips this step, but being a
  // single line wider than 138 it is tried at 138 below. One 100 long passes both tests by and
  // keeps its single line.
  if (box.height() < 4 * fm.lineSpacing() && box.width() > width / 2) box = measure(width / 2);
  if (box.height() < 2 * fm.lineSpacing() && box.width() > width / 4) box = measure(width / 4);
  const QSize measured(static_cast<int>(std::ceil(box.width())), static_cast<int>(std::ceil(box.height())));
  // Stored without margins, which are added on each return, so a change of the top or bottom
  // margin needs no new measurement.
  hint_ = {text(), font(), key, measured};
  return measured + margins;
}

QSize ThemedLabel::minimumSizeHint() const {
  if (elided_ && !wordWrap()) {
    // The first character and an ellipsis.
    const QSize whole = QLabel::minimumSizeHint();
    const QFontMetrics fm(font(), this);
    const int least = fm.horizontalAdvance(text().left(1) + QChar(0x2026)) + marginsOf(*this).width();
    // A very short text can be narrower than its first letter with an ellipsis; the label then
    // asks for no more than the whole text.
    return QSize(std::min(whole.width(), least), whole.height());
  }
  if (!wraps()) return QLabel::minimumSizeHint();
  // Room for one character of any script on one line; the height for the
  // width the label is given comes from heightForWidth.
  const QFontMetricsF fm(font(), this);
  const QSize margins = marginsOf(*this);
  return QSize(static_cast<int>(std::ceil(2 * fm.height())) + margins.width(),
               static_cast<int>(std::ceil(fm.lineSpacing())) + margins.height());
}

void ThemedLabel::paintEvent(QPaintEvent* event) {
  // The same test as in resizeEvent, which sets the tooltip, so ellipsis and tooltip go by one
  // rule.
  if (elided_ && !wordWrap() && width() < QLabel::sizeHint().width()) {
    // Going to QFrame draws the frame but skips QLabel's own drawing of the text.
    QFrame::paintEvent(event);
    QPainter p(this);
    const QRect area = textArea(*this);
    p.setClipRect(area);
    p.setPen(palette().color(isEnabled() ? QPalette::Normal : QPalette::Disabled, QPalette::WindowText));
    QString line = text();
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    p.drawText(area, static_cast<int>(alignment()) | Qt::TextSingleLine,
               QFontMetrics(font(), this).elidedText(line, Qt::ElideRight, area.width()));
    return;
  }
  if (!wraps()) {
    QLabel::paintEvent(event);
    return;
  }
  QFrame::paintEvent(event);
  QPainter p(this);
  p.setClipRect(contentsRect());
  const QRect area = textArea(*this);
  QTextLayout layout(QString(), font(), this);
  prepareWrap(layout, *this);
  breakLines(layout, area.width());
  const QPointF origin = textOrigin(*this, layout);
  const int shown = shownLines(layout);
  const bool cut = shown < layout.lineCount();
  // The layout draws whole lines only (a label held short ends at the last
  // that fits); the last line of a text cut short is drawn apart, elided.
  const int whole = cut ? shown - 1 : shown;
  double bottom = area.top();
  for (int i = 0; i < whole; ++i) {
    const double lineBottom = origin.y() + layout.lineAt(i).rect().bottom();
    // The first line is kept even when it does not fit, so a label too low still shows something.
    // QRect::bottom() is one less than the true edge, hence the + 1: in an area from 0 to 40,
    // lines of 16 end at 16, 32 and 48, and the third is left out.
    if (i > 0 && lineBottom > area.bottom() + 1) break;
    bottom = lineBottom;
  }
  const QPalette::ColorGroup group = isEnabled() ? QPalette::Normal : QPalette::Disabled;
  p.setPen(palette().color(group, QPalette::WindowText));
  QList<QTextLayout::FormatRange> selections;
  if (anchor_ != cursor_) {
    QTextLayout::FormatRange range;
    const int size = static_cast<int>(text().size());
    // The text may have become shorter since the selection was made, so the range is held inside
    // it: anchor 10 and cursor 4 in a text of 8 give start 4 and length 4.
    range.start = std::min(std::min(anchor_, cursor_), size);
    range.length = std::min(std::abs(anchor_ - cursor_), size - range.start);
    range.format.setBackground(palette().brush(group, QPalette::Highlight));
    range.format.setForeground(palette().brush(group, QPalette::HighlightedText));
    selections.push_back(range);
  }
  if (whole > 0) {
    p.save();
    const QRectF lines(area.left(), area.top(), area.width(), bottom - area.top());
    // Clipping to the whole lines keeps a partly fitting line from showing. The restore afterwards
    // lifts this clip, as the elided line lies below it.
    p.setClipRect(lines);
    layout.draw(&p, origin, selections, lines);
    p.restore();
  }
  if (cut && shown > 0) {
    const QTextLine last = layout.lineAt(shown - 1);
    // Takes everything from the start of the last shown line to the end of the text, so that
    // elidedText has more than fits and adds the ellipsis.
    QString rest = layout.text().mid(last.textStart());
    rest.replace(QChar::LineSeparator, QLatin1Char(' '));
    const QString elided = QFontMetricsF(font(), this).elidedText(rest, Qt::ElideRight, area.width());
    // drawText at a point takes the baseline, so the ascent is added to the line's top.
    p.drawText(QPointF(area.left(), origin.y() + last.y() + last.ascent()), elided);
  }
}

// A point above the text gives 0 and one below it the end. Otherwise the first line whose bottom
// lies under the point is used: with lines of 16, a y of 20 falls in the second, and xToCursor
// picks the position within it.
int ThemedLabel::cursorAt(QPointF at) const {
  QTextLayout layout(QString(), font(), this);
  prepareWrap(layout, *this);
  breakLines(layout, textArea(*this).width());
  const QPointF inside = at - textOrigin(*this, layout);
  if (layout.lineCount() == 0) return 0;
  if (inside.y() < 0) return 0;
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine line = layout.lineAt(i);
    if (inside.y() < line.rect().bottom()) return line.xToCursor(inside.x());
  }
  return static_cast<int>(text().size());
}

QString ThemedLabel::selectedText() const {
  // A drag may run backwards: anchor 9 and cursor 4 give the five characters from 4.
  return text().mid(std::min(anchor_, cursor_), std::abs(anchor_ - cursor_));
}

void ThemedLabel::mousePressEvent(QMouseEvent* event) {
  if (!wraps() || !selectable()) {
    QLabel::mousePressEvent(event);
    return;
  }
  // Other buttons are ignored, which offers the press to the parent widget.
  if (event->button() != Qt::LeftButton) return event->ignore();
  // Setting both ends to one place clears any earlier selection.
  anchor_ = cursor_ = cursorAt(event->position());
  selecting_ = true;
  update();
}

void ThemedLabel::mouseMoveEvent(QMouseEvent* event) {
  if (!wraps() || !selectable()) {
    QLabel::mouseMoveEvent(event);
    return;
  }
  // Moves count only between a left press and its release.
  if (!selecting_) return;
  cursor_ = cursorAt(event->position());
  update();
}

void ThemedLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (!wraps() || !selectable()) {
    QLabel::mouseReleaseEvent(event);
    return;
  }
  selecting_ = false;
  // Some platforms, such as X11, have a separate selection that a middle click pastes; it is
  // filled on release, and the ordinary clipboard is left as it was.
  if (anchor_ != cursor_ && QApplication::clipboard()->supportsSelection()) {
    QApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
  }
}

void ThemedLabel::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!wraps() || !selectable()) {
    QLabel::mouseDoubleClickEvent(event);
    return;
  }
  // Selects the whole text. selecting_ stays false, so moving the mouse before the release does
  // not shrink the selection.
  anchor_ = 0;
  cursor_ = static_cast<int>(text().size());
  update();
}

void ThemedLabel::keyPressEvent(QKeyEvent* event) {
  if (!wraps() || !selectable()) {
    QLabel::keyPressEvent(event);
    return;
  }
  if (event == QKeySequence::Copy && anchor_ != cursor_) {
    QApplication::clipboard()->setText(selectedText());
  } else if (event == QKeySequence::SelectAll) {
    anchor_ = 0;
    cursor_ = static_cast<int>(text().size());
    update();
  } else {
    // Unused keys, and Copy with nothing selected, go on to the parent.
    event->ignore();
  }
}

void ThemedLabel::contextMenuEvent(QContextMenuEvent* event) {
  if (!wraps() || !selectable()) {
    QLabel::contextMenuEvent(event);
    return;
  }
  QMenu menu(this);
  QAction* copy = menu.addAction("Copy");
  copy->setEnabled(anchor_ != cursor_);
  QObject::connect(copy, &QAction::triggered, this, [this] { QApplication::clipboard()->setText(selectedText()); });
  QAction* all = menu.addAction("Select All");
  QObject::connect(all, &QAction::triggered, this, [this] {
    anchor_ = 0;
    cursor_ = static_cast<int>(text().size());
    update();
  });
  // exec() returns when the menu closes, so the menu can live on the stack.
  menu.exec(event->globalPos());
}

Surface::Surface(std::optional<ThemeColor> fill, QWidget* parent) : QWidget(parent), fill_(fill) {}

void Surface::setFill(std::optional<ThemeColor> fill) {
  fill_ = fill;
  update();
}

void Surface::paintEvent(QPaintEvent*) {
  // With no fill nothing is painted, and whatever lies behind shows through.
  if (!fill_) return;
  QPainter p(this);
  p.fillRect(rect(), Theme::color(*fill_));
}

Divider::Divider(Qt::Orientation orientation, double opacity, QWidget* parent) : QWidget(parent), opacity_(opacity) {
  // Only the thickness is fixed; the length is left to the layout.
  if (orientation == Qt::Vertical) {
    setFixedWidth(1);
  } else {
    setFixedHeight(1);
  }
}

void Divider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::color(ThemeColor::deepSage, opacity_));
}

}  // namespace corvel::ui
