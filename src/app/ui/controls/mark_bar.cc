/*
 * Puts three icon buttons in a capsule that cut or keep the selected words and set take marks.
 * Changes of selection, phase and session in the view model, and of cuts and words in the current
 * session, all end in refresh(), which works out labels, tool tips and enabled states afresh.
 * Clicks run the other way: the cut button edits the session itself and then has the model save,
 * while the two take buttons only call the model. Subscriptions to the session are held apart from
 * those to the model, because they must be replaced whenever the session changes.
 */
#include "src/app/ui/shortcut_keys.h"
#include "src/app/ui/controls/mark_bar.h"

#include <QHBoxLayout>
#include <QPainter>

#include "src/app/ui/controls/capsule.h"
#include "src/app/ui/controls/control_symbols.h"
#include "src/app/ui/controls/controls_view_model.h"
#include "src/app/ui/icons.h"
#include "src/core/session/session.h"

namespace corvel::ui {
namespace {

void slate(QPainter& p, const QRectF& frame, const QColor& color) {
  // Half of 19 is 9.5, so the box sits on the centre: in a 44 by 32 button it starts at (12.5,
  // 6.5).
  const QRectF box(frame.center() - QPointF(9.5, 9.5), QSizeF(19, 19));
  QPen pen(color, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  pen.setMiterLimit(10);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawPath(slateIconPath(box));
}

void scissors(QPainter& p, const QRectF& frame, const QColor& color) {
  const QPixmap icon = Icons::pixmap("scissors", color, 17, p.device()->devicePixelRatioF());
  p.drawPixmap(QPointF(frame.center().x() - 8.5, frame.center().y() - 8.5), icon);
}

}  // namespace

MarkButton::MarkButton(ThemeColor tint, Painter icon, QWidget* parent)
    : QAbstractButton(parent), tint_(tint), icon_(std::move(icon)) {
  setFixedSize(44, 32);
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
}

// Disabling the bar also makes isEnabled() false here, so the icons turn sage without a change to
// the buttons' own flags.
QColor MarkButton::iconColor() const { return Theme::color(isEnabled() ? tint_ : ThemeColor::sage); }

bool MarkButton::hitButton(const QPoint& pos) const { return capsule(QRectF(rect())).contains(pos); }

void MarkButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  icon_(p, QRectF(rect()), iconColor());
}

MarkBar::MarkBar(ControlsViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  registerControlSymbols();
  setAccessibleName("Mark bar");
  setFixedHeight(40);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 0, 6, 0);
  row->setSpacing(2);
  cut_ = new MarkButton(ThemeColor::red, scissors);
  stop_ = new MarkButton(ThemeColor::red, slate);
  stop_->setAccessibleName("Stop Take");
  new_ = new MarkButton(ThemeColor::green, slate);
  new_->setAccessibleName("New Take");
  row->addWidget(cut_);
  row->addWidget(stop_);
  row->addWidget(new_);
  QObject::connect(cut_, &MarkButton::clicked, this, [this] { cutOrKeep(); });
  QObject::connect(stop_, &MarkButton::clicked, this, [this] { model_.markTake(core::TakeMark::Kind::stop); });
  QObject::connect(new_, &MarkButton::clicked, this, [this] { model_.markTake(core::TakeMark::Kind::new_); });

  const auto again = [this] { refresh(); };
  subs_.push_back(model_.selectedWords().subscribe(again));
  subs_.push_back(model_.phase().subscribe(again));
  // A changed session needs new subscriptions as well as new labels, so this goes to bindSession()
  // and not straight to refresh().
  subs_.push_back(model_.session().subscribe([this] { bindSession(); }));
  bindSession();
}

void MarkBar::bindSession() {
  // Cleared before the null check, so the list is empty when there is no session and otherwise
  // holds the current session's subscriptions only.
  sessionSubs_.clear();
  if (auto session = model_.session().get()) {
    sessionSubs_.push_back(session->cuts().subscribe([this] { refresh(); }));
    sessionSubs_.push_back(session->words().subscribe([this] { refresh(); }));
  }
  refresh();
}

bool MarkBar::selectionHoldsCut() const {
  const auto& range = model_.selectedWords().get();
  auto session = model_.session().get();
  if (!range || !session) return false;
  // Both ends belong to the range. With words 8 to 12 cut and 6 to 9 selected, 6 and 7 pass and 8
  // ends the loop with true.
  for (std::int64_t i = range->lower; i <= range->upper; ++i) {
    if (session->isCut(i)) return true;
  }
  return false;
}

void MarkBar::refresh() {
  const bool selection = model_.selectedWords().get().has_value();
  const bool holdsCut = selectionHoldsCut();
  // A disabled parent overrides its children, so the flags set on the buttons below take effect
  // only while the bar itself is enabled.
  setEnabled(model_.canEditDuringSession());
  cut_->setAccessibleName(holdsCut ? "Keep (remove cut)" : "Cut");
  cut_->setToolTip(holdsCut ? Keys::withKeys("Remove the cut mark", Keys::keepSelection)
                            : Keys::withKeys("Cut the selection from the final edit", Keys::cutSelection));
  cut_->setEnabled(selection);
  stop_->setToolTip(Keys::withKeys(selection ? "Mark where the take stopped" : "Mark that the take just stopped",
                                   Keys::stopTake));
  new_->setToolTip(Keys::withKeys(selection ? "Mark where the new take begins" : "Mark that a new take just began",
                                  Keys::newTake));
  const bool takes = model_.canMarkTake();
  stop_->setEnabled(takes);
  new_->setEnabled(takes);
  update();
}

void MarkBar::cutOrKeep() {
  const auto range = model_.selectedWords().get();
  auto session = model_.session().get();
  if (!range || !session) return;
  // A partly cut selection counts as cut, so the first click clears all of it and a second one
  // cuts all of it.
  if (selectionHoldsCut()) {
    session->clearCut(*range);
  } else {
    session->markCut(*range);
  }
  model_.save();
}

void MarkBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset keeps the 1-wide outline inside the widget: 160 by 40 becomes 159 by 39,
  // starting at 0.5.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(Theme::color(ThemeColor::deepSage, 0.25), 1));
  p.setBrush(Theme::color(ThemeColor::card));
  p.drawPath(capsule(r));
}

}  // namespace corvel::ui
