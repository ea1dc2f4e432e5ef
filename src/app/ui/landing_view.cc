/*
 * Builds the landing screen from two self-painted cards, a check box and two single-key shortcuts.
 * A click on a card, Space or Return on a focused card, and the C and V shortcuts all end in
 * LandingView::choose(). That method settles the stored mode from the check box first and only
 * then asks the launcher to open. Each card runs one animation value from 0 to 1, and its paint
 * code derives scale, shadow and border width from that value.
 */
#include "src/app/ui/landing_view.h"

#include <functional>

#include <QCheckBox>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "src/app/ui/icons.h"
#include "src/app/ui/keyboard_path.h"
#include "src/app/ui/launcher.h"
#include "src/app/ui/popcorn_icon.h"
#include "src/app/ui/themed.h"
#include "src/base/settings_store.h"

namespace corvel::ui {
namespace {

constexpr int kCard = 300;
// Room around the card for its shadow and its 2 % growth on hover.
constexpr int kMargin = 22;

// One of the two large mode cards; the whole card is one button.
class ModeCard final : public QWidget {
 public:
  enum class Icon { popcorn, play };

  ModeCard(QString title, QString detail, Icon icon, std::function<void()> action, QWidget* parent)
      : QWidget(parent), title_(std::move(title)), detail_(std::move(detail)), icon_(icon), action_(std::move(action)) {
    // The widget is larger than the card it shows: 300 + 2 * 22 = 344 each way. Painting outside
    // the widget would be clipped, so shadow and growth must fit in the margin.
    setFixedSize(kCard + 2 * kMargin, kCard + 2 * kMargin);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the card (a click chooses at once, so needs no focus).
    setFocusPolicy(Qt::TabFocus);
    // The same rectangle and corner radius as the painted card, so the focus ring follows the card
    // and not the wider widget.
    setFocusShape(this, QRectF(kMargin, kMargin, kCard, kCard), 22);
    setAccessibleName(title_ + ": " + detail_);
    hover_.setDuration(150);
    hover_.setEasingCurve(QEasingCurve::OutCubic);
    hover_.setStartValue(0.0);
    hover_.setEndValue(1.0);
    // progress_ is the animation's last value; painting reads it, and setHovering() starts from it
    // when the direction turns.
    QObject::connect(&hover_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      progress_ = v.toDouble();
      update();
    });
  }

  bool hovering() const { return hovering_; }

 protected:
  void enterEvent(QEnterEvent*) override { setHovering(true); }
  void leaveEvent(QEvent*) override { setHovering(false); }

  void mouseReleaseEvent(QMouseEvent* e) override {
    // The release must land on the rounded card, so the shadow margin doesn't count, and pressing
    // on the card then dragging off it cancels the click.
    if (e->button() == Qt::LeftButton && cardPath().contains(e->position())) action_();
  }

  void keyPressEvent(QKeyEvent* e) override {
    const auto mods = e->modifiers() & ~Qt::KeypadModifier;
    const int key = e->key();
    if (mods == Qt::NoModifier && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
      // A held key acts once; its repeats are still swallowed here so that they don't travel on to
      // the parent.
      if (!e->isAutoRepeat()) action_();
      return;
    }
    QWidget::keyPressEvent(e);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double t = progress_;
    const QPointF centre = QRectF(rect()).center();
    // Scales about the widget's centre. At full hover the 300 card becomes 306, 3 more on each
    // side, and everything painted below grows with it.
    p.translate(centre);
    const double scale = 1.0 + 0.02 * t;
    p.scale(scale, scale);
    p.translate(-centre);

    const QRectF card(kMargin, kMargin, kCard, kCard);
    // Shadow 4 down, blur 8 (16 when hovering), black 10 % (25 %).
    const double blur = 8 + 8 * t;
    const double strength = 0.10 + 0.15 * t;
    // Six stacked translucent layers stand in for a blur. Each is wider than the last, so the
    // layers overlap most near the card and thin out outwards. At rest each has alpha 255 * 0.10 /
    // 6, cut to 4, and the widest reaches 4 beyond the card; at full hover the alpha is 10 and the
    // reach 8.
    for (int i = 1; i <= 6; ++i) {
      const double grow = blur * i / 6.0;
      QPainterPath shadow;
      shadow.addRoundedRect(card.translated(0, 4).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2), 22 + grow / 2,
                            22 + grow / 2);
      p.fillPath(shadow, QColor(0, 0, 0, static_cast<int>(255 * strength / 6)));
    }
    QPainterPath body;
    body.addRoundedRect(card, 22, 22);
    p.fillPath(body, Theme::color(ThemeColor::card));
    const double width = 1 + t;
    // The colour switches at once with the hover state, while the width eases from 1 to 2 with the
    // animation.
    QColor border = hovering_ ? Theme::color(ThemeColor::gold) : Theme::color(ThemeColor::deepSage, 0.25);
    p.setPen(QPen(border, width));
    // A pen straddles its path, so the path is pulled in by half the width, and the radius with
    // it, to keep the border's outer edge on the card's edge.
    p.drawRoundedRect(card.adjusted(width / 2, width / 2, -width / 2, -width / 2), 22 - width / 2, 22 - width / 2);

    // Content: 28 inset, from the top: icon circle, title, detail, 18 apart.
    const QRectF inner = card.adjusted(28, 28, -28, -28);
    const QRectF circle(inner.center().x() - 48, inner.top(), 96, 96);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::color(ThemeColor::cream));
    p.drawEllipse(circle);
    if (icon_ == Icon::popcorn) {
      // The 24-unit emblem at twice its size about the circle's centre.
      p.save();
      p.translate(circle.center());
      p.scale(2, 2);
      QPen pen(Theme::color(ThemeColor::goldText), 0.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
      pen.setMiterLimit(10);
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      p.drawPath(popcornIconPath(QRectF(-12, -12, 24, 24)));
      p.restore();
    } else {
      const int size = 48;
      // Asks for the pixmap at this screen's pixel ratio so that it stays sharp; the hover scale
      // isn't part of the request, so the cache gains no entry per animation frame.
      const QPixmap pm = Icons::pixmap("play.rectangle", Theme::color(ThemeColor::goldText), size, devicePixelRatioF());
      p.drawPixmap(QPointF(circle.center().x() - size / 2.0, circle.center().y() - size / 2.0), pm);
    }
    double y = circle.bottom() + 18;
    p.setPen(Theme::color(ThemeColor::ink));
    const QFont titleFont = Theme::serif(28, QFont::Bold);
    p.setFont(titleFont);
    // The measured font height sets where the detail starts, so a different serif font moves the
    // detail down instead of overlapping it.
    const double titleHeight = QFontMetricsF(titleFont).height();
    p.drawText(QRectF(inner.left(), y, inner.width(), titleHeight), Qt::AlignHCenter | Qt::AlignTop, title_);
    y += titleHeight + 18;
    p.setPen(Theme::color(ThemeColor::inkSoft));
    p.setFont(Theme::font(14));
    // The detail gets whatever height is left inside the card and wraps within the inner width of
    // 300 - 56 = 244.
    p.drawText(QRectF(inner.left(), y, inner.width(), inner.bottom() - y), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               detail_);
  }

 private:
  // The card at rest, without the hover growth, so the clickable area stays the same while the
  // animation runs.
  QPainterPath cardPath() const {
    QPainterPath path;
    path.addRoundedRect(QRectF(kMargin, kMargin, kCard, kCard), 22, 22);
    return path;
  }

  void setHovering(bool on) {
    if (hovering_ == on) return;
    hovering_ = on;
    hover_.stop();
    // Starts from the present value so a change of direction doesn't jump: leaving at 0.4 runs
    // from 0.4 back to 0, still over the full 150 ms.
    hover_.setStartValue(progress_);
    hover_.setEndValue(on ? 1.0 : 0.0);
    hover_.start();
  }

  QString title_;
  QString detail_;
  Icon icon_;
  std::function<void()> action_;
  bool hovering_ = false;
  double progress_ = 0;
  QVariantAnimation hover_;
};

}  // namespace

LandingView::LandingView(Launcher& launcher, base::SettingsStore& settings, QWidget* parent)
    : QWidget(parent), launcher_(launcher), settings_(settings) {
  setAccessibleName("Landing");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(40, 40, 40, 40);
  outer->addStretch(1);

  auto* column = new QVBoxLayout;
  column->setSpacing(36 - 2 * kMargin);  // the cards' shadow margins are part of the gap

  auto* heading = new QVBoxLayout;
  heading->setSpacing(10);
  auto* brand = new ThemedLabel("CORVEL", ThemeColor::goldText, Theme::serif(44, QFont::Bold));
  brand->setKerning(12);
  brand->setAlignment(Qt::AlignHCenter);
  heading->addWidget(brand);
  auto* question = new ThemedLabel(landingQuestion, ThemeColor::inkSoft, Theme::font(17, QFont::Medium));
  question->setAlignment(Qt::AlignHCenter);
  heading->addWidget(question);
  column->addLayout(heading);

  auto* cards = new QHBoxLayout;
  cards->setSpacing(24 - 2 * kMargin);
  cards->addStretch(1);
  cards->addWidget(new ModeCard("Rora", roraDetail, ModeCard::Icon::popcorn, [this] { choose(core::AppMode::cast); }, this));
  cards->addWidget(new ModeCard("View", viewDetail, ModeCard::Icon::play, [this] { choose(core::AppMode::view); }, this));
  cards->addStretch(1);
  column->addLayout(cards);

  auto* footer = new QVBoxLayout;
  footer->setSpacing(8);
  // Starts unticked whatever is stored, so choosing without ticking it forgets an earlier
  // remembered mode.
  remember_ = new QCheckBox(rememberChoiceText);
  remember_->setAccessibleName(rememberChoiceText);
  remember_->setFont(Theme::font(13));
  footer->addWidget(remember_, 0, Qt::AlignHCenter);
  auto* hint = new ThemedLabel("Change it later with File ▸ Switch, or hold Alt while opening Corvel.", ThemeColor::inkSoft,
                               Theme::font(11));
  hint->setAlignment(Qt::AlignHCenter);
  footer->addWidget(hint);
  column->addLayout(footer);

  outer->addLayout(column);
  outer->addStretch(1);

  // The cards' keys, without modifiers, while this screen shows.
  for (auto [key, mode] : {std::pair{Qt::Key_C, core::AppMode::cast}, std::pair{Qt::Key_V, core::AppMode::view}}) {
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    shortcut->setContext(Qt::WindowShortcut);
    // The init-capture gives each lambda its own copy of the mode, since the loop's bindings are
    // gone by the time a key is pressed.
    QObject::connect(shortcut, &QShortcut::activated, this, [this, mode = mode] { choose(mode); });
  }
}

void LandingView::choose(core::AppMode mode) {
  // The setting is settled before open(), so it already holds the new choice when the launcher
  // makes the model.
  if (remember_->isChecked()) {
    settings_.set(core::launchModeKey, std::string(core::rawValue(mode)));
  } else {
    settings_.remove(core::launchModeKey);
  }
  launcher_.open(mode);
}

void LandingView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::color(ThemeColor::cream));
}

}  // namespace corvel::ui
