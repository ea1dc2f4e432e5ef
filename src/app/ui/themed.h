// Small building blocks that draw in theme colours and follow the appearance:
// a label whose text colour is a theme colour, and a surface filled with one.
//
// A word-wrapped ThemedLabel lays its text out itself: QLabel breaks lines
// only between words, so one word wider than the label (a pasted address, a
// name typed without spaces, a line of CJK or emoji) would widen the label
// past its panel or be cut off. Here a line breaks between words where they
// fit and between any two characters where a word fits no line, and the
// label asks for no more width than one character. Mouse selection and copy
// work on that layout as they do on QLabel's.
// They resolve their colours whenever the application palette changes (which
// Theme::setDark does), so views built from them keep no colour of their own.
#pragma once

#include <optional>

#include <QLabel>
#include <QWidget>

#include "src/app/ui/theme.h"

class QTextLayout;

namespace corvel::ui {

class ThemedLabel final : public QLabel {
 public:
  ThemedLabel(const QString& text, ThemeColor color, QFont font, QWidget* parent = nullptr);
  void setColor(ThemeColor color);
  // A colour that stays the same in either appearance (text on a fixed ground).
  void setFixedColor(QColor color);
  // Letter spacing in pixels.
  void setKerning(double pixels);
  // A label of one line (a name) ends in an ellipsis where it is given less
  // width than its text, with the whole text in its tooltip.
  void setElided(bool elided);
  // A word-wrapped label shows at most `lines` lines (0: all); a text cut
  // short ends in an ellipsis.
  void setLineLimit(int lines);

  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void apply();
  // Whether this label lays its text out itself (see above).
  bool wraps() const;
  bool selectable() const;
  // The lines of `layout` this label shows, and the height they take of
  // `full`, the height of all of them.
  int shownLines(const QTextLayout& layout) const;
  double shownHeight(const QTextLayout& layout, double full) const;
  // The height of the text laid out `width` pixels wide.
  int textHeight(int width) const;
  // The character under `at` (widget coordinates) in the text laid out now.
  int cursorAt(QPointF at) const;
  QString selectedText() const;

  ThemeColor color_;
  std::optional<QColor> fixed_;
  bool applying_ = false;
  int lineLimit_ = 0;
  bool elided_ = false;
  bool ownTip_ = false;
  // The selection as [anchor, cursor) in the text's UTF-16 positions.
  int anchor_ = 0;
  int cursor_ = 0;
  bool selecting_ = false;
  // The last height asked for and the last size hint, each by what it was
  // measured for: layouts ask many times, and a text may be pages long.
  struct Measured {
    QString text;
    QFont font;
    int key = -1;  // the width asked for, or the widest the hint may be
    QSize size;
  };
  mutable Measured height_;
  mutable Measured hint_;
};

class Surface : public QWidget {
 public:
  explicit Surface(std::optional<ThemeColor> fill, QWidget* parent = nullptr);
  void setFill(std::optional<ThemeColor> fill);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<ThemeColor> fill_;
};

// A one-pixel divider in deep sage at the given opacity.
class Divider final : public QWidget {
 public:
  Divider(Qt::Orientation orientation, double opacity, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double opacity_;
};

}  // namespace corvel::ui
