/*
 * Draws each message as a capsule in its own top-level window and lets two animations end it.
 * show() places the bubble and enters it in a shared set, then starts the rise and a delayed fade.
 * The end of the rise, not of the fade, takes the bubble out of the set and deletes it.
 */
#include "src/app/ui/floating_note.h"

#include <QCursor>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>

#include "src/app/ui/theme.h"

namespace corvel::ui {
namespace {

constexpr int kNotePadX = 12;
constexpr int kNotePadY = 7;
// Clear margin around the capsule for its shadow: the widest ring spreads 4 and sits 2 lower, so
// it reaches exactly 6 below. A larger shadow needs a larger margin or it is clipped.
constexpr int kOuter = 6;

// The set owns nothing; a bubble must leave it before it is deleted.
std::set<QWidget*>& notes() {
  static std::set<QWidget*> set;
  return set;
}

class Bubble final : public QWidget {
 public:
  explicit Bubble(const QString& text)
      : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput),
        text_(text) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(text);
    const QFontMetrics fm(bubbleFont());
    // Adds 36 to the text's width and 26 to its height, so an empty text still gives a visible
    // capsule.
    resize(fm.horizontalAdvance(text_) + 2 * (kNotePadX + kOuter), fm.height() + 2 * (kNotePadY + kOuter));
  }

  QFont bubbleFont() const { return Theme::font(13, QFont::DemiBold); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect()).adjusted(kOuter, kOuter, -kOuter, -kOuter);
    const double radius = capsule.height() / 2;
    // A soft shadow 2 points down: a few widening capsules of falling strength.
    for (int i = 4; i >= 1; --i) {
      QPainterPath shadow;
      const QRectF r = capsule.translated(0, 2).adjusted(-i, -i, i, i);
      shadow.addRoundedRect(r, radius + i, radius + i);
      // Alpha runs from 11 for the outermost ring (63.75 / 5.5) to 25 for the innermost (63.75 /
      // 2.5). The rings overlap, so the shadow darkens towards the capsule.
      p.fillPath(shadow, QColor(0, 0, 0, static_cast<int>(0.25 * 255 / (i + 1.5))));
    }
    QPainterPath path;
    path.addRoundedRect(capsule, radius, radius);
    p.fillPath(path, Theme::color(ThemeColor::deepSage));
    p.setPen(Qt::white);
    p.setFont(bubbleFont());
    p.drawText(capsule, Qt::AlignCenter, text_);
  }

 private:
  QString text_;
};

}  // namespace

const std::set<QWidget*>& FloatingNote::showing() { return notes(); }

void FloatingNote::showAtPointer(const std::string& text) { show(text, QCursor::pos()); }

void FloatingNote::show(const std::string& text, QPoint point) {
  auto* bubble = new Bubble(QString::fromStdString(text));
  // The gap is measured from the window's edge, margin included: for a point at y 300 the window
  // ends at 292 and the capsule itself at 286.
  const QPoint start(point.x() - bubble->width() / 2, point.y() - gap - bubble->height());
  bubble->move(start);
  bubble->setWindowOpacity(1.0);
  bubble->show();
  notes().insert(bubble);

  auto* risePos = new QPropertyAnimation(bubble, "pos", bubble);
  risePos->setDuration(riseMs);
  risePos->setEasingCurve(QEasingCurve::OutCubic);
  risePos->setStartValue(start);
  risePos->setEndValue(start - QPoint(0, rise));
  // Out of the set first, so showing() does not hand out a pointer to a deleted bubble.
  QObject::connect(risePos, &QPropertyAnimation::finished, bubble, [bubble] {
    notes().erase(bubble);
    bubble->hide();
    bubble->deleteLater();
  });
  risePos->start();

  // The delay of 1200 ms plus the fade of 800 ms equals the rise of 2000 ms. Change these
  // together, or the note vanishes half faded or drifts on unseen.
  QTimer::singleShot(fadeDelayMs, bubble, [bubble] {
    auto* fade = new QPropertyAnimation(bubble, "windowOpacity", bubble);
    fade->setDuration(fadeMs);
    fade->setStartValue(bubble->windowOpacity());
    fade->setEndValue(0.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
  });
}

}  // namespace corvel::ui
