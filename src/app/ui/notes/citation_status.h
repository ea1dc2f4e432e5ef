// The small capsule a note row shows for the citation lookup of its note:
// searching, what was found, nothing found, or failed. Display only; it
// shows the citation it is given and is given a new one at every render.
#pragma once

#include <QWidget>

#include "src/app/ui/theme.h"
#include "src/core/session/citation.h"

namespace corvel::ui {

class CitationStatus final : public QWidget {
 public:
  struct Look {
    std::string text;
    ThemeColor foreground;
    ThemeColor fill;
    bool operator==(const Look&) const = default;
  };
  static Look look(const core::Citation& citation);

  explicit CitationStatus(const core::Citation& citation, QWidget* parent = nullptr);
  void setCitation(const core::Citation& citation);
  const Look& shown() const { return look_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Look look_;
};

}  // namespace corvel::ui
