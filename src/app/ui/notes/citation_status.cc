/*
 * Turns a citation's status and kind into a short text and two theme colours, and draws them as a
 * capsule just large enough for the text. setCitation() keeps the result of look() in look_, which
 * sizeHint() measures and paintEvent() draws, both with statusFont(), so the text fits its
 * capsule. Theme colours are resolved while painting, not stored.
 */
#include "src/app/ui/notes/citation_status.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>

namespace corvel::ui {
namespace {

constexpr double kPadX = 8;
constexpr double kPadY = 2;

QFont statusFont() { return Theme::font(11, QFont::DemiBold); }

}  // namespace

CitationStatus::Look CitationStatus::look(const core::Citation& c) {
  using S = core::Citation::Status;
  const bool verse = c.kind == core::Citation::Kind::verse;
  switch (c.status) {
    case S::searching:
      return {"Searching…", ThemeColor::goldText, ThemeColor::cream};
    case S::found: {
      if (!verse) return {"Citation found", ThemeColor::inkSoft, ThemeColor::paleSage};
      std::string text = c.reference.value_or("");
      // Either part may be missing: "John 3:16" with "ESV" gives "John 3:16 · ESV", while "ESV"
      // alone gets no leading dot.
      if (c.translation) text += (text.empty() ? "" : " · ") + *c.translation;
      return {text, ThemeColor::inkSoft, ThemeColor::paleSage};
    }
    case S::notFound:
      return {verse ? "No verse found" : "No source found", ThemeColor::inkSoft, ThemeColor::paleSage};
    case S::failed:
      return {"Lookup failed", ThemeColor::red, ThemeColor::paleSage};
  }
  return {"", ThemeColor::inkSoft, ThemeColor::paleSage};
}

CitationStatus::CitationStatus(const core::Citation& citation, QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setCitation(citation);
}

void CitationStatus::setCitation(const core::Citation& citation) {
  look_ = look(citation);
  setAccessibleName(QString::fromStdString(look_.text));
  // The size policy is fixed, so the widget must be resized here whenever the text changes; look_
  // has to be set first because sizeHint() reads it.
  setFixedSize(sizeHint());
  update();
}

QSize CitationStatus::sizeHint() const {
  const QFontMetricsF fm(statusFont());
  // Rounded up so that a fraction of a pixel never cuts the text: an advance of 60.2 plus 16 of
  // padding gives 77.
  return QSize(static_cast<int>(std::ceil(fm.horizontalAdvance(QString::fromStdString(look_.text)) + 2 * kPadX)),
               static_cast<int>(std::ceil(fm.height() + 2 * kPadY)));
}

void CitationStatus::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(rect());
  QPainterPath capsule;
  capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
  p.fillPath(capsule, Theme::color(look_.fill));
  p.setFont(statusFont());
  p.setPen(Theme::color(look_.foreground));
  p.drawText(r.adjusted(kPadX, 0, -kPadX, 0), Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(look_.text));
}

}  // namespace corvel::ui
