// The capsule badge: a short word, upper-cased, on a coloured pill, with an
// optional symbol before it. Used for speaker names, group headings, citation
// kinds and similar labels. It takes its own size and never wraps or
// stretches. A tag that shows a name someone typed (a speaker, a viewer) may
// be cut short instead: in a container narrower than the name (a thousand
// letters over a note) it ends in an ellipsis at the container's edge, with
// the whole name in its tooltip, rather than run past the panel and push
// what stands beside it out of sight.
#pragma once

#include <optional>
#include <string>

#include <QColor>
#include <QWidget>

#include "src/app/ui/theme.h"

namespace corvel::core {
struct Speaker;
}

namespace corvel::ui {

class Tag final : public QWidget {
 public:
  Tag(std::string text, QColor fill, QColor foreground, std::optional<std::string> icon = std::nullopt,
      QWidget* parent = nullptr);
  // A tag in theme colours, which follow the appearance.
  Tag(std::string text, ThemeColor fill, ThemeColor foreground, std::optional<std::string> icon = std::nullopt,
      QWidget* parent = nullptr);
  // A speaker's tag in its swatch colours, which stay the same in either appearance.
  static Tag* forSpeaker(const core::Speaker& speaker, const std::string& name, QWidget* parent = nullptr);

  // The text as drawn: Unicode upper case, independent of the locale.
  QString shownText() const { return shown_; }
  // Where the text starts, from the left edge.
  int textLeft() const;
  void setColors(QColor fill, QColor foreground);
  // Lets the tag be cut short with an ellipsis where its container is
  // narrower (speaker tags always may).
  void allowShortening();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QFont textFont() const;

  QString shown_;
  QColor fill_;
  QColor foreground_;
  std::optional<std::pair<ThemeColor, ThemeColor>> themed_;
  std::optional<std::string> icon_;
  // Whether the tooltip is the one this tag set for its cut text.
  bool ownTip_ = false;
};

}  // namespace corvel::ui
